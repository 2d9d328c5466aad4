// What a commit pays for the hooks with years of assistant history, at three sizes of log: `git commit` run
// by git with the repository's kestrow hooks installed, in a repository whose log holds about 2,000,
// 20,000 or 100,000 events of a project's history (bench/history.hpp: commits, AI sessions, amends,
// reverts, decisions, a hidden session), with assistant homes shaped like a long-time user's (20,000 old
// Claude Code sessions over 50 project directories with 80,000 history lines, 20 busy recent sessions of
// about 1 MB, 1,000 Codex rollouts and a 300 MB Cursor database; see tests/support/assistant_homes.hpp).
// The timed commit adds one line that the recent sessions wrote. It is timed against the same commit with
// the hooks and empty assistant homes, and with the hooks switched off (`core.hooksPath` pointed at an
// empty directory), in alternation so drift hits all three alike, and beside them `kestrow verify` over
// the same log; the figures are medians. When `git commit` returns, the hook has recorded the commit and
// its AI sessions and refreshed the patterns, summaries and page. The kestrow run by the hooks is the one built next to this benchmark (or
// KESTROW_BENCH_BIN); build both in a Release directory. KESTROW_BENCH_DIR picks where the fixture lives,
// KESTROW_BENCH_KEEP keeps it afterwards (for profiling one hook run by hand).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "history.hpp"
#include "support.hpp"
#include "support/assistant_homes.hpp"
#include "timestamp.hpp"
#include "utf8.hpp"

namespace {

using namespace kestrow::bench;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int TIMED_ROUNDS = 9;

struct Fixture {
    fs::path root, repo, no_hooks;
    Runner runner;
    int change = 0;
    std::int64_t events = 0;
    enum class Mode { hooks, empty_homes, no_hooks };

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

        std::vector<std::string> ai_lines;
        for (int k = 0; k <= 3 * TIMED_ROUNDS + 4; ++k) ai_lines.push_back(ai_line(k));
        kestrow::testing::build_assistant_homes({}, root, repo, ai_lines, kestrow::timestamp::now());
        for (const char* empty : {"empty/claude", "empty/codex", "empty/cursor", "empty/copilot"})
            fs::create_directories(root / empty);
    }

    // A repository at the same place (the recent sessions wrote into it) with a history of about `size`
    // events; init installs the hooks, and one commit records the patterns and weekly summaries of the
    // history, as the hooks would have over time.
    void grow(std::int64_t size) {
        fs::remove_all(repo);
        change = 0;
        make_history(runner, repo,
                     {commits_for_events(size), kestrow::timestamp::to_unix(kestrow::timestamp::now() - 1h)});
        runner.run({"kestrow", "init", "-y", "--what", "A benchmark of the hooks on every commit"}, repo,
                   root / "init.txt");
        commit(Mode::hooks);
        events = log_events();
    }

    std::int64_t log_events() const {
        const auto out = root / "count.txt";
        runner.run({"sqlite3", (repo / ".kestrow" / "log.db").string(), "SELECT COUNT(*) FROM events"}, root, out);
        std::ifstream in(out);
        std::int64_t n = 0;
        in >> n;
        return n;
    }

    Runner::Timing verify() const { return runner.run({"kestrow", "verify"}, repo); }
    ~Fixture() {
        if (!std::getenv("KESTROW_BENCH_KEEP")) fs::remove_all(root);
    }

    // Stages one line that the recent sessions wrote.
    void stage() {
        std::ofstream(repo / "src" / "ai.js", std::ios::app) << ai_line(change++) << "\n";
        runner.run({"git", "add", "-A"}, repo);
    }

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

// Per log size, the hooks' extra time and verify's time, for the growth between sizes.
struct PerSize {
    double extra_ms, verify_ms;
    std::int64_t events;
};

void BM_GitCommitHookOverhead(benchmark::State& state) {
    static Fixture fixture;
    static std::map<std::int64_t, PerSize> sizes;
    using Mode = Fixture::Mode;
    fixture.grow(state.range(0));
    fixture.verify();  // read from disk once before timing
    std::vector<double> full, empty, none, full_cpu, empty_cpu, none_cpu, verify, rss;
    const double load_before = load_average();
    for (auto _ : state) {
        const auto a = fixture.commit(Mode::hooks);
        const auto b = fixture.commit(Mode::empty_homes);
        const auto c = fixture.commit(Mode::no_hooks);
        const auto v = fixture.verify();
        full.push_back(a.wall_ms);
        empty.push_back(b.wall_ms);
        none.push_back(c.wall_ms);
        verify.push_back(v.wall_ms);
        rss.push_back(a.max_rss_mb);
        full_cpu.push_back(a.cpu_ms);
        empty_cpu.push_back(b.cpu_ms);
        none_cpu.push_back(c.cpu_ms);
        state.SetIterationTime(std::max(0.0, a.wall_ms - c.wall_ms) / 1000.0);
    }
    const auto events = static_cast<double>(fixture.events);
    state.counters["events"] = events;
    state.counters["hooks_ms"] = median(full);
    state.counters["empty_homes_ms"] = median(empty);
    state.counters["no_hooks_ms"] = median(none);
    // Targets: at most 1.5 times the commit with empty homes; over no hooks at most 80 ms at 2,000
    // events, 300 ms at 20,000 and 1.2 s at 100,000.
    state.counters["ratio_to_empty"] = median(full) / median(empty);
    state.counters["extra_ms"] = median(full) - median(none);
    // CPU time of git and everything it ran: less sensitive to a busy machine than wall time.
    state.counters["hooks_cpu_ms"] = median(full_cpu);
    state.counters["empty_homes_cpu_ms"] = median(empty_cpu);
    state.counters["no_hooks_cpu_ms"] = median(none_cpu);
    state.counters["hooks_max_rss_MB"] = median(rss);
    state.counters["verify_ms"] = median(verify);
    state.counters["verify_us_per_event"] = median(verify) * 1000.0 / events;
    // Target: the growth per event from the next smaller size at most twice verify's over the same span.
    const PerSize here{median(full) - median(none), median(verify), fixture.events};
    if (auto smaller = sizes.lower_bound(state.range(0)); smaller != sizes.begin()) {
        const auto& s = std::prev(smaller)->second;
        const auto span = static_cast<double>(here.events - s.events);
        state.counters["growth_us_per_event"] = (here.extra_ms - s.extra_ms) * 1000.0 / span;
        state.counters["verify_growth_us_per_event"] = (here.verify_ms - s.verify_ms) * 1000.0 / span;
    }
    sizes[state.range(0)] = here;
    state.counters["load_before"] = load_before;
    state.counters["load_after"] = load_average();
}
BENCHMARK(BM_GitCommitHookOverhead)
    ->Arg(2'000)
    ->Arg(20'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(TIMED_ROUNDS);

}  // namespace
