// The append-only event log of one working tree: the SQLite database `.kestrow/log.db`.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chain.hpp"
#include "error.hpp"
#include "event.hpp"
#include "util/fd.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace kestrow::store {

// Run at every open; the triggers refuse UPDATE and DELETE from any client.
inline constexpr std::string_view EVENTS_SCHEMA = R"(
CREATE TABLE IF NOT EXISTS events (
    seq        INTEGER PRIMARY KEY,
    id         TEXT NOT NULL UNIQUE,
    ts         TEXT NOT NULL,
    kind       TEXT NOT NULL,
    commit_sha TEXT,
    payload    TEXT NOT NULL,
    prev_hash  TEXT NOT NULL,
    hash       TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS events_kind_idx       ON events(kind);
CREATE INDEX IF NOT EXISTS events_commit_sha_idx ON events(commit_sha);
CREATE INDEX IF NOT EXISTS events_ts_idx         ON events(ts);

-- The log is append-only. Tampering is still possible with a sqlite shell,
-- but it has to be deliberate, and `kestrow verify` will see it.
CREATE TRIGGER IF NOT EXISTS events_no_update BEFORE UPDATE ON events
BEGIN SELECT RAISE(ABORT, 'kestrow: events is append-only'); END;
CREATE TRIGGER IF NOT EXISTS events_no_delete BEFORE DELETE ON events
BEGIN SELECT RAISE(ABORT, 'kestrow: events is append-only'); END;
)";

inline constexpr std::string_view EVENT_COLUMNS = "seq, id, ts, kind, commit_sha, payload, prev_hash, hash";

// How long a run waits for a recording of the log that is in progress before going on without it.
inline constexpr std::chrono::milliseconds RECORDING_WAIT{10'000};

// A hook run's hold on the log, from before it records a commit until the part of its work that goes on
// after git has moved on (the AI sessions and the page) is done: whoever opens the log afterwards waits
// for it, and sees the log as a hook run that did everything before git went on would have left it. It
// is an exclusive lock on `recording.lock` beside the log; a child process made while it is held holds it
// too, until both have let go.
class RecordingLock {
public:
    // Waits up to `limit` for a recording in progress. When the wait runs out or the lock file cannot be
    // made, the lock is not held and the recording goes ahead without it (the database still keeps
    // appends apart).
    static RecordingLock take(const std::filesystem::path& db, std::chrono::milliseconds limit = RECORDING_WAIT);
    // For a run that must not hold git back behind another: the lock when it is free now, else a place
    // in the queue for it (`recording.queue` beside the log), which whoever opens the log waits for too,
    // so that nobody comes in between. `wait` then takes the lock.
    static RecordingLock take_or_queue(const std::filesystem::path& db);
    // Waits up to `limit` for the lock, then leaves the queue; a held lock returns at once.
    void wait(std::chrono::milliseconds limit = RECORDING_WAIT);
    bool held() const { return fd_.ok(); }

private:
    RecordingLock(std::filesystem::path db, util::Fd fd, util::Fd queued = util::Fd())
        : db_(std::move(db)), fd_(std::move(fd)), queued_(std::move(queued)) {}
    std::filesystem::path db_;
    util::Fd fd_;
    util::Fd queued_;
};

// Waits up to `limit` while a hook run records into the log at `db`, or is queued to; at once when none
// does.
void wait_for_recording(const std::filesystem::path& db, std::chrono::milliseconds limit = RECORDING_WAIT);

class Store {
public:
    // Creates missing parent directories and the database with its schema; waits up to 5000 ms on a busy
    // database. Errors: "creating {parent}", "opening {path}", "preparing {path}". First waits for a
    // recording in progress (`wait_for_recording`).
    static Result<Store> open(const std::filesystem::path& path);
    // The same for the run that holds the recording lock, which does not wait for itself.
    static Result<Store> open(const std::filesystem::path& path, const RecordingLock& held);
    // Opens an existing log for reading only; creates and writes nothing. A log with no write-ahead file
    // (nothing is being written) is read as an immutable file, so no journal files are left behind. First
    // waits for a recording in progress.
    static Result<Store> open_read_only(const std::filesystem::path& path);

    Store(Store&& other) noexcept;
    Store& operator=(Store&& other) noexcept;
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;
    ~Store();

    const std::filesystem::path& path() const { return path_; }

    // Closes the log without the checkpoint the last connection otherwise makes on closing, and keeps the
    // write-ahead file, for a run that opens the log again at once in another process.
    void close_for_reopening() &&;

    // Every event in ascending seq; the first row that cannot be decoded fails the call.
    Result<std::vector<event::Event>> all() const;
    // The events of `all`, one at a time, holding only the one in hand; the first failure of a row or of
    // `visit` ends the walk and is returned. With `through`, only the events up to that seq.
    Status each(const std::function<Status(const event::Event&)>& visit,
                std::optional<std::int64_t> through = std::nullopt) const;
    Result<std::optional<event::Event>> last() const;
    // Exact id match (no prefix, no case folding).
    Result<std::optional<event::Event>> by_id(std::string_view id) const;
    Result<std::optional<event::Event>> last_of_kind(event::EventKind kind) const;
    Result<std::int64_t> count() const;
    // The number of events of each kind, without reading a payload; an unknown kind fails as in `all`.
    Result<std::map<std::string, std::uint64_t>> count_by_kind() const;
    Result<bool> has_commit(std::string_view commit_sha) const;
    Result<bool> has_ai_sessions(std::string_view commit_sha) const;
    // Commit ids of the commit events, in seq order, each once at its first place.
    Result<std::vector<std::string>> recorded_commits() const;
    // The hash of the last event of `all`, or ZERO_HASH; does not verify.
    Result<std::string> root() const;
    Result<chain::ChainReport> verify() const;

    // Appends the next link of the chain in one transaction and returns the event exactly as stored.
    // Strings of the payload that are not valid UTF-8 are stored with U+FFFD. Errors of the insert carry
    // "appending event"; a failed append leaves the log as it was.
    Result<event::Event> append_at(std::string ts, event::EventKind kind,
                                   std::optional<std::string> commit_sha, event::Json payload);
    // append_at with event::now_ts(), the payload's kind and its JSON value.
    Result<event::Event> append_payload(std::optional<std::string> commit_sha, const event::Payload& payload);

private:
    static Result<Store> open_now(const std::filesystem::path& path);
    Store(std::filesystem::path path, sqlite3* conn) : path_(std::move(path)), conn_(conn) {}

    std::filesystem::path path_;
    sqlite3* conn_ = nullptr;
};

// Decodes the current row of a statement that selects EVENT_COLUMNS.
Result<event::Event> row_to_event(sqlite3_stmt* stmt);

}  // namespace kestrow::store
