/*
 * Tests the git hook entry points of kestrow: reading post-rewrite standard input into new commit
 * ids, recording HEAD after post-commit and post-merge, and the "auto" mode that may also set a
 * tree up. Most tests build a repository inside a Sandbox, run the kestrow binary with a chosen
 * working directory and standard input, then read the event log back through RecordingRepo. A rule
 * checked again and again is that a hook never fails git: the status is zero and any problem
 * becomes a single line on standard error. Tests that need recording to fail call
 * break_the_last_timestamp, which appends an event whose time cannot be parsed.
 */
#include "commands/hook.hpp"

#include <gtest/gtest.h>

#include "support/recording.hpp"

namespace kestrow::commands::hook {
namespace {

using event::EventKind;
using testing::kestrow;
using testing::RecordingRepo;
using testing::Sandbox;

// Collects the ids of the log's Commit events in the order events_of returns them; it dereferences
// commit_sha, so every Commit event is expected to carry one.
std::vector<std::string> recorded(const RecordingRepo& r) {
    std::vector<std::string> out;
    for (const auto& e : r.events_of(EventKind::Commit)) out.push_back(*e.commit_sha);
    return out;
}

// A commit event whose time cannot be read makes every hook-mode record fail.
void break_the_last_timestamp(const RecordingRepo& r) {
    // Appends through the store directly with a text time, so the next hook-mode record that reads
    // the last event fails; the forty 'f' characters form a well-formed id, so only the time is
    // unreadable.
    ASSERT_TRUE(r.store().append_at("not a time", EventKind::Commit, std::string(40, 'f'), event::Json::object()));
}

TEST(HookEntries, ReadRewritePairs) {
    // b mixes upper and lower case hex; the table expects it back exactly as written, so case
    // neither rejects an id nor gets changed.
    const std::string a(40, 'a'), b = "0123456789ABCDEF0123456789abcdef01234567", c(40, 'c');
    struct Case {
        const char* what;
        std::string input;
        std::vector<std::string> ids;
    };
    // The second field of each line is the new id; a third field is ignored, a repeat keeps only
    // its first place, and a bad id (39 or 41 characters, or a 'g') is dropped, while one
    // non-UTF-8 line empties the whole result.
    const Case cases[] = {
        {"empty", "", {}},
        {"one pair", "old " + a + "\n", {a}},
        {"third field and CRLF", "old " + a + " extra\r\nold\t" + b + "\r\n", {a, b}},
        {"no final line feed", "old " + c, {c}},
        {"repeated new id kept once", "x " + a + "\ny " + c + "\nz " + a + "\n", {a, c}},
        {"too short, too long, not hex", "x " + a.substr(1) + "\nx " + a + "0\nx " + std::string(39, 'a') + "g\n", {}},
        {"one field only", a + "\n", {}},
        {"blanks in front", "   old   " + a + "\n", {a}},
        {"not UTF-8", "old " + a + "\n\xff\n", {}},
        {"Unicode white space between the fields", "old\u00a0" + a + "\n", {a}},
    };
    for (const auto& c : cases) {
        StringReader input(c.input);
        EXPECT_EQ(read_rewrite_pairs(input), c.ids) << c.what;
    }

    // Input that fails part-way gives nothing rather than half a list.
    struct Failing : LineReader {
        int calls = 0;
        Result<std::optional<std::string>> read_line() override {
            if (calls++ == 0) return std::optional<std::string>("old " + std::string(40, 'a') + "\n");
            return fail("Input/output error");
        }
    } failing;
    EXPECT_TRUE(read_rewrite_pairs(failing).empty());
}

// Neither tree is recorded by kestrow: one has no .kestrow at all and the other has no commit yet.
// Every hook must exit zero in silence, create no .kestrow in the plain tree, and leave the unborn
// repository with only the one event it started with.
TEST(HookEntries, LeaveATreeWithoutALogOrAnUnbornHeadAlone) {
    Sandbox sandbox;
    testing::GitRepo plain(sandbox.root() / "plain");
    plain.commit("one");
    RecordingRepo unborn(sandbox.root() / "unborn");
    for (const auto& dir : {plain.path(), unborn.path()}) {
        for (const std::string hook : {"post-commit", "post-merge", "post-rewrite"}) {
            auto o = sandbox.in(dir);
            // Only the plain tree gets a valid old/new pair on standard input, so post-rewrite
            // there has a real commit id it must still skip.
            if (dir == plain.path()) o.input = "old " + plain.head() + "\n";
            auto run = kestrow({"hook", hook}, o);
            EXPECT_EQ(run.status, 0) << hook;
            EXPECT_EQ(run.out + run.err, "") << hook;
        }
    }
    EXPECT_FALSE(std::filesystem::exists(plain.path() / ".kestrow"));
    EXPECT_EQ(unborn.events().size(), 1u);
}

// The session's writes match both committed lines of app.js, so the hook links an AiSession event
// to the new commit and counts two AI lines; a post-merge that leaves HEAD unchanged must then add
// nothing.
TEST(HookEntries, PostCommitRecordsHeadWithItsSessionOnce) {
    Sandbox sandbox;
    RecordingRepo r(sandbox.root() / "repo");
    // The session names the file by its canonical path, and the hook has to match that against the
    // committed app.js.
    const auto file = std::filesystem::canonical(r.path()) / "app.js";
    testing::write_claude_session(sandbox.claude_home(),
                                  {.id = "s-1", .project = r.path(), .writes = {{file, {"let a = 1;", "let b = 2;"}}}});
    r.write("app.js", "let a = 1;\nlet b = 2;\n");
    const auto sha = r.commit("app", "2026-12-15T10:00:00Z");

    auto run = kestrow({"hook", "post-commit"}, sandbox.in(r.path()));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out + run.err, "");
    auto events = r.events();
    // The page refresh appends the week's summary after the recorded events.
    std::erase_if(events, [](const auto& e) { return e.kind == EventKind::Summary || e.kind == EventKind::Pattern; });
    // After filtering, index 0 is the repository's starting event, then the Commit, then the
    // AiSession tied to sha.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1].kind, EventKind::Commit);
    EXPECT_EQ(events[2].kind, EventKind::AiSession);
    EXPECT_EQ(events[2].commit_sha, sha);
    EXPECT_EQ(events[2].payload["files"][0]["ai_lines"], 2);

