// What the global hooks cost a repository that has nothing for them to do: one without kestrow and
// without hooks of its own, with the global hooks switched on by `kestrow onboard` against the same
// git with no global hooks at all, in alternation so drift hits both alike; the figures are medians.
// `git branch` runs only pass-through scripts (reference-transaction, twice): target at most 1.15
// times the run without them. A commit also runs `kestrow hook auto post-commit`, which is timed on
// its own in the same repository: target at most that one run more than the commit without them.
// The kestrow the scripts call is the one built next to this benchmark (or KESTROW_BENCH_BIN);
// KESTROW_BENCH_DIR picks where the fixture lives, KESTROW_BENCH_KEEP keeps it afterwards.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "support.hpp"

namespace {

using namespace kestrow::bench;
namespace fs = std::filesystem;

constexpr int TIMED_ROUNDS = 15;

struct Fixture {
    fs::path root, repo;
    Runner on, off;  // the same machine with and without the global hooks
    int round = 0;

    Fixture() {
        root = bench_dir() / fmt::format("kestrow-global-hooks-{}", getpid());
        fs::remove_all(root);
        fs::create_directories(root / "bin");
        root = fs::canonical(root);
        repo = root / "repo";
        fs::create_symlink(kestrow_binary(), root / "bin" / "kestrow");

        on = Runner::sandboxed(root);
        const char* path = std::getenv("PATH");
        on.env["PATH"] = (root / "bin").string() + ":" + (path ? path : "/usr/bin:/bin");
        for (const char* tool : {"CLAUDE", "CODEX", "CURSOR", "COPILOT"}) {
            const fs::path home = root / "assistants" / tool;
            fs::create_directories(home);
            on.env[fmt::format("KESTROW_{}_HOME", tool)] = home.string();
        }
        for (const char* name : {"GIT_AUTHOR_NAME", "GIT_COMMITTER_NAME"}) on.env[name] = "Ann Example";
        for (const char* name : {"GIT_AUTHOR_EMAIL", "GIT_COMMITTER_EMAIL"}) on.env[name] = "ann@example.com";
        for (const char* unset : {"KESTROW_EXE", "GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_COMMON_DIR"})
            on.env[unset] = "\x01unset";
        off = on;
        write(root / "gitconfig-off", "");
        off.env["GIT_CONFIG_GLOBAL"] = (root / "gitconfig-off").string();

        // Every repository, told once that kestrow exists rather than set up.
        on.run({"sh", "-c", "printf 'y\\nn\\ny\\n' | kestrow onboard"}, root, root / "onboard.txt");
        must(fs::exists(root / "config" / "hooks" / "reference-transaction"), "the global hooks are on");
        off.run({"git", "init", "-q", "-b", "main", repo.string()}, root);
        for (const auto& entry : fs::directory_iterator(repo / ".git" / "hooks")) fs::remove(entry.path());
        off.run({"git", "commit", "-q", "--allow-empty", "-m", "first"}, repo);
        // The once-only hint is given before the timing starts.
        on.run({"git", "commit", "-q", "--allow-empty", "-m", "hinted"}, repo);
    }
    ~Fixture() {
        if (!std::getenv("KESTROW_BENCH_KEEP")) fs::remove_all(root);
    }

    Runner::Timing branch(const Runner& r, const std::string& side) {
        return r.run({"git", "branch", fmt::format("{}-{}", side, round)}, repo);
    }
    Runner::Timing commit(const Runner& r, const std::string& side) {
        return r.run({"git", "commit", "-q", "--allow-empty", "-m", fmt::format("{} {}", side, round)}, repo);
    }
};

void BM_GlobalHooksWithNothingToRun(benchmark::State& state) {
    static Fixture fixture;
    std::map<std::string, std::vector<double>> wall, cpu;
    auto keep = [&](const std::string& name, const Runner::Timing& t) {
        wall[name].push_back(t.wall_ms);
        cpu[name].push_back(t.cpu_ms);
        return t;
    };
    const double load_before = load_average();
    for (auto _ : state) {
        ++fixture.round;
        const auto on = keep("branch_on", fixture.branch(fixture.on, "on"));
        keep("branch_off", fixture.branch(fixture.off, "off"));
        keep("commit_on", fixture.commit(fixture.on, "on"));
        keep("commit_off", fixture.commit(fixture.off, "off"));
        keep("hook_auto", fixture.on.run({"kestrow", "hook", "auto", "post-commit"}, fixture.repo));
        state.SetIterationTime(on.wall_ms / 1000.0);
    }
    // CPU time of git and everything it ran is less sensitive to a busy machine than wall time.
    for (const auto& [name, runs] : wall) state.counters[name + "_ms"] = median(runs);
    for (const auto& [name, runs] : cpu) state.counters[name + "_cpu_ms"] = median(runs);
    const auto m = [&](const std::string& name) { return median(wall[name]); };
    // Targets: at most 1.15, and at most 0 (what a commit pays beyond the one kestrow run).
    state.counters["branch_ratio"] = m("branch_on") / m("branch_off");
    state.counters["commit_extra_beyond_hook_auto_ms"] = m("commit_on") - m("commit_off") - m("hook_auto");
    state.counters["load_before"] = load_before;
    state.counters["load_after"] = load_average();
}
BENCHMARK(BM_GlobalHooksWithNothingToRun)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(TIMED_ROUNDS);

}  // namespace
