/*
 * Installs kestrow's two-line block into a repository's hook scripts, reads it back, and keeps
 * `.kestrow/` in git's exclude file. Each function given a git directory resolves it through
 * shared_git_dir, so a linked worktree writes into the common directory. install_hook does one of
 * four things: writes a new `/bin/sh` script; leaves the file alone (marker present, another
 * interpreter, or a link into the working tree); inserts the block before the first top-level
 * `exit` or `exec`; or appends it. That line is found by a small shell scanner built from
 * shell_words, ends_script and first_ending_line.
 */
#include "hook_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "atomic_file.hpp"
#include "gitrepo.hpp"
#include "global.hpp"
#include "utf8.hpp"
#include "util/fd.hpp"
#include "util/shown.hpp"

namespace kestrow::hook_files {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view EXCLUDE_LINE = ".kestrow/";

using util::shown;

std::unexpected<Error> os_error(int err, const std::string& context) {
    return std::unexpected(Error(std::strerror(err)).context(context));
}

// The file's bytes; nothing when it does not exist; the system's error text otherwise.
Result<std::optional<std::string>> read_if_exists(const fs::path& path) {
    struct stat st {};
    // Only ENOENT counts as absent; any other stat failure falls through to the read, whose own
    // error is returned.
    if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) return std::optional<std::string>{};
    return std::optional<std::string>(TRY(atomic_file::read(path)));
}

// Like `read_if_exists`, also refusing text that is not UTF-8.
Result<std::optional<std::string>> read_text_if_exists(const fs::path& path) {
    auto text = TRY(read_if_exists(path));
    if (text && !utf8::valid(*text)) return fail("stream did not contain valid UTF-8");
    return text;
}

// Any problem reads as nothing.
std::optional<std::string> read_text(const fs::path& path) {
    // A missing file, an unreadable one and one that is not UTF-8 all end up as nothing here.
    auto text = read_text_if_exists(path);
    if (!text) return std::nullopt;
    return *text;
}

Status create_dirs(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return std::unexpected(Error(ec.message()).context("creating " + shown(dir)));
    return {};
}

// The wording after the marker on the block's first line; any other hook name gets the generic
// text.
std::string_view description_of(std::string_view hook) {
    if (hook == "post-commit") return "records this commit in .kestrow/log.db";
    if (hook == "post-merge") return "records the commit a merge or pull left at HEAD";
    if (hook == "post-rewrite") return "records the commits a rebase or amend produced";
    return "records commits in .kestrow/log.db";
}

fs::path hook_path(const fs::path& git_dir, std::string_view hook) {
    return shared_git_dir(git_dir) / "hooks" / std::string(hook);
}

// Compares whole components, not characters: `/r/.kestrow/bin/k` starts with `/r/.kestrow/bin`,
// but `/r/.kestrow/binx/k` does not, because `binx` differs from `bin`.
bool starts_with_components(const fs::path& path, const fs::path& prefix) {
    auto p = path.begin();
    for (auto q = prefix.begin(); q != prefix.end(); ++q, ++p) {
        if (q->empty()) continue;  // a trailing separator
        if (p == path.end() || *p != *q) return false;
    }
    return true;
}

// A path that cannot be resolved, for instance one that does not exist, is compared as given.
fs::path canonical_or_same(const fs::path& p) {
    std::error_code ec;
    auto c = fs::canonical(p, ec);
    return ec ? p : c;
}

// Shells that run the two-line block as it is written.
bool is_posix_shell(std::string_view name) {
    static constexpr std::array<std::string_view, 13> shells = {
        "sh", "bash", "dash", "ash", "ksh", "ksh93", "mksh", "pdksh", "oksh", "zsh", "yash", "posh", "busybox"};
    // Compared exactly with the base name interpreter_of yields, so a name with a version suffix
    // never matches.
    return std::find(shells.begin(), shells.end(), name) != shells.end();
}

// Splits on runs of spaces and tabs only, with no empty words: "  a\t b" gives `a` and `b`.
std::vector<std::string_view> words_of(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        const std::size_t start = i;
        while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
        if (i > start) words.push_back(text.substr(start, i - start));
    }
    return words;
}

