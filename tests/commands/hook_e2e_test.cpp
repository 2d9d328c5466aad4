// git itself running the installed hooks: commit, amend, rebase, merge and pull, each recorded into the log.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <sstream>

#include "gitrepo.hpp"
#include "global.hpp"
#include "hook_files.hpp"
#include "store.hpp"
#include "support/git_repo.hpp"
#include "support/recording.hpp"

namespace kestrow::commands::hook {
namespace {
namespace fs = std::filesystem;
using event::EventKind;
using testing::GitRepo;
using testing::RunOptions;
using testing::RunResult;
using testing::Sandbox;

// Opens the log at .kestrow/log.db under `tree` and returns every event in stored order; an open
// or read failure is reported as a test failure.
std::vector<event::Event> events_in(const fs::path& tree) {
    auto store = store::Store::open(tree / ".kestrow" / "log.db");
    EXPECT_TRUE(store) << store.error().chain();
    auto all = store->all();
    EXPECT_TRUE(all);
    return *all;
}

// The events the recording itself appended, without the patterns and summaries of the page refresh.
std::vector<event::Event> recorded_in(const fs::path& tree) {
    std::vector<event::Event> out;
    for (auto& e : events_in(tree))
        if (e.kind != EventKind::Pattern && e.kind != EventKind::Summary) out.push_back(std::move(e));
    return out;
}

// The commit sha of each Commit event in log order; a Commit event without a sha shows as an empty
// string.
std::vector<std::string> recorded_commits(const fs::path& tree) {
    std::vector<std::string> ids;
    for (const auto& e : events_in(tree))
        if (e.kind == EventKind::Commit) ids.push_back(e.commit_sha.value_or(""));
    return ids;
}

// Strips the trailing newline and spaces that git prints, so rev-parse output compares equal to a
// stored sha.
std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

// kestrow is found by git's hooks through PATH: a symbolic link to the binary under test, so the hooks
// carry the bare name.
class HookEndToEnd : public ::testing::Test {
protected:
    // Members are initialised in declaration order: the sandbox must exist before KestrowOnPath
    // links the binary into it, and `bin` is read from that link afterwards.
    Sandbox sandbox;
    testing::KestrowOnPath path{sandbox};
    fs::path bin = path.bin();

    // Run options for `cwd` with the PATH that lets git's hooks find kestrow by its bare name.
    RunOptions in(const fs::path& cwd) const { return path.in(cwd); }

    // A git command line run through the shell in `cwd`; it must succeed.
    RunResult git(const fs::path& cwd, const std::string& args, const std::string& input = {}) const {
        auto o = in(cwd);
        o.input = input;
        // Running through `sh -c` lets callers chain commands with &&, redirect output and
        // single-quote paths inside `args`.
        auto r = testing::run({"sh", "-c", "git " + args}, o);
        EXPECT_EQ(r.status, 0) << "git " << args << "\n" << r.out << r.err;
        return r;
    }

    std::string head(const fs::path& cwd) const { return trimmed(git(cwd, "rev-parse HEAD").out); }

    RunResult commit(const fs::path& cwd, const std::string& file, const std::string& content,
                     const std::string& message) const {
        testing::write_file(cwd / file, content);
        // add -A stages the written file along with anything else in the tree; the message sits
        // inside single quotes, so it must not contain one.
        return git(cwd, "add -A && git commit -q -m '" + message + "'");
    }

