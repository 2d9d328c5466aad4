// The commands that read the whole log, run as a user runs them over a project's history of about
// 100,000 events (bench/history.hpp): time and peak memory (the program's own peak resident size) of `status`, `export`,
// `export --report`, `analyze`, `summarize`, `open` (the page rendered anew) and `verify`. Each runs on a
// fresh copy of the same log, so what an earlier one appended does not change what a later one reads.
// KESTROW_BENCH_EVENTS sets another size; KESTROW_BENCH_DIR picks where the fixture lives; KESTROW_BENCH_KEEP
// keeps it afterwards (the comparison of two builds' outputs, scripts/compare_outputs.sh, starts from such a
// kept fixture).
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "history.hpp"
#include "support.hpp"
#include "timestamp.hpp"

namespace {

using namespace kestrow::bench;
namespace fs = std::filesystem;

struct WholeLog {
    fs::path root, repo, log;
    Runner runner;
    HistoryMade made;

    explicit WholeLog(std::int64_t events) {
        root = bench_dir() / fmt::format("kestrow-whole-log-{}-{}", events, getpid());
        fs::remove_all(root);
        fs::create_directories(root);
        runner = Runner::sandboxed(root);
        runner.env["TZ"] = "Europe/Berlin";
        runner.env["KESTROW_OPENER"] = "true";
        repo = root / "repo";
        made = make_history(
            runner, repo, {commits_for_events(events), kestrow::timestamp::to_unix(kestrow::timestamp::now()) - 3600});
        log = root / "log.db";
        fs::copy_file(repo / ".kestrow" / "log.db", log);
    }
    ~WholeLog() {
        if (!std::getenv("KESTROW_BENCH_KEEP")) fs::remove_all(root);
    }

    // The log as it was made, the page gone.
    void reset() const {
        for (const char* suffix : {"-wal", "-shm"}) fs::remove(repo / ".kestrow" / (std::string("log.db") + suffix));
        fs::copy_file(log, repo / ".kestrow" / "log.db", fs::copy_options::overwrite_existing);
        fs::remove_all(repo / ".kestrow" / "site");
    }
};

std::int64_t events_wanted() {
    const char* env = std::getenv("KESTROW_BENCH_EVENTS");
    return env && *env ? std::stoll(env) : 100'000;
}

void BM_WholeLogCommand(benchmark::State& state, std::vector<std::string> args) {
    static const WholeLog fixture(events_wanted());
    std::vector<double> wall, rss;
    std::vector<std::string> argv{kestrow_binary().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    const double load_before = load_average();
    for (auto _ : state) {
        fixture.reset();
        const auto t = fixture.runner.run(argv, fixture.repo, fixture.root / "out.txt");
        wall.push_back(t.wall_ms);
        rss.push_back(t.max_rss_mb);
        state.SetIterationTime(t.wall_ms / 1000.0);
    }
    state.counters["events"] = static_cast<double>(fixture.made.events);
    state.counters["wall_ms"] = median(wall);
    state.counters["max_rss_MB"] = median(rss);
    // Target: at most about 2 KB per event.
    state.counters["KB_per_event"] = median(rss) * 1024.0 / static_cast<double>(fixture.made.events);
    state.counters["load_before"] = load_before;
    state.counters["load_after"] = load_average();
}

#define WHOLE_LOG(name, ...)                                                           \
    BENCHMARK_CAPTURE(BM_WholeLogCommand, name, std::vector<std::string>{__VA_ARGS__}) \
        ->Unit(benchmark::kMillisecond)                                                \
        ->UseManualTime()                                                              \
        ->Iterations(3)

WHOLE_LOG(status, "status");
WHOLE_LOG(export, "export", "../export.json");
WHOLE_LOG(export_report, "export", "--report", "../report.json");
WHOLE_LOG(analyze, "analyze");
WHOLE_LOG(summarize, "summarize");
WHOLE_LOG(open, "open");
WHOLE_LOG(verify, "verify");

}  // namespace
