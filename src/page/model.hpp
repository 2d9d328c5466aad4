// The records of the project page's model and their JSON forms: one key per field, in field
// order, an absent optional value written as null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "event.hpp"

namespace kestrow::page {

using event::OrderedJson;

struct Project {
    std::string name;
    std::string what;
    std::string for_whom;
    std::vector<std::string> tools;
    std::optional<std::string> delivered_url;
    std::optional<std::string> screenshot;
    std::optional<std::string> first_ts;
    std::optional<std::string> last_ts;
    std::string status;
    std::string status_source;  // "set" or "derived"
    bool operator==(const Project&) const = default;
};

struct Stats {
    std::uint64_t commits = 0;
    std::uint64_t decisions = 0;
    std::uint64_t ai_sessions = 0;
    std::uint64_t days_active = 0;
    bool operator==(const Stats&) const = default;
};

struct TimelineEntry {
    std::string id;
    std::string ts;
    std::string kind;  // "commit", "ai_session", "hidden" or "decision"
    std::string title;
    std::optional<std::string> detail;
    std::optional<std::string> sha;
    double x = 0;  // 0 to 1, four decimals
    bool operator==(const TimelineEntry&) const = default;
};

// Line attribution totals: `ai_lines` the sessions proposed, of which `accepted_unchanged` reached the
// commit as written and `human_reworked` did not. accepted_unchanged + human_reworked == ai_lines.
struct Ratio {
    std::uint64_t ai_lines = 0;
    std::uint64_t accepted_unchanged = 0;
    std::uint64_t human_reworked = 0;
    std::uint64_t human_lines = 0;
    std::uint64_t covered_commits = 0;
    std::uint64_t uncovered_commits = 0;
    bool operator==(const Ratio&) const = default;
};

// What the publishing service answered for this page.
struct Published {
    std::string slug;
    std::string url;
    std::string received_at;
    std::string verify_url;
    bool operator==(const Published&) const = default;
};

struct Badge {
    std::string root;
    std::optional<std::string> first_ts;
    std::optional<std::string> last_ts;
    std::optional<Published> published;
    bool operator==(const Badge&) const = default;
};

void to_json(OrderedJson& j, const Project& v);
void to_json(OrderedJson& j, const Stats& v);
void to_json(OrderedJson& j, const TimelineEntry& v);
void to_json(OrderedJson& j, const Ratio& v);
void to_json(OrderedJson& j, const Published& v);
void to_json(OrderedJson& j, const Badge& v);

// The entry's JSON form made from its own texts, which move into it.
OrderedJson into_json(TimelineEntry&& v);

// The same keys in the same order, pretty-printed with two-space indentation.
std::string pretty(const Stats& v);
std::string pretty(const Published& v);

}  // namespace kestrow::page
