/*
 * Copilot's reader reports only whether its session storage exists and captures nothing: sessions
 * always returns an empty list and touching always returns 0. detect relies on found_at, which
 * prefers a "session-state" folder under the Copilot home and otherwise takes the first, by path
 * order, of the editor's "chatSessions" folders.
 */
#include "capture/copilot.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "capture/files.hpp"
#include "home.hpp"
#include "utf8.hpp"

namespace kestrow::capture {

namespace fs = std::filesystem;

std::string Copilot::name() const { return "copilot"; }

std::pair<std::string, bool> Copilot::detect() const {
    // Finding storage still counts as detected, even though no session is read from it.
    if (auto place = copilot::found_at())
        return {fmt::format("not supported yet ({} is there)", utf8::lossy(place->string())), true};
    return {"not installed", false};
}

std::vector<CapturedSession> Copilot::sessions(const fs::path&, UtcTime, UtcTime) const { return {}; }

std::size_t Copilot::touching(const fs::path&, UtcTime, UtcTime) const { return 0; }

namespace copilot {

std::vector<fs::path> vscode_chat_sessions() {
    auto home = home::dir();
    if (!home) return {};
    std::vector<fs::path> found;
    std::error_code ec;
    fs::directory_iterator it(*home / ".config" / "Code" / "User" / "workspaceStorage", ec);
    if (ec) return {};
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        // An error while iterating ends the scan but keeps the folders already found.
        if (ec) break;
        fs::path chats = it->path() / "chatSessions";
        std::error_code type_ec;
        if (fs::is_directory(chats, type_ec)) found.push_back(std::move(chats));
    }
    // Sorting makes found_at's choice of front() the same on every run.
    std::sort(found.begin(), found.end(), path_less);
    return found;
}

std::optional<fs::path> found_at() {
    if (auto home = home_override("KESTROW_COPILOT_HOME", ".copilot")) {
        fs::path state = *home / "session-state";
        std::error_code ec;
        // A Copilot home whose "session-state" exists wins, and the editor folders are not
        // scanned.
        if (fs::is_directory(state, ec)) return state;
    }
    auto chats = vscode_chat_sessions();
    if (chats.empty()) return std::nullopt;
    return chats.front();
}

}  // namespace copilot
}  // namespace kestrow::capture