    // A merge that leaves HEAD where it was appends nothing.
    const auto before = r.events().size();
    auto merge = kestrow({"hook", "post-merge"}, sandbox.in(r.path()));
    EXPECT_EQ(merge.out + merge.err, "");
    EXPECT_EQ(r.events().size(), before);
}

// A trigger in the log's database aborts any insert of kind ai_session; the commit must still be
// recorded, with status zero and one error line naming the commit id and the trigger's message.
TEST(HookEntries, ASessionThatCannotBeAppendedLeavesTheCommitRecorded) {
    Sandbox sandbox;
    RecordingRepo r(sandbox.root() / "repo");
    const auto file = std::filesystem::canonical(r.path()) / "a.txt";
    testing::write_claude_session(sandbox.claude_home(), {.id = "s-9", .project = r.path(), .writes = {{file, {"x"}}}});
    r.write("a.txt", "x\n");
    const auto sha = r.commit("one", "2026-12-15T10:00:00Z");
    // Runs the sqlite3 command-line tool on the log file; the RAISE text is what ends the expected
    // error line.
    testing::sh("sqlite3 " + r.log().string() +
                " \"CREATE TRIGGER no_sessions BEFORE INSERT ON events WHEN NEW.kind = 'ai_session' "
                "BEGIN SELECT RAISE(ABORT, 'no sessions here'); END;\"");

    auto run = kestrow({"hook", "post-commit"}, sandbox.in(r.path()));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "kestrow: could not read the AI sessions for " + sha + ": appending event: no sessions here\n");
    EXPECT_EQ(recorded(r), std::vector<std::string>{sha});
}