std::string_view base_name(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The program a "#!" line runs, looking through `env` (its options and VAR=value assignments skipped).
std::optional<std::string_view> interpreter_of(std::string_view first_line) {
    // Example: `#!/usr/bin/env -S python3 -u` splits into four words; the first is `env`, so `-S`
    // is skipped and `python3` returned.
    if (!first_line.starts_with("#!")) return std::nullopt;
    const auto words = words_of(first_line.substr(2));
    if (words.empty()) return std::nullopt;
    std::string_view program = base_name(words[0]);
    if (program != "env") return program;
    for (std::size_t i = 1; i < words.size(); ++i) {
        if (words[i].starts_with("-") || words[i].find('=') != std::string_view::npos) continue;
        return base_name(words[i]);
    }
    // A bare `env` with nothing to run is reported as `env` itself, which is not in the shell
    // list.
    return program;
}

// A line with its quoted parts blanked out and its comment cut off, split into words; the shell's
// operators ; & | ( ) end a word and count as words of their own.
std::vector<std::string> shell_words(std::string_view line) {
    // Each quoted or escaped character becomes a `q`, so quotes cannot hide operators or keywords:
    // `echo "a;b" # c` yields `echo` and `qqqqq`, and the unquoted `#` ends the line.
    std::vector<std::string> words;
    std::string word;
    auto end_word = [&] {
        if (!word.empty()) words.push_back(std::exchange(word, {}));
    };
    char quote = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quote) {
            // Inside double quotes a backslash skips the next character, so an escaped quote does
            // not close them; inside single quotes it is literal.
            if (c == '\\' && quote == '"')
                ++i;
            else if (c == quote)
                quote = 0;
            word += 'q';  // a quoted part keeps the word a word, whatever it holds
            continue;
        }
        if (c == '\'' || c == '"') {
            quote = c;
            word += 'q';
        } else if (c == '\\') {
            word += 'q';
            ++i;
        } else if (c == '#' && word.empty()) {
            break;
        } else if (c == ' ' || c == '\t') {
            end_word();
        } else if ((c == '&' || c == '|') && !word.empty() && (word.back() == '>' || word.back() == '<')) {
            word += c;  // part of a redirection: 1>&2, <&-, >|
        } else if (c == ';' || c == '&' || c == '|' || c == '(' || c == ')') {
            end_word();
            words.emplace_back(1, c);
        } else {
            word += c;
        }
    }
    end_word();
    return words;
}

// A word that is only a redirection ("1>&2", ">", "2>/dev/null", "<&-"); `attached` tells whether it
// carries its target.
bool is_redirection(std::string_view word, bool& attached) {
    // Examples: `2>/dev/null` and `1>&2` are redirections that carry their target; `>` alone does
    // not; `2` or `abc` is no redirection.
    std::size_t i = 0;
    while (i < word.size() && std::isdigit(static_cast<unsigned char>(word[i]))) ++i;
    if (i == word.size() || (word[i] != '<' && word[i] != '>')) return false;
    ++i;
    while (i < word.size() && (word[i] == '<' || word[i] == '>' || word[i] == '&' || word[i] == '|')) ++i;
    attached = i < word.size();
    return true;
}

// `exit`, or `exec` with a command to run: the script ends on that line.
bool ends_script(const std::vector<std::string>& words) {
    // Traces: `exec "$0"` ends (the quoted word is a command); `exec 2>/dev/null` and `exec > log`
    // only redirect; `exit 0` ends.
    if (words.empty()) return false;
    if (words[0] == "exit") return true;
    if (words[0] != "exec") return false;
    for (std::size_t i = 1; i < words.size(); ++i) {
        bool attached = false;
        if (words[i] == ";" || words[i] == "&" || words[i] == "|") return false;
        if (!is_redirection(words[i], attached)) return true;
        if (!attached) ++i;  // the target is the next word
    }
    return false;  // `exec 1>&2` only redirects
}

}  // namespace