    void init(const fs::path& cwd) const {
        // With --no-backfill, commits made before init are not recorded, which is why the expected
        // id lists below start at the first commit made after it.
        auto r = testing::run(
            {(bin / "kestrow").string(), "init", "-y", "--no-backfill", "--what", "A small shop for hand-made kites"},
            in(cwd));
        ASSERT_EQ(r.status, 0) << r.out << r.err;
    }
};

TEST_F(HookEndToEnd, CommitsAreRecordedAndGitSaysNothingMore) {
    GitRepo repo(sandbox.root() / "shop");
    init(repo.path());
    auto first = commit(repo.path(), "a.txt", "one\n", "first");
    // A plain commit leaves git's stderr empty: the hooks print nothing when recording succeeds.
    EXPECT_EQ(first.err, "");
    const auto a = head(repo.path());
    commit(repo.path(), "a.txt", "one\ntwo\n", "second");
    const auto b = head(repo.path());
    EXPECT_EQ(recorded_commits(repo.path()), (std::vector<std::string>{a, b}));

    const auto events = recorded_in(repo.path());
    auto payload = events.back().payload_as<event::CommitPayload>();
    ASSERT_TRUE(payload);
    EXPECT_EQ(payload->message, "second\n");
    // The second commit has a predecessor, so the time since the previous commit is filled in.
    EXPECT_TRUE(payload->secs_since_prev.has_value());
}

TEST_F(HookEndToEnd, CommitRefreshesThePageAndAFailedRefreshKeepsGitGoing) {
    GitRepo repo(sandbox.root() / "shop");
    init(repo.path());
    const auto page = repo.path() / ".kestrow" / "site" / "index.html";
    // Removing the site first shows that the commit hook builds the page itself, including the
    // project description given at init.
    fs::remove_all(repo.path() / ".kestrow" / "site");
    auto first = commit(repo.path(), "a.txt", "one\n", "first");
    EXPECT_EQ(first.err, "");
    ASSERT_TRUE(fs::exists(page));
    EXPECT_NE(testing::read_file(page).find("hand-made kites"), std::string::npos);

    // A file where the page's directory belongs: the commit is recorded, the refresh says why it failed.
    fs::remove_all(repo.path() / ".kestrow" / "site");
    // A regular file at the site's path makes creating the page's directory fail.
    testing::write_file(repo.path() / ".kestrow" / "site", "not a directory\n");
    auto second = commit(repo.path(), "a.txt", "one\ntwo\n", "second");
    EXPECT_TRUE(second.err.starts_with("kestrow: recorded the commit, but could not refresh the page: ")) << second.err;
    // Exactly one line on stderr, while the git() helper has already checked that the commit
    // succeeded.
    EXPECT_EQ(std::count(second.err.begin(), second.err.end(), '\n'), 1) << second.err;
    EXPECT_EQ(recorded_commits(repo.path()).back(), head(repo.path()));
}

TEST_F(HookEndToEnd, AmendAndRebaseRecordTheRewrittenCommits) {
    GitRepo repo(sandbox.root() / "shop");
    // `base` is committed before init and is never recorded.
    commit(repo.path(), "base.txt", "base\n", "base");
    init(repo.path());
    git(repo.path(), "checkout -q -b side");
    commit(repo.path(), "side.txt", "side\n", "side work");
    git(repo.path(), "checkout -q main");
    commit(repo.path(), "m1.txt", "1\n", "main one");
    commit(repo.path(), "m2.txt", "2\n", "main two");
    testing::write_file(repo.path() / "m2.txt", "2 amended\n");
    // The amend rewrites HEAD, and the new sha must reach the log through the rewrite hook.
    git(repo.path(), "commit -q -a --amend -m 'main two, amended'");
    const auto amended = head(repo.path());
    EXPECT_EQ(recorded_commits(repo.path()).back(), amended);

    // Rebasing main onto side replays "main one" and the amended "main two" as two new commits.
    git(repo.path(), "rebase -q side");
    const auto rebased_two = head(repo.path());
    const auto rebased_one = trimmed(git(repo.path(), "rev-parse HEAD~1").out);
    auto ids = recorded_commits(repo.path());
    ASSERT_GE(ids.size(), 6u);
    // side work, main one, main two, the amend, then the two rebased commits in order, each once.
    EXPECT_EQ(std::vector<std::string>(ids.end() - 2, ids.end()), (std::vector<std::string>{rebased_one, rebased_two}));
    // The amended sha stays in the log once, even though the rebase later rewrote it again.
    EXPECT_EQ(std::count(ids.begin(), ids.end(), amended), 1);
}

TEST_F(HookEndToEnd, MergeAndPullRecordTheCommitLeftAtHead) {
    const fs::path remote = sandbox.root() / "remote.git";
    git(sandbox.root(), "init -q --bare -b main '" + remote.string() + "'");
    // Two clones of one bare remote: `shop` gets kestrow, and `elsewhere` stands for another
    // machine without it.
    git(sandbox.root(), "clone -q '" + remote.string() + "' shop 2>/dev/null");
    git(sandbox.root(), "clone -q '" + remote.string() + "' elsewhere 2>/dev/null");
    const fs::path shop = sandbox.root() / "shop", elsewhere = sandbox.root() / "elsewhere";
    commit(shop, "a.txt", "a\n", "start");
    git(shop, "push -q origin main");
    // "start" is pushed before init, so the log begins with the feature work.
    init(shop);

    git(shop, "checkout -q -b feature");
    commit(shop, "f.txt", "f\n", "feature");
    git(shop, "checkout -q main");
    commit(shop, "m.txt", "m\n", "main moves on");
    // --no-ff forces a merge commit, which must be recorded once as the last commit.
    git(shop, "merge -q --no-ff -m 'merge feature' feature");
    const auto merge = head(shop);
    auto ids = recorded_commits(shop);
    EXPECT_EQ(ids.back(), merge);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), merge), 1);
    git(shop, "push -q origin main");

    // Work pushed from another clone (no kestrow there) arrives by a fast-forward pull.
    git(elsewhere, "pull -q");
    commit(elsewhere, "e.txt", "e\n", "from elsewhere");
    git(elsewhere, "push -q origin main");
    EXPECT_FALSE(fs::exists(elsewhere / ".kestrow"));
    // A fast-forward pull moves HEAD to a commit made elsewhere, and that commit is the one
    // recorded.
    git(shop, "pull -q --ff-only");
    EXPECT_EQ(recorded_commits(shop).back(), head(elsewhere));

    // A fast-forward to work already in the log appends nothing.
    const auto before = events_in(shop).size();
    // The new branch begins one commit behind main, so the merge below is a fast-forward onto a
    // commit the log already holds.
    git(shop, "checkout -q -b again HEAD~1");
    git(shop, "merge -q --ff-only main");
    // Comparing against events_in shows that not even patterns or summaries were added.
    EXPECT_EQ(events_in(shop).size(), before);
}