// Adding a manifest with one dependency makes post-commit print a single prompt line naming it; a
// second run on the same HEAD finds the dependency already recorded and prints nothing.
TEST(HookEntries, PostCommitNamesNewDependencies) {
    Sandbox sandbox;
    RecordingRepo r(sandbox.root() / "repo", false);
    r.commit("start");  // a root commit names no new dependencies
    r.write("package.json", R"({"dependencies": {"left-pad": "1.0.0"}})");
    r.commit("add manifest");
    auto run = kestrow({"hook", "post-commit"}, sandbox.in(r.path()));
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.err.starts_with("kestrow: added left-pad. Write down why: kestrow note")) << run.err;
    // The first line feed being the last character means the prompt is exactly one line.
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line";

    // Already recorded: no second prompt.
    EXPECT_EQ(kestrow({"hook", "post-commit"}, sandbox.in(r.path())).err, "");
}

// Input names c twice (once ending in CRLF), a with an extra field, and an invalid id; the result
// {c, a} keeps the order of first appearance, and b, never named, is not recorded.
TEST(HookEntries, PostRewriteRecordsTheNewCommitsInOrder) {
    Sandbox sandbox;
    RecordingRepo r(sandbox.root() / "repo", false);
    const auto a = r.commit("a");
    const auto b = r.commit("b");
    const auto c = r.commit("c");
    auto o = sandbox.in(r.path());
    o.input = "old " + c + "\r\nold " + a + " amend\nold " + c + "\nold short\n";
    auto run = kestrow({"hook", "post-rewrite"}, o);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out + run.err, "");
    EXPECT_EQ(recorded(r), (std::vector<std::string>{c, a}));
    // Recorded like new commits: the second one knows the gap since the first.
    EXPECT_TRUE(r.events_of(EventKind::Commit)[1].payload["secs_since_prev"].is_number());
    (void)b;
}

// Each hook, run outside a repository or in one whose last event has an unreadable time, exits
// zero, writes nothing to standard output and at most one error line whose wording names the
// hook's action.
TEST(HookEntries, FailuresAreOneLineAndStatusZero) {
    Sandbox sandbox;
    const std::string some_id(40, 'a');
    // Outside any repository.
    struct Case {
        std::vector<std::string> args;
        std::string input;
        std::string err_start;
    };
    // The outside errors end with a varying detail in parentheses, so only the start is compared;
    // "auto" outside a repository must say nothing at all.
    const Case outside[] = {
        {{"hook", "post-commit"}, "", "kestrow: could not record this commit: not inside a git repository ("},
        {{"hook", "post-merge"}, "", "kestrow: could not record this merge: not inside a git repository ("},
        {{"hook", "post-rewrite"},
         "x " + some_id + "\n",
         "kestrow: could not record these rewritten commits: not inside a git repository ("},
        // Nothing on standard input: HEAD is recorded as post-commit would.
        {{"hook", "post-rewrite"},
         "",
         "kestrow: could not record these rewritten commits: not inside a git repository ("},
        {{"hook", "auto", "post-commit"}, "", ""},
    };
    for (const auto& c : outside) {
        auto o = sandbox.in(sandbox.root());
        o.input = c.input;
        auto run = kestrow(c.args, o);
        EXPECT_EQ(run.status, 0) << c.args[1];
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(run.err.starts_with(c.err_start)) << run.err;
        if (!c.err_start.empty()) {
            EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
        } else {
            EXPECT_EQ(run.err, "");
        }
    }

    // Inside a set-up repository whose recording fails.
    RecordingRepo r(sandbox.root() / "repo", false);
    const auto head = r.commit("one");
    break_the_last_timestamp(r);
    // The broken event comes second in the log, after the repository's starting event, hence
    // "event 2".
    const std::string cause = "event 2 has an unreadable timestamp\n";
    // Under auto, post-merge and post-rewrite report "this commit" instead of their named-hook
    // wording; here the whole error text is compared.
    const Case inside[] = {
        {{"hook", "post-commit"}, "", "kestrow: could not record this commit: " + cause},
        {{"hook", "post-merge"}, "", "kestrow: could not record this merge: " + cause},
        {{"hook", "post-rewrite"}, "x " + head + "\n", "kestrow: could not record these rewritten commits: " + cause},
        {{"hook", "auto", "post-merge"}, "", "kestrow: could not record this commit: " + cause},
        {{"hook", "auto", "post-rewrite"}, "x " + head + "\n", "kestrow: could not record this commit: " + cause},
    };
    for (const auto& c : inside) {
        auto o = sandbox.in(r.path());
        o.input = c.input;
        auto run = kestrow(c.args, o);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.err_start) << c.args.back();
    }
    // Only the starting event and the broken one remain, so none of the failed runs appended
    // anything.
    EXPECT_EQ(r.events().size(), 2u);
}