std::optional<std::size_t> first_ending_line(std::string_view text) {
    // Keeps a nesting depth and an open here-document's delimiter across lines. Trace: `f() {`
    // tokenizes to `f ( ) {`; neither parenthesis is first, so only `{` counts and depth becomes
    // 1, an `exit` in the body is skipped, and `}` brings depth back to 0.
    int depth = 0;
    std::string heredoc_end;
    std::size_t offset = 0;
    for (std::string_view line : utf8::split_lines(text)) {
        const std::size_t at = offset;
        // Counts one byte for each line break, so the offset is where the line starts in `text`.
        offset += line.size() + 1;
        if (!heredoc_end.empty()) {
            if (utf8::trim(line) == heredoc_end) heredoc_end.clear();
            continue;
        }
        const auto words = shell_words(line);
        // Checked before this line's own keywords change the depth, so `if x; then exit; fi` opens
        // and closes on its line but does not end the script, its first word being `if`.
        if (depth == 0 && ends_script(words)) return at;
        for (std::size_t i = 0; i < words.size(); ++i) {
            const std::string& w = words[i];
            // A parenthesis opens or closes a subshell only first on its line; elsewhere it is a case
            // pattern's or a command substitution's.
            const bool first = i == 0;
            // `then`, `else` and `while` are not counted; a loop opens with its `do`. A stray
            // closer clamps the depth at zero instead of going negative.
            if (w == "if" || w == "case" || w == "do" || w == "{" || (first && w == "("))
                ++depth;
            else if (w == "fi" || w == "esac" || w == "done" || w == "}" || (first && w == ")"))
                depth = std::max(0, depth - 1);
            if (const auto here = w.find("<<"); here != std::string::npos) {
                // Example: `cat <<-END` gives `-END`, the dash is dropped, and lines are skipped
                // until one trims to `END`; with `cat << END` the delimiter is the next word.
                std::string delimiter = w.substr(here + 2);
                if (delimiter.starts_with('-')) delimiter.erase(0, 1);
                if (delimiter.empty() && i + 1 < words.size()) delimiter = words[i + 1];
                // The `q` placeholders left by shell_words are stripped; a delimiter left empty
                // starts no here-document.
                std::erase(delimiter, 'q');
                if (!delimiter.empty()) heredoc_end = delimiter;
            }
        }
    }
    return std::nullopt;
}

std::string hook_marker(std::string_view hook) { return "# kestrow-cli:" + std::string(hook); }

// Example for post-commit and `kestrow`: the marker line with its description, then `kestrow hook
// post-commit || true`; the `|| true` keeps a failing kestrow from ending a script run with `set
// -e`.
std::string hook_block(std::string_view hook, std::string_view command) {
    return hook_marker(hook) + " - " + std::string(description_of(hook)) + "\n" + std::string(command) + " hook " +
           std::string(hook) + " || true\n";
}

fs::path shared_git_dir(const fs::path& git_dir) {
    auto without_slash = [](fs::path p) { return p.has_filename() || !p.has_parent_path() ? p : p.parent_path(); };
    auto text = read_text(git_dir / "commondir");
    if (!text) return without_slash(git_dir);
    auto lines = utf8::split_lines(*text);
    // A `commondir` that is missing, unreadable, not UTF-8 or empty on its first line leaves the
    // git directory itself.
    if (lines.empty() || lines[0].empty()) return without_slash(git_dir);
    fs::path common{std::string(lines[0])};
    // Example: git dir `/r/.git/worktrees/w` with commondir `../..` joins to
    // `/r/.git/worktrees/w/../..`, which normalizes to `/r/.git/` and loses its slash to give
    // `/r/.git`.
    if (common.is_relative()) common = git_dir / common;
    return without_slash(common.lexically_normal());
}

