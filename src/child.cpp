/*
 * Starts outside programs named in the environment. `env_command` reads and cleans the variable's
 * value, `words` splits it into argv, and `run` spawns the program through PATH with the current
 * environment and streams, then waits for it to end.
 */
#include "child.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "utf8.hpp"

extern char** environ;

namespace kestrow::child {

std::optional<std::string> env_command(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    std::string text = utf8::lossy(value);
    // A value that is only white space counts as unset, while the untrimmed text is what is
    // returned.
    if (utf8::trim(text).empty()) return std::nullopt;
    return text;
}

std::vector<std::string> words(std::string_view command) {
    const auto fields = utf8::fields(command);
    return {fields.begin(), fields.end()};
}

Result<int> run(const std::vector<std::string>& argv) {
    if (argv.empty()) return fail("no program to run");
    std::vector<char*> args;
    // `posix_spawnp` takes non-const `char*`. The strings in `argv` outlive the call, so the
    // pointers stay valid.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    // `posix_spawnp` returns its error number instead of setting errno.
    if (int err = ::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ); err != 0)
        return fail(std::strerror(err));
    int status = 0;
    // A wait interrupted by a signal is retried; any other failure is returned.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return fail(std::strerror(errno));
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // A child that neither exited nor was signalled gives 128. Example: killed by signal 9 gives
    // 137.
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

}  // namespace kestrow::child
