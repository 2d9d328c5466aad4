// Views of the event log that the page, the summaries, `pin` and the preview share.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "config.hpp"
#include "event.hpp"
#include "patterns.hpp"
#include "timestamp.hpp"

namespace kestrow::page {

using event::Event;

struct WithoutRewritten {
    std::vector<Event> events;
    std::uint64_t rewritten_commits = 0;  // distinct commit ids left out
    // The ids of the commit events left out, in log order: a few, where the kept events are many.
    std::vector<std::string> left_out_commits;
};

// The events without the commits that HEAD no longer reaches (amended or rebased away) and without
// the AI sessions recorded for them. A commit the repository no longer has at all stays; outside any
// repository, or when the history cannot be read, nothing is dropped.
WithoutRewritten without_rewritten(std::vector<Event> events, const std::filesystem::path& root);

// The log as the page reads it, once: what the badge needs of every event, and the events without the
// rewritten commits. The refresh after a commit builds it once and passes it on, so the summaries and
// the page do not each read the whole log again.
struct LogView {
    std::string root;  // the newest event's hash, or the chain's zero hash for an empty log
    std::uint64_t chained_events = 0;
    std::optional<std::string> first_ts, last_ts;
    WithoutRewritten kept;
    // The commit view (`patterns::commits`) of the kept events and the patterns detected in it, once
    // somebody has computed them.
    std::optional<std::vector<patterns::Commit>> commits;
    std::optional<std::vector<event::PatternPayload>> detected;
    // Once `fold` ran, `kept.events` hold the decisions with their amendment chains folded
    // (`resolve_amendments`), and this is every decision's head.
    std::optional<std::map<std::string, std::string>> root_of;

    // `all` may come without the links of the chain (`Store::all_unchained`) but for the newest event's hash:
    // nothing the page reads of an event is in them.
    static LogView of(std::vector<Event> all, const std::filesystem::path& root);
    // Folds the amendment chains of the kept events, once, in place.
    void fold();
    // An event appended after the log was read; only the program's own kinds (pattern, summary), which
    // no rewrite leaves out and which do not change the detected patterns.
    void appended(const Event& event);
};

// What the amendment chains of a log say, read without changing it.
struct Chains {
    // Every decision's id to the id of the decision heading its chain (its own when it heads one).
    std::map<std::string, std::string> root_of;
    // Each head's id to the position of its chain's last decision in the events read.
    std::unordered_map<std::string, std::size_t> last;
    // The trimmed texts of the public decisions of every chain whose last decision is private, less
    // the texts some chain still public says: what a summary written earlier may still quote.
    std::set<std::string> withdrawn;
    // The ids of every decision of those chains: none of them is listed in a week.
    std::set<std::string> withdrawn_ids;
};

Chains chains_of(const std::vector<Event>& events);

struct Resolved {
    // Decisions with their amendments folded into the decision that heads each chain.
    std::vector<Event> events;
    // Every decision's id to the id of the decision heading its chain (its own when it heads one).
    std::map<std::string, std::string> root_of;
    // As `Chains::withdrawn`.
    std::set<std::string> withdrawn;
};

// The head of a chain keeps its place, id and time, and shows the text and private flag of the
// chain's last decision; the other decisions of the chain leave the list. The page and the report are
// made from these events, so a chain that ends private leaves them; the weeks list the unfolded
// decisions less `Chains::withdrawn_ids`.
Resolved resolve_amendments(std::vector<Event> events);

// The pinned decision ids in pin order; a pin naming an amendment pins the head of its chain.
std::vector<std::string> pinned_order(const std::vector<Event>& events,
                                      const std::map<std::string, std::string>& root_of);

struct ProjectStatus {
    std::string status;  // "active", "dormant", "delivered" or the configured text
    std::string source;  // "set" or "derived"
    bool operator==(const ProjectStatus&) const = default;
};

// A commit older than this many seconds makes the project dormant.
inline constexpr std::int64_t DORMANT_AFTER_SECS = 1296000;

ProjectStatus status(const config::Config& settings, const std::vector<Event>& events,
                     timestamp::UtcTime now = timestamp::now());

// A commit's time is its payload's non-empty `committed_at`; every other event's time is its `ts`.
using event::effective_ts;

// The target ids of every readable `hide` event.
std::set<std::string> hidden_session_ids(const std::vector<Event>& events);

struct Span {
    std::optional<std::string> first;
    std::optional<std::string> last;
    bool operator==(const Span&) const = default;
};

// The earliest and latest time of the work: the commits, AI sessions and decisions. The events the
// program writes on its own (patterns, summaries) and annotations are left out, so a refresh does not
// stretch the span to the time it ran.
Span span_of_work(const std::vector<Event>& events);

}  // namespace kestrow::page
