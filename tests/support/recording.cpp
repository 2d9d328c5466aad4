/*
 * Sets up recording repositories on top of GitRepo. The repository's .kestrow directory is
 * excluded from git, the log store is opened, and an intent event is appended when requested. The
 * event readers reopen the store on each call. write_claude_session fakes a Claude Code home with
 * a history entry and a transcript whose tool results claim to create files.
 */
#include "support/recording.hpp"

#include <fstream>

#include <nlohmann/json.hpp>

#include "timestamp.hpp"

namespace kestrow::testing {

RecordingRepo::RecordingRepo(std::filesystem::path dir, std::optional<bool> record_ai_sessions)
    : GitRepo(std::move(dir)) {
    // Replaces the whole exclude file. This keeps the log out of the git add -A that commit()
    // runs.
    write_file(path() / ".git" / "info" / "exclude", ".kestrow/\n");
    // The store is opened even when no intent is to be written (nullopt).
    auto s = store();
    if (record_ai_sessions) {
        event::IntentPayload intent{.what = "a test project",
                                    .for_whom = "tests",
                                    .tools = {"claude-code"},
                                    .record_ai_sessions = *record_ai_sessions};
        auto appended = s.append_payload(std::nullopt, event::Payload(intent));
        if (!appended) throw std::runtime_error(appended.error().chain());
    }
}

store::Store RecordingRepo::store() const {
    auto s = store::Store::open(log());
    if (!s) throw std::runtime_error(s.error().chain());
    return std::move(*s);
}

// Each call opens the store anew, so it sees every append made so far.
std::vector<event::Event> RecordingRepo::events() const {
    auto all = store().all();
    if (!all) throw std::runtime_error(all.error().chain());
    return *all;
}

// Keeps the log's order and only events of the given kind.
std::vector<event::Event> RecordingRepo::events_of(event::EventKind kind) const {
    std::vector<event::Event> out;
    for (auto& e : events())
        if (e.kind == kind) out.push_back(e);
    return out;
}

// Every timestamp derives from the same instant, now minus ago: unix milliseconds in the history
// and formatted UTC milliseconds in the transcript.
void write_claude_session(const std::filesystem::path& home, const ClaudeSession& session,
                          const std::string& project_dir) {
    auto when = timestamp::now() - session.ago;
    nlohmann::json entry = {{"timestamp", timestamp::to_unix_millis(when)},
                            {"project", session.project.string()},
                            {"sessionId", session.id},
                            {"display", session.prompt}};
    std::filesystem::create_directories(home);
    // Opened in append mode, so several sessions accumulate in one history file.
    std::ofstream(home / "history.jsonl", std::ios::app) << entry.dump() << "\n";

    std::string transcript;
    nlohmann::json prompt = {{"type", "user"},
                             {"timestamp", timestamp::format_utc_millis(when)},
                             {"message", {{"role", "user"}, {"content", session.prompt}}}};
    transcript += prompt.dump() + "\n";
    nlohmann::json reply = {{"type", "assistant"},
                            {"timestamp", timestamp::format_utc_millis(when)},
                            {"message", {{"role", "assistant"}, {"model", "claude-test-1"}}}};
    transcript += reply.dump() + "\n";
    for (const auto& [file, lines] : session.writes) {
        std::string content;
        // Each line gets a trailing newline, so {"a", "b"} becomes "a\nb\n".
        for (const auto& l : lines) content += l + "\n";
        nlohmann::json result = {
            {"type", "user"},
            {"timestamp", timestamp::format_utc_millis(when)},
            {"message", {{"role", "user"}, {"content", {{{"type", "tool_result"}, {"content", "ok"}}}}}},
            {"toolUseResult", {{"type", "create"}, {"filePath", file.string()}, {"content", content}}}};
        transcript += result.dump() + "\n";
    }
    // The transcript file is named after the session id and is overwritten if it already exists.
    write_file(home / "projects" / project_dir / (session.id + ".jsonl"), transcript);
}

}  // namespace kestrow::testing
