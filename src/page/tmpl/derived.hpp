// Values the page template reads besides the page context: the timeline's day marks, the attribution
// shares and the labels of moment references.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "page/context.hpp"

namespace kestrow::page {

// Each moment reference's label: "{day} {kind}", or "record" for an id with no timeline entry.
std::map<std::string, std::string> ref_labels(const PageContext& ctx);

}  // namespace kestrow::page

namespace kestrow::page::tmpl {

struct Tick {
    std::string cx;  // one decimal
    std::string label;
    bool major = false;  // a Monday among daily ticks, the turn of a year among sparser ones
    bool operator==(const Tick&) const = default;
};

// One mark per UTC midnight after the first instant's date up to the last instant's while there are at most
// 24 of them, else at most 12 evenly stepped ones that all name their month. A mark whose year differs from
// the mark before it names its year too.
// Times are RFC 3339 or "%Y-%m-%d"; a missing or unreadable one, or an empty span, gives none.
std::vector<Tick> day_ticks(const std::optional<std::string>& first, const std::optional<std::string>& last);

struct RatioView {
    std::uint64_t total = 0;
    std::uint64_t accepted_pct = 0;
    std::uint64_t reworked_pct = 0;
    std::uint64_t human_pct = 0;
    std::uint64_t ai_pct = 0;
    bool operator==(const RatioView&) const = default;
};

// Whole percentages of the attributed lines that always add up to 100 (all 0 without lines).
RatioView ratio_view(const Ratio& ratio);

void to_json(OrderedJson& j, const Tick& v);
void to_json(OrderedJson& j, const RatioView& v);

}  // namespace kestrow::page::tmpl