TEST_F(HookEndToEnd, PrivateProgramPathWithSpaceAndApostropheIsQuotedIntoTheHooks) {
    // The apostrophe and the space in the directory name test the quoting of the program path
    // written into the hooks.
    GitRepo repo(sandbox.root() / "it's a shop");
    const fs::path program = repo.path() / ".kestrow" / "bin" / "kestrow";
    fs::create_directories(program.parent_path());
    fs::copy_file(testing::kestrow_bin(), program);
    auto o = in(repo.path());
    // KESTROW_EXE names the private copy, and PATH is cut down so that the hooks cannot reach
    // kestrow any other way.
    o.env["KESTROW_EXE"] = program.string();
    o.env["PATH"] = "/usr/bin:/bin";  // no kestrow on PATH: the hook must call the copy by its path
    auto r = testing::run({program.string(), "init", "-y", "--no-backfill"}, o);
    ASSERT_EQ(r.status, 0) << r.err;
    // Reading the installed command back must give the exact path, with the apostrophe and the
    // space intact.
    EXPECT_EQ(hook_files::installed_hook_command(repo.path() / ".git", "post-commit"), program.string());

    testing::write_file(repo.path() / "a.txt", "a\n");
    auto c = testing::run({"sh", "-c", "git add -A && git commit -q -m first"}, o);
    ASSERT_EQ(c.status, 0) << c.err;
    EXPECT_EQ(c.err, "");
    // Only this commit is listed: the repository had no commits before init.
    EXPECT_EQ(recorded_commits(repo.path()), std::vector<std::string>{head(repo.path())});
}

TEST_F(HookEndToEnd, LinkedWorktreesRecordIntoTheRepositoryLog) {
    GitRepo repo(sandbox.root() / "shop");
    commit(repo.path(), "README", "shop\n", "start");
    git(repo.path(), "worktree add -q ../linked 2>/dev/null");
    const fs::path linked = sandbox.root() / "linked";
    // Init from a linked worktree puts the log in the main working tree, and nothing lands in the
    // linked one.
    init(linked);
    EXPECT_TRUE(fs::exists(repo.path() / ".kestrow" / "log.db"));
    EXPECT_FALSE(fs::exists(linked / ".kestrow"));

    // A session that ran in the linked tree wrote the lines its commit adds.
    const fs::path file = linked / "greet.py";
    testing::ClaudeSession session{.id = "5a0c9e1d-2b3f-4d6e-8f70-9a1b2c3d4e5f",
                                   .project = linked,
                                   .writes = {{file, {"def greet(name):", "    return name"}}}};
    testing::write_claude_session(sandbox.claude_home(), session, "-linked");
    auto made = commit(linked, "greet.py", "def greet(name):\n    return name\n", "greeting");
    EXPECT_EQ(made.err, "");
    auto events = recorded_in(repo.path());
    // The session is appended after the commit it explains, so it is the last recorded event.
    ASSERT_EQ(events.back().kind, EventKind::AiSession) << events.back().title();
    auto s = events.back().payload_as<event::AiSessionPayload>();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->session_id, session.id);
    ASSERT_EQ(s->files.size(), 1u);
    // The file path is stored relative to the working tree, and both written lines are counted as
    // the assistant's.
    EXPECT_EQ(s->files[0].path, "greet.py");
    EXPECT_EQ(s->files[0].ai_lines, 2u);
    EXPECT_EQ(events.back().commit_sha, head(linked));

    // Twelve commits at once from four worktrees: each recorded once, one unbroken chain.
    std::string parallel;
    for (int w = 0; w < 4; ++w) {
        const std::string name = "w" + std::to_string(w);
        git(repo.path(), "worktree add -q ../" + name + " 2>/dev/null");
        // Each worktree runs three commits one after another in a background subshell, and `||
        // exit 1` ends that subshell at its first failed commit; the four subshells run at the
        // same time.
        parallel += "(cd ../" + name + " && for n in 1 2 3; do echo $n > " + name +
                    "-$n.txt && git add -A && git commit -q -m " + name + "-$n || exit 1; done) & ";
    }
    auto r = testing::run({"sh", "-c", parallel + "wait"}, in(repo.path()));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<std::string> want;
    for (int w = 0; w < 4; ++w) {
        // The last three commits of each worktree are the twelve the parallel run made.
        std::istringstream ids(git(sandbox.root() / ("w" + std::to_string(w)), "log -3 --format=%H").out);
        for (std::string id; std::getline(ids, id);) want.push_back(id);
    }
    auto recorded = recorded_commits(repo.path());
    std::sort(want.begin(), want.end());
    // Commits from different worktrees interleave in no fixed order, so the last twelve recorded
    // shas are compared as sorted lists.
    std::vector<std::string> got(recorded.end() - 12, recorded.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want);
    events = events_in(repo.path());
    // seq runs 1, 2, 3 … with no gap or repeat, so the concurrent appends were serialised into one
    // sequence.
    for (std::size_t i = 0; i < events.size(); ++i) EXPECT_EQ(events[i].seq, static_cast<std::int64_t>(i + 1));
    // verify runs from another worktree and must report the whole chain, with its event count, as
    // the start of its output.
    auto verified = testing::run({(bin / "kestrow").string(), "verify"}, in(sandbox.root() / "w2"));
    EXPECT_EQ(verified.status, 0) << verified.err;
    EXPECT_EQ(verified.out.rfind("chain ok\n" + std::to_string(events.size()) + " events, root ", 0), 0u);
    // `log` from any tree reads the same log.
    auto logged = testing::run({(bin / "kestrow").string(), "log"}, in(linked));
    // log prints one line per event, the same count whichever tree it runs from.
    EXPECT_EQ(std::count(logged.out.begin(), logged.out.end(), '\n'), static_cast<long>(events.size()));
}