Status install_hook(const fs::path& git_dir, std::string_view hook, std::string_view command) {
    const fs::path dir = shared_git_dir(git_dir) / "hooks";
    TRY(create_dirs(dir));
    const fs::path path = dir / std::string(hook);
    const std::string marker = hook_marker(hook);
    const std::string block = hook_block(hook, command);

    auto old = read_text_if_exists(path);
    if (!old) return std::unexpected(std::move(old).error().context("reading " + shown(path)));
    std::string content;
    if (!*old) {
        content = "#!/bin/sh\n" + block;
    } else {
        const std::string& text = **old;
        // The marker anywhere means installed, even if the line under it runs a different command;
        // the file is not rewritten.
        if (text.find(marker) != std::string::npos) return {};
        // A hook in another language would break with shell lines in it; init warns about it instead.
        if (foreign_interpreter(git_dir, hook)) return {};
        if (linked_into_tree(git_dir, hook)) return {};  // a file of the user's working tree
        // Example: `#!/bin/sh\nrun\nexit 0\n` gets the block between `run` and `exit 0`, followed
        // by a blank line.
        if (auto ending = first_ending_line(text)) {
            // Appended after an `exit` or an `exec`, the block would never run.
            content = text.substr(0, *ending) + block + "\n" + text.substr(*ending);
        } else {
            content = text;
            if (!content.empty() && content.back() != '\n') content += '\n';
            content += '\n';
            content += block;
        }
    }
    TRY(util::write_file(path, content));

    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(Error(std::strerror(errno)));
    // Adds read and execute for all and write for the owner, keeping the other bits: 0664 becomes
    // 0775.
    if (::chmod(path.c_str(), (st.st_mode & 07777) | 0755) != 0)
        return os_error(errno, "making " + shown(path) + " executable");
    return {};
}

Status install_hooks(const fs::path& git_dir, std::string_view command) {
    for (auto hook : HOOK_NAMES) TRY(install_hook(git_dir, hook, command));
    return {};
}

std::string hook_command_for(const fs::path& root, const std::optional<fs::path>& exe) {
    // Example: root `/r` and exe `/r/.kestrow/bin/kestrow` give that path quoted; an exe
    // elsewhere, or none, gives plain `kestrow`. Both sides are resolved first so links and `..`
    // compare alike; the unresolved exe is what gets quoted.
    if (!exe) return "kestrow";
    const fs::path program = canonical_or_same(*exe);
    const fs::path private_bin = canonical_or_same(root / ".kestrow" / "bin");
    if (!starts_with_components(program, private_bin)) return "kestrow";
    return global::shell_quote(utf8::lossy(exe->string()));
}

bool hook_is_installed(const fs::path& git_dir, std::string_view hook) {
    auto text = read_text(hook_path(git_dir, hook));
    return text && text->find(hook_marker(hook)) != std::string::npos;
}

std::optional<std::string> installed_hook_command(const fs::path& git_dir, std::string_view hook) {
    auto text = read_text(hook_path(git_dir, hook));
    if (!text) return std::nullopt;
    const auto lines = utf8::split_lines(*text);
    const std::string marker = hook_marker(hook);
    // Unlike hook_is_installed, the marker must begin a line (after leading blanks), and a command
    // line must follow it.
    auto at = std::find_if(lines.begin(), lines.end(),
                           [&](std::string_view line) { return utf8::trim_start(line).starts_with(marker); });
    if (at == lines.end() || at + 1 == lines.end()) return std::nullopt;

    std::string_view command = utf8::trim(*(at + 1));
    // Undoes hook_block's second line from the right. Example: `'/a b/k' hook post-merge || true`
    // loses `|| true` (7 characters) and then `hook post-merge`, leaving `'/a b/k'`; an unquoted
    // `kestrow` is returned as it is.
    if (command.ends_with("|| true")) command = utf8::trim(command.substr(0, command.size() - 7));
    const std::string tail = "hook " + std::string(hook);
    if (command.ends_with(tail)) command = utf8::trim(command.substr(0, command.size() - tail.size()));
    if (command.size() < 2 || command.front() != '\'' || command.back() != '\'') return std::string(command);

    // Strips the outer single quotes and turns each `'\''` back into one quote: `'it'\''s'` gives
    // `it's`.
    std::string inner(command.substr(1, command.size() - 2)), out;
    for (std::size_t i = 0; i < inner.size();) {
        if (inner.compare(i, 4, "'\\''") == 0) {
            out += '\'';
            i += 4;
        } else {
            out += inner[i++];
        }
    }
    return out;
}

