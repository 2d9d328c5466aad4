// The append-only event log of one working tree: the SQLite database `.kestrow/log.db`.
#pragma once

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

class Store {
public:
    // Creates missing parent directories and the database with its schema; waits up to 5000 ms on a busy
    // database. Errors: "creating {parent}", "opening {path}", "preparing {path}".
    static Result<Store> open(const std::filesystem::path& path);
    // Opens an existing log for reading only; creates and writes nothing. A log with no write-ahead file
    // (nothing is being written) is read as an immutable file, so no journal files are left behind.
    static Result<Store> open_read_only(const std::filesystem::path& path);

    Store(Store&& other) noexcept;
    Store& operator=(Store&& other) noexcept;
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;
    ~Store();

    const std::filesystem::path& path() const { return path_; }

    // Every event in ascending seq; the first row that cannot be decoded fails the call.
    Result<std::vector<event::Event>> all() const;
    // The events of `all` without the links of the chain: `prev_hash` and `hash` are left empty but for
    // the newest event, whose hash is the root. For readers of the whole log that never look at the
    // chain; the two texts are about a tenth of what an event holds. Each event holds its payload as the
    // stored text (`Event::payload_text`) when that is canonical, decoded only when asked.
    Result<std::vector<event::Event>> all_unchained() const;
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
    Result<event::Event> append_at(std::string ts, event::EventKind kind, std::optional<std::string> commit_sha,
                                   event::Json payload);
    // append_at with event::now_ts(), the payload's kind and its JSON value.
    Result<event::Event> append_payload(std::optional<std::string> commit_sha, const event::Payload& payload);

private:
    Store(std::filesystem::path path, sqlite3* conn) : path_(std::move(path)), conn_(conn) {}

    std::filesystem::path path_;
    sqlite3* conn_ = nullptr;
};

// Decodes the current row of a statement that selects EVENT_COLUMNS.
Result<event::Event> row_to_event(sqlite3_stmt* stmt);

}  // namespace kestrow::store
