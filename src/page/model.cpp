/*
 * Each page record's JSON layout is given once as a table of keys and members, and every `to_json`
 * writes its record through `write_record` into an `OrderedJson`, so the keys keep table order
 * rather than sorted order. `into_json` builds the same timeline-entry form by hand, moving the
 * entry's strings instead of copying them. `pretty` prints a record with the same keys and order.
 */
#include "page/model.hpp"

#include "event/record.hpp"

namespace kestrow::page {

namespace {

using event::record::describe;
using event::record::field;
using event::record::nullable;
using event::record::write_record;

// Keys come out in the order listed here; each `nullable` member writes null when its optional is
// empty.
constexpr auto PROJECT =
    describe<Project>("project", field("name", &Project::name), field("what", &Project::what),
                      field("for_whom", &Project::for_whom), field("tools", &Project::tools),
                      nullable("delivered_url", &Project::delivered_url), nullable("screenshot", &Project::screenshot),
                      nullable("first_ts", &Project::first_ts), nullable("last_ts", &Project::last_ts),
                      field("status", &Project::status), field("status_source", &Project::status_source));

constexpr auto STATS =
    describe<Stats>("stats", field("commits", &Stats::commits), field("decisions", &Stats::decisions),
                    field("ai_sessions", &Stats::ai_sessions), field("days_active", &Stats::days_active));

using E = TimelineEntry;
// Must list the same keys in the same order as `into_json(TimelineEntry&&)` below, since both
// forms are meant to match.
constexpr auto TIMELINE_ENTRY =
    describe<E>("timeline entry", field("id", &E::id), field("ts", &E::ts), field("kind", &E::kind),
                field("title", &E::title), nullable("detail", &E::detail), nullable("sha", &E::sha), field("x", &E::x));

constexpr auto RATIO = describe<Ratio>(
    "ratio", field("ai_lines", &Ratio::ai_lines), field("accepted_unchanged", &Ratio::accepted_unchanged),
    field("human_reworked", &Ratio::human_reworked), field("human_lines", &Ratio::human_lines),
    field("covered_commits", &Ratio::covered_commits), field("uncovered_commits", &Ratio::uncovered_commits));

constexpr auto PUBLISHED =
    describe<Published>("published", field("slug", &Published::slug), field("url", &Published::url),
                        field("received_at", &Published::received_at), field("verify_url", &Published::verify_url));

// `published` is a nested record and is written as null when the page has not been published.
constexpr auto BADGE = describe<Badge>("badge", field("root", &Badge::root), nullable("first_ts", &Badge::first_ts),
                                       nullable("last_ts", &Badge::last_ts), nullable("published", &Badge::published));

}  // namespace

void to_json(OrderedJson& j, const Project& v) { j = write_record<OrderedJson>(v, PROJECT); }
void to_json(OrderedJson& j, const Stats& v) { j = write_record<OrderedJson>(v, STATS); }
void to_json(OrderedJson& j, const TimelineEntry& v) { j = write_record<OrderedJson>(v, TIMELINE_ENTRY); }
void to_json(OrderedJson& j, const Ratio& v) { j = write_record<OrderedJson>(v, RATIO); }
void to_json(OrderedJson& j, const Published& v) { j = write_record<OrderedJson>(v, PUBLISHED); }
void to_json(OrderedJson& j, const Badge& v) { j = write_record<OrderedJson>(v, BADGE); }

// Seven members are reserved up front, one per key, so the ordered object never grows and copies
// what it already holds. Afterwards `v` keeps only moved-from strings and should not be read.
OrderedJson into_json(TimelineEntry&& v) {
    // Moves the text out when present and writes null otherwise, matching what `nullable` writes.
    const auto optional = [](std::optional<std::string>& text) {
        return text ? OrderedJson(std::move(*text)) : OrderedJson(nullptr);
    };
    OrderedJson::object_t members;
    members.reserve(7);
    members.emplace_back("id", std::move(v.id));
    members.emplace_back("ts", std::move(v.ts));
    members.emplace_back("kind", std::move(v.kind));
    members.emplace_back("title", std::move(v.title));
    members.emplace_back("detail", optional(v.detail));
    members.emplace_back("sha", optional(v.sha));
    members.emplace_back("x", v.x);
    return OrderedJson(std::move(members));
}

// Goes through the matching `to_json` first, so the printed keys follow the table order.
std::string pretty(const Stats& v) { return event::dump_pretty(OrderedJson(v)); }
std::string pretty(const Published& v) { return event::dump_pretty(OrderedJson(v)); }

}  // namespace kestrow::page
