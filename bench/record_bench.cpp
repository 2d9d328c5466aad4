// Recording one commit as the post-commit hook does: a commit of 10 changed files, recorded into a log of
// 10,000 events, with a Claude Code home of 500 transcripts of which 5 fall in the capture window.
// KESTROW_BENCH_DIR picks where the repository and the assistant home live (default: the temp directory).
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "gitrepo.hpp"
#include "record/recorder.hpp"
#include "store.hpp"
#include "support.hpp"
#include "timestamp.hpp"

namespace {

using namespace kestrow;
using bench::must;
using bench::write;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int FILES = 10;
constexpr int LINES = 20;
constexpr int COMMITS = 220;  // enough for every repetition of the three benchmarks
constexpr int LOG_EVENTS = 10'000;
constexpr int TRANSCRIPTS = 500;
constexpr int IN_WINDOW = 5;

void shell(const std::string& command) { must(std::system(command.c_str()) == 0, command); }

// Two versions of every file, alternated by the commits so that each commit adds all lines of its version.
std::string file_line(int version, int file, int line) {
    return fmt::format("const value_{}_{}_{} = compute({}, {});", version, file, line, file, line);
}

std::string file_text(int version, int file) {
    std::string text;
    for (int l = 0; l < LINES; ++l) text += file_line(version, file, l) + "\n";
    return text;
}

// The base commit and COMMITS more, each rewriting all FILES files, committed over the last two hours.
void import_history(const fs::path& repo) {
    const auto start = timestamp::to_unix(timestamp::now() - 2h);
    std::string stream;
    for (int c = 0; c <= COMMITS; ++c) {
        const std::string msg = fmt::format("change {}\n", c);
        stream += fmt::format("commit refs/heads/main\ncommitter Ann Example <ann@example.com> {} +0000\n", start + c);
        stream += fmt::format("data {}\n{}", msg.size(), msg);
        for (int f = 0; f < FILES; ++f) {
            const std::string text = file_text(c % 2, f);
            stream += fmt::format("M 644 inline src/file_{}.js\ndata {}\n{}\n", f, text.size(), text);
        }
    }
    write(repo / "history.stream", stream);
    shell(
        fmt::format("cd '{}' && git fast-import --quiet < history.stream && rm history.stream && git reset "
                    "-q --hard main",
                    repo.string()));
}

// 10,000 events, most of them commits with a session or two, appended through the store on a tmpfs first
// (one fsync per append would make building the fixture the slow part), then copied into place.
void build_log(const fs::path& log) {
    const fs::path scratch = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    const fs::path tmp = scratch / fmt::format("kestrow-record-bench-{}.db", getpid());
    {
        auto store = store::Store::open(tmp);
        must(store.has_value(), "opening the scratch log");
        must(store
                 ->append_payload(std::nullopt,
                                  event::Payload(event::IntentPayload{"a benchmark", "nobody", {"claude-code"}, true}))
                 .has_value(),
             "appending the intent");
        for (int i = 1; i < LOG_EVENTS; ++i) {
            const std::string sha = fmt::format("{:040x}", i / 3);
            if (i % 3 == 1) {
                event::CommitPayload commit{sha,
                                            fmt::format("older change {}\n", i),
                                            "Ann Example <ann@example.com>",
                                            {},
                                            {},
                                            60,
                                            "2026-01-01T00:00:00Z"};
                for (int f = 0; f < 3; ++f)
                    commit.files.push_back({fmt::format("src/old_{}.js", f), 4, 1, event::FileStatus::Modified,
                                            "@@ -1,2 +1,5 @@\n+a\n+b\n+c\n-d\n"});
                must(store->append_payload(sha, event::Payload(commit)).has_value(), "appending a commit");
            } else {
                event::AiSessionPayload session{"claude-code",
                                                "claude-test",
                                                fmt::format("old-{}", i),
                                                "make it faster",
                                                std::nullopt,
                                                {{"src/old_0.js", 3, 0}},
                                                true};
                must(store->append_payload(sha, event::Payload(session)).has_value(), "appending a session");
            }
        }
    }
    fs::create_directories(log.parent_path());
    fs::copy_file(tmp, log, fs::copy_options::overwrite_existing);
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(tmp.string() + suffix);
}

// 500 sessions in the history over ten project directories; 5 of them ran ten minutes ago in this repository
// and wrote its files, the others are weeks old (a third in this repository, the rest in nine others) and
// their transcripts untouched since.
void build_claude_home(const fs::path& home, const fs::path& repo) {
    const auto now = timestamp::now();
    std::string history;
    for (int s = 0; s < TRANSCRIPTS; ++s) {
        const bool recent = s >= TRANSCRIPTS - IN_WINDOW;
        const auto when = recent ? now - 10min : now - std::chrono::hours(24 * (10 + s % 50));
        const std::string id = fmt::format("session-{:04d}", s);
        const std::string project = recent || s % 3 == 0 ? repo.string() : fmt::format("/work/elsewhere/p{}", s % 9);
        for (int p = 0; p < 4; ++p) {
            history += nlohmann::json{{"timestamp", timestamp::to_unix_millis(when + std::chrono::seconds(p))},
                                      {"project", project},
                                      {"sessionId", id},
                                      {"display", fmt::format("prompt {} of session {}: tidy the module", p, s)}}
                           .dump() +
                       "\n";
        }

        const std::string ts = timestamp::format_utc_millis(when);
        std::string transcript;
        for (int r = 0; r < 150; ++r) {
            transcript += nlohmann::json{{"type", "assistant"},
                                         {"timestamp", ts},
                                         {"message", {{"model", "claude-test"}, {"content", std::string(300, 'x')}}}}
                              .dump() +
                          "\n";
        }
        for (int f = 0; f < FILES; ++f) {
            const std::string content = file_text(0, f) + file_text(1, f);
            transcript +=
                nlohmann::json{
                    {"type", "user"},
                    {"timestamp", ts},
                    {"message", {{"content", {{{"type", "tool_result"}, {"content", "ok"}}}}}},
                    {"toolUseResult",
                     {{"filePath", (repo / fmt::format("src/file_{}.js", f)).string()}, {"content", content}}}}
                    .dump() +
                "\n";
        }
        const fs::path file = home / "projects" /
                              (recent || s % 3 == 0 ? "-repo" : fmt::format("-work-elsewhere-p{}", s % 9)) /
                              (id + ".jsonl");
        write(file, transcript);
        if (!recent) fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(24 * 10));
    }
    write(home / "history.jsonl", history);
}

