// Temporary git repositories built with the real git CLI, and a sandboxed home.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace kestrow::testing {

// Points HOME, KESTROW_CONFIG_DIR, KESTROW_GIT_CONFIG and every assistant home at
// directories under a temp dir, for this process (setenv) and for child processes (env()).
// Also unsets GIT_DIR, GIT_WORK_TREE and GIT_INDEX_FILE. Restores nothing: each test runs in its own process.
class Sandbox {
public:
    Sandbox();
    const std::filesystem::path& root() const { return dir_.path(); }
    std::filesystem::path home() const { return root() / "home"; }
    std::filesystem::path config_dir() const { return root() / "config"; }
    std::filesystem::path git_config() const { return root() / "gitconfig"; }
    std::filesystem::path claude_home() const { return root() / "claude"; }
    std::filesystem::path codex_home() const { return root() / "codex"; }
    std::filesystem::path cursor_home() const { return root() / "cursor"; }
    std::filesystem::path copilot_home() const { return root() / "copilot"; }
    // The environment a child process should get (merged over the current one by run()).
    std::map<std::string, std::optional<std::string>> env() const;
    RunOptions in(const std::filesystem::path& cwd) const;

private:
    TempDir dir_;
};

// A directory holding `kestrow` (a link to the binary under test), put first on PATH, so git's hooks
// find the program by its bare name as they do on a user's machine.
class KestrowOnPath {
public:
    explicit KestrowOnPath(const Sandbox& sandbox);
    const std::filesystem::path& bin() const { return bin_; }
    std::filesystem::path kestrow() const { return bin_ / "kestrow"; }
    // The sandbox's environment with that PATH, no KESTROW_EXE, and a fixed author and committer.
    RunOptions in(const std::filesystem::path& cwd) const;

private:
    const Sandbox& sandbox_;
    std::filesystem::path bin_;
};

class GitRepo {
public:
    // Creates a repository with a fixed author in `dir` (created if missing).
    explicit GitRepo(std::filesystem::path dir);
    const std::filesystem::path& path() const { return dir_; }

    // Runs git in the repository and returns its standard output; throws on failure.
    std::string git(const std::string& args) const;
    void write(const std::string& rel, std::string_view content) const;
    // Stages everything and commits; `date` is an RFC 2822 or ISO date for author and committer. Returns the new id.
    std::string commit(const std::string& message, const std::string& date = "2026-01-05T10:00:00Z") const;
    std::string head() const;

private:
    std::filesystem::path dir_;
};

}  // namespace kestrow::testing
