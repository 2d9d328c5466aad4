/*
 * Plans a fixed list of commits, writes them as one `git fast-import` stream into a new
 * repository, reads the commit ids back from the marks file, and then writes a log whose events
 * name those ids. `plan` decides each commit's time, message and files; `stream_commit` turns each
 * planned commit into stream text, plus a "wip: " version for amended ones; `make_history` ties
 * marks to ids and appends commit, session, decision, pin and hide events in commit order. The
 * hash chain follows the order of `append` calls, so that order matters.
 */
#include "history.hpp"

#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "event.hpp"
#include "log_writer.hpp"
#include "timestamp.hpp"

namespace kestrow::bench {

namespace fs = std::filesystem;

namespace {

constexpr int FILES = 40;

// A fixed sequence, so two runs make the same history.
struct Sequence {
    std::uint64_t state = 0x2545F4914F6CDD1DULL;
    // Advances the state and reduces its high bits modulo `n`, giving a value from 0 to n-1; `n`
    // must be positive.
    int below(int n) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<int>((state >> 33) % static_cast<std::uint64_t>(n));
    }
};

struct Planned {
    std::int64_t time = 0;
    std::string message;
    std::vector<event::CommitFile> files;
    bool amended = false;  // an earlier version of it was recorded and then amended away
    bool session = false;  // an AI session wrote some of it
};

// Spreads the 40 files over 7 module directories, for example f = 12 gives
// src/module_5/part_12.ts.
std::string path_of(int f) { return fmt::format("src/module_{}/part_{}.ts", f % 7, f); }

// The hunk header counts two lines beyond the ones written. For i = 95, f = 3, added 2 and removed
// 1 it is "@@ -6,3 +6,4 @@ export function step3() {"; the doubled braces are fmt's escape for one
// brace.
std::string excerpt(int i, int f, std::uint64_t added, std::uint64_t removed) {
    std::string out = fmt::format("@@ -{},{} +{},{} @@ export function step{}() {{\n", i % 90 + 1, removed + 2,
                                  i % 90 + 1, added + 2, f);
    for (std::uint64_t k = 0; k < removed; ++k) out += fmt::format("-  const old{} = load({});\n", k, i);
    for (std::uint64_t k = 0; k < added; ++k) out += fmt::format("+  const value{} = compute({}, {});\n", k, i, f);
    return out;
}

event::CommitFile file(int i, int f, std::uint64_t added, std::uint64_t removed) {
    return {path_of(f), added, removed, event::FileStatus::Modified, excerpt(i, f, added, removed)};
}

// The commits in order of time: ordinary changes, runs of retries, fixes after AI and reverts, with
// nights between days of work and a long pause now and then.
std::vector<Planned> plan(const HistoryShape& shape) {
    Sequence seq;
    std::vector<Planned> out;
    std::int64_t t = 0;
    for (int i = 0; i < shape.commits; ++i) {
        Planned c;
        // The checks run in order, so the six-day pause wins when both apply: i = 1499 is 29 mod
        // 30 but gets six days. Ordinary gaps run from 240 to 2639 seconds.
        t += i % 500 == 499 ? 6 * 86400 : i % 30 == 29 ? 14 * 3600 : 240 + seq.below(2400);
        c.time = t;
        // The file is drawn on every iteration, even when the branch below ignores it. Moving or
        // dropping a draw would change every later commit, not just this one.
        const int f = seq.below(FILES);
        // Reverts fall on i = 100, 311, 522 and so on. Each undoes the commit just before it by
        // swapping every file's added and removed counts, and quotes only that commit's first
        // message line.
        if (i % 211 == 100 && !out.empty()) {
            const Planned& undone = out.back();
            c.message = fmt::format("Revert \"{}\"\n\nThis reverts the previous commit.",
                                    undone.message.substr(0, undone.message.find('\n')));
            for (const auto& g : undone.files)
                c.files.push_back({g.path, g.removed, g.added, g.status, g.diff_excerpt});
        } else if (i % 53 >= 20 && i % 53 <= 22) {
            c.message = "Try the parser fix again";
            c.files.push_back(file(i, 3, 2, 1));
        } else if (i % 31 == 7 && !out.empty() && out.back().session) {
            c.message = "Fix the broken import the assistant wrote";
            c.files.push_back({out.back().files.front().path, 1, 1, event::FileStatus::Modified, excerpt(i, f, 1, 1)});
        } else {
            c.message = fmt::format("Step {}: {} the {} handling\n\nA body line for step {}.", i,
                                    i % 3 == 0   ? "add"
                                    : i % 3 == 1 ? "tidy"
                                                 : "extend",
                                    path_of(f), i);
            // One file with 1 to 12 added and 0 to 3 removed lines. In about one case in three a
            // neighbouring file is added too, wrapping from 39 to 0. Every 400th commit from i =
            // 17 also changes package.json, which has no excerpt.
            c.files.push_back(
                file(i, f, 1 + static_cast<std::uint64_t>(seq.below(12)), static_cast<std::uint64_t>(seq.below(4))));
            if (seq.below(3) == 0) c.files.push_back(file(i, (f + 1) % FILES, 3, 0));
            if (i % 400 == 17) c.files.push_back({"package.json", 2, 1, event::FileStatus::Modified, std::nullopt});
        }
        // Amends fall on i = 50, 147, 244 and so on. Sessions fall on two of every five commits,
        // where i mod 5 is 0 or 1.
        c.amended = i % 97 == 50;
        c.session = i % 5 < 2;
        out.push_back(std::move(c));
    }
    // Moves every time so the last commit lands exactly on `end`. For example, a final t of
    // 900,000 and an end of 1,700,000,000 add 1,699,100,000 to each time.
    const std::int64_t shift = shape.end - t;
    for (auto& c : out) c.time += shift;
    return out;
}

// One commit of the fast-import stream; each commit rewrites its files' short contents.
void stream_commit(std::string& s, const std::string& ref, int mark, std::optional<int> from, const Planned& c,
                   std::string_view variant) {
    // `data` needs the exact byte count of what follows, so the count covers the prefix and the
    // trailing newline.
    const std::string message = std::string(variant) + c.message + "\n";
    s += fmt::format("commit {}\nmark :{}\ncommitter Ann Example <ann@example.com> {} +0000\ndata {}\n{}", ref, mark,
                     c.time, message.size(), message);
    // Only the amended-away versions name a parent. Commits on main leave it out, so fast-import
    // continues the branch from its current tip.
    if (from) s += fmt::format("from :{}\n", *from);
    for (const auto& f : c.files) {
        // The variant and mark go into each file's text, so every commit gives its files new
        // contents, and a wip version differs from the commit that replaces it.
        const std::string text = fmt::format("// {}{}\nexport const lines = {};\n", variant, mark, f.added);
        s += fmt::format("M 644 inline {}\ndata {}\n{}\n", f.path, text.size(), text);
    }
}

// Mark to commit id, from fast-import's marks file.
std::map<int, std::string> read_marks(const fs::path& path) {
    std::map<int, std::string> out;
    std::ifstream in(path);
    std::string mark, id;
    while (in >> mark >> id) out.emplace(std::stoi(mark.substr(1)), id);
    return out;
}

std::string utc(std::int64_t secs) { return timestamp::format_utc_seconds(*timestamp::from_unix(secs)); }
std::string recorded_at(std::int64_t secs) {
    // Adds a fixed millisecond part, so 100 seconds becomes 100,317 ms.
    return timestamp::format_utc_millis(*timestamp::from_unix_millis(secs * 1000 + 317));
}

}  // namespace