TEST_F(HookEndToEnd, PostRewriteWithItsInputReadAlreadyRecordsHead) {
    GitRepo repo(sandbox.root() / "shop");
    commit(repo.path(), "a.txt", "a\n", "first");
    init(repo.path());
    // An earlier hook line in the same file swallows git's list of rewritten commits.
    const fs::path hook = repo.path() / ".git" / "hooks" / "post-rewrite";
    std::string text = testing::read_file(hook);
    // The old shebang line is replaced by a new shebang followed by `cat >/dev/null`, which reads
    // stdin to its end, and the rest of the hook is kept unchanged.
    testing::write_file(hook, "#!/bin/sh\ncat >/dev/null\n" + text.substr(text.find('\n') + 1));
    git(repo.path(), "checkout -q -b side");
    commit(repo.path(), "b.txt", "b\n", "on the side");
    git(repo.path(), "checkout -q -");
    commit(repo.path(), "c.txt", "c\n", "on main");
    git(repo.path(), "checkout -q side");
    // --apply makes the rebase report its rewrites through post-rewrite; stderr must still hold no
    // kestrow error.
    auto rebased = git(repo.path(), "rebase -q --apply -");
    EXPECT_EQ(rebased.err.find("kestrow"), std::string::npos) << rebased.err;
    const auto ids = recorded_commits(repo.path());
    // With git's list gone, the hook still records the commit at HEAD.
    EXPECT_EQ(ids.back(), head(repo.path()));
}

