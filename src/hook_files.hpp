// The repository's hook files and git exclude line: installing kestrow's marked blocks, reading them back,
// and finding programs on PATH.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"

namespace kestrow::hook_files {

// The three repository hooks, in install order.
inline constexpr std::string_view HOOK_NAMES[] = {"post-commit", "post-merge", "post-rewrite"};

// "# kestrow-cli:{hook}".
std::string hook_marker(std::string_view hook);
// The two-line block kestrow adds to a hook file.
std::string hook_block(std::string_view hook, std::string_view command);

// The directory whose `hooks` and `info/exclude` git really uses for a git directory: the common directory
// of a linked worktree (named by its `commondir` file), else the git directory itself.
std::filesystem::path shared_git_dir(const std::filesystem::path& git_dir);

// Every operation below that takes a git directory resolves it with `shared_git_dir` first, so a linked
// worktree's own git directory works as well as the common one.

// Makes sure the hook file holds kestrow's block for that hook. Leaves a file that already has the marker
// untouched, and also one written for another interpreter (see `foreign_interpreter`), where a shell block
// would break the user's hook.
Status install_hook(const std::filesystem::path& git_dir, std::string_view hook, std::string_view command);
// post-commit, post-merge, post-rewrite in that order; the first failure stops.
Status install_hooks(const std::filesystem::path& git_dir, std::string_view command);

// `kestrow`, or the program's shell-quoted path when it lives under `{root}/.kestrow/bin`.
std::string hook_command_for(const std::filesystem::path& root, const std::optional<std::filesystem::path>& exe);

// True when the hook file reads as UTF-8 text and holds the hook's marker anywhere. Never fails.
bool hook_is_installed(const std::filesystem::path& git_dir, std::string_view hook);
// The command the installed block runs, read back from the line after the marker. Never fails.
std::optional<std::string> installed_hook_command(const std::filesystem::path& git_dir, std::string_view hook);

// The interpreter named by the first line of a hook file that has no kestrow marker and is not a POSIX
// shell script (python, node, ...); nothing for a shell script, a missing or empty file, or one with the
// marker. Never fails.
std::optional<std::string> foreign_interpreter(const std::filesystem::path& git_dir, std::string_view hook);
// The one "warning: " line for a hook file left unchanged because `interpreter` runs it.
std::string foreign_hook_warning(const std::filesystem::path& git_dir, std::string_view hook,
                                 std::string_view interpreter, std::string_view command);

// The target of a hook file that is a symbolic link to a file inside the working tree: a tracked file of
// the user's, which `install_hook` leaves unchanged. None otherwise. Never fails.
std::optional<std::filesystem::path> linked_into_tree(const std::filesystem::path& git_dir, std::string_view hook);
// The one "warning: " line for such a hook, naming the line to add.
std::string linked_hook_warning(const std::filesystem::path& git_dir, std::string_view hook,
                                const std::filesystem::path& target, std::string_view command);

// Whether the hook file in `hooks_dir` already runs `kestrow hook` (a kestrow block or a line of the
// user's own). Never fails.
bool calls_kestrow(const std::filesystem::path& hooks_dir, std::string_view hook);

// The offset of the first line at the top level of a shell script (outside functions, conditionals,
// loops, groups and here-documents) that ends the script there: `exit`, or `exec` of a command (an `exec`
// that only redirects goes on). None when the script runs to its end.
std::optional<std::size_t> first_ending_line(std::string_view text);

// Makes sure `info/exclude` has the line ".kestrow/".
Status add_to_git_exclude(const std::filesystem::path& git_dir);

// The first regular file called `name` in the directories of PATH. Never fails.
std::optional<std::filesystem::path> which(std::string_view name);

// A path (it holds a slash) names a regular file; a bare name is found on PATH.
bool command_exists(std::string_view command);

}  // namespace kestrow::hook_files
