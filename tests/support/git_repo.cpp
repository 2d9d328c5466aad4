/*
 * Builds isolated test environments. Sandbox points home, config and assistant directories at a
 * temp dir, both for this process and for children through env(). KestrowOnPath layers a PATH with
 * a link to the binary under test on top of that. GitRepo drives the git CLI through sh() inside
 * one directory.
 */
#include "support/git_repo.hpp"

#include <cstdlib>
#include <stdexcept>

namespace kestrow::testing {
namespace {

// Wraps a string in single quotes for sh, turning each embedded quote into '\'' so that it's
// becomes 'it'\''s'.
std::string quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

}  // namespace

// Every variable with a value gets a directory, except GIT_CONFIG_NOSYSTEM, whose value is not a
// path. This also creates git_config() as a directory, because it is listed under two variables.
Sandbox::Sandbox() {
    for (const auto& [k, v] : env()) {
        if (v) {
            if (k != "GIT_CONFIG_NOSYSTEM") std::filesystem::create_directories(*v);
            setenv(k.c_str(), v->c_str(), 1);
        } else {
            unsetenv(k.c_str());
        }
    }
    // The global git config is a file, not a directory.
    std::filesystem::remove(git_config());
    write_file(git_config(), "");
    setenv("GIT_CONFIG_GLOBAL", git_config().c_str(), 1);
}

// create_symlink throws if the link already exists, so one KestrowOnPath per sandbox.
KestrowOnPath::KestrowOnPath(const Sandbox& sandbox) : sandbox_(sandbox), bin_(sandbox.root() / "bin") {
    std::filesystem::create_directories(bin_);
    std::filesystem::create_symlink(kestrow_bin(), kestrow());
}

// Falls back to /usr/bin:/bin when this process has no PATH. A nullopt entry unsets KESTROW_EXE in
// the child.
RunOptions KestrowOnPath::in(const std::filesystem::path& cwd) const {
    RunOptions o = sandbox_.in(cwd);
    const char* path = std::getenv("PATH");
    o.env["PATH"] = bin_.string() + ":" + (path ? path : "/usr/bin:/bin");
    o.env["KESTROW_EXE"] = std::nullopt;
    o.env["GIT_AUTHOR_NAME"] = o.env["GIT_COMMITTER_NAME"] = "Ada Tester";
    o.env["GIT_AUTHOR_EMAIL"] = o.env["GIT_COMMITTER_EMAIL"] = "ada@example.com";
    return o;
}

std::map<std::string, std::optional<std::string>> Sandbox::env() const {
    return {
        {"HOME", home().string()},
        {"KESTROW_CONFIG_DIR", config_dir().string()},
        {"KESTROW_GIT_CONFIG", git_config().string()},
        {"GIT_CONFIG_GLOBAL", git_config().string()},
        {"GIT_CONFIG_NOSYSTEM", "1"},
        {"KESTROW_CLAUDE_HOME", claude_home().string()},
        {"KESTROW_CLAUDE_PROJECTS_DIR", std::nullopt},
        {"KESTROW_CODEX_HOME", codex_home().string()},
        {"KESTROW_CURSOR_HOME", cursor_home().string()},
        {"KESTROW_COPILOT_HOME", copilot_home().string()},
        {"GIT_DIR", std::nullopt},
        {"GIT_WORK_TREE", std::nullopt},
        {"GIT_INDEX_FILE", std::nullopt},
    };
}

RunOptions Sandbox::in(const std::filesystem::path& cwd) const {
    RunOptions o;
    o.cwd = cwd;
    o.env = env();
    return o;
}

// Signing is turned off so commits never need a key.
GitRepo::GitRepo(std::filesystem::path dir) : dir_(std::move(dir)) {
    std::filesystem::create_directories(dir_);
    git("init -q -b main");
    git("config user.name 'Ada Tester'");
    git("config user.email ada@example.com");
    git("config commit.gpgsign false");
}

// Arguments are pasted into a shell line unquoted, so callers must quote anything with spaces.
std::string GitRepo::git(const std::string& args) const {
    RunOptions o;
    o.cwd = dir_;
    return sh("git " + args, o);
}

void GitRepo::write(const std::string& rel, std::string_view content) const { write_file(dir_ / rel, content); }

// The environment overrides are only the two dates, merged over the current environment.
// --allow-empty lets a commit succeed when nothing changed.
std::string GitRepo::commit(const std::string& message, const std::string& date) const {
    RunOptions o;
    o.cwd = dir_;
    o.env = {{"GIT_AUTHOR_DATE", date}, {"GIT_COMMITTER_DATE", date}};
    sh("git add -A && git commit -q --allow-empty -m " + quote(message), o);
    return head();
}

// rev-parse prints the id followed by a newline, which is trimmed.
std::string GitRepo::head() const {
    auto out = git("rev-parse HEAD");
    while (!out.empty() && (out.back() == '\n')) out.pop_back();
    return out;
}

}  // namespace kestrow::testing
