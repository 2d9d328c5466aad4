/*
 * Runs child processes with three pipes. The environment is merged and argv and envp are built
 * before fork; the parent then polls to feed standard input while draining both outputs, and waits
 * for the exit status and peak memory. kestrow() and sh() are thin wrappers over run().
 */
#include "support/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace kestrow::testing {
namespace {

// Copies the current environment into a sorted map, then applies overrides: a value sets and
// nullopt removes. Entries without '=' are dropped.
std::vector<std::string> merged_env(const RunOptions& options) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        auto eq = kv.find('=');
        if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto& [k, v] : options.env) {
        if (v)
            env[k] = *v;
        else
            env.erase(k);
    }
    std::vector<std::string> out;
    for (const auto& [k, v] : env) out.push_back(k + "=" + v);
    return out;
}

}  // namespace

RunResult run(const std::vector<std::string>& argv, const RunOptions& options) {
    int in[2], out[2], err[2];
    // O_CLOEXEC keeps the pipe ends out of the executed program; the dup2 copies on 0, 1 and 2 do
    // not carry the flag.
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) throw std::runtime_error("pipe");
    auto env = merged_env(options);
    // Built before the fork: the child of a process with threads (a fake server's) must not allocate, since
    // another thread may have held the allocator's lock at the fork.
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // 126 for a bad working directory and 127 for a failed exec, as shells report them.
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
        // An ignored SIGPIPE survives exec, so the default is restored to let the child die of it,
        // for example under close_stdout.
        signal(SIGPIPE, SIG_DFL);
        execvpe(args[0], args.data(), envp.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // With no reader left, the child's writes to standard output hit a broken pipe.
    if (options.close_stdout) {
        close(out[0]);
        out[0] = -1;
    }

    RunResult result;
    // Feed the input and drain both outputs together so no pipe fills up.
    std::size_t written = 0;
    int in_fd = in[1];
    // Empty input closes standard input at once, so the child sees end of file immediately.
    if (options.input.empty()) {
        close(in_fd);
        in_fd = -1;
    }
    // While feeding input, a child that exits early makes write fail here instead of killing the
    // test process; the old handler returns afterwards.
    auto* sigpipe = signal(SIGPIPE, SIG_IGN);
    while (in_fd >= 0 || out[0] >= 0 || err[0] >= 0) {
        pollfd fds[3];
        int n = 0;
        if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
        if (out[0] >= 0) fds[n++] = {out[0], POLLIN, 0};
        if (err[0] >= 0) fds[n++] = {err[0], POLLIN, 0};
        if (poll(fds, n, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < n; ++i) {
            if (!fds[i].revents) continue;
            int fd = fds[i].fd;
            if (fd == in_fd) {
                // Partial writes advance the offset. An error or the last byte closes standard
                // input.
                ssize_t w = write(fd, options.input.data() + written, options.input.size() - written);
                if (w > 0) written += static_cast<std::size_t>(w);
                if (w < 0 || written == options.input.size()) {
                    close(in_fd);
                    in_fd = -1;
                }
                continue;
            }
            char buf[65536];
            ssize_t r = read(fd, buf, sizeof buf);
            // End of file or an error closes that stream; the loop ends when all three are closed.
            if (r <= 0) {
                close(fd);
                (fd == out[0] ? out[0] : err[0]) = -1;
            } else {
                (fd == out[0] ? result.out : result.err).append(buf, static_cast<std::size_t>(r));
            }
        }
    }
    signal(SIGPIPE, sigpipe);
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    result.max_rss_kib = usage.ru_maxrss;
    // A signal death maps to 128 plus its number, so SIGPIPE (13) gives 141.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

std::string kestrow_bin() { return KESTROW_BIN; }

RunResult kestrow(const std::vector<std::string>& args, const RunOptions& options) {
    std::vector<std::string> argv{kestrow_bin()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, options);
}

// The exception carries the exit status, the command and the child's standard error.
std::string sh(const std::string& command, const RunOptions& options) {
    auto r = run({"sh", "-c", command}, options);
    if (r.status != 0)
        throw std::runtime_error("command failed (" + std::to_string(r.status) + "): " + command + "\n" + r.err);
    return r.out;
}

}  // namespace kestrow::testing
