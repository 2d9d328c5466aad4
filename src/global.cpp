#include "global.hpp"

#include <git2.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <toml++/toml.h>

#include "atomic_file.hpp"
#include "gitrepo.hpp"
#include "hash.hpp"
#include "home.hpp"
#include "keys.hpp"
#include "utf8.hpp"
#include "util/shown.hpp"

namespace kestrow::global {
namespace fs = std::filesystem;

namespace {

// Every hook git runs from `core.hooksPath`. With the global hooks on, git looks only in kestrow's
// directory, so each script there also runs the repository's own hook of that name and the one of
// the directory configured before. The three recording hooks call kestrow first.
struct Hook {
    std::string_view name;
    std::string_view description;
    bool records = false;      // calls `kestrow hook auto`
    bool reads_input = false;  // git writes to its standard input: every hook that runs gets all of it
    bool converses = false;    // speaks a protocol with git over its streams: one hook only, run in place
};

constexpr std::string_view CHAINS = "runs this repository's own hook, then the earlier one";

// push-to-checkout is left out: its mere presence replaces git's own updateInstead behaviour.
constexpr std::array<Hook, 27> HOOKS = {{
    {"post-commit", "kestrow decides what to do in this repository", true, false, false},
    {"post-merge", "the commit a merge or pull left at HEAD", true, false, false},
    {"post-rewrite", "the commits a rebase or amend produced", true, true, false},
    {"applypatch-msg", CHAINS, false, false, false},
    {"pre-applypatch", CHAINS, false, false, false},
    {"post-applypatch", CHAINS, false, false, false},
    {"pre-commit", CHAINS, false, false, false},
    {"pre-merge-commit", CHAINS, false, false, false},
    {"prepare-commit-msg", CHAINS, false, false, false},
    {"commit-msg", CHAINS, false, false, false},
    {"pre-rebase", CHAINS, false, false, false},
    {"post-checkout", CHAINS, false, false, false},
    {"pre-push", CHAINS, false, true, false},
    {"pre-receive", CHAINS, false, true, false},
    {"update", CHAINS, false, false, false},
    {"proc-receive", CHAINS, false, false, true},
    {"post-receive", CHAINS, false, true, false},
    {"post-update", CHAINS, false, false, false},
    {"reference-transaction", CHAINS, false, true, false},
    {"pre-auto-gc", CHAINS, false, false, false},
    {"post-index-change", CHAINS, false, false, false},
    {"sendemail-validate", CHAINS, false, false, false},
    {"fsmonitor-watchman", CHAINS, false, false, false},
    {"p4-changelist", CHAINS, false, false, false},
    {"p4-prepare-changelist", CHAINS, false, false, false},
    {"p4-post-changelist", CHAINS, false, false, false},
    {"p4-pre-submit", CHAINS, false, false, false},
}};

const Hook* find_hook(std::string_view name) {
    for (const auto& h : HOOKS)
        if (h.name == name) return &h;
    return nullptr;
}

using util::shown;

// The user-wide settings, in file order: each one a boolean.
enum class Key : std::uint8_t { AutoInit, RecordAiSessions };
constexpr auto KEYS = [] {
    std::array<Key, static_cast<std::size_t>(Key::RecordAiSessions) + 1> out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<Key>(i);
    return out;
}();

struct Setting {
    std::string_view name;
    bool GlobalConfig::*member;
};

Setting setting(Key key) {
    switch (key) {
        case Key::AutoInit:
            return {"auto_init", &GlobalConfig::auto_init};
        case Key::RecordAiSessions:
            return {"record_ai_sessions", &GlobalConfig::record_ai_sessions};
    }
    std::abort();  // every enumerator has its row above; -Wswitch names a missing one
}

// Known keys as booleans, nothing else; anything else leaves the whole file unused.
std::optional<GlobalConfig> parse(const std::string& text) {
    if (!utf8::valid(text)) return std::nullopt;
    toml::table doc;
    try {
        doc = toml::parse(text);
    } catch (const toml::parse_error&) {
        return std::nullopt;
    }
    GlobalConfig config;
    for (const auto& [name, node] : doc) {
        const auto* flag = node.as_boolean();
        if (!flag) return std::nullopt;
        const auto key = std::find_if(KEYS.begin(), KEYS.end(), [&](Key k) { return setting(k).name == name.str(); });
        if (key == KEYS.end()) return std::nullopt;
        config.*setting(*key).member = flag->get();
    }
    return config;
}

fs::path canonical_or_given(const fs::path& p) {
    std::error_code ec;
    auto c = fs::canonical(p, ec);
    return ec ? p : c;
}

bool regular_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);  // follows symbolic links
}

