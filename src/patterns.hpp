// Patterns in the way a project's commits were made (revert, retry, fix after AI, stall), computed afresh
// from the commit and AI-session events, and the wording the patterns and the notable moments share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "event.hpp"
#include "timestamp.hpp"

namespace kestrow::patterns {

// What one attached AI session wrote, file by file; its prompt and excerpt are never read here.
struct AiSession {
    std::vector<event::AiSessionFile> files;
};

// One recorded commit as the detectors see it.
struct Commit {
    std::string event_id;
    std::string sha;
    std::string message;
    std::vector<event::CommitFile> files;     // stored order; a repeated path stays repeated; no diff excerpts
    std::vector<AiSession> ai_sessions;       // attached sessions, log order
    std::vector<std::string> ai_session_ids;  // their event ids, same order
    timestamp::UtcTime time;
    // Whether `time` is the time of the event's `event::effective_ts`: not when a `committed_at` that does
    // not read gave way to the event's own time.
    bool time_is_effective = true;

    // First line of the message, trimmed.
    std::string subject() const;
    // The files' paths, each once, byte-wise order.
    std::set<std::string> paths() const;
    // Per attached session and file, in order, every path with AI lines (repeats kept).
    std::vector<std::string> ai_paths() const;
    // Sums of `ai_lines` and of `ai_lines_modified_by_human` over every file of every attached session.
    std::uint64_t ai_lines() const;
    std::uint64_t human_changed_ai_lines() const;
    // Sum of added plus removed over the commit's files.
    std::uint64_t lines() const;
    // The first seven characters of the sha.
    std::string short_id() const;
};

// Commits of the log in ascending time (a stable sort: equal times keep log order), each with the AI
// sessions recorded for it. A session named by a `hide` event is not attached: what its author withheld
// (paths, line counts) must not resurface in patterns, moments or summaries.
std::vector<Commit> commits(std::span<const event::Event> events);

// The index of the first commit of each sha, in the view's current order.
std::unordered_map<std::string, std::size_t> first_by_sha(const std::vector<Commit>& view);

// The `target_id` of every `hide` event whose payload reads.
std::set<std::string> hidden_session_ids(std::span<const event::Event> events);

// Every pattern of the log, by anchoring commit, then revert, retry, fix_after_ai, stall.
std::vector<event::PatternPayload> detect(std::span<const event::Event> events);
// The same over the commit view of those events (`commits`), when the caller has it already.
std::vector<event::PatternPayload> detect_in(const std::vector<Commit>& view);

// The patterns of a commit view, and then those of the view less some of its commits, as `detect_in` of
// that smaller view finds them. The second finding reads the first one's index of the view and takes
// each pattern both find from it instead of wording it again: a rule's pattern is made of the commits it
// names alone. The view must outlive it, unchanged.
class Detection {
public:
    explicit Detection(const std::vector<Commit>& view);
    ~Detection();
    Detection(Detection&&) noexcept;
    Detection& operator=(Detection&&) noexcept;

    // `detect_in` of the view.
    const std::vector<event::PatternPayload>& patterns() const&;
    // The same, or `detect_in` of the view without the commits at `left_out` (ascending indices into it),
    // handed over: the detection is spent, and what it held freed.
    std::vector<event::PatternPayload> patterns() &&;
    std::vector<event::PatternPayload> without(std::span<const std::size_t> left_out) &&;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// One rule's finding: the view index of the commit it is reported on, and the pattern.
struct Anchored {
    std::size_t anchor = 0;
    event::PatternPayload pattern;
};

// The four rules over a commit view, in index order.
std::vector<Anchored> reverts(const std::vector<Commit>& view);
std::vector<Anchored> retries(const std::vector<Commit>& view);
std::vector<Anchored> fixes_after_ai(const std::vector<Commit>& view);
std::vector<Anchored> stalls(const std::vector<Commit>& view);

// Lower-cased (full mapping) and split at every character that is neither a letter nor a number.
std::set<std::string> tokens_of(std::string_view text);

// Whole seconds from `earlier` to `later`, the fraction dropped toward zero.
std::int64_t gap(const Commit& earlier, const Commit& later);

// The AI paths of `earlier`, each once in byte-wise order, that `later` changes too.
std::vector<std::string> ai_overlap(const Commit& earlier, const Commit& later);

// "1 file", else "{n} files".
std::string file_count(std::size_t n);

// ---- wording ----

// "less than a minute", "one minute", "59 minutes", "47 hours", "two days", "13 days".
std::string humanize_gap(std::int64_t seconds);
// "zero" to "twelve", else decimal digits.
std::string number_word(std::int64_t n);
// The first character in its full upper-case mapping, the rest unchanged.
std::string capitalize(std::string_view text);
// "the same files", "a", "a and b", "a and {n-1} other files".
std::string path_phrase(const std::vector<std::string>& paths);
// The first line, trimmed, trailing " .!?" removed, cut to `limit` characters with "..." when longer.
std::string quotable(std::string_view text, std::size_t limit);

// ---- recorded patterns ----

// "{kind} {commits}", the commits sorted and joined by spaces: one pattern, whatever order or detail.
std::string fingerprint(const event::PatternPayload& pattern);
// The fingerprints of the pattern events among the events (unreadable payloads skipped).
std::unordered_set<std::string> recorded(std::span<const event::Event> events);

}  // namespace kestrow::patterns
