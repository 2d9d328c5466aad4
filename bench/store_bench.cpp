// The event log's two hot paths: one append to a grown log, and verifying a long log.
// KESTROW_BENCH_DIR picks where the logs live (default: the system's temp directory); pointing it at a
// tmpfs such as /dev/shm measures the program's own cost without the disk's fsync.
#include <cstdlib>
#include <filesystem>
#include <map>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include "chain.hpp"
#include "store.hpp"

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

std::filesystem::path bench_dir() {
    const char* env = std::getenv("KESTROW_BENCH_DIR");
    return env && *env ? std::filesystem::path(env) : std::filesystem::temp_directory_path();
}

// Builds a log of `n` chained events in one transaction (appending one by one would measure fsync n times).
std::filesystem::path make_log(int n) {
    const auto path = bench_dir() / fmt::format("kestrow-bench-{}-{}.db", n, getpid());
    std::filesystem::remove(path);
    std::filesystem::remove(path.string() + "-wal");
    std::filesystem::remove(path.string() + "-shm");
    { auto created = store::Store::open(path); }
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO events (seq, id, ts, kind, commit_sha, payload, prev_hash, hash) "
                       "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                       -1, &stmt, nullptr);
    std::optional<event::Event> last;
    for (int i = 1; i <= n; ++i) {
        const auto payload = sample_payload(i);
        const std::string sha = payload["sha"];
        last = chain::next_event(last, fmt::format("00000000-0000-7000-8000-{:012x}", i), event::now_ts(),
                                 event::EventKind::Commit, sha, payload);
        const std::string text = event::canonical(last->payload);
        sqlite3_bind_int64(stmt, 1, last->seq);
        sqlite3_bind_text(stmt, 2, last->id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(stmt, 3, last->ts.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(stmt, 4, "commit", -1, SQLITE_STATIC);
        sqlite3_bind_text(stmt, 5, sha.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(stmt, 6, text.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(stmt, 7, last->prev_hash.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(stmt, 8, last->hash.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(stmt);
        sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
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
    ->ComputeStatistics("min",
                        [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
    ->ComputeStatistics("max",
                        [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); })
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

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const int n : {10'000, 100'000})
        remove_log(bench_dir() / fmt::format("kestrow-bench-{}-{}.db", n, getpid()));
    return 0;
}
