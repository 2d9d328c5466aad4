// The skill file that tells the Claude Code assistant how to work in a repository kestrow records.
#pragma once

#include <filesystem>
#include <string>
#include <variant>

#include "error.hpp"

namespace kestrow::skill {

// The embedded text, written byte for byte as `SKILL.md`.
extern const std::string SKILL_TEXT;

namespace outcome {
// No home directory, or the assistant's home is not an existing directory.
struct NoAssistantHome {};
// The file already holds exactly the embedded text.
struct UpToDate {
    std::filesystem::path path;
};
// The file was created, or replaced because it held anything else.
struct Written {
    std::filesystem::path path;
};
}  // namespace outcome
using Outcome = std::variant<outcome::NoAssistantHome, outcome::UpToDate, outcome::Written>;

// Installs into the assistant home (`KESTROW_CLAUDE_HOME`, else `.claude` under the home directory).
Result<Outcome> install();
// Installs into `<home>/skills/kestrow/SKILL.md`.
Result<Outcome> install_into(const std::filesystem::path& assistant_home);

}  // namespace kestrow::skill
