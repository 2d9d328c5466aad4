// The event log's two hot paths: one append to a grown log, and verifying a long log, in process and as
// `kestrow verify` against `openssl dgst -sha256` over the same bytes.
// KESTROW_BENCH_DIR picks where the logs live (default: the system's temp directory); pointing it at a
// tmpfs such as /dev/shm measures the program's own cost without the disk's fsync. KESTROW_BENCH_KEEP keeps
// the long log and its hash input afterwards (for profiling `kestrow verify` by hand).
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include <benchmark/benchmark.h>

#include "log_writer.hpp"
#include "store.hpp"
#include "support.hpp"

namespace {

using namespace kestrow;

// A commit of typical size: a few files, short diff excerpts (about 900 bytes canonical).
event::Json sample_payload(int i) {
    const std::string excerpt =
        "@@ -1,4 +1,6 @@\n #include <stdio.h>\n+#include <string.h>\n int main(void) {\n"
        "-    return 0;\n+    puts(\"hello\");\n+    return 0;\n }\n";
    event::CommitPayload commit{fmt::format("{:040x}", i),
                                fmt::format("Change number {}\n\nWith a body.", i),
                                "Ann Example <ann@example.com>",
                                {fmt::format("{:040x}", i - 1)},
                                {},
                                42,
                                {}};
    for (int f = 0; f < 3; ++f)
        commit.files.push_back(
            {fmt::format("src/module_{}/file_{}.c", f, i % 17), 5, 1, event::FileStatus::Modified, excerpt});
    commit.committed_at = "2026-01-02T03:04:05Z";
    return commit.serialize();
}

using bench::bench_dir;

std::filesystem::path log_path(int n) { return bench_dir() / fmt::format("kestrow-bench-{}-{}.db", n, getpid()); }

// Builds a log of `n` chained commit events; with `hash_input`, also writes there the bytes the
// verification hashes, event after event.
void make_log(const std::filesystem::path& path, int n, std::ostream* hash_input = nullptr) {
    bench::LogWriter log(path, hash_input);
    for (int i = 1; i <= n; ++i) {
        auto payload = sample_payload(i);
        std::string sha = payload["sha"];
        log.append(event::now_ts(), event::EventKind::Commit, std::move(sha), std::move(payload));
    }
}

std::filesystem::path make_log(int n) {
    const auto path = log_path(n);
    make_log(path, n);
    return path;
}

void remove_log(const std::filesystem::path& path) {
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path.string() + suffix);
}

std::optional<store::Store> open_or_skip(benchmark::State& state, const std::filesystem::path& path) {
    auto store = store::Store::open(path);
    if (!store) {
        state.SkipWithError(store.error().chain().c_str());
        return std::nullopt;
    }
    return std::move(*store);
}

// One append per repetition, so the median of the repetitions is the median append.
void BM_AppendAt(benchmark::State& state) {
    static const auto path = make_log(10'000);
    auto store = open_or_skip(state, path);
    if (!store) return;
    const auto payload = sample_payload(10'001);
    for (auto _ : state) {
        auto e = store->append_at(event::now_ts(), event::EventKind::Commit, std::nullopt, payload);
        if (!e) state.SkipWithError(e.error().chain().c_str());
        benchmark::DoNotOptimize(e);
    }
}
BENCHMARK(BM_AppendAt)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(300)
    ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
    ->ComputeStatistics("max", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); })
    ->ReportAggregatesOnly(true);

void BM_Verify(benchmark::State& state) {
    static const auto path = make_log(100'000);
    auto store = open_or_skip(state, path);
    if (!store) return;
    std::size_t count = 0;
    for (auto _ : state) {
        auto report = store->verify();
        if (!report || !report->intact()) state.SkipWithError("the benchmark log does not verify");
        count = report ? report->count : 0;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
    state.counters["events"] = static_cast<double>(count);
}
BENCHMARK(BM_Verify)->Unit(benchmark::kMillisecond)->MinTime(3.0);

constexpr int LONG_LOG_EVENTS = 1'000'000;

// A repository whose log holds LONG_LOG_EVENTS commits, and beside it the bytes verifying it hashes.
struct LongLog {
    std::filesystem::path root, repo, hash_input;
    bench::Runner runner;

    LongLog() {
        root = bench_dir() / fmt::format("kestrow-verify-{}", getpid());
        std::filesystem::remove_all(root);
        repo = root / "repo";
        hash_input = root / "hash-input";
        runner = bench::Runner::sandboxed(root);
        runner.run({"git", "init", "-q", repo.string()}, root);
        std::filesystem::create_directories(repo / ".kestrow");
        std::ofstream input(hash_input, std::ios::binary);
        make_log(repo / ".kestrow" / "log.db", LONG_LOG_EVENTS, &input);
        bench::must(input.good(), "writing the hash input");
    }
    ~LongLog() {
        if (!std::getenv("KESTROW_BENCH_KEEP")) std::filesystem::remove_all(root);
    }
};

// The whole `kestrow verify` as a user runs it (start-up, SQLite, the canonical-form checks, hashing)
// against `openssl dgst -sha256` over the bytes it hashes, in alternation so drift hits both alike; the
// figures are medians. The target is a ratio of at most 2.
void BM_VerifyAgainstDigest(benchmark::State& state) {
    static const LongLog fixture;
    const auto verify = [&] { return fixture.runner.run({bench::kestrow_binary().string(), "verify"}, fixture.repo); };
    const auto digest = [&] {
        return fixture.runner.run({"openssl", "dgst", "-sha256", fixture.hash_input.string()}, fixture.root);
    };
    verify();  // both read their files once from disk first
    digest();
    std::vector<double> verify_ms, digest_ms, verify_cpu_ms, digest_cpu_ms;
    const double load_before = bench::load_average();
    for (auto _ : state) {
        const auto v = verify();
        const auto d = digest();
        verify_ms.push_back(v.wall_ms);
        digest_ms.push_back(d.wall_ms);
        verify_cpu_ms.push_back(v.cpu_ms);
        digest_cpu_ms.push_back(d.cpu_ms);
        state.SetIterationTime(v.wall_ms / 1000.0);
    }
    state.counters["events"] = LONG_LOG_EVENTS;
    state.counters["hash_input_MB"] = static_cast<double>(std::filesystem::file_size(fixture.hash_input)) / 1e6;
    state.counters["verify_ms"] = bench::median(verify_ms);
    state.counters["digest_ms"] = bench::median(digest_ms);
    state.counters["ratio"] = bench::median(verify_ms) / bench::median(digest_ms);
    state.counters["verify_cpu_ms"] = bench::median(verify_cpu_ms);
    state.counters["digest_cpu_ms"] = bench::median(digest_cpu_ms);
    state.counters["load_before"] = load_before;
    state.counters["load_after"] = bench::load_average();
}
BENCHMARK(BM_VerifyAgainstDigest)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(9);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const int n : {10'000, 100'000}) remove_log(log_path(n));
    return 0;
}