// Assumes about 1.45 events per commit and truncates: 2,000 events give 1,379 commits.
int commits_for_events(std::int64_t events) { return static_cast<int>(events * 100 / 145); }

HistoryMade make_history(const Runner& runner, const fs::path& repo, const HistoryShape& shape) {
    const auto commits = plan(shape);
    // The amended-away versions' marks follow the commits' own.
    const int amended_mark = static_cast<int>(commits.size()) + 1;
    runner.run({"git", "init", "-q", "-b", "main", repo.string()}, repo.parent_path());
    std::string stream;
    for (int i = 0; i < static_cast<int>(commits.size()); ++i) {
        // Mark i is the previous commit on main (commit i-1 has mark i), so a wip version hangs
        // off the same parent as its replacement.
        std::optional<int> parent = i > 0 ? std::optional<int>(i) : std::nullopt;
        if (commits[i].amended)
            stream_commit(stream, fmt::format("refs/kept/amended-{}", i), amended_mark + i, parent, commits[i],
                          "wip: ");
        stream_commit(stream, "refs/heads/main", i + 1, std::nullopt, commits[i], "");
    }
    write(repo / "history.stream", stream);
    // Runs in `repo`, so the relative `marks` file and the stream are both found there.
    runner.run({"sh", "-c",
                // zlib takes and frees its buffers for every object, and the C library hands the memory back to
                // the system each time unless told not to: minutes instead of seconds where that is slow.
                "MALLOC_TRIM_THRESHOLD_=1073741824 git fast-import --quiet --export-marks=marks < history.stream && "
                "rm history.stream && git reset -q --hard main"},
               repo);
    const auto marks = read_marks(repo / "marks");
    // Removed so that it does not show in the work tree. `.kestrow/` is excluded before the log is
    // created, for the same reason.
    fs::remove(repo / "marks");
    write(repo / ".git" / "info" / "exclude", ".kestrow/\n");
    write(repo / ".kestrow" / "config.toml", "");

    // The transaction stays open until `log` is destroyed at the end of this function, so nothing
    // is committed before `made` is returned.
    LogWriter log(repo / ".kestrow" / "log.db");
    log.append(recorded_at(commits.front().time - 600), event::EventKind::Intent, std::nullopt,
               event::IntentPayload{"A long-running project", "its team", {"claude-code", "codex"}, true}.serialize());
    HistoryMade made;
    std::optional<std::string> previous;
    std::optional<std::int64_t> previous_time;
    std::vector<std::string> decisions;
    std::optional<std::string> a_session;
    // Both versions of an amended commit take the previous main commit as their parent, along with
    // the time since it. `made.commits` counts both versions. For a session, two commits in three
    // get claude-code with a model and every third gets codex without one.
    auto record_commit = [&](const Planned& c, const std::string& sha, std::string_view variant, std::int64_t at) {
        event::CommitPayload p{
            sha, std::string(variant) + c.message, "Ann Example <ann@example.com>", {}, c.files, std::nullopt, utc(at)};
        if (previous) p.parents.push_back(*previous);
        if (previous_time) p.secs_since_prev = at - *previous_time;
        log.append(recorded_at(at + 1), event::EventKind::Commit, sha, p.serialize());
        ++made.commits;
        if (!c.session) return;
        event::AiSessionPayload s{
            made.commits % 3 ? "claude-code" : "codex",
            made.commits % 3 ? std::optional<std::string>("model-large-4") : std::nullopt,
            fmt::format("{:08x}-5e55-4000-8000-{:012x}", made.commits, made.commits),
            fmt::format("Please {} so that the tests pass", c.message.substr(0, c.message.find('\n'))),
            std::string("I changed the module and ran the tests; they pass now."),
            {},
            true};
        for (const auto& f : c.files) s.files.push_back({f.path, f.added, f.added / 3});
        // Keeps the most recent session's id, which the hide event below refers to.
        a_session = log.append(recorded_at(at + 2), event::EventKind::AiSession, sha, s.serialize());
    };
    for (int i = 0; i < static_cast<int>(commits.size()); ++i) {
        const auto& c = commits[i];
        if (c.amended) record_commit(c, marks.at(amended_mark + i), "wip: ", c.time);
        record_commit(c, marks.at(i + 1), "", c.time);
        previous = marks.at(i + 1);
        previous_time = c.time;
        // Decisions fall on i = 75, 225, 375 and so on: seven for 1,000 commits. Only the first
        // gets true for the flag, the third amends the second, and the fourth is pinned, which
        // needs at least 526 commits.
        if (i % 150 == 75) {
            const auto n = decisions.size();
            event::DecisionPayload d{fmt::format("Decision {}: keep the parser in one module for now.", n), n == 0,
                                     std::nullopt};
            if (n == 2) d.amends = decisions[1];
            decisions.push_back(
                log.append(recorded_at(c.time + 30), event::EventKind::Decision, std::nullopt, d.serialize()));
            if (n == 3)
                log.append(recorded_at(c.time + 40), event::EventKind::Pin, std::nullopt,
                           event::PinPayload{decisions[3], true}.serialize());
        }
        // At the middle commit (i = 500 of 1,000) this hides the latest session recorded so far,
        // if there has been one.
        if (i == static_cast<int>(commits.size()) / 2 && a_session)
            log.append(recorded_at(c.time + 50), event::EventKind::Hide, std::nullopt,
                       event::HidePayload{"ai_session", *a_session}.serialize());
    }
    made.events = log.count();
    return made;
}

}  // namespace kestrow::bench
