/*
 * Tests the backfill command, which records into an existing log the commits of the branch's
 * first-parent chain that the log lacks. Histories are built with git fast-import, one commit a
 * day, and the command runs either as a subprocess or in process through run with small Limits, so
 * a few commits can stand for a long history. The tests cover the prompt, newest-first batching
 * over several runs, the walk limit, --since parsing and shallow clones, comparing recorded ids
 * with git's own first-parent list.
 */
#include "commands/backfill.hpp"

#include <gtest/gtest.h>

#include "gitrepo.hpp"
#include "support/recording.hpp"

namespace kestrow::commands::backfill {
namespace {

using event::EventKind;
using testing::kestrow;
using testing::RecordingRepo;
using testing::Sandbox;

// Appends `n` commits to main through git fast-import, one a day from `first_day` (Unix seconds, UTC),
// each changing one file.
void import_commits(const testing::GitRepo& repo, int n, std::int64_t first_day = 1704067200 /* 2024-01-01 */) {
    // One fast-import stream carries all n commits, each replacing n.txt with its index and timed
    // 86400 seconds after the one before.
    std::string stream;
    // rev-parse prints nothing when main does not exist yet, and the || true keeps that case from
    // counting as a failure.
    bool has_tip = !repo.git("rev-parse --verify -q main || true").empty();
    for (int i = 0; i < n; ++i) {
        std::string msg = "commit " + std::to_string(i) + "\n";
        std::string content = std::to_string(i) + "\n";
        stream += "commit refs/heads/main\n";
        stream += "committer Ada Tester <ada@example.com> " + std::to_string(first_day + 86400LL * i) + " +0000\n";
        stream += "data " + std::to_string(msg.size()) + "\n" + msg;
        // When main already has a tip, the first imported commit names it as parent so the new
        // commits continue the branch instead of starting a new root; later commits follow the
        // previous one in the stream.
        if (i == 0 && has_tip) stream += "from refs/heads/main^0\n";
        // The data length counts the content's bytes, e.g. 2 for 0 and its newline; the extra
        // newline after the content only ends the command.
        stream += "M 644 inline n.txt\ndata " + std::to_string(content.size()) + "\n" + content + "\n";
    }
    testing::RunOptions o;
    o.cwd = repo.path();
    o.input = stream;
    // fast-import moves the ref but not the checkout, so the hard reset brings the index and
    // working tree up to the new tip.
    testing::sh("git fast-import --quiet && git reset -q --hard main", o);
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // Splits on newlines without a trailing empty element: a, newline, newline, b, newline gives
    // a, an empty line and b. When no newline is left, npos makes substr take the rest and ends
    // the loop.
    while (start < text.size()) {
        auto nl = text.find('\n', start);
        out.push_back(text.substr(start, nl - start));
        start = nl == std::string::npos ? text.size() : nl + 1;
    }
    return out;
}

std::vector<std::string> recorded(const RecordingRepo& r) {
    std::vector<std::string> out;
    // Dereferences the commit id of every commit event, in log order.
    for (const auto& e : r.events_of(EventKind::Commit)) out.push_back(*e.commit_sha);
    return out;
}

std::vector<std::string> history(const testing::GitRepo& r) {
    // Oldest first, the order backfill records in, and without commits reached only through a
    // merge's second parent.
    return lines_of(r.git("rev-list --first-parent --reverse HEAD"));
}

const std::string NOTE =
    "note: backfilled commits carry no secs_since_prev signal. They were all recorded just now, so the gaps "
    "between records say nothing about the gaps between commits; the page uses committed_at for the timeline "
    "instead.";
const std::string NO_AI =
    "  no AI sessions were attached: the logs of a session that ran months ago are long gone, and guessing at one "
    "would be worse than leaving it out";

TEST(CommandsBackfill, NothingToDo) {
    Sandbox sandbox;
    RecordingRepo empty(sandbox.root() / "empty");
    auto none = kestrow({"backfill", "-y"}, sandbox.in(empty.path()));
    EXPECT_EQ(none.status, 0) << none.err;
    EXPECT_EQ(none.out, "no commits in this repository yet, so there is no history to record\n");

    testing::GitRepo plain(sandbox.root() / "plain");
    plain.commit("one");
    // Without a log the command refuses, and the exists check below shows it creates no .kestrow
    // directory either.
    auto no_log = kestrow({"backfill"}, sandbox.in(plain.path()));
    EXPECT_EQ(no_log.status, 1);
    EXPECT_EQ(no_log.err, "kestrow: there is no kestrow log in " + plain.path().string() +
                              " — run `kestrow init` first. `kestrow backfill` records history into an existing "
                              "log; it does not start one.\n");
    EXPECT_FALSE(std::filesystem::exists(plain.path() / ".kestrow"));
}

TEST(CommandsBackfill, OneMissingCommitThenNone) {
    Sandbox sandbox;
    RecordingRepo r(sandbox.root() / "repo", false);
    const auto sha = r.commit("one");
    // --yes here and -y on the rerun both skip the prompt; the rerun finds the one commit already
    // logged.
    auto run = kestrow({"backfill", "--yes"}, sandbox.in(r.path()));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(lines_of(run.out),
              (std::vector<std::string>{"1 commit in this repository is not recorded yet.", "",
                                        "recorded 1 commit, oldest first",
                                        "  from " + sha.substr(0, 7) + "  to " + sha.substr(0, 7), "", NOTE}));
    auto again = kestrow({"backfill", "-y"}, sandbox.in(r.path()));
    EXPECT_EQ(again.out, "nothing to record: all 1 commit on this branch are already in the log\n");
}

TEST(CommandsBackfill, ThreeMissingOldestFirstWithoutSessions) {
    Sandbox sandbox;
    RecordingRepo r(sandbox.root() / "repo", true);
    import_commits(r, 3);
    const auto chain = history(r);
    auto run = kestrow({"backfill", "-y"}, sandbox.in(r.path()));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(lines_of(run.out),
              (std::vector<std::string>{
                  "3 commits in this repository are not recorded yet.", "", "recorded 3 commits, oldest first",
                  "  from " + chain[0].substr(0, 7) + "  to " + chain[2].substr(0, 7), NO_AI, "", NOTE}));
    // Commits are recorded oldest first, each with a null secs_since_prev and with no AI session
    // events beside them.
    EXPECT_EQ(recorded(r), chain);
    for (const auto& e : r.events_of(EventKind::Commit)) EXPECT_EQ(e.payload["secs_since_prev"], nullptr);
    EXPECT_TRUE(r.events_of(EventKind::AiSession).empty());

    auto again = kestrow({"backfill", "-y"}, sandbox.in(r.path()));
    EXPECT_EQ(again.out, "nothing to record: all 3 commits on this branch are already in the log\n");
}

TEST(CommandsBackfill, AnsweringNoChangesNothing) {
    Sandbox sandbox;
    RecordingRepo r(sandbox.root() / "repo");
    import_commits(r, 2);
    auto o = sandbox.in(r.path());
    // An answer of n leaves the log untouched; the empty answer below takes the default and
    // records both commits.
    o.input = "n\n";
    auto run = kestrow({"backfill"}, o);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "2 commits in this repository are not recorded yet.\nRecord them now? [Y/n] Nothing changed.\n");
    EXPECT_TRUE(recorded(r).empty());

