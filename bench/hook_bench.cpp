// What a commit pays for the hooks with years of assistant history: `git commit` run by git with the
// repository's kestrow hooks installed, in a repository whose log holds 1,000 recorded commits, with
// assistant homes shaped like a long-time user's (20,000 old Claude Code sessions over 50 project
// directories with 80,000 history lines, 20 busy recent sessions of about 1 MB, 1,000 Codex rollouts
// and a 300 MB Cursor database; see tests/support/assistant_homes.hpp). The timed commit adds one line
// that the recent sessions wrote. It is timed against the same commit with the hooks and empty
// assistant homes, and with the hooks switched off (`core.hooksPath` pointed at an empty directory),
// in alternation so drift hits all three alike; the figures are medians. `git commit` returns once the
// commit event is in the log; the `settled` figures also wait for the work the hook leaves running (the
// AI sessions and the page), and the CPU figures count it. The kestrow run by the hooks is the one built next to this benchmark (or
// KESTROW_BENCH_BIN); build both in a Release directory. KESTROW_BENCH_DIR picks where the fixture lives,
// KESTROW_BENCH_KEEP keeps it afterwards (for profiling one hook run by hand).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support.hpp"
#include "support/assistant_homes.hpp"
#include "timestamp.hpp"
#include "utf8.hpp"

namespace {

using namespace kestrow::bench;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int RECORDED_COMMITS = 1'000;
constexpr int TIMED_ROUNDS = 21;

// 1,000 commits of a small project, each adding lines to one of 40 files.
void import_history(const Runner& runner, const fs::path& repo) {
    const auto start = kestrow::timestamp::to_unix(kestrow::timestamp::now() - 72h);
    std::vector<std::string> files(40);
    std::string stream;
    for (int c = 0; c < RECORDED_COMMITS; ++c) {
        const int f = c % 40;
        files[f] += fmt::format("export const step_{} = () => {} * {};\n", c, c, f);
        const std::string msg = fmt::format("step {}\n", c);
        stream += fmt::format("commit refs/heads/main\ncommitter Ann Example <ann@example.com> {} +0000\n",
                              start + c * 200);
        stream += fmt::format("data {}\n{}", msg.size(), msg);
        stream += fmt::format("M 644 inline src/module_{}.js\ndata {}\n{}\n", f, files[f].size(), files[f]);
    }
    write(repo / "history.stream", stream);
    runner.run({"sh", "-c",
                "git fast-import --quiet < history.stream && rm history.stream && git reset -q --hard main"},
               repo);
}

std::string ai_line(int k) { return fmt::format("export const timed_{} = {};", k, k * 3); }

struct Fixture {
    fs::path root, repo, no_hooks;
    Runner runner;
    int change = 0;