struct Fixture {
    fs::path root;
    fs::path repo;
    std::vector<std::string> commits;  // oldest first, none of them recorded yet
    std::size_t next = 0;

    Fixture() {
        const char* dir = std::getenv("KESTROW_BENCH_DIR");
        root = (dir && *dir ? fs::path(dir) : fs::temp_directory_path()) / fmt::format("kestrow-record-{}", getpid());
        fs::remove_all(root);
        repo = root / "repo";
        for (const char* var :
             {"HOME", "KESTROW_CONFIG_DIR", "KESTROW_CODEX_HOME", "KESTROW_CURSOR_HOME", "KESTROW_COPILOT_HOME"})
            setenv(var, (root / var).c_str(), 1);
        setenv("KESTROW_CLAUDE_HOME", (root / "claude").c_str(), 1);
        unsetenv("KESTROW_CLAUDE_PROJECTS_DIR");
        setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
        setenv("GIT_CONFIG_GLOBAL", "/dev/null", 1);

        fs::create_directories(repo);
        shell(fmt::format("git init -q -b main '{}'", repo.string()));
        write(repo / ".git" / "info" / "exclude", ".kestrow/\n");
        import_history(repo);
        repo = fs::canonical(repo);
        build_log(repo / ".kestrow" / "log.db");
        build_claude_home(root / "claude", repo);

        std::ifstream list(shell_output(fmt::format("cd '{}' && git rev-list --reverse main", repo.string())));
        for (std::string line; std::getline(list, line);) commits.push_back(line);
        commits.erase(commits.begin());  // the base commit
    }
    ~Fixture() { fs::remove_all(root); }

    // Runs the command with its output in a file and returns the file's path.
    fs::path shell_output(const std::string& command) const {
        const fs::path out = root / "out.txt";
        shell(command + " > '" + out.string() + "'");
        return out;
    }

    const std::string& take() {
        must(next < commits.size(), "the benchmark ran out of commits");
        return commits[next++];
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// A repository and a recorder on it that stays open across repetitions, as in one `backfill` run.
struct OpenRecorder {
    gitrepo::Repo repo;
    record::Recorder recorder;

    explicit OpenRecorder(const fs::path& dir) : repo(discover(dir)), recorder(open(repo)) {}

    static gitrepo::Repo discover(const fs::path& dir) {
        auto repo = gitrepo::Repo::discover(dir);
        must(repo.has_value(), "discovering the repository");
        return std::move(*repo);
    }
    static record::Recorder open(const gitrepo::Repo& repo) {
        auto recorder = record::Recorder::open(repo);
        must(recorder && *recorder, "opening the recorder");
        return std::move(**recorder);
    }
};

void record_each(benchmark::State& state, record::Recorder& recorder) {
    for (auto _ : state) {
        auto appended = recorder.record(fixture().take(), false);
        if (!appended || !*appended) state.SkipWithError("the commit was not recorded");
    }
}

// `record` alone: the commit event, then the sessions of its window with their attribution.
void BM_Record(benchmark::State& state) {
    static OpenRecorder open(fixture().repo);
    const auto before = open.recorder.store.count();
    record_each(state, open.recorder);
    // The commit event and one session event for each of the five sessions in the window.
    state.counters["events"] = static_cast<double>(*open.recorder.store.count() - *before);
}

// The recorder's own share: the same commit event, no AI sessions looked for.
void BM_RecordCommitOnly(benchmark::State& state) {
    static OpenRecorder open(fixture().repo);
    open.recorder.record_ai_sessions = false;
    record_each(state, open.recorder);
}

// What the post-commit hook pays in-process: discover, open the recorder, record.
void BM_OpenAndRecord(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        auto repo = gitrepo::Repo::discover(f.repo);
        auto recorder = repo ? record::Recorder::open(*repo) : Result<std::optional<record::Recorder>>{};
        auto appended = recorder && *recorder ? (*recorder)->record(f.take(), false) : Result<bool>(false);
        if (!appended || !*appended) state.SkipWithError("the commit was not recorded");
    }
}

auto median_only = [](benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->Repetitions(70)
        ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
        ->ComputeStatistics("max", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); })
        ->ReportAggregatesOnly(true);
};

BENCHMARK(BM_Record)->Apply(median_only);
BENCHMARK(BM_OpenAndRecord)->Apply(median_only);
BENCHMARK(BM_RecordCommitOnly)->Apply(median_only);

}  // namespace
