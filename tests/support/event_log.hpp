// Events built in memory with explicit times, for the pure analyses that read a list of events.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "event.hpp"

namespace kestrow::testing {

// "%Y-%m-%dT%H:%M:%SZ" of Unix seconds.
std::string utc(std::int64_t unix_seconds);

event::CommitFile file(std::string path, std::uint64_t added, std::uint64_t removed,
                       event::FileStatus status = event::FileStatus::Modified);

// A log in the making: each call appends one event with the next seq and an id of its own, and
// returns that id.
class EventLog {
public:
    // A commit recorded at `ts`; `committed_at`, when given, goes into the payload.
    std::string commit(const std::string& sha, const std::string& ts, std::vector<event::CommitFile> files,
                       const std::string& message = "change things",
                       std::optional<std::string> committed_at = std::nullopt);
    // An AI session recorded for `sha` (its `commit_sha`), credited with the lines of each file.
    std::string ai_session(const std::string& sha, std::vector<event::AiSessionFile> files,
                           const std::string& ts = "2025-01-01T00:00:00Z");
    std::string decision(const std::string& text, const std::string& ts, bool private_ = false);
    std::string hide(const std::string& session_id, const std::string& ts = "2025-01-01T00:00:00Z");
    // Any event, the payload as given (for unreadable payloads and other kinds).
    std::string raw(event::EventKind kind, event::Json payload, const std::string& ts,
                    std::optional<std::string> commit_sha = std::nullopt);

    const std::vector<event::Event>& events() const { return events_; }
    operator const std::vector<event::Event>&() const { return events_; }
    operator std::span<const event::Event>() const { return events_; }

private:
    std::vector<event::Event> events_;
};

}  // namespace kestrow::testing