    Fixture() {
        root = bench_dir() / fmt::format("kestrow-hook-{}", getpid());
        fs::remove_all(root);
        fs::create_directories(root / "bin");
        root = fs::canonical(root);
        repo = root / "repo";
        no_hooks = root / "no-hooks";
        fs::create_directories(no_hooks);
        fs::create_symlink(kestrow_binary(), root / "bin" / "kestrow");
        write(root / "gitconfig", "");

        const char* path = std::getenv("PATH");
        runner.env = {
            {"PATH", (root / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")},
            {"HOME", (root / "home").string()},
            {"KESTROW_CONFIG_DIR", (root / "config").string()},
            {"KESTROW_GIT_CONFIG", (root / "gitconfig").string()},
            {"GIT_CONFIG_GLOBAL", (root / "gitconfig").string()},
            {"GIT_CONFIG_NOSYSTEM", "1"},
            {"KESTROW_CLAUDE_HOME", (root / "claude").string()},
            {"KESTROW_CODEX_HOME", (root / "codex").string()},
            {"KESTROW_CURSOR_HOME", (root / "cursor").string()},
            {"KESTROW_COPILOT_HOME", (root / "copilot").string()},
            {"GIT_AUTHOR_NAME", "Ann Example"},
            {"GIT_AUTHOR_EMAIL", "ann@example.com"},
            {"GIT_COMMITTER_NAME", "Ann Example"},
            {"GIT_COMMITTER_EMAIL", "ann@example.com"},
        };
        for (const char* unset :
             {"KESTROW_EXE", "KESTROW_CLAUDE_PROJECTS_DIR", "GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE"})
            runner.env[unset] = "\x01unset";

        runner.run({"git", "init", "-q", "-b", "main", repo.string()}, root);
        import_history(runner, repo);
        std::vector<std::string> ai_lines;
        for (int k = 0; k <= 3 * TIMED_ROUNDS + 4; ++k) ai_lines.push_back(ai_line(k));
        kestrow::testing::build_assistant_homes({}, root, repo, ai_lines, kestrow::timestamp::now());
        for (const char* empty : {"empty/claude", "empty/codex", "empty/cursor", "empty/copilot"})
            fs::create_directories(root / empty);
        // init records the 1,000 commits through its closing backfill and installs the hooks.
        runner.run({"kestrow", "init", "-y", "--what", "A benchmark of the hooks on every commit"}, repo,
                   root / "init.txt");
    }
    ~Fixture() {
        if (!std::getenv("KESTROW_BENCH_KEEP")) fs::remove_all(root);
    }

    // Stages one line that the recent sessions wrote.
    void stage() {
        std::ofstream(repo / "src" / "ai.js", std::ios::app) << ai_line(change++) << "\n";
        runner.run({"git", "add", "-A"}, repo);
    }

    enum class Mode { hooks, empty_homes, no_hooks };
    Runner::Timing commit(Mode mode) {
        stage();
        Runner r = runner;
        if (mode == Mode::empty_homes)
            for (const char* tool : {"CLAUDE", "CODEX", "CURSOR", "COPILOT"})
                r.env[fmt::format("KESTROW_{}_HOME", tool)] =
                    (root / "empty" / kestrow::utf8::ascii_lower(tool)).string();
        std::vector<std::string> argv = {"git"};
        if (mode == Mode::no_hooks) argv.insert(argv.end(), {"-c", "core.hooksPath=" + no_hooks.string()});
        argv.insert(argv.end(), {"commit", "-q", "-m", fmt::format("timed change {}", change)});
        return r.run(argv, repo);
    }
};

void BM_GitCommitHookOverhead(benchmark::State& state) {
    static Fixture fixture;
    using Mode = Fixture::Mode;
    std::vector<double> full, empty, none, full_cpu, empty_cpu, none_cpu, full_settled, empty_settled;
    const double load_before = load_average();
    for (auto _ : state) {
        const auto a = fixture.commit(Mode::hooks);
        const auto b = fixture.commit(Mode::empty_homes);
        const auto c = fixture.commit(Mode::no_hooks);
        full.push_back(a.wall_ms);
        empty.push_back(b.wall_ms);
        none.push_back(c.wall_ms);
        full_settled.push_back(a.settled_ms);
        empty_settled.push_back(b.settled_ms);
        full_cpu.push_back(a.cpu_ms);
        empty_cpu.push_back(b.cpu_ms);
        none_cpu.push_back(c.cpu_ms);
        state.SetIterationTime(std::max(0.0, a.wall_ms - c.wall_ms) / 1000.0);
    }
    state.counters["hooks_ms"] = median(full);
    state.counters["empty_homes_ms"] = median(empty);
    state.counters["no_hooks_ms"] = median(none);
    // Targets: at most 1.5 times the commit with empty homes, at most 50 ms over no hooks.
    state.counters["ratio_to_empty"] = median(full) / median(empty);
    state.counters["extra_ms"] = median(full) - median(none);
    // Until the hook's background work (the AI sessions and the page) has ended too.
    state.counters["hooks_settled_ms"] = median(full_settled);
    state.counters["empty_homes_settled_ms"] = median(empty_settled);
    // CPU time of git and everything it ran, the background work included: less sensitive to a busy
    // machine than wall time.
    state.counters["hooks_cpu_ms"] = median(full_cpu);
    state.counters["empty_homes_cpu_ms"] = median(empty_cpu);
    state.counters["no_hooks_cpu_ms"] = median(none_cpu);
    state.counters["load_before"] = load_before;
    state.counters["load_after"] = load_average();
}
BENCHMARK(BM_GitCommitHookOverhead)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(TIMED_ROUNDS);

}  // namespace
