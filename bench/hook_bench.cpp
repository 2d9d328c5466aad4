// What a commit pays for the hooks: `git commit` run by git with the repository's kestrow hooks installed,
// against the same kind of commit with the hooks switched off (`core.hooksPath` pointed at an empty
// directory), in a repository whose log holds 1,000 recorded commits and with a Claude Code home of 500
// transcripts. Both kinds are timed in alternation, so drift hits both alike; the figure is the difference of
// the two medians ("extra_ms"). The kestrow run by the hooks is the one built next to this benchmark (or
// KESTROW_BENCH_BIN); build both in a Release directory. KESTROW_BENCH_DIR picks where the fixture lives,
// KESTROW_BENCH_KEEP keeps it afterwards (for profiling one hook run by hand).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "timestamp.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int RECORDED_COMMITS = 1'000;
constexpr int TRANSCRIPTS = 500;
constexpr int TIMED_PAIRS = 41;

void must(bool ok, const std::string& what) {
    if (!ok) throw std::runtime_error(what);
}

void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Runs a program with the fixture's environment (the bench process's own stays untouched) and waits for it;
// its output goes to /dev/null unless `out` names a file.
class Runner {
public:
    std::map<std::string, std::string> env;

    // Returns the CPU time (user and system) the process and everything it waited for used, in ms.
    double run(const std::vector<std::string>& argv, const fs::path& cwd,
               const fs::path& out = "/dev/null") const {
        std::vector<std::string> kv;
        for (char** e = environ; *e; ++e) {
            std::string entry = *e;
            if (!env.contains(entry.substr(0, entry.find('=')))) kv.push_back(entry);
        }
        for (const auto& [k, v] : env)
            if (v != "\x01unset") kv.push_back(k + "=" + v);
        std::vector<char*> args, envp;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (auto& e : kv) envp.push_back(e.data());
        envp.push_back(nullptr);
        const std::string path_var = env.at("PATH");

        const pid_t pid = fork();
        must(pid >= 0, "fork");
        if (pid == 0) {
            if (chdir(cwd.c_str()) != 0) _exit(126);
            const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) {
                dup2(fd, 1);
                dup2(fd, 2);
            }
            setenv("PATH", path_var.c_str(), 1);  // execvpe searches the caller's PATH
            execvpe(args[0], args.data(), envp.data());
            _exit(127);
        }
        int status = 0;
        rusage usage{};
        wait4(pid, &status, 0, &usage);
        must(WIFEXITED(status) && WEXITSTATUS(status) == 0,
             "running " + argv[0] + " " + (argv.size() > 1 ? argv[1] : ""));
        auto ms = [](const timeval& t) {
            return static_cast<double>(t.tv_sec) * 1000.0 + t.tv_usec / 1000.0;
        };
        return ms(usage.ru_utime) + ms(usage.ru_stime);
    }
};

fs::path kestrow_binary() {
    if (const char* bin = std::getenv("KESTROW_BENCH_BIN"); bin && *bin) return bin;
    return fs::read_symlink("/proc/self/exe").parent_path() / "kestrow";
}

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

