/*
 * Runs `kestrow capture` as a separate process against a sandboxed repository and checks its text
 * and JSON reports, its refusals and its peak memory. SetUp writes two Claude sessions, makes one
 * commit from the lines one of them wrote, and backfills the log so that commit starts out with no
 * session attached. Each test then calls the capture helper, which puts the subcommand first and
 * runs in the repository. Dry runs must leave the AiSession events untouched. `--record` adds them
 * once, and later runs report the commit as already answered.
 */
#include "commands/capture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <regex>

#include "support/recording.hpp"

namespace kestrow::commands::capture {
namespace {
namespace fs = std::filesystem;
using event::EventKind;
using testing::kestrow;
using testing::RecordingRepo;
using testing::Sandbox;

// Times depend on the clock: each stamp reads as T.
std::string masked(const std::string& text) {
    // Static so the pattern is compiled once for every call. Only second-precision UTC stamps with
    // a literal Z are replaced, so a stamp with fractional seconds or an offset would stay in the
    // text and break the exact comparisons below.
    static const std::regex stamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)");
    return std::regex_replace(text, stamp, "T");
}

// Every test gets a fresh sandbox. Members are built in declaration order, so the repository is
// created under the sandbox root only after the sandbox exists, and sha holds the one commit made
// in SetUp.
class CommandsCapture : public ::testing::Test {
protected:
    Sandbox sandbox;
    RecordingRepo repo{sandbox.root() / "repo"};
    std::string sha;

    // One commit in the log without sessions, and two sessions around it: one wrote what it carries,
    // one wrote only a file it does not.
    void SetUp() override {
        // The canonical path resolves any symlink in the sandbox root, so the file paths written
        // into the sessions match the resolved repository path.
        const auto root = fs::canonical(repo.path());
        testing::write_claude_session(
            sandbox.claude_home(),
            {.id = "s-app",
             .project = repo.path(),
             .prompt = "add the app",
             .writes = {{root / "app.js", {"let a = 1;", "let b = 2;"}}, {root / "notes/todo.md", {"- ship"}}}});
        // s-other writes only README.md, which the commit lacks, so capture must decline to record
        // it against this commit.
        testing::write_claude_session(sandbox.claude_home(), {.id = "s-other",
                                                              .project = repo.path(),
                                                              .prompt = "draft the readme",
                                                              .writes = {{root / "README.md", {"# repo"}}}});
        // The committed app.js has a third line that no session wrote. Only the two lines s-app
        // wrote count as ai, which gives the "2 ai, 0 reworked" expected below.
        repo.write("app.js", "let a = 1;\nlet b = 2;\nlet c = 3;\n");
        // The commit is stamped with the current time as UTC seconds, the form that masked()
        // replaces with T.
        sha = repo.commit("app\n\nthe body", timestamp::format_utc_seconds(timestamp::now()));
        // Backfill puts the commit into the log without any session. This is the state that
        // `--all` later counts as "0 commits already answered, 1 to look at".
        const auto backfill = kestrow({"backfill", "-y"}, sandbox.in(repo.path()));
        EXPECT_EQ(backfill.status, 0) << backfill.err;
    }

