// Whether threads pay in the Claude Code reader: `kestrow capture --json` of a commit, with a Claude Code
// home shaped like a long-time user's (20,000 old sessions over 50 project directories, 20 busy recent
// sessions of about 1 MB; tests/support/assistant_homes.hpp) and the other assistants' homes empty, and
// `git commit` with the hooks installed. It times the kestrow built next to this benchmark (or
// KESTROW_BENCH_BIN) against another build of it, KESTROW_BENCH_ONE_THREAD_BIN: to try a reader on a few
// threads, build it as the first and this tree as the second. The two run in alternation so drift hits
// both alike; the figures are medians. Without KESTROW_BENCH_ONE_THREAD_BIN the benchmark is skipped.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "support.hpp"
#include "support/assistant_homes.hpp"
#include "timestamp.hpp"

namespace {

using namespace kestrow::bench;
namespace fs = std::filesystem;

constexpr int ROUNDS = 9;

struct Fixture {
    fs::path root, repo, one_thread;
    Runner runner;
    int change = 0;

    explicit Fixture(fs::path one) : one_thread(std::move(one)) {
        root = bench_dir() / fmt::format("kestrow-threads-{}", getpid());
        fs::remove_all(root);
        fs::create_directories(root / "bin");
        root = fs::canonical(root);
        repo = root / "repo";
        runner = Runner::sandboxed(root);
        const char* path = std::getenv("PATH");
        runner.env["PATH"] = (root / "bin").string() + ":" + (path ? path : "/usr/bin:/bin");
        runner.env["KESTROW_CLAUDE_HOME"] = (root / "claude").string();
        for (const char* tool : {"CODEX", "CURSOR", "COPILOT"}) {
            const auto empty = root / "empty" / tool;
            fs::create_directories(empty);
            runner.env[fmt::format("KESTROW_{}_HOME", tool)] = empty.string();
        }
        for (const char* who : {"AUTHOR", "COMMITTER"}) {
            runner.env[fmt::format("GIT_{}_NAME", who)] = "Ann Example";
            runner.env[fmt::format("GIT_{}_EMAIL", who)] = "ann@example.com";
        }
        for (const char* unset : {"KESTROW_EXE", "KESTROW_CLAUDE_PROJECTS_DIR", "GIT_DIR", "GIT_WORK_TREE"})
            runner.env[unset] = "\x01unset";
        use(kestrow_binary());

        runner.run({"git", "init", "-q", "-b", "main", repo.string()}, root);
        fs::create_directories(repo / "src");
        write(repo / "src" / "ai.js", ai_line(0) + "\n");
        runner.run({"sh", "-c", "git add -A && git commit -q -m start"}, repo);
        std::vector<std::string> ai_lines;
        for (int k = 0; k <= 2 * ROUNDS + 2; ++k) ai_lines.push_back(ai_line(k));
        kestrow::testing::HomeShape shape;
        shape.old_transcript_bytes = 2'000;  // the old ones are listed, never read
        shape.rollouts = 0;
        shape.rollouts_here = 0;
        shape.cursor_db_bytes = 0;
        kestrow::testing::build_assistant_homes(shape, root, repo, ai_lines, kestrow::timestamp::now());
        runner.run({"kestrow", "init", "-y", "--what", "A benchmark of the reader's threads"}, repo, root / "init.txt");
        stage();
        runner.run({"git", "commit", "-q", "-m", "the commit captured"}, repo);
    }
    ~Fixture() {
        if (!std::getenv("KESTROW_BENCH_KEEP")) fs::remove_all(root);
    }

    // The kestrow that the hooks and the timed runs find on PATH.
    void use(const fs::path& binary) const {
        fs::remove(root / "bin" / "kestrow");
        fs::create_symlink(binary, root / "bin" / "kestrow");
    }

    void stage() {
        std::ofstream(repo / "src" / "ai.js", std::ios::app) << ai_line(++change) << "\n";
        runner.run({"git", "add", "-A"}, repo);
    }

    double capture() const { return runner.run({"kestrow", "capture", "--json"}, repo).wall_ms; }
    double commit() {
        stage();
        return runner.run({"git", "commit", "-q", "-m", fmt::format("timed change {}", change)}, repo).wall_ms;
    }
};

void BM_ClaudeReaderThreads(benchmark::State& state) {
    const char* one = std::getenv("KESTROW_BENCH_ONE_THREAD_BIN");
    if (!one) {
        state.SkipWithError("KESTROW_BENCH_ONE_THREAD_BIN names no program");
        return;
    }
    static Fixture fixture{fs::path(one)};
    std::vector<double> capture_threads, capture_one, commit_threads, commit_one;
    const double load_before = load_average();
    fixture.capture();  // both read the homes once from disk first
    for (auto _ : state) {
        fixture.use(kestrow_binary());
        capture_threads.push_back(fixture.capture());
        commit_threads.push_back(fixture.commit());
        fixture.use(fixture.one_thread);
        capture_one.push_back(fixture.capture());
        commit_one.push_back(fixture.commit());
        state.SetIterationTime(capture_threads.back() / 1000.0);
    }
    fixture.use(kestrow_binary());
    state.counters["capture_threads_ms"] = median(capture_threads);
    state.counters["capture_one_thread_ms"] = median(capture_one);
    state.counters["capture_saved"] = 1.0 - median(capture_threads) / median(capture_one);
    state.counters["commit_threads_ms"] = median(commit_threads);
    state.counters["commit_one_thread_ms"] = median(commit_one);
    state.counters["commit_saved"] = 1.0 - median(commit_threads) / median(commit_one);
    state.counters["load_before"] = load_before;
    state.counters["load_after"] = load_average();
}
BENCHMARK(BM_ClaudeReaderThreads)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(ROUNDS);

}  // namespace
