// Repositories set up for recording (an excluded `.kestrow/log.db` with an intent), and a Claude Code home
// holding sessions that write into them.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "event.hpp"
#include "store.hpp"
#include "support/git_repo.hpp"

namespace kestrow::testing {

// A repository whose `.kestrow/` is excluded from git; with `intent`, its log starts with an intent event
// that says whether AI sessions are recorded.
class RecordingRepo : public GitRepo {
public:
    explicit RecordingRepo(std::filesystem::path dir, std::optional<bool> record_ai_sessions = true);
    std::filesystem::path log() const { return path() / ".kestrow" / "log.db"; }
    store::Store store() const;
    std::vector<event::Event> events() const;
    std::vector<event::Event> events_of(event::EventKind kind) const;
};

// One Claude Code session: a history entry `ago` before now and a transcript whose tool results write
// `lines` into each file (absolute paths).
struct ClaudeSession {
    std::string id;
    std::filesystem::path project;
    std::string prompt = "add the greeting";
    std::chrono::seconds ago{30};
    std::vector<std::pair<std::filesystem::path, std::vector<std::string>>> writes;
};

// Appends the session to `history.jsonl` under `home` and writes its transcript into `projects/{dir}/`.
void write_claude_session(const std::filesystem::path& home, const ClaudeSession& session,
                          const std::string& project_dir = "-repo");

}  // namespace kestrow::testing
