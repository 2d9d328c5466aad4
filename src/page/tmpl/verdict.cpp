/*
 * Builds the verdict at the head of a project page from a PageContext and writes it as JSON
 * through record descriptions. Verdict::of fills each part from a helper: a headline cut from the
 * project's description, the date span, up to three highlights, up to six sheet decisions with a
 * count of the rest, and a sentence on AI sessions. Pinned decisions come first, in pin order, in
 * the highlight and on the sheet.
 */
#include "page/tmpl/verdict.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include "event/record.hpp"
#include "page/tmpl/text.hpp"
#include "utf8.hpp"
#include "util/plural.hpp"

namespace kestrow::page::tmpl {

namespace {

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && utf8::ascii_lower(a) == utf8::ascii_lower(b);
}

std::string_view without_trailing(std::string_view s, std::string_view chars) {
    while (!s.empty() && chars.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
    return s;
}

// W with a leading project name and its separator removed ("Tern: a ledger" gives "a ledger").
std::string_view without_name(std::string_view w, std::string_view name) {
    // With name "Tern", "tern: a ledger" matches whatever the case, rest is ": a ledger", the cut
    // is 2 and "a ledger" comes back; an empty name or a w no longer than it stays whole.
    if (name.empty() || w.size() <= name.size() || !equal_ignoring_ascii_case(w.substr(0, name.size()), name)) return w;
    if ((static_cast<unsigned char>(w[name.size()]) & 0xC0) == 0x80) return w;  // not a character boundary
    std::string_view rest = w.substr(name.size());
    if (rest.size() < 2) return w;
    std::size_t cut = 0;
    if (rest.starts_with(", ") || rest.starts_with(": "))
        cut = 2;
    else if (rest.size() == 2)
        return w;
    else if (rest.starts_with(" - "))
        cut = 3;
    else if (rest.size() >= 5 && (rest.starts_with(" \u2013 ") || rest.starts_with(" \u2014 ")))
        cut = 5;
    else if (rest.starts_with(" is "))
        cut = 4;
    else
        return w;
    return utf8::trim_start(rest.substr(cut));
}

std::string_view before(std::string_view s, std::string_view mark) {
    const std::size_t at = s.find(mark);
    // "a ledger; fast" with ";" gives "a ledger"; without the mark s stays whole.
    return at == std::string_view::npos ? s : utf8::trim_end(s.substr(0, at));
}

// The first character in upper case when it is a lower-case letter (its full mapping, "ß" gives "SS").
std::string capitalised(const std::string& s) {
    if (s.empty()) return s;
    const auto d = utf8::decode(s, 0);
    // A first character that does not decode or is no lower-case letter leaves s unchanged.
    if (!d.ok || !u_isULowercase(static_cast<UChar32>(d.c))) return s;
    UChar in[2];
    int32_t in_len = 0;
    // ICU works on UTF-16, so the code point becomes one or two units.
    U16_APPEND_UNSAFE(in, in_len, static_cast<UChar32>(d.c));
    UChar upper[8];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n = u_strToUpper(upper, 8, in, in_len, "", &status);
    if (U_FAILURE(status)) return s;
    std::string out;
    for (int32_t i = 0; i < n;) {
        UChar32 c;
        U16_NEXT(upper, i, n, c);
        utf8::append(out, static_cast<char32_t>(c));
    }
    return out + s.substr(d.len);
}

std::string headline_of(const Project& p) {
    const std::string_view name = utf8::trim(p.name);
    std::string_view w = utf8::trim(p.what);
    // With no description the headline is a stock sentence, naming the project when it has a name.
    if (w.empty()) return name.empty() ? "How this project came together" : fmt::format("How {} came together", name);
    w = without_name(w, name);
    // Each mark in turn keeps what stands before its first occurrence, so the headline is the
    // description's first clause.
    for (std::string_view mark : {":", ";", " \u2014 ", " \u2013 "}) w = before(w, mark);
    // Shortened to 72 characters at a word, then capitalised, then stripped of final "." and ",";
    // a cut keeps its "…".
    return std::string(without_trailing(capitalised(cut_words(w, 72)), ".,"));
}

// A span within one year leaves the year to the header; one across years names both.
std::string span_of(const Project& p) {
    // Years are compared by their text; a span missing either end counts as within one year.
    const bool across_years = p.first_ts && p.last_ts && fmt(*p.first_ts, "%Y") != fmt(*p.last_ts, "%Y");
    const char* pattern = across_years ? "%-d %b %Y" : "%-d %b";
    std::optional<std::string> first, last;
    if (p.first_ts) first = fmt(*p.first_ts, pattern);
    if (p.last_ts) last = fmt(*p.last_ts, pattern);
    if (!first && !last) return {};
    // One known end is the whole span; equal ends give one date, "4 Mar", others a range, "4 Mar –
    // 9 Apr".
    if (!first || !last) return first ? *first : *last;
    return *first == *last ? *first : fmt::format("{} \u2013 {}", *first, *last);
}

// Only commits a hook recorded as they were made count as recorded as they happened; backfilled ones
// were recorded later from the history.
std::string record_highlight(const PageContext& ctx) {
    // Recorded commits are clamped to the total: c = 5 and r = 2 give "2 of 5 commits recorded as
    // they happened, …".
    const std::uint64_t c = ctx.stats.commits, r = std::min(ctx.recorded_commits, c);
    const std::string events =
        fmt::format("{} {} hash-chained", num(ctx.chained_events), util::noun(ctx.chained_events, "event"));
    if (r == c)
        return fmt::format("{} {} recorded as {} happened, {}", num(c), util::noun(c, "commit"), c == 1 ? "it" : "they",
                           events);
    if (r == 0)
        return fmt::format("{} {} recorded from the existing history, {}", num(c), util::noun(c, "commit"), events);
    return fmt::format("{} of {} commits recorded as {} happened, {}", num(r), num(c), r == 1 ? "it" : "they", events);
}

std::optional<std::string> decision_highlight(const PageContext& ctx) {
    const auto titled = [](const TimelineEntry& e) { return e.kind == "decision" && !utf8::trim(e.title).empty(); };
    // The first pinned id naming a titled decision wins, in the order of the pins.
    for (const auto& id : ctx.pinned) {
        auto it = std::find_if(ctx.timeline.begin(), ctx.timeline.end(),
                               [&](const TimelineEntry& e) { return e.id == id && titled(e); });
        if (it != ctx.timeline.end()) return "Decided: " + cut_words(utf8::trim(it->title), 96);
    }
    auto last =
        std::find_if(ctx.timeline.rbegin(), ctx.timeline.rend(), [](const auto& e) { return e.kind == "decision"; });
    // Unpinned, only the timeline's last decision counts; when its title is blank there is no
    // highlight even if an earlier decision has one.
    if (last == ctx.timeline.rend() || !titled(*last)) return std::nullopt;
    return "Decided: " + cut_words(utf8::trim(last->title), 96);
}

std::vector<std::string> highlights_of(const PageContext& ctx) {
    std::vector<std::string> out;
    if (ctx.ratio && ctx.ratio->ai_lines > 0) {
        const Ratio& r = *ctx.ratio;
        out.push_back(r.human_reworked > 0 ? fmt::format("Reworked {} of {} AI-written lines by hand",
                                                         num(r.human_reworked), num(r.ai_lines))
                                           : fmt::format("Kept all {} AI-written lines as they came", num(r.ai_lines)));
    }
    if (auto decided = decision_highlight(ctx)) out.push_back(std::move(*decided));
    if (ctx.stats.commits > 0) {
        std::string line = record_highlight(ctx);
        if (ctx.badge.published) line += ", root confirmed by the server";
        out.push_back(std::move(line));
    }
    if (out.size() > 3) out.resize(3);
    return out;
}

std::string ai_line_of(const PageContext& ctx) {
    if (!ctx.ratio) return "No AI session was recorded for this project.";
    const Ratio& r = *ctx.ratio;
    // Tools joined by ", ", else "AI sessions"; 3 covered and 1 uncovered commit give "… on 3 of 4
    // commits".
    const std::string tools =
        ctx.project.tools.empty() ? "AI sessions" : fmt::format("{}", fmt::join(ctx.project.tools, ", "));
    const std::uint64_t total = r.covered_commits + r.uncovered_commits;
    std::string line = fmt::format("{} on {} of {} {}", tools, r.covered_commits, total, util::noun(total, "commit"));
    if (r.ai_lines > 0)
        line += fmt::format("; {} of {} AI-written {} reworked by hand", num(r.human_reworked), num(r.ai_lines),
                            util::noun(r.ai_lines, "line"));
    return line + ".";
}

}  // namespace

std::vector<std::pair<std::string, std::string>> ordered_decisions(const PageContext& ctx) {
    std::vector<std::pair<std::string, std::string>> decisions;
    // Only decisions with a non-blank title, kept trimmed, in timeline order.
    for (const auto& e : ctx.timeline)
        if (e.kind == "decision" && !utf8::trim(e.title).empty()) decisions.emplace_back(e.id, utf8::trim(e.title));
    std::vector<std::pair<std::string, std::string>> ordered;
    // Pinned first in pin order, then the rest in timeline order; a pin listed twice adds its
    // decision twice.
    for (const auto& id : ctx.pinned) {
        auto it = std::find_if(decisions.begin(), decisions.end(), [&](const auto& d) { return d.first == id; });
        if (it != decisions.end()) ordered.push_back(*it);
    }
    for (const auto& d : decisions)
        if (std::find(ctx.pinned.begin(), ctx.pinned.end(), d.first) == ctx.pinned.end()) ordered.push_back(d);
    return ordered;
}

Verdict Verdict::of(const PageContext& ctx) {
    Verdict v;
    v.headline = headline_of(ctx.project);
    const std::string_view full = without_trailing(utf8::trim(ctx.project.what), ".,");
    // Any change from the trimmed description without final "." and "," marks the headline cut: "a
    // ledger." against "A ledger" is not cut.
    v.headline_is_cut = !full.empty() && !equal_ignoring_ascii_case(full, v.headline);
    v.span = span_of(ctx.project);
    v.highlights = highlights_of(ctx);
    const auto ordered = ordered_decisions(ctx);
    // Six decisions go on the sheet, each cut to 140 characters; with nine ordered, three are
    // counted as more.
    for (std::size_t i = 0; i < ordered.size() && i < 6; ++i)
        v.sheet_decisions.push_back({ordered[i].first, cut_words(ordered[i].second, 140)});
    v.more_decisions = ordered.size() > 6 ? ordered.size() - 6 : 0;
    v.ai_line = ai_line_of(ctx);
    return v;
}

namespace {

using event::record::describe;
using event::record::field;
using event::record::write_record;

constexpr auto SHEET_DECISION =
    describe<SheetDecision>("sheet decision", field("id", &SheetDecision::id), field("text", &SheetDecision::text));

using V = Verdict;
constexpr auto VERDICT = describe<V>("verdict", field("headline", &V::headline),
                                     field("headline_is_cut", &V::headline_is_cut), field("span", &V::span),
                                     field("highlights", &V::highlights), field("sheet_decisions", &V::sheet_decisions),
                                     field("more_decisions", &V::more_decisions), field("ai_line", &V::ai_line));

}  // namespace

void to_json(OrderedJson& j, const SheetDecision& v) { j = write_record<OrderedJson>(v, SHEET_DECISION); }
void to_json(OrderedJson& j, const Verdict& v) { j = write_record<OrderedJson>(v, VERDICT); }

}  // namespace kestrow::page::tmpl