    o.input = "\n";  // the default is yes
    EXPECT_EQ(kestrow({"backfill"}, o).status, 0);
    EXPECT_EQ(recorded(r), history(r));
}

// In-process, so that a short history can stand for a long one under smaller limits.
std::string backfill_in(const RecordingRepo& r, const Limits& limits) {
    // Stdin is empty and yes is set, so run never waits for an answer; the returned text is
    // everything written to out.
    StringReader in("");
    BufferWriter out;
    Ctx ctx(r.path(), in, out);
    Args args;
    args.yes = true;
    auto st = run(ctx, args, limits);
    EXPECT_TRUE(st) << st.error().chain();
    return out.bytes();
}

TEST(CommandsBackfill, LongHistoryGoesNewestFirstOverSeveralRuns) {
    Sandbox sandbox;
    RecordingRepo r(sandbox.root() / "repo", false);
    import_commits(r, 25);
    const auto chain = history(r);
    // With batch 20, the first run records the newest 20 of 25, chain[5] through chain[24], and
    // points to --since for the rest; the second run records the remaining 5.
    const Limits limits{.walk = 8001, .batch = 20};

    auto lines = lines_of(backfill_in(r, limits));
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "25 commits in this repository are not recorded yet.");
    EXPECT_EQ(lines[1], "Recording the newest 20. Run `kestrow backfill --since <date|sha>` for the rest.");
    EXPECT_EQ(lines[3], "recorded 20 commits, oldest first");
    EXPECT_EQ(recorded(r), std::vector<std::string>(chain.begin() + 5, chain.end()));

    const auto second = backfill_in(r, limits);
    EXPECT_TRUE(second.starts_with("5 commits in this repository are not recorded yet.\n\nrecorded 5 commits"))
        << second;
    EXPECT_EQ(recorded(r).size(), 25u);

    // The program itself takes the newest 2000 in one run.
    EXPECT_EQ(Limits{}.batch, 2000u);
    EXPECT_EQ(Limits{}.walk, 8001u);
}

TEST(CommandsBackfill, WalkStopsAtTheLimit) {
    Sandbox sandbox;
    testing::GitRepo g(sandbox.root() / "repo");
    import_commits(g, 13);
    auto repo = gitrepo::Repo::discover(g.path());
    ASSERT_TRUE(repo);
    auto head = repo->head_sha();
    ASSERT_TRUE(head && *head);
    // A limit of 11 on 13 commits keeps the newest 11, returned oldest first, so the front is
    // chain index 2.
    auto walked = history::first_parents(*repo, **head, Stop{}, 11);
    ASSERT_TRUE(walked) << walked.error().chain();
    ASSERT_EQ(walked->size(), 11u);
    EXPECT_EQ(walked->back(), **head);
    EXPECT_EQ(walked->front(), history(g)[2]);

    // The start must be a commit id; a ref name such as HEAD is rejected rather than resolved.
    EXPECT_EQ(history::first_parents(*repo, "HEAD", Stop{}).error().chain(), "HEAD is not a commit id");
}