    // args is taken by value so "capture" can be put in front without touching the caller's list.
    testing::RunResult capture(std::vector<std::string> args) {
        args.insert(args.begin(), "capture");
        return kestrow(args, sandbox.in(repo.path()));
    }
};

// With no flags, capture only explains: both sessions in the window are described, one would be
// recorded, one would not, and nothing is written.
TEST_F(CommandsCapture, DryRunExplainsEachSession) {
    const auto r = capture({});
    ASSERT_EQ(r.status, 0) << r.err;
    // The commit appears as its first seven sha characters. The file column is padded so that the
    // counts line up.
    EXPECT_EQ(masked(r.out), "commit   " + sha.substr(0, 7) +
                                 "  app\n"
                                 "window   T to T\n"
                                 "found    2 sessions in that window\n"
                                 "dry run  nothing was recorded\n"
                                 "\n"
                                 "claude-code  s-app  claude-test-1\n"
                                 "  ran      T to T\n"
                                 "  prompt   add the app\n"
                                 "  wrote    2 files in this window\n"
                                 "  would be recorded, accepted = true\n"
                                 "    app.js                                           2 ai, 0 reworked\n"
                                 "  also wrote, not in this commit: notes/todo.md\n"
                                 "\n"
                                 "claude-code  s-other  claude-test-1\n"
                                 "  ran      T to T\n"
                                 "  prompt   draft the readme\n"
                                 "  wrote    1 file in this window\n"
                                 "  would not be recorded against this commit: nothing it wrote is in it\n"
                                 "  also wrote, not in this commit: README.md\n");
    // The dry run must not have appended any AiSession event to the log.
    EXPECT_TRUE(repo.events_of(EventKind::AiSession).empty());
}

TEST_F(CommandsCapture, RecordsOnceAndReportsAsJson) {
    const auto dry = capture({"--json"});
    ASSERT_EQ(dry.status, 0) << dry.err;
    const auto report = event::Json::parse(dry.out);
    // A dry run reports recorded as null rather than 0, which tells it apart from a recording run
    // that found nothing to add.
    EXPECT_EQ(report["recorded"], nullptr);
    EXPECT_EQ(report["commit"], sha);
    EXPECT_EQ(report["message"], "app");
    EXPECT_EQ(report["sessions"].size(), 2u);
    EXPECT_EQ(report["sessions"][0]["wrote"], 2);
    // sessions lists both sessions, but would_record holds only s-app, and its single file is
    // app.js.
    EXPECT_EQ(report["would_record"].size(), 1u);
    EXPECT_EQ(report["would_record"][0]["files"][0]["path"], "app.js");
    // Key order is checked on the raw output text rather than on the parsed object: commit before
    // message, sessions before window.
    EXPECT_TRUE(dry.out.find("\"commit\"") < dry.out.find("\"message\"") &&
                dry.out.find("\"sessions\"") < dry.out.find("\"window\""));

    const auto first = capture({"--record", "--json"});
    ASSERT_EQ(first.status, 0) << first.err;
    // The first recording run stores exactly one event, for s-app.
    EXPECT_EQ(event::Json::parse(first.out)["recorded"], 1);
    EXPECT_EQ(repo.events_of(EventKind::AiSession).size(), 1u);

    // A second `--record` still exits 0, explains in plain text that the commit already has its
    // session, and leaves the count at one.
    const auto again = capture({"--record"});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, sha.substr(0, 7) +
                             " already has 1 AI session. Nothing was recorded; the chain is "
                             "append-only and what is in it stays as it is.\n");
    // The same repeat in JSON mode reports recorded as 0, not null, because a recording run did
    // take place.
    EXPECT_EQ(event::Json::parse(capture({"--record", "--json"}).out)["recorded"], 0);
    EXPECT_EQ(repo.events_of(EventKind::AiSession).size(), 1u);

    // Every commit answered: nothing to look at.
    const auto all = capture({"--record", "--all"});
    EXPECT_EQ(all.status, 0) << all.err;
    // Once the one commit in the log is answered, `--all` has nothing to look at. The two blank
    // lines are the empty per-commit section between the header and the totals.
    EXPECT_EQ(all.out,
              "1 commit in the log, 1 commit already answered, 0 to look at.\n\n\n"
              "recorded 0 AI sessions across 0 commits; 0 commits had nothing to attribute\n");
}

// Before any recording, the backfilled commit counts as unanswered, so `--all --record` records
// s-app against it. The last line warns that the rendered page is now stale.
TEST_F(CommandsCapture, AllRecordsTheCommitsWithoutSessions) {
    const auto all = capture({"--all", "--record"});
    ASSERT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(all.out, "1 commit in the log, 0 commits already answered, 1 to look at.\n\n" + sha.substr(0, 7) +
                           "  recorded 1 AI session\n  claude-code  s-app  2 AI lines across 1 file\n\n"
                           "recorded 1 AI session across 1 commit; 0 commits had nothing to attribute\n"
                           "the page is older than the log now — `kestrow open` renders it again\n");
    EXPECT_EQ(repo.events_of(EventKind::AiSession).size(), 1u);
}

