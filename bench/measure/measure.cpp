// Runs one program and reports what it cost, for the benchmarks. A forked child starts with its parent's
// pages and the kernel keeps them in the child's peak resident size even after it runs another program, so
// a program the benchmark process forked itself would never show a peak below the benchmark's own. Started
// from this small process, the program's peak is its own.
//
//   kestrow_bench_measure REPORT PROGRAM [ARG ...]
//
// PROGRAM is looked up on PATH. REPORT gets one line, "WALL_MS CPU_MS MAX_RSS_KB": the wall time until
// PROGRAM ended; the user and system time of PROGRAM and of anything it left running, which is adopted and
// waited for here; and the largest peak resident size among them. The exit status is PROGRAM's (128 and
// the signal when one ended it); 126 when PROGRAM could not be started or waited for, 127 when it could not
// be run.
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace {

double ms(const timeval& t) { return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_usec) / 1000.0; }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: kestrow_bench_measure REPORT PROGRAM [ARG ...]\n");
        return 126;
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    const auto started = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) return 126;
    if (pid == 0) {
        execvp(argv[2], argv + 2);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) return 126;
    const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    double cpu = ms(usage.ru_utime) + ms(usage.ru_stime);
    long max_rss = usage.ru_maxrss;
    int left = 0;
    while (wait4(-1, &left, 0, &usage) > 0) {
        cpu += ms(usage.ru_utime) + ms(usage.ru_stime);
        max_rss = std::max(max_rss, usage.ru_maxrss);
    }
    std::FILE* report = std::fopen(argv[1], "w");
    if (!report) return 126;
    std::fprintf(report, "%.3f %.3f %ld\n", wall, cpu, max_rss);
    if (std::fclose(report) != 0) return 126;
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}