// Whether anything, a dangling symbolic link included, is at the path.
bool occupied(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

}  // namespace

// GlobalConfig --------------------------------------------------------------------------------------

GlobalConfig GlobalConfig::load() {
    auto dir = keys::config_dir();
    if (!dir) return {};
    return load_from(*dir / "config.toml");
}

GlobalConfig GlobalConfig::load_from(const fs::path& file) {
    // Two settings take a few lines: anything much longer is no settings file of ours.
    constexpr std::size_t max_bytes = std::size_t{1} << 20;
    auto text = atomic_file::read_at_most(file, max_bytes);
    if (!text) return {};
    return parse(*text).value_or(GlobalConfig{});
}

std::string GlobalConfig::to_toml() const {
    std::string out(HEADER);
    for (Key key : KEYS) out += fmt::format("{} = {}\n", setting(key).name, this->*setting(key).member);
    return out;
}

Result<fs::path> GlobalConfig::save() const {
    const fs::path file = TRY(keys::config_dir()) / "config.toml";
    TRY(save_to(file));
    return file;
}

Status GlobalConfig::save_to(const fs::path& file) const {
    if (const fs::path dir = file.parent_path(); !dir.empty()) {
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (ec) return std::unexpected(Error(ec.message()).context("creating " + shown(dir)));
    }
    return context(atomic_file::replace(file, to_toml()), "writing " + shown(file));
}

// The global git configuration -------------------------------------------------------------------------

Status ensure_file(const fs::path& path) {
    if (occupied(path)) return {};
    std::error_code ec;
    if (const fs::path dir = path.parent_path(); !dir.empty()) {
        fs::create_directories(dir, ec);
        if (ec) return fail(ec.message());
    }
    std::ofstream out(path, std::ios::binary | std::ios::app);
    if (!out) return std::unexpected(Error(std::strerror(errno)).context("creating " + shown(path)));
    return {};
}

Result<fs::path> git_config_path() {
    gitrepo::init_libgit2();  // the callers go on to open the file through libgit2
    if (auto file = home::env_path("KESTROW_GIT_CONFIG")) {
        TRY(ensure_file(*file));
        return *file;
    }
    git_buf found = GIT_BUF_INIT;
    if (git_config_find_global(&found) == 0 && found.ptr) {
        fs::path file = found.ptr;
        git_buf_dispose(&found);
        return file;
    }
    git_buf_dispose(&found);
    auto home = home::dir();
    if (!home) return fail("cannot find your home directory");
    const fs::path file = *home / ".gitconfig";
    TRY(ensure_file(file));
    return file;
}

Result<std::optional<fs::path>> hooks_path() {
    const fs::path file = TRY(git_config_path());
    const auto config = TRY_CTX(gitrepo::open_config_file(file), "reading " + shown(file));
    git_buf value = GIT_BUF_INIT;
    if (git_config_get_string_buf(&value, config.get(), "core.hooksPath") < 0) {
        git_buf_dispose(&value);
        return std::optional<fs::path>();
    }
    const std::string raw(value.ptr, value.size);
    git_buf_dispose(&value);
    const std::string_view text = utf8::trim(raw);
    if (text.empty()) return std::optional<fs::path>();
    if (text.starts_with("~/")) {
        if (auto home = home::dir()) return std::optional<fs::path>(*home / std::string(text.substr(2)));
    }
    return std::optional<fs::path>(fs::path(std::string(text)));
}

Status set_hooks_path(const fs::path& dir) {
    const fs::path file = TRY(git_config_path());
    const auto config = TRY_CTX(gitrepo::open_config_file(file), "opening " + shown(file));
    if (const int rc = git_config_set_string(config.get(), "core.hooksPath", shown(dir).c_str()); rc < 0)
        return std::unexpected(gitrepo::last_error(rc).context("setting core.hooksPath in " + shown(file)));
    return {};
}