TEST_F(CommandsCapture, Refusals) {
    // The blob id of app.js at HEAD names a real object that is not a commit.
    const auto blob = testing::sh("git rev-parse HEAD:app.js", sandbox.in(repo.path()));
    // Keeps the 40 hex characters of the id and drops the newline from the shell output.
    const std::string blob_id = blob.substr(0, 40);
    struct Case {
        std::vector<std::string> args;
        std::string err_start;
    };
    const Case cases[] = {
        {{"--commit", "nope"}, "kestrow: `nope` is not a commit this repository has: "},
        {{"--commit", blob_id}, "kestrow: `" + blob_id + "` is not a commit: "},
    };
    // Each refusal exits 1. Only the start of stderr is fixed, and the text after the final colon
    // is not checked.
    for (const auto& c : cases) {
        const auto r = capture(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.err.starts_with(c.err_start)) << r.err;
    }
    EXPECT_EQ(capture({"--commit", "   "}).status, 0);  // blank: HEAD

    // This repository is built with false as its second argument. Here capture refuses `--record`
    // but still runs a dry run, adding a note.
    RecordingRepo off(sandbox.root() / "off", false);
    off.commit("one");
    const auto refused = kestrow({"capture", "--record"}, sandbox.in(off.path()));
    EXPECT_EQ(refused.err,
              "kestrow: this repository has AI sessions turned off, so there is nothing to record. "
              "`kestrow init --record-ai-sessions` turns them on.\n");
    EXPECT_NE(
        kestrow({"capture"}, sandbox.in(off.path()))
            .out.find("\nnote     this repository has AI sessions turned off, so the hook would record none of this\n"
                      "dry run  nothing was recorded\n"),
        std::string::npos);

    // A plain git repository that has no kestrow log.
    testing::GitRepo bare_log(sandbox.root() / "nolog");
    const auto nolog = kestrow({"capture"}, sandbox.in(bare_log.path()));
    EXPECT_EQ(nolog.err,
              "kestrow: there is no kestrow log in " + bare_log.path().string() + " — run `kestrow init` first.\n");
    // A recording repository that has no commits yet.
    RecordingRepo empty(sandbox.root() / "empty");
    EXPECT_EQ(kestrow({"capture"}, sandbox.in(empty.path())).err, "kestrow: this repository has no commits yet\n");
}

// Appends one line of `bytes` bytes to the file: the head, then the filler, then the tail.
void append_long_line(const fs::path& path, const std::string& head, char filler, std::size_t bytes,
                      const std::string& tail) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << head;
    // Writing a 1 MiB chunk (1 << 20 bytes) over and over keeps the helper from holding the whole
    // line in memory. For 100'000'000 bytes that is 95 full chunks plus one partial chunk.
    const std::string chunk(std::size_t{1} << 20, filler);
    // bytes covers head, filler and tail but not the newline. It must be at least head.size() +
    // tail.size(), or the unsigned subtraction wraps.
    for (std::size_t left = bytes - head.size() - tail.size(); left > 0;) {
        const std::size_t n = std::min(left, chunk.size());
        out.write(chunk.data(), static_cast<std::streamsize>(n));
        left -= n;
    }
    out << tail << "\n";
}

// A file of `bytes` bytes that takes no room on the disk.
void sparse_file(const fs::path& path, std::uintmax_t bytes) {
    fs::create_directories(path.parent_path());
    // One newline byte is written, then resize_file extends the file with zero bytes that take no
    // blocks where the filesystem supports sparse files.
    std::ofstream(path, std::ios::binary).put('\n');
    fs::resize_file(path, bytes);
}

