/*
 * Builds in-memory event lists for tests. Each helper fills in a typed payload with fixed defaults
 * and passes it to raw(), which assigns the next seq and an id derived from it.
 */
#include "support/event_log.hpp"

#include <fmt/format.h>

namespace kestrow::testing {

// value() turns a time that cannot be converted into an exception in the test rather than a silent
// empty result.
std::string utc(std::int64_t unix_seconds) { return event::ts_from_unix(unix_seconds).value(); }

event::CommitFile file(std::string path, std::uint64_t added, std::uint64_t removed, event::FileStatus status) {
    return {.path = std::move(path), .added = added, .removed = removed, .status = status, .diff_excerpt = {}};
}

std::string EventLog::commit(const std::string& sha, const std::string& ts, std::vector<event::CommitFile> files,
                             const std::string& message, std::optional<std::string> committed_at) {
    // No parents and no interval to a previous commit, so only the given files and message vary.
    event::CommitPayload p{.sha = sha,
                           .message = message,
                           .author = "Ada <ada@example.org>",
                           .parents = {},
                           .files = std::move(files),
                           .secs_since_prev = std::nullopt,
                           .committed_at = std::move(committed_at)};
    return raw(event::EventKind::Commit, p.serialize(), ts, sha);
}

std::string EventLog::ai_session(const std::string& sha, std::vector<event::AiSessionFile> files,
                                 const std::string& ts) {
    // The number equals the seq this event is about to get, so the first AI session logged as the
    // third event is "session-3", a name hide() can target.
    event::AiSessionPayload p{.tool = "claude-code",
                              .model = std::nullopt,
                              .session_id = fmt::format("session-{}", events_.size() + 1),
                              .prompt = "write it",
                              .response_excerpt = std::nullopt,
                              .files = std::move(files),
                              .accepted = true};
    return raw(event::EventKind::AiSession, p.serialize(), ts, sha);
}

std::string EventLog::decision(const std::string& text, const std::string& ts, bool private_) {
    event::DecisionPayload p{.text = text, .private_ = private_, .amends = std::nullopt};
    return raw(event::EventKind::Decision, p.serialize(), ts);
}

std::string EventLog::hide(const std::string& session_id, const std::string& ts) {
    // The target kind is always an AI session, matching ids made by ai_session().
    event::HidePayload p{.target_kind = "ai_session", .target_id = session_id};
    return raw(event::EventKind::Hide, p.serialize(), ts);
}

std::string EventLog::raw(event::EventKind kind, event::Json payload, const std::string& ts,
                          std::optional<std::string> commit_sha) {
    event::Event e;
    // Seq starts at 1 and follows append order.
    e.seq = static_cast<std::int64_t>(events_.size()) + 1;
    // The seq fills the last group, zero-padded to twelve digits, so seq 3 ends in 000000000003
    // and ids are distinct within one log.
    e.id = fmt::format("0190e000-0000-7000-8000-{:012}", e.seq);
    e.ts = ts;
    e.kind = kind;
    e.commit_sha = std::move(commit_sha);
    e.payload = std::move(payload);
    events_.push_back(std::move(e));
    return events_.back().id;
}

}  // namespace kestrow::testing
