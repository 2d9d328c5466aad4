// The commit recorder: the one place where commits enter the log, as a `commit` event followed by one
// `ai_session` event per attributed AI session in the commit's capture window.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "capture/adapter.hpp"
#include "config.hpp"
#include "error.hpp"
#include "event.hpp"
#include "gitrepo.hpp"
#include "store.hpp"
#include "timestamp.hpp"

namespace kestrow::record {

using timestamp::UtcTime;

// The stretch of time in which AI sessions are looked for; both ends included.
struct Window {
    UtcTime start;
    UtcTime end;
};

// What the AI sessions of a window come to for one commit: the sessions found and the payloads that
// attribution (with the sessions of the commit's authorship note) makes of them.
struct Attribution {
    std::vector<capture::CapturedSession> sessions;
    std::vector<event::AiSessionPayload> payloads;
};

class Recorder {
public:
    // None (and nothing created) when the working tree has no `.kestrow/log.db`.
    static Result<std::optional<Recorder>> open(const gitrepo::Repo& repo);

    // True when a `commit` event was appended, false when the log already held the commit. The id may be
    // abbreviated or in capitals: it is resolved once to the repository's full lower-case id. With
    // `backfill`, no `secs_since_prev` is stored and no sessions are looked for.
    Result<bool> record(std::string_view commit, bool backfill);
    // The number of `ai_session` events appended for the commit's sessions in the window.
    Result<std::size_t> record_sessions(std::string_view commit, UtcTime start, UtcTime end);
    // The window that was, or would be, used for the commit.
    Result<Window> window_for(std::string_view commit) const;
    // The same from the log's `commit` events in log order, read once by a caller looking at many commits.
    static Window window_among(const std::vector<const event::Event*>& commits, std::string_view sha,
                               std::int64_t committed_at);
    // The same for the commit at `at` in that list (past its end: a commit not in the log).
    static Window window_at(const std::vector<const event::Event*>& commits, std::size_t at, std::int64_t committed_at);
    // The sessions of the window and their attribution to the commit (a full id); nothing is appended.
    Result<Attribution> attribution(std::string_view sha, UtcTime start, UtcTime end) const;
    // The same through the run's one set of readers.
    Result<Attribution> attribution(std::string_view sha, UtcTime start, UtcTime end,
                                    const std::vector<std::unique_ptr<capture::Adapter>>& adapters) const;

    // min(commit − 300 s, max(now − 86400 s, previous)), now read from the clock.
    static UtcTime window_start_from(std::optional<UtcTime> previous, std::int64_t committed_at);
    // The same with a given "now".
    static UtcTime window_start_at(std::optional<UtcTime> previous, std::int64_t committed_at, UtcTime now);

    const gitrepo::Repo& repo() const { return *repo_; }

    store::Store store;
    config::Config config;
    gitrepo::ExcerptFilter filter;
    // Read once, from the newest `intent` event, when the recorder was opened.
    bool record_ai_sessions = false;

private:
    Recorder(store::Store store, config::Config config, gitrepo::ExcerptFilter filter, const gitrepo::Repo& repo,
             bool record_ai_sessions)
        : store(std::move(store)),
          config(std::move(config)),
          filter(std::move(filter)),
          record_ai_sessions(record_ai_sessions),
          repo_(&repo) {}

    // The repository's full lower-case id for an id text; the repository's own error when it names no commit.
    Result<std::string> resolve(std::string_view commit) const;

    const gitrepo::Repo* repo_;  // the recorder never outlives it
};

// Whether the newest `intent` event says AI sessions are recorded; false without one or when it does
// not decode. Fails only when the store cannot be read.
Result<bool> records_ai_sessions(const store::Store& store);

// The `secs_since_prev` of a commit recorded at `now`: whole seconds since the newest `commit` event's
// `ts`, 0 when the clock went back, none for the first commit. Fails with
// "event {seq} has an unreadable timestamp" when that `ts` does not parse.
Result<std::optional<std::int64_t>> seconds_since_previous_commit(const store::Store& store, std::string_view now);

// A commit event's time for the window: its `committed_at` when a non-empty text, else its `ts`;
// none when that does not parse.
std::optional<UtcTime> commit_event_time(const event::Event& event);

struct AiSessionState {
    bool on = false;
    std::string reason;  // one of five fixed lines
};

// Whether AI sessions are recorded in the working tree, and why. Never fails.
AiSessionState ai_session_state(const std::filesystem::path& workdir);
// The same through the run's one set of readers.
AiSessionState ai_session_state(const std::filesystem::path& workdir,
                                const std::vector<std::unique_ptr<capture::Adapter>>& adapters);

// Writes one line (neutralised, as all output is) and a line feed on standard error, unbuffered; a failed
// write is dropped.
void print_error(std::string_view line);

// `.kestrow/log.db` under the tree that holds the log (`gitrepo::Repo::data_root`).
std::filesystem::path log_path(const std::filesystem::path& root);
// Whether the file's metadata can be read (missing, or any other reason, counts as no log).
bool has_log(const std::filesystem::path& root);

}  // namespace kestrow::record