std::optional<std::string> foreign_interpreter(const fs::path& git_dir, std::string_view hook) {
    auto text = read_text(hook_path(git_dir, hook));
    // A hook already carrying the marker is never reported, nor is a file without a `#!` line.
    if (!text || text->find(hook_marker(hook)) != std::string::npos) return std::nullopt;
    const auto lines = utf8::split_lines(*text);
    if (lines.empty()) return std::nullopt;
    auto interpreter = interpreter_of(utf8::trim_end(lines[0]));
    if (!interpreter || is_posix_shell(*interpreter)) return std::nullopt;
    return std::string(*interpreter);
}

std::string foreign_hook_warning(const fs::path& git_dir, std::string_view hook, std::string_view interpreter,
                                 std::string_view command) {
    return fmt::format(
        "warning: {} is a {} script, so kestrow left it unchanged — add a line to it that runs `{} hook {}` and "
        "ignores its exit status",
        shown(hook_path(git_dir, hook)), interpreter, command, hook);
}

std::optional<fs::path> linked_into_tree(const fs::path& git_dir, std::string_view hook) {
    const fs::path path = hook_path(git_dir, hook);
    struct stat st {};
    // lstat looks at the hook entry itself, so only a symbolic link goes on; a regular file gives
    // nothing.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return std::nullopt;
    auto repo = gitrepo::Repo::discover(shared_git_dir(git_dir));
    if (!repo) return std::nullopt;
    auto tree = repo->workdir();
    if (!tree) return std::nullopt;
    std::error_code ec;
    // weakly_canonical follows the link even when its final target does not exist; the tree root
    // is resolved too so both sides compare alike.
    const fs::path target = fs::weakly_canonical(path, ec);
    if (ec || !starts_with_components(target, canonical_or_same(*tree))) return std::nullopt;
    return target;
}

std::string linked_hook_warning(const fs::path& git_dir, std::string_view hook, const fs::path& target,
                                std::string_view command) {
    return fmt::format(
        "warning: {} links to {}, a file of your working tree, so kestrow left it unchanged — add the line "
        "`{} hook {} || true` to it",
        shown(hook_path(git_dir, hook)), shown(target), command, hook);
}

bool calls_kestrow(const fs::path& hooks_dir, std::string_view hook) {
    // Takes the hooks directory as given, without shared_git_dir, and also accepts the user's own
    // `kestrow hook ` line without a marker.
    auto text = read_text(hooks_dir / std::string(hook));
    return text &&
           (text->find(hook_marker(hook)) != std::string::npos || text->find("kestrow hook ") != std::string::npos);
}

Status add_to_git_exclude(const fs::path& git_dir) {
    const fs::path info = shared_git_dir(git_dir) / "info";
    TRY(create_dirs(info));
    const fs::path path = info / "exclude";
    auto old = read_text_if_exists(path);
    if (!old) return std::unexpected(std::move(old).error().context("reading " + shown(path)));
    std::string text = old->value_or("");
    for (auto line : utf8::split_lines(text))
        if (utf8::trim(line) == EXCLUDE_LINE) return {};
    if (!text.empty() && text.back() != '\n') text += '\n';
    text += EXCLUDE_LINE;
    text += '\n';
    return util::write_file(path, text);
}

std::optional<fs::path> which(std::string_view name) {
    // An unset PATH finds nothing; each colon-separated entry is tried in order, and an empty
    // entry means the current directory: PATH `/usr/bin::/bin` tries `/usr/bin/name`, `name`, then
    // `/bin/name`. A set but empty PATH is one empty entry.
    const char* path_var = std::getenv("PATH");
    if (!path_var) return std::nullopt;
    std::string_view rest = path_var;
    for (;;) {
        const auto colon = rest.find(':');
        const std::string_view dir = rest.substr(0, colon);
        const fs::path candidate =
            dir.empty() ? fs::path(std::string(name)) : fs::path(std::string(dir)) / std::string(name);
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return candidate;
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

bool command_exists(std::string_view command) {
    if (command.find('/') != std::string_view::npos || command.find('\\') != std::string_view::npos) {
        std::error_code ec;
        return fs::is_regular_file(fs::path(std::string(command)), ec);
    }
    return which(command).has_value();
}

}  // namespace kestrow::hook_files