TEST(CommandsBackfill, Since) {
    Sandbox sandbox;
    RecordingRepo r(sandbox.root() / "repo", false);
    import_commits(r, 4, 1709078400);  // 2024-02-28, 02-29, 03-01, 03-02
    const auto chain = history(r);
    r.git("tag v1 " + chain[1]);
    // A side branch merged in: its commit is not on the first-parent chain.
    r.git("checkout -q -b side " + chain[1]);
    const auto side = r.commit("side work", "2024-03-05T00:00:00Z");
    r.git("checkout -q main");
    r.git("merge -q --no-ff -m merge side");
    const auto merge = r.head();
    const auto tree = r.git("rev-parse HEAD^{tree}").substr(0, 40);

    // Each case gives a --since value and how many first-parent commits the walk keeps, counting
    // back from the merge. A day keeps commits from that day on, an id or tag keeps that commit
    // and newer ones, and blank text or a commit off the chain never stops the walk, so all five
    // are kept.
    struct Case {
        const char* what;
        std::string since;
        std::size_t walked;  // from the newest, merge included
    };
    const Case cases[] = {
        {"a day", "2024-03-01", 3},
        {"a day in single digits", "2024-3-1", 3},
        {"an abbreviated id", chain[2].substr(0, 8), 3},
        {"a tag", "v1", 4},
        {"only spaces", "   ", 5},
        {"a commit of the side branch", side, 5},
    };
    auto env = sandbox.in(r.path());
    // Dates are read in UTC both by the subprocess, through env, and in process, through setenv
    // and tzset, matching the +0000 committer times.
    env.env["TZ"] = "UTC";
    for (const auto& c : cases) {
        auto repo = gitrepo::Repo::discover(r.path());
        ASSERT_TRUE(repo);
        setenv("TZ", "UTC", 1);
        tzset();
        auto stop = parse_since(*repo, c.since);
        ASSERT_TRUE(stop) << c.what << ": " << stop.error().chain();
        auto walked = history::first_parents(*repo, merge, *stop);
        ASSERT_TRUE(walked) << c.what;
        EXPECT_EQ(walked->size(), c.walked) << c.what;
        EXPECT_EQ(walked->back(), merge) << c.what;
    }

    // Text that is neither a commit nor a date is refused, and so is a tree id, which names a real
    // object but not a commit.
    auto bad = kestrow({"backfill", "--since", "yesterday"}, env);
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err,
              "kestrow: `--since yesterday` is neither a commit this repository has nor a date like 2026-01-31\n");
    auto not_commit = kestrow({"backfill", "--since", tree}, env);
    EXPECT_EQ(not_commit.status, 1);
    EXPECT_EQ(not_commit.err, "kestrow: `" + tree + "` is not a commit\n");

    // Only the three newest chain commits are recorded; the side commit, reached through the
    // merge's second parent, is left out.
    auto run = kestrow({"backfill", "-y", "--since", "2024-03-01"}, env);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.out.starts_with("3 commits in this repository are not recorded yet.")) << run.out;
    EXPECT_EQ(recorded(r), (std::vector<std::string>{chain[2], chain[3], merge}));
}

TEST(CommandsBackfill, ShallowCloneEndsAtItsBoundary) {
    Sandbox sandbox;
    testing::GitRepo origin(sandbox.root() / "origin");
    import_commits(origin, 5);
    // A depth 2 clone holds only the two newest of the five commits, so the older three cannot be
    // walked.
    testing::sh("git clone -q --depth 2 file://" + origin.path().string() + " shallow", sandbox.in(sandbox.root()));
    const auto tree = sandbox.root() / "shallow";
    auto env = sandbox.in(tree);

    // init backfills what the clone holds: its boundary counts as the root.
    auto init = kestrow({"init", "-y", "--what", "kites for the park and the beach"}, env);
    ASSERT_EQ(init.status, 0) << init.err;
    EXPECT_EQ(init.err, "");
    EXPECT_NE(init.out.find("recorded 2 commits, oldest first"), std::string::npos) << init.out;

    // --since a commit is applied as the walk goes, so nothing past the boundary is looked up.
    testing::sh("echo more > more.txt && git add -A && git -c user.name=A -c user.email=a@b commit -q -m more", env);
    // HEAD~1 is the clone's old tip, next to the boundary; the run must neither fail nor write to
    // stderr.
    auto since = kestrow({"backfill", "-y", "--since", "HEAD~1"}, env);
    EXPECT_EQ(since.status, 0) << since.err;
    EXPECT_EQ(since.err, "");
    auto all = kestrow({"backfill", "-y"}, env);
    EXPECT_EQ(all.status, 0) << all.err;
    // All three commits the clone can reach, the two from init and the new one, are in the log by
    // now.
    EXPECT_EQ(lines_of(all.out).front(), "nothing to record: all 3 commits on this branch are already in the log");
}

}  // namespace
}  // namespace kestrow::commands::backfill
