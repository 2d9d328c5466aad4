/*
 * Derives the extra values the page template reads besides the page context: labels for the
 * records that moments point at, evenly placed day marks for the timeline axis, and whole-number
 * attribution shares. ref_labels reads the moments and the timeline of one context. day_ticks
 * reads only two time texts, and ratio_view reads only a Ratio. The two to_json overloads turn
 * Tick and RatioView into ordered JSON objects whose keys follow the field lists near the end.
 */
#include "page/tmpl/derived.hpp"

#include <chrono>
#include <cmath>
#include <unordered_map>

#include "event/record.hpp"
#include "page/tmpl/text.hpp"
#include "timestamp.hpp"

namespace kestrow::page {

std::map<std::string, std::string> ref_labels(const PageContext& ctx) {
    // The moments name a few records of thousands: those few are looked for in the timeline, the first entry
    // of an id being the one it names.
    std::unordered_map<std::string_view, const TimelineEntry*> by_id;
    for (const auto& m : ctx.moments)
        for (const auto& ref : m.refs) by_id.emplace(ref, nullptr);
    // Counts the distinct refs still without an entry, so the scan stops once every one is found
    // instead of walking the rest of the timeline; a ref named by several moments counts once.
    std::size_t unfound = by_id.size();
    for (auto e = ctx.timeline.begin(); e != ctx.timeline.end() && unfound > 0; ++e)
        if (auto it = by_id.find(e->id); it != by_id.end() && !it->second) {
            it->second = &*e;
            --unfound;
        }
    std::map<std::string, std::string> labels;
    // The keys of by_id view strings inside ctx.moments, so they are copied into the map's own
    // strings here; the result is ordered by ref.
    for (const auto& [ref, entry] : by_id) {
        if (!entry) {
            labels.emplace(ref, "record");
            continue;
        }
        // Two kinds get readable names and any other kind is printed as it stands, after the day
        // that tmpl::fmt gives for the entry's timestamp with the `%-d %b` pattern.
        const std::string_view kind = entry->kind == "hidden"       ? "hidden session"
                                      : entry->kind == "ai_session" ? "AI session"
                                                                    : std::string_view(entry->kind);
        std::string label = tmpl::fmt(entry->ts, "%-d %b");
        label.append(" ").append(kind);
        labels.emplace(ref, std::move(label));
    }
    return labels;
}

}  // namespace kestrow::page

namespace kestrow::page::tmpl {

namespace {

using namespace std::chrono;

// A bare date is recognised when formatting the text as `%Y-%m-%d` gives the same text back; only
// then is it completed to midnight UTC and parsed.
std::optional<timestamp::UtcTime> instant(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    if (auto t = timestamp::parse_rfc3339(*text)) return t;
    // The date alone, at midnight UTC.
    if (fmt(*text, "%Y-%m-%d") != *text) return std::nullopt;
    return timestamp::parse_rfc3339(*text + "T00:00:00Z");
}

}  // namespace

std::vector<Tick> day_ticks(const std::optional<std::string>& first_text, const std::optional<std::string>& last_text) {
    const auto first = instant(first_text);
    const auto last = instant(last_text);
    if (!first || !last) return {};
    // The span in milliseconds is the scale of the axis; an equal or reversed pair of instants
    // leaves nothing to scale, so there are no ticks.
    const std::int64_t span = duration_cast<milliseconds>(*last - *first).count();
    if (span <= 0) return {};

    const sys_days first_day = floor<days>(*first);
    const sys_days last_day = floor<days>(*last);
    // n counts the UTC midnights after the first instant's day, up to and including the last
    // instant's day; two instants on the same day give n = 0 and so no ticks.
    const auto n = static_cast<std::size_t>((last_day - first_day).count());
    // Every day gets its tick while they fit; sparser ticks each name their month, so fewer of them fit
    // the axis (and the narrower printed one) without their labels running into each other.
    constexpr std::size_t DAILY = 24, SPARSE = 12;
    // The sparse step rounds up, so at most 12 ticks remain: 25 days give step (25 + 11) / 12 = 3
    // and ticks at i = 0, 3, ..., 24, nine in all; 30 days give step 3 and ten ticks.
    const std::size_t step = n <= DAILY ? 1 : (n + SPARSE - 1) / SPARSE;
    std::vector<Tick> ticks;
    year_month_day previous{};
    for (std::size_t i = 0; i < n; i += step) {
        // The first tick is placed at the midnight after the first instant's day, never at that
        // day's own start, which lies at or before the first instant.
        const sys_days d = first_day + days(i + 1);
        const year_month_day ymd{d};
        const double ms = static_cast<double>(duration_cast<milliseconds>(timestamp::UtcTime(d) - *first).count());
        const bool monday = weekday(d) == Monday;
        const std::string text = timestamp::format_utc_date(timestamp::UtcTime(d));
        const bool new_year = !ticks.empty() && ymd.year() != previous.year();
        // The first tick always names its month. A new year is only noticed against an earlier
        // tick, so the first tick never names its year.
        const char* pattern = new_year ? "%-d %b %Y" : ticks.empty() || monday || step > 1 ? "%-d %b" : "%-d";
        // Among sparse ticks a Monday is no landmark; the turn of a year is.
        const bool major = step > 1 ? new_year : monday;
        // cx maps the span onto 78 to 980. With the first instant at noon and the last at noon two
        // days later (span 48 h), the midnight after the first gives 78 + 902 * 12 / 48 = 303.5.
        ticks.push_back(
            {fmt::format("{:.1f}", 78 + 902 * ms / static_cast<double>(span)), tmpl::fmt(text, pattern), major});
        previous = ymd;
    }
    return ticks;
}

RatioView ratio_view(const Ratio& r) {
    RatioView v;
    v.total = r.ai_lines + r.human_lines;
    // Without any lines every share stays 0 instead of dividing by zero.
    if (v.total == 0) return v;
    const auto pct = [&](std::uint64_t part) {
        return static_cast<std::uint64_t>(std::round(static_cast<double>(part) * 100 / static_cast<double>(v.total)));
    };
    v.accepted_pct = pct(r.accepted_unchanged);
    // The reworked share is capped so that the two AI shares never pass 100, and the human share
    // is whatever is left, so the three add up to 100 even after rounding: 1 accepted and 1
    // reworked line of 3 give 33, 33 and a human 34.
    v.reworked_pct = std::min(pct(r.human_reworked), 100 - v.accepted_pct);
    v.human_pct = 100 - v.accepted_pct - v.reworked_pct;
    v.ai_pct = v.accepted_pct + v.reworked_pct;
    return v;
}

namespace {

using event::record::describe;
using event::record::field;
using event::record::write_record;

// These are the keys, in this order, under which a Tick reaches the template as JSON.
constexpr auto TICK =
    describe<Tick>("tick", field("cx", &Tick::cx), field("label", &Tick::label), field("major", &Tick::major));

using R = RatioView;
// These are the keys, in this order, under which the attribution shares reach the template.
constexpr auto RATIO_VIEW = describe<R>(
    "ratio view", field("total", &R::total), field("accepted_pct", &R::accepted_pct),
    field("reworked_pct", &R::reworked_pct), field("human_pct", &R::human_pct), field("ai_pct", &R::ai_pct));

}  // namespace

void to_json(OrderedJson& j, const Tick& v) { j = write_record<OrderedJson>(v, TICK); }
void to_json(OrderedJson& j, const RatioView& v) { j = write_record<OrderedJson>(v, RATIO_VIEW); }

}  // namespace kestrow::page::tmpl