// The hooks --------------------------------------------------------------------------------------------

bool same_dir(const fs::path& a, const fs::path& b) { return canonical_or_given(a) == canonical_or_given(b); }

std::string shell_quote(std::string_view text) {
    const bool bare = !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
               c == '-' || c == '/';
    });
    if (bare) return std::string(text);
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

std::string script(std::string_view hook, std::string_view command, const std::optional<fs::path>& previous) {
    const Hook* h = find_hook(hook);
    const Hook fallback{hook, CHAINS, false, false, false};
    if (!h) h = &fallback;
    const std::string name(hook);
    std::string out = "#!/bin/sh\n";
    out += fmt::format("{}:{} - {}\n", MARKER, hook, h->description);
    if (previous) out += fmt::format("{}{}\n", PREVIOUS_LINE, shell_quote(utf8::lossy(previous->string())));

    // Input that several hooks read is taken whole once and handed to each; `$(cat)` would drop the
    // final line feeds, which a reader going `while read` needs, so a sentinel keeps them.
    constexpr std::string_view take_input = "kestrow_input=$(cat; echo .)\nkestrow_input=${kestrow_input%.}\n";
    const std::string feed = h->reads_input ? "printf '%s' \"$kestrow_input\" | " : "";
    if (h->records) {
        if (h->reads_input) out += take_input;
        out += fmt::format("{}{} hook auto {} || true\n", feed, command, hook);
    }

    // The repository's own hooks live in its common git directory. git hands a hook GIT_DIR, or runs
    // it at the top of the working tree, so the directory is found with the shell's own commands;
    // starting git is the last resort. A hook run for nothing costs no process beyond the shell.
    out +=
        "kestrow_own=${GIT_COMMON_DIR-}\n"
        "if [ -z \"$kestrow_own\" ]; then\n"
        "  kestrow_own=${GIT_DIR-}\n"
        "  if [ -z \"$kestrow_own\" ] && [ -d .git ]; then\n"
        "    kestrow_own=.git\n"
        "  elif [ -z \"$kestrow_own\" ] && [ -f .git ] && read -r kestrow_own < .git; then\n"
        "    kestrow_own=${kestrow_own#gitdir: }\n"
        "  fi\n"
        "  if [ -n \"$kestrow_own\" ] && [ -f \"$kestrow_own/commondir\" ] && "
        "read -r kestrow_common < \"$kestrow_own/commondir\"; then\n"
        "    case $kestrow_common in\n"
        "      /*) kestrow_own=$kestrow_common ;;\n"
        "      *) kestrow_own=$kestrow_own/$kestrow_common ;;\n"
        "    esac\n"
        "  fi\n"
        "  if [ -z \"$kestrow_own\" ] || [ ! -d \"$kestrow_own\" ]; then\n"
        "    kestrow_own=$(git rev-parse --git-common-dir 2>/dev/null) || kestrow_own=\n"
        "  fi\n"
        "fi\n";
    out += fmt::format(
        "kestrow_hook=\n"
        "if [ -n \"$kestrow_own\" ] && [ -f \"$kestrow_own/hooks/{0}\" ] && "
        "[ -x \"$kestrow_own/hooks/{0}\" ]; then\n"
        "  kestrow_hook=$kestrow_own/hooks/{0}\n"
        "fi\n",
        name);
    // The earlier directory may be the repository's own one, named relative (as git resolves it, from
    // here) or absolute: its hook has run already then.
    if (previous)
        out += fmt::format(
            "kestrow_earlier=\n"
            "if [ -f \"$kestrow_previous/{0}\" ] && [ -x \"$kestrow_previous/{0}\" ] && "
            "! [ \"$kestrow_previous\" -ef \"$kestrow_own/hooks\" ]; then\n"
            "  kestrow_earlier=$kestrow_previous/{0}\n"
            "fi\n",
            name);
    const std::string earlier = previous ? "$kestrow_earlier" : "";
    if (!h->records) {
        out += fmt::format("[ -n \"$kestrow_hook{}\" ] || exit 0\n", earlier);
        if (h->reads_input) out += take_input;
    }

    const std::string run = h->converses ? "exec " : feed;
    const std::string then = h->converses ? "" : " || exit $?";
    out += fmt::format(
        "if [ -n \"$kestrow_hook\" ]; then\n"
        "  {}\"$kestrow_hook\" \"$@\"{}\n"
        "fi\n",
        run, then);
    if (previous)
        out += fmt::format(
            "if [ -n \"$kestrow_earlier\" ]; then\n"
            "  {}\"$kestrow_earlier\" \"$@\"{}\n"
            "fi\n",
            run, then);
    return out;
}

