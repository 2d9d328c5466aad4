#include "support.hpp"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include <fmt/format.h>

extern char** environ;

namespace kestrow::bench {

namespace fs = std::filesystem;

void must(bool ok, const std::string& what) {
    if (!ok) throw std::runtime_error(what);
}

void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

fs::path bench_dir() {
    const char* env = std::getenv("KESTROW_BENCH_DIR");
    return env && *env ? fs::path(env) : fs::temp_directory_path();
}

fs::path kestrow_binary() {
    if (const char* bin = std::getenv("KESTROW_BENCH_BIN"); bin && *bin) return bin;
    return fs::read_symlink("/proc/self/exe").parent_path() / "kestrow";
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

std::string ai_line(int k) { return fmt::format("export const timed_{} = {};", k, k * 3); }

double load_average() {
    double load = -1;
    std::ifstream("/proc/loadavg") >> load;
    return load;
}

Runner::Timing Runner::run(const std::vector<std::string>& argv, const fs::path& cwd, const fs::path& out) const {
    std::vector<std::string> kv;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        if (!env.contains(entry.substr(0, entry.find('=')))) kv.push_back(entry);
    }
    for (const auto& [k, v] : env)
        if (v != "\x01unset") kv.push_back(k + "=" + v);
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (auto& e : kv) envp.push_back(e.data());
    envp.push_back(nullptr);
    const auto path = env.find("PATH");
    const char* own_path = std::getenv("PATH");
    const std::string path_var = path != env.end() ? path->second : own_path ? own_path : "/usr/bin:/bin";

    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    must(pid >= 0, "fork");
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0) _exit(126);
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        setenv("PATH", path_var.c_str(), 1);  // execvpe searches the caller's PATH
        execvpe(args[0], args.data(), envp.data());
        _exit(127);
    }
    auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1000.0 + t.tv_usec / 1000.0; };
    auto since = [&] {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    };
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    Timing timing{since(), ms(usage.ru_utime) + ms(usage.ru_stime), static_cast<double>(usage.ru_maxrss) / 1024.0};
    must(WIFEXITED(status) && WEXITSTATUS(status) == 0, "running " + argv[0] + " " + (argv.size() > 1 ? argv[1] : ""));
    // Whatever it left running has been handed to this process.
    int left = 0;
    while (wait4(-1, &left, 0, &usage) > 0) {
        timing.cpu_ms += ms(usage.ru_utime) + ms(usage.ru_stime);
        timing.max_rss_mb = std::max(timing.max_rss_mb, static_cast<double>(usage.ru_maxrss) / 1024.0);
    }
    return timing;
}

Runner Runner::sandboxed(const fs::path& root) {
    Runner runner;
    runner.env = {{"HOME", (root / "home").string()},
                  {"KESTROW_CONFIG_DIR", (root / "config").string()},
                  {"KESTROW_GIT_CONFIG", (root / "gitconfig").string()},
                  {"GIT_CONFIG_GLOBAL", (root / "gitconfig").string()},
                  {"GIT_CONFIG_NOSYSTEM", "1"}};
    write(root / "gitconfig", "");
    return runner;
}

}  // namespace kestrow::bench
