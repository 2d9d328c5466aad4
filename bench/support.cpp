/*
 * Implements the helpers the benchmarks share. Runner::run builds a child environment by laying
 * the runner's own map over the inherited one, starts kestrow_bench_measure with a fresh report
 * file placed before the program's argv, and waits for it and any orphans it adopted. It then
 * reads wall time, CPU time and peak RSS from that report. Runner::sandboxed only fills the map
 * and an empty git config.
 */
#include "support.hpp"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
    // An empty KESTROW_BENCH_DIR counts as unset.
    return env && *env ? fs::path(env) : fs::temp_directory_path();
}

fs::path kestrow_binary() {
    if (const char* bin = std::getenv("KESTROW_BENCH_BIN"); bin && *bin) return bin;
    // Resolved through /proc/self/exe, so the default is the directory of the running bench
    // binary, not the working directory.
    return fs::read_symlink("/proc/self/exe").parent_path() / "kestrow";
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    // Even sizes average the two middle values: {4,1,3,2} sorts to {1,2,3,4} and gives 2.5. Taking
    // v by value keeps the caller's order.
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

std::string ai_line(int k) { return fmt::format("export const timed_{} = {};", k, k * 3); }

double load_average() {
    double load = -1;
    std::ifstream("/proc/loadavg") >> load;
    return load;
}

Runner::Timing Runner::run(const std::vector<std::string>& argv, const fs::path& cwd, const fs::path& out) const {
    const auto own_path = env.find("PATH");
    const char* inherited_path = std::getenv("PATH");
    // PATH comes from the runner's map, then the inherited one, then the fixed fallback.
    const std::string path = own_path != env.end() ? own_path->second
                             : inherited_path      ? inherited_path
                                                   : "/usr/bin:/bin";
    std::vector<std::string> kv{"PATH=" + path};
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        // Names the map sets are skipped here, so the map's value wins and "\x01unset" entries
        // below leave the name absent altogether.
        if (name != "PATH" && !env.contains(name)) kv.push_back(entry);
    }
    for (const auto& [k, v] : env)
        if (k != "PATH" && v != "\x01unset") kv.push_back(k + "=" + v);

    // The program is started, timed and waited for by the measuring program (see bench/measure), which
    // reports into this file.
    std::string report = (fs::temp_directory_path() / "kestrow-bench-cost-XXXXXX").string();
    // mkstemp fills in the XXXXXX in place; the descriptor is closed because only the measuring
    // program writes the file.
    const int report_fd = mkstemp(report.data());
    must(report_fd >= 0, "creating a report file");
    ::close(report_fd);
    const std::string measure = (fs::read_symlink("/proc/self/exe").parent_path() / "kestrow_bench_measure").string();
    std::vector<std::string> command{measure, report};
    command.insert(command.end(), argv.begin(), argv.end());
    std::vector<char*> args, envp;
    for (auto& a : command) args.push_back(a.data());
    args.push_back(nullptr);
    for (auto& e : kv) envp.push_back(e.data());
    envp.push_back(nullptr);

    // Anything the measuring program leaves is adopted and waited for here too.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    const pid_t pid = fork();
    must(pid >= 0, "fork");
    if (pid == 0) {
        // 126 marks a failed chdir and 127 a failed exec; either fails the status check below.
        if (chdir(cwd.c_str()) != 0) _exit(126);
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    int status = 0;
    wait4(pid, &status, 0, nullptr);
    int left = 0;
    // Reaps every remaining child until wait4 reports none, so a stray process cannot outlive the
    // timing.
    while (wait4(-1, &left, 0, nullptr) > 0) {
    }
    Timing timing{};
    double max_rss_kb = 0;
    // The report is removed before the checks throw, so a failed run leaves no file behind; a
    // missing report leaves the RSS at 0 and fails the second check.
    std::ifstream(report) >> timing.wall_ms >> timing.cpu_ms >> max_rss_kb;
    fs::remove(report);
    must(WIFEXITED(status) && WEXITSTATUS(status) == 0, "running " + argv[0] + " " + (argv.size() > 1 ? argv[1] : ""));
    must(max_rss_kb > 0, "reading what " + argv[0] + " cost");
    timing.max_rss_mb = max_rss_kb / 1024.0;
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
