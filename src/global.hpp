// The user-wide settings, the global git hooks and the once-per-repository hint markers.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"

namespace kestrow::global {

inline constexpr std::string_view HEADER =
    "# kestrow, on this machine. One repository's settings live in its own .kestrow/config.toml.\n";
inline constexpr std::string_view MARKER = "# kestrow-cli:global";
// The line of each global script that names the hooks directory configured before kestrow's.
inline constexpr std::string_view PREVIOUS_LINE = "kestrow_previous=";

struct GlobalConfig {
    bool auto_init = false;
    bool record_ai_sessions = true;

    // `config.toml` in the per-user configuration directory; any failure gives the defaults, also a
    // file over 1 MiB (it is not read).
    static GlobalConfig load();
    static GlobalConfig load_from(const std::filesystem::path& file);
    // Returns the file written. Fails like `keys::config_dir` and `save_to`.
    Result<std::filesystem::path> save() const;
    // Replaces the file through a temporary file in the same directory. Fails with
    // "creating {dir}", "serialising the global config" or "writing {file}".
    Status save_to(const std::filesystem::path& file) const;

    // The header line and the two key lines.
    std::string to_toml() const;

    bool operator==(const GlobalConfig&) const = default;
};

struct EnabledHooks {
    std::filesystem::path dir;
    std::optional<std::filesystem::path> previous;
    bool changed = false;
};

// KESTROW_GIT_CONFIG when set and not empty, else the global git config libgit2 finds, else
// `.gitconfig` under the home directory; the first and the last are created empty when missing.
Result<std::filesystem::path> git_config_path();
// Creates an empty file (and its parent directories) unless something exists at the path.
Status ensure_file(const std::filesystem::path& path);
// `core.hooksPath` of the global git config, trimmed, "~/" expanded; none when unset or blank.
Result<std::optional<std::filesystem::path>> hooks_path();
Status set_hooks_path(const std::filesystem::path& dir);

// Whether the global hooks are installed and `core.hooksPath` names their directory. Never fails.
bool is_enabled();
// Writes the three global hook scripts running `command` (already quoted for the shell) and
// points `core.hooksPath` at them.
Result<EnabledHooks> enable(std::string_view command);

// The script text of one global hook: the three recording hooks ("post-commit", "post-merge",
// "post-rewrite") run `command`; every script then runs the repository's own hook of its name and
// the same-named hook in `previous` when given, passing on arguments, input and a failing status.
std::string script(std::string_view hook, std::string_view command,
                   const std::optional<std::filesystem::path>& previous);
// The hooks directory named by the scripts in `hooks_dir` as the one configured before them.
std::optional<std::filesystem::path> previous_of(const std::filesystem::path& hooks_dir);
// Undoes shell quoting of one word (single quotes and backslashes); none for an open quote.
std::optional<std::string> shell_unquote(std::string_view text);
// Leaves the text bare when it holds only ASCII letters, digits and "._-/"; else single-quotes it.
std::string shell_quote(std::string_view text);

// Both paths canonicalised (falling back to the path as given), compared component by component.
bool same_dir(const std::filesystem::path& a, const std::filesystem::path& b);
// The first 8 bytes of the SHA-256 of the canonical path's text, as 16 lowercase hex digits.
std::string repo_hash(const std::filesystem::path& worktree);
// True only the first time for a working tree (it leaves a marker in `hinted`). Never fails.
bool should_hint(const std::filesystem::path& worktree);

}  // namespace kestrow::global