// Another tool's file of a hundred megabytes or more costs the run little memory (the kernel's own
// count of the child's peak), and what the readers need from it is still there.
TEST_F(CommandsCapture, LargeFilesAndLongRecordsCostLittleMemory) {
    // 64 MiB is the bound on the child's peak resident size. The constant is marked maybe_unused
    // because the check that uses it is compiled out under AddressSanitizer.
    [[maybe_unused]] constexpr long limit_kib = 64 * 1024;
    constexpr std::size_t hundred_mb = 100'000'000;
    const auto root = fs::canonical(repo.path());
    const fs::path projects = sandbox.claude_home() / "projects" / "-repo";
    // Twenty seconds before now, in Unix milliseconds, so the big history entry falls inside the
    // commit's window.
    const std::int64_t now_ms = timestamp::to_unix_millis(timestamp::now() - std::chrono::seconds(20));
    // Writes a one-line transcript in which a session wrote "let c = 3;" to app.js, the committed
    // line that s-app never wrote.
    const auto wrote_app = [&](const std::string& id) {
        testing::write_file(
            projects / (id + ".jsonl"),
            event::Json{{"type", "user"},
                        {"message", {{"role", "user"}, {"content", event::Json::array()}}},
                        {"toolUseResult", {{"filePath", (root / "app.js").string()}, {"content", "let c = 3;"}}}}
                    .dump() +
                "\n");
    };
    // Used only by the hook case, which must run where kestrow has not been set up.
    const testing::GitRepo plain(sandbox.root() / "plain");  // no kestrow here
    // Wraps the removal in std::function so every make lambda returns the same type.
    const auto removes = [](const fs::path& file) { return std::function<void()>([=] { fs::remove(file); }); };
    struct Case {
        std::string name;
        std::function<std::function<void()>()> make;  // makes the big file, gives what removes it
        std::vector<std::string> args;
        int status;
        std::function<void(const testing::RunResult&)> check;
    };
    const std::vector<Case> cases = {
        {"a prompt of 100 MB in the history, the only entry of its session",
         [&] {
             wrote_app("s-big");
             const fs::path history = sandbox.claude_home() / "history.jsonl";
             const fs::path saved = sandbox.root() / "history.saved";
             fs::copy_file(history, saved);
             // The display value is a space followed by 'p' repeated up to 100 MB. The check
             // expects the prompt trimmed and cut to exactly 500 'p' characters.
             append_long_line(history,
                              R"({"timestamp":)" + std::to_string(now_ms) + R"(,"sessionId":"s-big","project":)" +
                                  event::Json(repo.path().string()).dump() + R"(,"display":" )",
                              'p', hundred_mb, R"("})");
             // The history file is restored by renaming the saved copy back, so the fixture's own
             // entries survive for later cases.
             return std::function<void()>([=] { fs::rename(saved, history); });
         },
         {"capture"},
         0,
         [&](const testing::RunResult& r) {
             EXPECT_NE(r.out.find("claude-code  s-big"), std::string::npos) << r.out;
             EXPECT_NE(r.out.find("  prompt   " + std::string(500, 'p') + "\n"), std::string::npos);
         }},
        {"an edit of a 100 MB file in a transcript",
         [&] {
             testing::write_claude_session(sandbox.claude_home(), {.id = "s-edit",
                                                                   .project = repo.path(),
                                                                   .prompt = "edit the app",
                                                                   .ago = std::chrono::seconds(20),
                                                                   .writes = {}});
             const fs::path transcript = projects / "s-edit.jsonl";
             // originalFile alone is about 100 MB. The edit's newString is still credited, giving
             // app.js "1 ai".
             append_long_line(transcript,
                              R"({"type":"user","message":{"role":"user","content":[{"type":"tool_result"}]},)"
                              R"("toolUseResult":{"filePath":)" +
                                  event::Json((root / "app.js").string()).dump() +
                                  R"(,"oldString":"x","newString":"let c = 3;","originalFile":")",
                              'o', hundred_mb, R"("}})");
             return removes(transcript);
         },
         {"capture"},
         0,
         [&](const testing::RunResult& r) {
             // [\s\S]* also spans newlines, so the app.js line may come any number of lines after
             // the session name.
             EXPECT_TRUE(std::regex_search(r.out, std::regex("s-edit[\\s\\S]*app\\.js +1 ai, 0 reworked"))) << r.out;
         }},
        {"a workspace.json of 1 GB",
         [&] {
             const fs::path file = sandbox.cursor_home() / "workspaceStorage" / "w1" / "workspace.json";
             // 1 << 30 bytes, that is 1 GiB.
             sparse_file(file, std::uintmax_t{1} << 30);
             return removes(file);
         },
         {"capture"},
         0,
         [](const testing::RunResult& r) { EXPECT_NE(r.out.find("s-app"), std::string::npos); }},
        {"repository settings of 300 MB",
         [&] {
             const fs::path file = repo.path() / ".kestrow" / "config.toml";
             // A 300 MB settings file makes status fail with a read error, and the run must still
             // stay under the memory bound.
             sparse_file(file, 300'000'000);
             return removes(file);
         },
         {"status"},
         1,
         [&](const testing::RunResult& r) {
             EXPECT_NE(r.err.find("reading " + (repo.path() / ".kestrow" / "config.toml").string() + ": "),
                       std::string::npos)
                 << r.err;
         }},
        {"user-wide settings of 300 MB, read by the global hook",
         [&] {
             const fs::path file = sandbox.config_dir() / "config.toml";
             sparse_file(file, 300'000'000);
             return removes(file);
         },
         {"hook", "auto", "post-commit"},
         0,
         [](const testing::RunResult& r) {
             // In a repository without kestrow, the global hook reads the user-wide settings,
             // prints the init hint and exits 0.
             EXPECT_EQ(r.err, "kestrow: run `kestrow init` here to record this project\n");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto undo = c.make();
        // Hook cases run in the plain repository, and every other case runs in the fixture's
        // repository.
        const auto r = kestrow(c.args, sandbox.in(c.args.front() == "hook" ? plain.path() : repo.path()));
        // Undone before the checks, so the next case starts without this case's big file.
        undo();
        EXPECT_EQ(r.status, c.status) << r.err;
#if !defined(__SANITIZE_ADDRESS__)
        // AddressSanitizer's shadow memory and the freed blocks it holds back make any bound meaningless.
        EXPECT_LT(r.max_rss_kib, limit_kib);
#endif
        c.check(r);
    }
}

}  // namespace
}  // namespace kestrow::commands::capture