TEST_F(HookEndToEnd, BlockRunsInHooksThatEndEarly) {
    // Each existing post-commit hook leaves a mark when its own lines run; kestrow's block must run too.
    struct Case {
        std::string name;
        std::string hook;
    };
    const Case cases[] = {
        {"exit", "#!/bin/sh\ntouch mark\nexit 0\n"},
        {"exec of a command", "#!/bin/sh\nexec touch mark \"$@\"\n"},
        {"exec that only redirects", "#!/bin/sh\nexec 1>&2\ntouch mark\n"},
        {"set -e", "#!/bin/sh\nset -e\ntouch mark\n"},
        {"exit inside a function and a here-document",
         "#!/bin/sh\nquit() {\n  exit 1\n}\ncat >/dev/null <<EOF\nexit\nEOF\n"
         "if false; then\n  exit 1\nfi\ntouch mark\nexec true\n"},
        {"exit in a case branch", "#!/bin/sh\ncase \"$1\" in\n  x)\n    exit 1 ;;\nesac\ntouch mark\nexit 0\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own repository, named after its index in `cases`.
        GitRepo repo(sandbox.root() / ("r" + std::to_string(&c - cases)));
        const fs::path hook = repo.path() / ".git" / "hooks" / "post-commit";
        testing::write_file(hook, c.hook);
        // The hook must be executable for git to run it and for init to extend it.
        fs::permissions(hook, fs::perms::owner_all, fs::perm_options::add);
        init(repo.path());
        const std::string installed = testing::read_file(hook);
        EXPECT_EQ(std::count(installed.begin(), installed.end(), '\n'),
                  std::count(c.hook.begin(), c.hook.end(), '\n') + 3);
        commit(repo.path(), "a.txt", "a\n", "first");
        EXPECT_EQ(recorded_commits(repo.path()), std::vector<std::string>{head(repo.path())}) << installed;
        EXPECT_TRUE(fs::exists(repo.path() / "mark")) << installed;
    }
}

TEST_F(HookEndToEnd, KestrowFilesGitTracksAreRefused) {
    // A cloned repository tracks `.kestrow/log.db` as a link to a database outside the working tree.
    GitRepo origin(sandbox.root() / "origin");
    fs::create_directories(origin.path() / ".kestrow");
    // The link points two levels up, outside the working tree, at a file that does not exist yet.
    fs::create_symlink("../../elsewhere.db", origin.path() / ".kestrow" / "log.db");
    commit(origin.path(), "README", "x\n", "start");
    git(sandbox.root(), "clone -q origin clone");
    auto r = testing::run({(bin / "kestrow").string(), "init", "-y"}, in(sandbox.root() / "clone"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "kestrow: git tracks .kestrow/log.db, but kestrow's files never belong in the repository — untrack "
              "them with `git rm -r --cached .kestrow` and commit\n");
    // The refusal happens before anything is written through the link.
    EXPECT_FALSE(fs::exists(sandbox.root() / "elsewhere.db"));

    // Tracked after the set-up: every hook says so in one line, and git still commits.
    GitRepo shop(sandbox.root() / "shop");
    init(shop.path());
    auto tracked = git(shop.path(), "add -f .kestrow/config.toml && git commit -q -m track");
    // The hook's error line comes on a commit that still succeeds, since git() checks that the
    // command exits 0.
    EXPECT_EQ(tracked.err.rfind("kestrow: could not record this commit: git tracks .kestrow/config.toml, ", 0), 0u)
        << tracked.err;
    EXPECT_EQ(std::count(tracked.err.begin(), tracked.err.end(), '\n'), 1);
    // Untracking again lets the next commit be recorded.
    git(shop.path(), "rm -q -r --cached .kestrow && git commit -q -m untrack");

    // A link put in place of the log by hand is not followed either.
    const fs::path moved = sandbox.root() / "moved.db";
    // The real log is moved aside and a link to it put in its place.
    fs::rename(shop.path() / ".kestrow" / "log.db", moved);
    fs::create_symlink(moved, shop.path() / ".kestrow" / "log.db");
    auto linked = commit(shop.path(), "a.txt", "a\n", "through a link");
    // The hook refuses to open the log through the link and says so, and the commit still
    // succeeds.
    EXPECT_EQ(linked.err.rfind("kestrow: could not record this commit: opening ", 0), 0u) << linked.err;
    auto store = store::Store::open(moved);
    ASSERT_TRUE(store);
    auto kept = store->all();
    ASSERT_TRUE(kept);
    // Patterns and summaries from page refreshes are dropped before counting.
    std::erase_if(*kept, [](const auto& e) { return e.kind == EventKind::Pattern || e.kind == EventKind::Summary; });
    EXPECT_EQ(kept->size(), 2u);  // the intent and the untracking commit
}

TEST_F(HookEndToEnd, FifosInPlaceOfFilesNeverHangACommit) {
    GitRepo repo(sandbox.root() / "shop");
    commit(repo.path(), "README", "shop\n", "start");
    init(repo.path());
    // A session whose transcript is real, so the readers go on to its subagents and the history.
    const std::string id = "0b7e6f4c-1d2a-4c3b-9a8e-5f6d7c8b9a01";
    testing::ClaudeSession session;
    session.id = id;
    session.project = repo.path();
    testing::write_claude_session(sandbox.claude_home(), session);
    // The history file written with the session is removed so that a FIFO can take its path.
    fs::remove(sandbox.claude_home() / "history.jsonl");
    // Today's UTC date names the day directory that the second assistant home keeps rollouts
    // under.
    const std::string day = trimmed(testing::sh("date -u +%Y/%m/%d"));
    const fs::path fifos[] = {
        sandbox.claude_home() / "history.jsonl",
        sandbox.claude_home() / "projects" / "-repo" / id / "subagents" / "agent-a1.jsonl",
        sandbox.codex_home() / "sessions" / day / ("rollout-2026-01-01T10-00-00-" + id + ".jsonl"),
    };
    for (const auto& f : fifos) {
        fs::create_directories(f.parent_path());
        ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0) << f;
    }
    testing::write_file(repo.path() / "a.txt", "a\n");
    // Opening a FIFO with no writer blocks, so `timeout 60` turns a hang into a failed command,
    // and </dev/null leaves nothing for a read on stdin.
    auto made = git(repo.path(), "add -A && timeout 60 git commit -q -m 'with fifos' </dev/null");
    EXPECT_EQ(made.status, 0);
    EXPECT_EQ(recorded_commits(repo.path()).back(), head(repo.path()));

    // The repository's settings and the user-wide settings.
    const fs::path settings = repo.path() / ".kestrow" / "config.toml";
    fs::remove(settings);
    ASSERT_EQ(::mkfifo(settings.c_str(), 0600), 0);
    testing::write_file(repo.path() / "b.txt", "b\n");
    auto blocked = git(repo.path(), "add -A && timeout 60 git commit -q -m settings");
    EXPECT_EQ(blocked.err,
              "kestrow: could not record this commit: reading " + settings.string() + ": not a regular file\n");
    fs::create_directories(sandbox.config_dir());
    ASSERT_EQ(::mkfifo((sandbox.config_dir() / "config.toml").c_str(), 0600), 0);
    GitRepo plain(sandbox.root() / "plain");
    commit(plain.path(), "a.txt", "a\n", "first");
    auto o = in(plain.path());
    // The hook is run by hand in a repository kestrow has never set up, so only the user-wide
    // settings FIFO is in its way, and it must still exit 0.
    auto user_wide = testing::run({"timeout", "60", (bin / "kestrow").string(), "hook", "auto", "post-commit"}, o);
    EXPECT_EQ(user_wide.status, 0) << user_wide.err;
}

// Whatever git's output is connected to, the commit's AI session, the week's summary and the page are in
// place when `git commit` returns: the log is read straight from the file on disk.
TEST_F(HookEndToEnd, EverythingIsRecordedWhenGitCommitReturns) {
    struct Case {
        std::string name;
        std::string output;
    };
    const Case cases[] = {
        {"output to a file", "> out.txt 2>&1"},
        {"output through a pipe", "2>&1 | cat > out.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "r" + std::to_string(&c - cases);
        GitRepo repo(sandbox.root() / name);
        init(repo.path());
        commit(repo.path(), "README", "shop\n", "start");
        const fs::path page = repo.path() / ".kestrow" / "site" / "index.html";
        ASSERT_TRUE(fs::exists(page));
        // The page is backdated by a day so that a refresh by the next commit shows up as a later
        // modification time.
        const auto before = fs::last_write_time(page) - std::chrono::hours(24);
        fs::last_write_time(page, before);
        const fs::path file = repo.path() / "greet.py";
        // Each case gets its own session id and writes to its own repository.
        testing::ClaudeSession session{.id = "0b7e6f4c-1d2a-4c3b-9a8e-5f6d7c8b9a0" + std::to_string(&c - cases),
                                       .project = repo.path(),
                                       .writes = {{file, {"def greet(name):", "    return name"}}}};
        testing::write_claude_session(sandbox.claude_home(), session, "-" + name);
        testing::write_file(file, "def greet(name):\n    return name\n");

        git(repo.path(), "add -A && git commit -q -m greeting " + c.output);
        const auto sha = head(repo.path());
        const auto db = repo.path() / ".kestrow" / "log.db";
        // Lists the kind and sha of every event from this commit's Commit event onwards, read by
        // the sqlite3 tool straight from the database file.
        const std::string rows =
            testing::sh("sqlite3 '" + db.string() +
                        "' \"SELECT kind || ' ' || coalesce(commit_sha, '-') FROM events WHERE seq >= "
                        "(SELECT seq FROM events WHERE kind = 'commit' AND commit_sha = '" +
                        sha + "') ORDER BY seq\"");
        // The rows begin with the commit and then its session, both carrying the new sha.
        EXPECT_EQ(rows.rfind("commit " + sha + "\nai_session " + sha + "\n", 0), 0u) << rows;
        // The week's summary is there too, stored without a commit sha.
        EXPECT_NE(rows.find("\nsummary -\n"), std::string::npos) << rows;
        EXPECT_GT(fs::last_write_time(page), before);
        EXPECT_EQ(testing::read_file(repo.path() / "out.txt"), "");
    }
}

// Older builds left a lock file and a queue file beside the log; whatever stands there now is never opened.
TEST_F(HookEndToEnd, LockFilesOfOlderBuildsAreIgnored) {
    GitRepo repo(sandbox.root() / "shop");
    commit(repo.path(), "README", "shop\n", "start");
    init(repo.path());
    for (const char* name : {"recording.lock", "recording.queue"})
        ASSERT_EQ(::mkfifo((repo.path() / ".kestrow" / name).c_str(), 0600), 0) << name;
    testing::write_file(repo.path() / "a.txt", "a\n");
    // A hang fails through the time limit instead of blocking the suite.
    auto made = git(repo.path(), "add -A && timeout 60 git commit -q -m 'beside a fifo' </dev/null");
    EXPECT_EQ(made.err, "");
    EXPECT_EQ(recorded_commits(repo.path()).back(), head(repo.path()));
    // The read-only commands must not touch those files either.
    for (const char* command : {"log", "verify", "status"}) {
        auto r = testing::run({"timeout", "60", (bin / "kestrow").string(), command}, in(repo.path()));
        EXPECT_EQ(r.status, 0) << command << "\n" << r.err;
    }
}

// A commit made right after a rebase descends from the rebased commits and is recorded after them.
TEST_F(HookEndToEnd, ARebaseRightAfterACommitKeepsGitsOrder) {
    GitRepo repo(sandbox.root() / "shop");
    commit(repo.path(), "base.txt", "base\n", "base");
    init(repo.path());
    git(repo.path(), "checkout -q -b side");
    for (int n = 1; n <= 3; ++n)
        commit(repo.path(), "side" + std::to_string(n) + ".txt", "side\n", "side " + std::to_string(n));
    git(repo.path(), "checkout -q main");
    commit(repo.path(), "main.txt", "main\n", "main moves on");
    // Side's three commits are replayed onto main, and the next commit is made on top of them.
    git(repo.path(), "checkout -q side && git rebase -q --apply main");
    commit(repo.path(), "after.txt", "after\n", "after the rebase");

    std::vector<std::string> want;
    // rev-list --reverse gives the three rebased side commits, oldest first, and then the commit
    // made after the rebase.
    std::istringstream ids(git(repo.path(), "rev-list --reverse main..HEAD").out);
    for (std::string id; std::getline(ids, id);) want.push_back(id);
    ASSERT_EQ(want.size(), 4u);
    const auto recorded = recorded_commits(repo.path());
    ASSERT_GE(recorded.size(), 4u);
    // The log ends with those four in git's order, and each is recorded only once.
    EXPECT_EQ(std::vector<std::string>(recorded.end() - 4, recorded.end()), want);
    for (const auto& id : want) EXPECT_EQ(std::count(recorded.begin(), recorded.end(), id), 1) << id;
}

TEST_F(HookEndToEnd, HookFailuresNeverFailGit) {
    GitRepo repo(sandbox.root() / "shop");
    init(repo.path());
    fs::remove_all(repo.path() / ".kestrow" / "log.db");
    // Text in place of the database makes recording fail.
    testing::write_file(repo.path() / ".kestrow" / "log.db", "this is not a database");
    auto r = commit(repo.path(), "a.txt", "a\n", "first");
    // The error is one line on stderr, and commit() has already checked that git exited 0.
    EXPECT_EQ(r.err.rfind("kestrow: could not record this commit: ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
}

TEST_F(HookEndToEnd, NewDependencyPromptsAfterTheCommit) {
    GitRepo repo(sandbox.root() / "shop");
    commit(repo.path(), "package.json", R"({"dependencies":{"react":"18"}})", "start");
    init(repo.path());
    auto r = commit(repo.path(), "package.json", R"({"dependencies":{"react":"18","zod":"3"}})", "validate forms");
    // The dependency prompt is printed on stderr after a successful commit.
    EXPECT_EQ(r.err, "kestrow: added zod. Write down why: kestrow note \"Chose …\"\n");
    // A message that names the dependency is enough.
    auto named = commit(repo.path(), "package.json", R"({"dependencies":{"react":"18","zod":"3","vite":"5"}})",
                        "build with Vite");
    // "Vite" in the message covers "vite", so the mention check ignores case and nothing is
    // printed.
    EXPECT_EQ(named.err, "");
}

TEST_F(HookEndToEnd, SessionLinesAreAttributedToTheCommit) {
    GitRepo repo(sandbox.root() / "shop");
    commit(repo.path(), "README", "shop\n", "start");
    init(repo.path());
    const fs::path file = repo.path() / "greet.py";
    testing::ClaudeSession session{.id = "0b7e6f4c-1d2a-4c3b-9a8e-5f6d7c8b9a01",
                                   .project = repo.path(),
                                   .prompt = "write a greeting",
                                   .writes = {{file, {"def greet(name):", "    return f\"hi {name}\""}}}};
    testing::write_claude_session(sandbox.claude_home(), session);
    // The committed file has four lines; only the two the session wrote count as the assistant's.
    commit(repo.path(), "greet.py", "def greet(name):\n    return f\"hi {name}\"\n\nprint(greet('you'))\n", "greeting");
    const auto events = recorded_in(repo.path());
    ASSERT_EQ(events.back().kind, EventKind::AiSession) << events.back().title();
    auto s = events.back().payload_as<event::AiSessionPayload>();
    ASSERT_TRUE(s);
    // The tool name recorded for sessions read from this assistant home.
    EXPECT_EQ(s->tool, "claude-code");
    EXPECT_EQ(s->session_id, session.id);
    ASSERT_EQ(s->files.size(), 1u);
    EXPECT_EQ(s->files[0].path, "greet.py");
    EXPECT_EQ(s->files[0].ai_lines, 2u);
    EXPECT_EQ(events.back().commit_sha, head(repo.path()));
}

// A session proposes four lines, the author keeps one and rewrites three before committing: the page
// and the report count four proposed, one kept and three rewritten.
TEST_F(HookEndToEnd, LinesRewrittenBeforeTheCommitCountAsProposedAndReworked) {
    GitRepo repo(sandbox.root() / "shop");
    commit(repo.path(), "README", "shop\n", "start");
    init(repo.path());
    testing::ClaudeSession session{
        .id = "6a0c2d1e-3b4f-4a5d-8e6f-7a8b9c0d1e2f",
        .project = repo.path(),
        .prompt = "write the settings",
        .writes = {{repo.path() / "conf.py", {"DEBUG = True", "PORT = 8000", "HOST = 'localhost'", "WORKERS = 1"}}}};
    testing::write_claude_session(sandbox.claude_home(), session);
    // Three of the four proposed lines are changed before the commit, and only WORKERS is kept as
    // written.
    commit(repo.path(), "conf.py", "DEBUG = False\nPORT = 8080\nHOST = '0.0.0.0'\nWORKERS = 1\n", "settings");

    auto report = testing::run({(bin / "kestrow").string(), "export", "--report"}, in(repo.path()));
    ASSERT_EQ(report.status, 0) << report.err;
    const auto json = nlohmann::json::parse(report.out);
    const auto& a = json["attribution"];
    EXPECT_EQ(a["ai_lines"], 4);
    EXPECT_EQ(a["accepted_unchanged"], 1);
    EXPECT_EQ(a["human_reworked"], 3);
    // Rewritten lines count as reworked and not as the author's own lines, so human_lines stays at
    // zero.
    EXPECT_EQ(a["human_lines"], 0);
    EXPECT_EQ(json["highlights"][0], "Reworked 3 of 4 AI-written lines by hand");
    const auto page = testing::read_file(repo.path() / ".kestrow" / "site" / "index.html");
    EXPECT_NE(page.find("<p>Of 4 lines in the 1 commit that carries a recorded AI session, the sessions proposed 4. 1 "
                        "of those was kept as it came; 3 were rewritten before or after commit. Counted per line "
                        "from the recorded sessions.</p>"),
              std::string::npos);
}

// A decision retracted by a private amendment leaves the summary the next commit writes, the page and the
// report, as it leaves the timeline.
TEST_F(HookEndToEnd, ADecisionRetractedInPrivateLeavesEverythingPublished) {
    const std::string secret = "We will charge 40 EUR per seat to Acme";
    GitRepo repo(sandbox.root() / "shop");
    init(repo.path());
    commit(repo.path(), "a.txt", "one\n", "first");
    // Runs kestrow in the repository and expects every call to succeed.
    auto kestrow = [&](std::vector<std::string> args) {
        args.insert(args.begin(), (bin / "kestrow").string());
        auto r = testing::run(args, in(repo.path()));
        EXPECT_EQ(r.status, 0) << r.err;
        return r;
    };
    kestrow({"note", secret + "."});
    std::string id;
    // The id of the last Decision event, which is the note just written.
    for (const auto& e : events_in(repo.path()))
        if (e.kind == EventKind::Decision) id = e.id;
    ASSERT_FALSE(id.empty());
    EXPECT_NE(kestrow({"note", "--private", "--amends", id, "retracted"}).out.find("(private, never published)"),
              std::string::npos);
    // The next commit writes a summary, which must already leave the retracted decision out.
    commit(repo.path(), "a.txt", "one\ntwo\n", "second");

    const auto report = kestrow({"export", "--report"}).out;
    EXPECT_EQ(report.find(secret), std::string::npos) << report;
    // The retracted decision is not counted in the report's statistics either.
    EXPECT_EQ(nlohmann::json::parse(report)["stats"]["decisions"], 0);
    const auto md = kestrow({"export", "--report", "--md"}).out;
    EXPECT_EQ(md.find(secret), std::string::npos) << md;
    std::size_t summaries = 0;
    for (const auto& e : events_in(repo.path()))
        if (e.kind == EventKind::Summary) {
            ++summaries;
            EXPECT_EQ(e.payload.dump().find(secret), std::string::npos) << e.payload.dump();
        }
    EXPECT_GT(summaries, 0u);
    const auto page = testing::read_file(repo.path() / ".kestrow" / "site" / "index.html");
    EXPECT_NE(page.find("second"), std::string::npos);
    EXPECT_EQ(page.find(secret), std::string::npos);
    // Neither the decision nor the private amendment's own text reaches the page.
    EXPECT_EQ(page.find("retracted"), std::string::npos);
}

TEST_F(HookEndToEnd, GlobalHooksSetUpOrHintOnce) {
    // global::enable runs in the test process, so libgit2 must be initialised there first.
    gitrepo::init_libgit2();
    auto enabled = global::enable("kestrow");
    ASSERT_TRUE(enabled) << enabled.error().chain();

    // auto_init off: one hint per repository, nothing recorded.
    GitRepo quiet(sandbox.root() / "quiet");
    auto first = commit(quiet.path(), "a.txt", "a\n", "first");
    // The hint names `kestrow init`, and the second commit below shows it is given only once per
    // repository.
    EXPECT_EQ(first.err, "kestrow: run `kestrow init` here to record this project\n");
    auto second = commit(quiet.path(), "b.txt", "b\n", "second");
    EXPECT_EQ(second.err, "");
    EXPECT_FALSE(fs::exists(quiet.path() / ".kestrow"));

    // auto_init on: the first commit sets the tree up and is its first recorded commit.
    testing::write_file(sandbox.config_dir() / "config.toml", "auto_init = true\nrecord_ai_sessions = false\n");
    GitRepo eager(sandbox.root() / "eager");
    auto set_up = commit(eager.path(), "a.txt", "a\n", "first");
    EXPECT_EQ(set_up.err, "kestrow: recording " + eager.path().string() + " from now on\n");
    const auto events = recorded_in(eager.path());
    // Two events: the Intent written by the setup and the commit that triggered it.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, EventKind::Intent);
    // The Intent carries the user-wide record_ai_sessions setting.
    EXPECT_EQ(events[0].payload_as<event::IntentPayload>()->record_ai_sessions, false);
    EXPECT_EQ(events[1].commit_sha, head(eager.path()));
    // The repository's own hooks were installed too, but git runs the global ones: still one record per
    // commit.
    commit(eager.path(), "b.txt", "b\n", "second");
    EXPECT_EQ(recorded_commits(eager.path()).size(), 2u);
}

// A FIFO where an assistant keeps a file must not hang git: the readers pass over anything that is
// not a regular file, and the commit and its session are still recorded.
TEST_F(HookEndToEnd, FifosInTheAssistantHomesNeverHangACommit) {
    GitRepo repo(sandbox.root() / "shop");
    commit(repo.path(), "base.txt", "base\n", "base");
    init(repo.path());
    // Sessions name their project by the resolved path, so the canonical form of the tree is used.
    const fs::path tree = fs::canonical(repo.path());
    const fs::path claude = sandbox.claude_home();
    auto fifo = [](const fs::path& path) {
        fs::create_directories(path.parent_path());
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
    };
    // Rollouts are found by name, whatever their kind of file.
    fifo(sandbox.codex_home() / "sessions/2026/01/05/rollout-2026-01-05T10-00-00-x.jsonl");

    struct Case {
        std::string name;
        std::function<void(int)> setup;  // given the case's number
        bool session_recorded;
    };
    const Case cases[] = {
        {"the prompt history", [&](int) { fifo(claude / "history.jsonl"); }, false},
        {"a main transcript and a subagent transcript",
         [&](int n) {
             // The history FIFO from the first case is removed first; then a real session is
             // written, with FIFOs as one of its subagent transcripts and as a transcript under
             // another project.
             fs::remove(claude / "history.jsonl");
             const std::string id = "s" + std::to_string(n);
             testing::write_claude_session(
                 claude, {.id = id, .project = tree, .writes = {{tree / "f.txt", {"kite " + std::to_string(n)}}}});
             fifo(claude / "projects/-repo" / id / "subagents/agent-1.jsonl");
             fifo(claude / "projects/-elsewhere" / (id + ".jsonl"));
         },
         true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // n counts cases from 1; the setup and the file content both use it, so each commit has a
        // change to record.
        c.setup(++n);
        testing::write_file(repo.path() / "f.txt", "kite " + std::to_string(n) + "\n");
        // A hang fails the test through the time limit instead of blocking the suite.
        auto o = in(repo.path());
        auto r =
            testing::run({"sh", "-c", "git add -A && timeout 60 git commit -q -m 'case " + std::to_string(n) + "'"}, o);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(recorded_commits(repo.path()).back(), head(repo.path()));
        std::size_t sessions = 0;
        for (const auto& e : events_in(repo.path()))
            if (e.kind == EventKind::AiSession && e.commit_sha == head(repo.path())) ++sessions;
        EXPECT_EQ(sessions, c.session_recorded ? 1u : 0u);
    }
}

}  // namespace
}  // namespace kestrow::commands::hook
