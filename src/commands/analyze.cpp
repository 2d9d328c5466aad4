/*
 * Reads every event of the log with the chain unchecked, builds the commit view, detects patterns
 * in it, appends the ones not yet recorded, then picks moments from the events, the view and the
 * detected patterns. Recording happens before any output, so `--json` records new patterns too. A
 * failed append ends the run with nothing printed. The text path prints patterns, a blank line,
 * then moments; the JSON path prints both lists under `moments` and `patterns`.
 */
#include "commands/analyze.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "gitrepo.hpp"
#include "moments.hpp"
#include "patterns.hpp"
#include "store.hpp"
#include "util/plural.hpp"

namespace kestrow::commands::analyze {
namespace {

// Joins `shas` with single spaces and adds the count of commits past the third: five commits give
// "a1b2c3d e4f5a6b c7d8e9f +2".
std::string short_ids(const event::PatternPayload& pattern) {
    std::string text;
    for (const auto& id : shas(pattern)) text += (text.empty() ? "" : " ") + id;
    if (pattern.commits.size() > 3) text += fmt::format(" +{}", pattern.commits.size() - 3);
    return text;
}

// With no patterns it prints one line and skips the recorded count; otherwise `appended` chooses
// between the two closing lines.
Status print_patterns(Ctx& ctx, const std::vector<event::PatternPayload>& detected, std::size_t appended) {
    if (detected.empty()) return ctx.say("no patterns yet — keep committing");
    TRY(ctx.say(fmt::format("{} in this log:", util::count(detected.size(), "pattern"))));
    for (const auto& pattern : detected)
        TRY(ctx.say(
            fmt::format("  {:<13} {:<24} {}", event::name(pattern.pattern), short_ids(pattern), pattern.detail)));
    if (appended == 0) return ctx.say("nothing new to record");
    return ctx.say(fmt::format("recorded {}", util::count(appended, "new pattern event")));
}

Status print_moments(Ctx& ctx, const std::vector<moments::Moment>& picked) {
    if (picked.empty())
        return ctx.say(
            "no moments yet — a moment needs a fix after AI, a decision that changed the shape of the project, or a "
            "long gap");
    TRY(ctx.say(fmt::format("{} for the page:", util::count(picked.size(), "moment"))));
    // Moments are numbered from 1, each followed by its body on an indented line.
    for (std::size_t i = 0; i < picked.size(); ++i) {
        TRY(ctx.say(fmt::format("  {}. {} ({})", i + 1, picked[i].title, moments::name(picked[i].kind))));
        TRY(ctx.say(fmt::format("     {}", picked[i].body)));
    }
    return {};
}

}  // namespace

std::vector<std::string> shas(const event::PatternPayload& pattern) {
    std::vector<std::string> out;
    // Ids shorter than seven characters come out whole, since substr stops at the end of the
    // string.
    for (std::size_t i = 0; i < pattern.commits.size() && i < 3; ++i) out.push_back(pattern.commits[i].substr(0, 7));
    return out;
}

std::optional<std::string> commit_of(const event::PatternPayload& pattern) {
    // The last commit is used, not the first; a short or partial id gives no commit, so the event
    // carries none.
    if (pattern.commits.empty() || !gitrepo::is_full_id(pattern.commits.back())) return std::nullopt;
    return pattern.commits.back();
}

Result<std::size_t> record_new(store::Store& store, std::span<const event::Event> events,
                               const std::vector<event::PatternPayload>& detected) {
    const auto stored = patterns::recorded(events);
    std::size_t appended = 0;
    for (const auto& pattern : detected) {
        // Patterns already in the log are matched by fingerprint, so rerunning analyze on an
        // unchanged log appends nothing.
        if (stored.contains(patterns::fingerprint(pattern))) continue;
        TRY(store.append_at(event::now_ts(), event::EventKind::Pattern, commit_of(pattern),
                            event::Payload(pattern).to_value()));
        ++appended;
    }
    return appended;
}

Status run(Ctx& ctx, bool json) {
    auto store = TRY(ctx.open_store());
    const auto events = TRY(store.all_unchained());
    // Every event counts here, commits that history rewriting left behind included.
    const auto view = patterns::commits(events);
    const auto detected = patterns::detect_in(view);
    const std::size_t appended = TRY(record_new(store, events, detected));
    const auto picked = moments::pick(events, view, detected);

    if (json) {
        event::Json out = event::Json::object();
        out["moments"] = event::Json::array();
        for (const auto& moment : picked) out["moments"].push_back(moment.to_json());
        out["patterns"] = event::Json::array();
        for (const auto& pattern : detected) out["patterns"].push_back(pattern.serialize());
        return ctx.say(event::dump_pretty(out));
    }
    TRY(print_patterns(ctx, detected, appended));
    TRY(ctx.blank());
    return print_moments(ctx, picked);
}

}  // namespace kestrow::commands::analyze
