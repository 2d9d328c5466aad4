#include "commands/capture.hpp"

#include <gtest/gtest.h>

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
    static const std::regex stamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)");
    return std::regex_replace(text, stamp, "T");
}

class CommandsCapture : public ::testing::Test {
protected:
    Sandbox sandbox;
    RecordingRepo repo{sandbox.root() / "repo"};
    std::string sha;

    // One commit in the log without sessions, and two sessions around it: one wrote what it carries,
    // one wrote only a file it does not.
    void SetUp() override {
        const auto root = fs::canonical(repo.path());
        testing::write_claude_session(sandbox.claude_home(),
                                      {.id = "s-app", .project = repo.path(), .prompt = "add the app",
                                       .writes = {{root / "app.js", {"let a = 1;", "let b = 2;"}},
                                                  {root / "notes/todo.md", {"- ship"}}}});
        testing::write_claude_session(sandbox.claude_home(),
                                      {.id = "s-other", .project = repo.path(), .prompt = "draft the readme",
                                       .writes = {{root / "README.md", {"# repo"}}}});
        repo.write("app.js", "let a = 1;\nlet b = 2;\nlet c = 3;\n");
        sha = repo.commit("app\n\nthe body", timestamp::format_utc_seconds(timestamp::now()));
        const auto backfill = kestrow({"backfill", "-y"}, sandbox.in(repo.path()));
        EXPECT_EQ(backfill.status, 0) << backfill.err;
    }

    testing::RunResult capture(std::vector<std::string> args) {
        args.insert(args.begin(), "capture");
        return kestrow(args, sandbox.in(repo.path()));
    }
};

TEST_F(CommandsCapture, DryRunExplainsEachSession) {
    const auto r = capture({});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(masked(r.out),
              "commit   " + sha.substr(0, 7) + "  app\n"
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
    EXPECT_TRUE(repo.events_of(EventKind::AiSession).empty());
}

TEST_F(CommandsCapture, RecordsOnceAndReportsAsJson) {
    const auto dry = capture({"--json"});
    ASSERT_EQ(dry.status, 0) << dry.err;
    const auto report = event::Json::parse(dry.out);
    EXPECT_EQ(report["recorded"], nullptr);
    EXPECT_EQ(report["commit"], sha);
    EXPECT_EQ(report["message"], "app");
    EXPECT_EQ(report["sessions"].size(), 2u);
    EXPECT_EQ(report["sessions"][0]["wrote"], 2);
    EXPECT_EQ(report["would_record"].size(), 1u);
    EXPECT_EQ(report["would_record"][0]["files"][0]["path"], "app.js");
    EXPECT_TRUE(dry.out.find("\"commit\"") < dry.out.find("\"message\"") &&
                dry.out.find("\"sessions\"") < dry.out.find("\"window\""));

    const auto first = capture({"--record", "--json"});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(event::Json::parse(first.out)["recorded"], 1);
    EXPECT_EQ(repo.events_of(EventKind::AiSession).size(), 1u);

    const auto again = capture({"--record"});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, sha.substr(0, 7) + " already has 1 AI session. Nothing was recorded; the chain is "
                                            "append-only and what is in it stays as it is.\n");
    EXPECT_EQ(event::Json::parse(capture({"--record", "--json"}).out)["recorded"], 0);
    EXPECT_EQ(repo.events_of(EventKind::AiSession).size(), 1u);

    // Every commit answered: nothing to look at.
    const auto all = capture({"--record", "--all"});
    EXPECT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(all.out,
              "1 commit in the log, 1 commit already answered, 0 to look at.\n\n\n"
              "recorded 0 AI sessions across 0 commits; 0 commits had nothing to attribute\n");
}

TEST_F(CommandsCapture, AllRecordsTheCommitsWithoutSessions) {
    const auto all = capture({"--all", "--record"});
    ASSERT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(all.out,
              "1 commit in the log, 0 commits already answered, 1 to look at.\n\n" + sha.substr(0, 7) +
                  "  recorded 1 AI session\n  claude-code  s-app  2 AI lines across 1 file\n\n"
                  "recorded 1 AI session across 1 commit; 0 commits had nothing to attribute\n"
                  "the page is older than the log now — `kestrow open` renders it again\n");
    EXPECT_EQ(repo.events_of(EventKind::AiSession).size(), 1u);
}

TEST_F(CommandsCapture, Refusals) {
    const auto blob = testing::sh("git rev-parse HEAD:app.js", sandbox.in(repo.path()));
    const std::string blob_id = blob.substr(0, 40);
    struct Case {
        std::vector<std::string> args;
        std::string err_start;
    };
    const Case cases[] = {
        {{"--commit", "nope"}, "kestrow: `nope` is not a commit this repository has: "},
        {{"--commit", blob_id}, "kestrow: `" + blob_id + "` is not a commit: "},
    };
    for (const auto& c : cases) {
        const auto r = capture(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.err.starts_with(c.err_start)) << r.err;
    }
    EXPECT_EQ(capture({"--commit", "   "}).status, 0);  // blank: HEAD

    RecordingRepo off(sandbox.root() / "off", false);
    off.commit("one");
    const auto refused = kestrow({"capture", "--record"}, sandbox.in(off.path()));
    EXPECT_EQ(refused.err, "kestrow: this repository has AI sessions turned off, so there is nothing to record. "
                           "`kestrow init --record-ai-sessions` turns them on.\n");
    EXPECT_NE(kestrow({"capture"}, sandbox.in(off.path())).out.find(
                  "\nnote     this repository has AI sessions turned off, so the hook would record none of this\n"
                  "dry run  nothing was recorded\n"),
              std::string::npos);

    testing::GitRepo bare_log(sandbox.root() / "nolog");
    const auto nolog = kestrow({"capture"}, sandbox.in(bare_log.path()));
    EXPECT_EQ(nolog.err, "kestrow: there is no kestrow log in " + bare_log.path().string() +
                             " — run `kestrow init` first.\n");
    RecordingRepo empty(sandbox.root() / "empty");
    EXPECT_EQ(kestrow({"capture"}, sandbox.in(empty.path())).err, "kestrow: this repository has no commits yet\n");
}

}  // namespace
}  // namespace kestrow::commands::capture
