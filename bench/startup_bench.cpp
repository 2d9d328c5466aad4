// The fixed cost every run pays: `kestrow --version` (loading the program and its libraries, nothing else)
// and `kestrow verify` on an empty log (also opening the repository with libgit2 and the log with SQLite),
// each run many times as a process; the figures are medians. The kestrow timed is the one built next to
// this benchmark (or KESTROW_BENCH_BIN); build both in a Release directory.
#include <unistd.h>

#include <filesystem>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "support.hpp"

namespace {

using namespace kestrow::bench;
namespace fs = std::filesystem;

constexpr int RUNS = 101;

// A repository with `kestrow init` done, in a sandbox of its own.
struct Sandbox {
    fs::path root, repo;
    Runner runner;

    Sandbox() {
        root = bench_dir() / fmt::format("kestrow-startup-{}", getpid());
        fs::remove_all(root);
        repo = root / "repo";
        runner = Runner::sandboxed(root);
        for (const char* tool : {"CLAUDE", "CODEX", "CURSOR", "COPILOT"})
            runner.env[fmt::format("KESTROW_{}_HOME", tool)] = (root / "empty").string();
        runner.run({"git", "init", "-q", repo.string()}, root);
        runner.run({kestrow_binary().string(), "init", "-y", "--what", "A benchmark of start-up"}, repo);
    }
    ~Sandbox() { fs::remove_all(root); }

    void time(benchmark::State& state, const std::vector<std::string>& argv) const {
        runner.run(argv, repo);  // once to warm the page cache
        std::vector<double> wall, cpu;
        const double load_before = load_average();
        for (auto _ : state) {
            for (int i = 0; i < RUNS; ++i) {
                const auto t = runner.run(argv, repo);
                wall.push_back(t.wall_ms);
                cpu.push_back(t.cpu_ms);
            }
            state.SetIterationTime(median(wall) / 1000.0);
        }
        state.counters["wall_ms"] = median(wall);
        state.counters["cpu_ms"] = median(cpu);
        state.counters["load_before"] = load_before;
        state.counters["load_after"] = load_average();
    }
};

const Sandbox& sandbox() {
    static const Sandbox s;
    return s;
}

void BM_StartUpVersion(benchmark::State& state) { sandbox().time(state, {kestrow_binary().string(), "--version"}); }
BENCHMARK(BM_StartUpVersion)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

void BM_StartUpVerifyEmptyLog(benchmark::State& state) { sandbox().time(state, {kestrow_binary().string(), "verify"}); }
BENCHMARK(BM_StartUpVerifyEmptyLog)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace
