// Events built in memory for the page's tests: ids are short names, times are given.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "event.hpp"

namespace kestrow::page::fixture {

using event::Event;
using event::EventKind;
using event::Json;

// Builds an event with no store behind it. id and ts are kept verbatim, unparsed. seq comes from a
// function-local static, so it only grows across every event made in a test run and never repeats.
inline Event make(EventKind kind, std::string id, std::string ts, Json payload,
                  std::optional<std::string> commit_sha = std::nullopt) {
    static std::int64_t seq = 0;
    Event e;
    e.seq = ++seq;
    e.id = std::move(id);
    e.ts = std::move(ts);
    e.kind = kind;
    e.commit_sha = std::move(commit_sha);
    e.payload = std::move(payload);
    return e;
}

// The event's commit_sha is the payload's sha; secs_since_prev and the other unset fields keep
// their defaults.
inline Event commit(std::string id, std::string ts, std::string sha, std::string message = "work",
                    std::optional<std::string> committed_at = std::nullopt, std::vector<event::CommitFile> files = {}) {
    event::CommitPayload p;
    p.sha = sha;
    p.message = std::move(message);
    p.author = "A <a@example.com>";
    p.files = std::move(files);
    p.committed_at = std::move(committed_at);
    return make(EventKind::Commit, std::move(id), std::move(ts), p.serialize(), std::move(sha));
}

// The session id is "s-" plus the event id. A session counts as accepted exactly when it lists
// files.
inline Event session(std::string id, std::string ts, std::optional<std::string> commit_sha,
                     std::vector<event::AiSessionFile> files = {}, std::optional<std::string> prompt = std::nullopt) {
    event::AiSessionPayload p;
    p.tool = "claude-code";
    p.session_id = "s-" + id;
    p.prompt = std::move(prompt);
    p.files = std::move(files);
    p.accepted = !p.files.empty();
    return make(EventKind::AiSession, std::move(id), std::move(ts), p.serialize(), std::move(commit_sha));
}

inline Event decision(std::string id, std::string ts, std::string text,
                      std::optional<std::string> amends = std::nullopt, bool is_private = false) {
    event::DecisionPayload p{std::move(text), is_private, std::move(amends)};
    return make(EventKind::Decision, std::move(id), std::move(ts), p.serialize());
}

// Pins and hides share one fixed time, so their place in the log follows only from seq.
inline Event pin(std::string id, std::string target, bool pinned = true) {
    return make(EventKind::Pin, std::move(id), "2026-03-10T00:00:00Z",
                event::PinPayload{std::move(target), pinned}.serialize());
}

inline Event hide(std::string id, std::string target) {
    return make(EventKind::Hide, std::move(id), "2026-03-10T00:00:00Z",
                event::HidePayload{"ai_session", std::move(target)}.serialize());
}

// Event ids in their given order, for comparing a result's order against short names.
inline std::vector<std::string> ids(const std::vector<Event>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.id);
    return out;
}

}  // namespace kestrow::page::fixture
