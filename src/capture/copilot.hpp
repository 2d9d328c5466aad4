// The Copilot reader only tells whether Copilot's session folders exist; it reads no sessions.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "capture/adapter.hpp"

namespace kestrow::capture {

class Copilot : public Adapter {
public:
    std::string name() const override;
    std::pair<std::string, bool> detect() const override;
    std::vector<CapturedSession> sessions(const std::filesystem::path& workdir, UtcTime start,
                                          UtcTime end) const override;
    std::size_t touching(const std::filesystem::path& workdir, UtcTime start, UtcTime end) const override;
};

namespace copilot {

// The editor's "chatSessions" folders inside its workspace directories, sorted by path.
std::vector<std::filesystem::path> vscode_chat_sessions();

// The first place where Copilot keeps sessions: its own "session-state", else an editor folder.
std::optional<std::filesystem::path> found_at();

}  // namespace copilot
}  // namespace kestrow::capture