// auto with post-rewrite records just the id read from standard input, a; auto with no hook name
// then records HEAD, which is b, after it.
TEST(HookEntries, AutoRecordsLikeTheNamedHook) {
    Sandbox sandbox;
    RecordingRepo r(sandbox.root() / "repo", false);
    const auto a = r.commit("a");
    const auto b = r.commit("b");
    auto o = sandbox.in(r.path());
    o.input = "old " + a + "\n";
    auto rewrite = kestrow({"hook", "auto", "post-rewrite"}, o);
    EXPECT_EQ(rewrite.out + rewrite.err, "");
    EXPECT_EQ(recorded(r), std::vector<std::string>{a});

    auto head = kestrow({"hook", "auto"}, sandbox.in(r.path()));
    EXPECT_EQ(head.out + head.err, "");
    EXPECT_EQ(recorded(r), (std::vector<std::string>{a, b}));
}

// A bare repository gets silence. A plain tree without a log gets the init hint on the first auto
// run and silence on the second, and neither run creates .kestrow, so whatever marks the hint as
// shown is not kept there.
TEST(HookEntries, AutoStaysQuietInBareRepositoriesAndHintsOnce) {
    Sandbox sandbox;
    testing::sh("git init -q --bare " + (sandbox.root() / "bare.git").string());
    auto bare = kestrow({"hook", "auto", "post-commit"}, sandbox.in(sandbox.root() / "bare.git"));
    EXPECT_EQ(bare.status, 0);
    EXPECT_EQ(bare.out + bare.err, "");

    testing::GitRepo plain(sandbox.root() / "plain");
    plain.commit("one");
    auto first = kestrow({"hook", "auto", "post-commit"}, sandbox.in(plain.path()));
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(first.err, "kestrow: run `kestrow init` here to record this project\n");
    auto second = kestrow({"hook", "auto", "post-commit"}, sandbox.in(plain.path()));
    EXPECT_EQ(second.out + second.err, "");
    EXPECT_FALSE(std::filesystem::exists(plain.path() / ".kestrow"));
}

// With auto_init on in the user config, auto sets up .kestrow, announces it in one line on
// standard error, and writes an Intent first that takes record_ai_sessions from that config.
TEST(HookEntries, AutoInitSetsTheTreeUpAndRecordsTheCommit) {
    Sandbox sandbox;
    testing::write_file(sandbox.config_dir() / "config.toml", "auto_init = true\nrecord_ai_sessions = false\n");
    testing::GitRepo plain(sandbox.root() / "plain");
    plain.commit("zero");
    const auto sha = plain.commit("one");
    auto run = kestrow({"hook", "auto", "post-commit"}, sandbox.in(plain.path()));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "kestrow: recording " + plain.path().string() + " from now on\n");

    auto s = store::Store::open(plain.path() / ".kestrow" / "log.db");
    ASSERT_TRUE(s);
    auto events = s->all();
    ASSERT_TRUE(events);
    // At least the Intent and the one Commit; summary events may follow them.
    ASSERT_GE(events->size(), 2u);
    EXPECT_EQ(events->front().kind, EventKind::Intent);
    EXPECT_EQ(events->front().payload["record_ai_sessions"], false);
    // The history before it is not backfilled: the triggering commit is the only one recorded.
    std::vector<std::string> commits;
    for (const auto& e : *events)
        if (e.kind == EventKind::Commit) commits.push_back(*e.commit_sha);
    EXPECT_EQ(commits, std::vector<std::string>{sha});
}

}  // namespace
}  // namespace kestrow::commands::hook
