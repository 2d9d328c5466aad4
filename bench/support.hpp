// What the benchmarks share: running programs as processes, where fixtures live, and the figures.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace kestrow::bench {

// Throws std::runtime_error naming `what` unless `ok`.
void must(bool ok, const std::string& what);

void write(const std::filesystem::path& path, const std::string& text);

// KESTROW_BENCH_DIR, or the system's temp directory.
std::filesystem::path bench_dir();

// The kestrow built next to the benchmark, or KESTROW_BENCH_BIN.
std::filesystem::path kestrow_binary();

double median(std::vector<double> v);

// The k-th line the benchmarks' recent assistant sessions write, the one a timed commit then stages.
std::string ai_line(int k);

// The one-minute load average, or -1 when it cannot be read.
double load_average();

// Runs a program with the fixture's environment (the bench process's own stays untouched) and waits for it;
// its output goes to /dev/null unless `out` names a file. A status other than 0 throws. It is started through
// `kestrow_bench_measure`, built beside the benchmarks, so that its peak memory is its own and not the bench
// process's, and anything it leaves running is waited for and counted.
class Runner {
public:
    // Variables set for the program; the value "\x01unset" removes one.
    std::map<std::string, std::string> env;

    struct Timing {
        double wall_ms;     // until the program itself ended
        double cpu_ms;      // user and system time of all of them
        double max_rss_mb;  // the largest peak resident size of the program and what it waited for
    };
    Timing run(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
               const std::filesystem::path& out = "/dev/null") const;

    // A runner whose home, kestrow configuration and git configuration (empty) are under `root`.
    static Runner sandboxed(const std::filesystem::path& root);
};

}  // namespace kestrow::bench