// 500 sessions: 450 of other projects or of this one from days ago (transcripts untouched since), and 50 over
// the last hour, one a minute, 10 of which ran in this repository and wrote into its files.
void build_claude_home(const fs::path& home, const fs::path& repo) {
    const auto now = kestrow::timestamp::now();
    std::string history;
    for (int s = 0; s < TRANSCRIPTS; ++s) {
        const bool recent = s >= TRANSCRIPTS - 50;
        const bool here = recent ? s % 5 == 0 : s % 4 == 0;
        const auto when = recent ? now - std::chrono::minutes(s % 50) : now - std::chrono::hours(2 + s);
        const std::string id = fmt::format("0b7e6f4c-1d2a-4c3b-9a8e-{:012d}", s);
        const fs::path project = here ? repo : fs::path(fmt::format("/work/elsewhere/p{}", s % 9));
        for (int p = 0; p < 3; ++p)
            history +=
                nlohmann::json{
                    {"timestamp", kestrow::timestamp::to_unix_millis(when + std::chrono::seconds(p))},
                    {"project", project.string()},
                    {"sessionId", id},
                    {"display", fmt::format("prompt {} of session {}: tidy the module", p, s)}}
                    .dump() +
                "\n";

        const std::string ts = kestrow::timestamp::format_utc_millis(when);
        std::string transcript =
            nlohmann::json{{"type", "user"},
                           {"timestamp", ts},
                           {"sessionId", id},
                           {"cwd", project.string()},
                           {"message", {{"role", "user"}, {"content", "tidy the module"}}}}
                .dump() +
            "\n";
        for (int r = 0; r < 60; ++r) {
            const fs::path file = project / "src" / fmt::format("module_{}.js", (s + r) % 40);
            const std::string content = fmt::format("export const tidy_{}_{} = true;\n", s, r);
            transcript +=
                nlohmann::json{{"type", "assistant"},
                               {"timestamp", ts},
                               {"message",
                                {{"model", "claude-sonnet-4-5"},
                                 {"role", "assistant"},
                                 {"content",
                                  {{{"type", "tool_use"},
                                    {"name", "Write"},
                                    {"input", {{"file_path", file.string()}, {"content", content}}}}}}}}}
                    .dump() +
                "\n";
            transcript +=
                nlohmann::json{{"type", "user"},
                               {"timestamp", ts},
                               {"message", {{"content", {{{"type", "tool_result"}, {"content", "ok"}}}}}},
                               {"toolUseResult",
                                {{"type", "create"}, {"filePath", file.string()}, {"content", content}}}}
                    .dump() +
                "\n";
        }
        transcript +=
            nlohmann::json{{"type", "ai-title"}, {"aiTitle", "Tidy the module"}, {"sessionId", id}}.dump() +
            "\n";
        const fs::path file = home / "projects" /
                              (here ? "-repo" : fmt::format("-work-elsewhere-p{}", s % 9)) / (id + ".jsonl");
        write(file, transcript);
        // A transcript was last written when its session last did something.
        const auto age = recent
                             ? std::chrono::duration_cast<std::chrono::seconds>(std::chrono::minutes(s % 50))
                             : std::chrono::duration_cast<std::chrono::seconds>(std::chrono::hours(2 + s));
        fs::last_write_time(file, fs::file_time_type::clock::now() - age);
    }
    write(home / "history.jsonl", history);
}

struct Fixture {
    fs::path root, repo, no_hooks;
    Runner runner;
    int change = 0;

    Fixture() {
        const char* dir = std::getenv("KESTROW_BENCH_DIR");
        root = (dir && *dir ? fs::path(dir) : fs::temp_directory_path()) /
               fmt::format("kestrow-hook-{}", getpid());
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
        build_claude_home(root / "claude", repo);
        // init records the 1,000 commits through its closing backfill and installs the hooks.
        runner.run({"kestrow", "init", "-y", "--what", "A benchmark of the hooks on every commit"}, repo,
                   root / "init.txt");
    }
    ~Fixture() {
        if (!std::getenv("KESTROW_BENCH_KEEP")) fs::remove_all(root);
    }

    // Stages a small change: a few lines appended to one module.
    void stage() {
        ++change;
        std::ofstream(repo / "src" / fmt::format("module_{}.js", change % 40), std::ios::app) << fmt::format(
            "export const timed_{} = {};\nexport const timed_{}_b = {};\n", change, change, change, change);
        runner.run({"git", "add", "-A"}, repo);
    }

    struct Timing {
        double wall_ms, cpu_ms;
    };
    Timing commit(bool hooks) {
        stage();
        std::vector<std::string> argv = {"git"};
        if (!hooks) argv.insert(argv.end(), {"-c", "core.hooksPath=" + no_hooks.string()});
        argv.insert(argv.end(), {"commit", "-q", "-m", fmt::format("timed change {}", change)});
        const auto t0 = std::chrono::steady_clock::now();
        const double cpu = runner.run(argv, repo);
        return {std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count(),
                cpu};
    }
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void BM_GitCommitHookOverhead(benchmark::State& state) {
    static Fixture fixture;
    std::vector<double> with, without, with_cpu, without_cpu;
    for (auto _ : state) {
        const auto on = fixture.commit(true);
        const auto off = fixture.commit(false);
        with.push_back(on.wall_ms);
        without.push_back(off.wall_ms);
        with_cpu.push_back(on.cpu_ms);
        without_cpu.push_back(off.cpu_ms);
        state.SetIterationTime(std::max(0.0, on.wall_ms - off.wall_ms) / 1000.0);
    }
    state.counters["with_hooks_ms"] = median(with);
    state.counters["without_hooks_ms"] = median(without);
    state.counters["extra_ms"] = median(with) - median(without);
    // CPU time of git and everything it ran: less sensitive to a busy machine than wall time.
    state.counters["extra_cpu_ms"] = median(with_cpu) - median(without_cpu);
    // The floor under any hook: starting the program and its libraries with nothing to do.
    std::vector<double> start;
    for (int i = 0; i < 11; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        fixture.runner.run({"kestrow", "--version"}, fixture.repo);
        start.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    state.counters["kestrow_start_ms"] = median(start);
}
BENCHMARK(BM_GitCommitHookOverhead)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(TIMED_PAIRS);

}  // namespace
