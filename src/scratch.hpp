// kestrow's temporary files and directories (a private copy of another tool's database, a key being
// written, a settings file being replaced). They may hold secrets, so none may outlive the process: each
// is removed on every ordinary path by its owner, here when SIGINT, SIGTERM or SIGHUP ends the process,
// and by a later run when the process died without a chance to (kill -9).
#pragma once

#include <csignal>
#include <filesystem>
#include <string>
#include <string_view>

namespace kestrow::scratch {

// "{prefix}{pid}-": how a temporary name starts, so that a later run can tell whose it was.
std::string tag(std::string_view prefix);

// While alive, the file (or the directory with the files directly in it) is removed if one of the three
// signals ends the process. The owner still removes the path itself; the guard only forgets it. Holds at
// most a few paths at a time; beyond that a path is left to `sweep`.
class Guard {
public:
    explicit Guard(const std::filesystem::path& path);
    ~Guard();
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

private:
    int slot_ = -1;
};

// Keeps the three signals waiting for its lifetime, so that creating a temporary path and guarding it
// happen as one step.
class Hold {
public:
    Hold();
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

private:
    sigset_t previous_;
};

// Removes what a process that no longer exists left in `dir` under a name made with `tag(prefix)`, when it
// belongs to this user. Never fails.
void sweep(const std::filesystem::path& dir, std::string_view prefix);

}  // namespace kestrow::scratch