std::optional<fs::path> previous_of(const fs::path& hooks_dir) {
    auto text = atomic_file::read(hooks_dir / "post-commit");
    if (!text) return std::nullopt;
    for (std::string_view line : utf8::split_lines(*text)) {
        if (!line.starts_with(PREVIOUS_LINE)) continue;
        auto path = shell_unquote(line.substr(PREVIOUS_LINE.size()));
        if (!path || path->empty()) return std::nullopt;
        return fs::path(*path);
    }
    return std::nullopt;
}

std::optional<std::string> shell_unquote(std::string_view text) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '\'') {
            const auto end = text.find('\'', i + 1);
            if (end == std::string_view::npos) return std::nullopt;
            out.append(text.substr(i + 1, end - i - 1));
            i = end + 1;
        } else if (text[i] == '\\' && i + 1 < text.size()) {
            out += text[i + 1];
            i += 2;
        } else {
            out += text[i++];
        }
    }
    return out;
}

bool is_enabled() {
    auto dir = keys::config_dir();
    if (!dir) return false;
    auto configured = hooks_path();
    if (!configured || !*configured) return false;
    const fs::path hooks = *dir / "hooks";
    if (!same_dir(**configured, hooks)) return false;
    return std::all_of(HOOKS.begin(), HOOKS.end(),
                       [&](const Hook& h) { return !h.records || regular_file(hooks / std::string(h.name)); });
}

Result<EnabledHooks> enable(std::string_view command) {
    EnabledHooks result;
    result.dir = TRY(keys::config_dir()) / "hooks";
    const auto current = TRY(hooks_path());
    const bool already_right = current && same_dir(*current, result.dir);
    if (current && !already_right) result.previous = *current;
    // Enabled before: the hooks configured before that are named in kestrow's own scripts.
    if (already_right) result.previous = previous_of(result.dir);
    if (result.previous && same_dir(*result.previous, result.dir)) result.previous.reset();

    std::error_code ec;
    fs::create_directories(result.dir, ec);
    if (ec) return std::unexpected(Error(ec.message()).context("creating " + shown(result.dir)));

    for (const auto& hook : HOOKS) {
        const fs::path path = result.dir / std::string(hook.name);
        TRY_CTX(atomic_file::replace(path, script(hook.name, command, result.previous)), "writing " + shown(path));
        const auto status = fs::status(path, ec);
        if (ec) return fail(ec.message());
        fs::permissions(path, status.permissions() | fs::perms(0755), fs::perm_options::replace, ec);
        if (ec) return std::unexpected(Error(ec.message()).context("making " + shown(path) + " executable"));
    }
    if (!already_right) {
        TRY(set_hooks_path(result.dir));
        result.changed = true;
    }
    return result;
}

std::string repo_hash(const fs::path& worktree) {
    const std::string text = utf8::lossy(canonical_or_given(worktree).string());
    const auto digest = hash::sha256(text);
    return hash::hex(std::span<const std::uint8_t>(digest.data(), 8));
}

bool should_hint(const fs::path& worktree) {
    auto dir = keys::config_dir();
    if (!dir) return false;
    const fs::path hinted = *dir / "hinted";
    const fs::path marker = hinted / repo_hash(worktree);
    if (occupied(marker)) return false;
    std::error_code ec;
    fs::create_directories(hinted, ec);  // a failure shows when the marker cannot be created
    std::ofstream out(marker, std::ios::binary);
    return static_cast<bool>(out);
}

}  // namespace kestrow::global
