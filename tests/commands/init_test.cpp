/*
 * Tests `kestrow init`: creating .kestrow with intent.md, config.toml and the log, adding the
 * exclude line and the hooks, asking the intent questions, merging new answers into the previous
 * intent on a rerun, and warning when git would not run the installed hooks. Some tests call run
 * in-process through run_init, with a StringReader as the console and a BufferWriter collecting
 * output; others run the real binary through testing::kestrow to see standard error and the exit
 * status. The helpers reopen the log with Store::open and pick the newest Intent event. Expected
 * output is built from the shared REPORT_TAIL, NEXT, MERGE_TAIL and note_for, so a wording change
 * is made in one place.
 */
#include "commands/init.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "cli.hpp"
#include "gitrepo.hpp"
#include "hook_files.hpp"
#include "keys.hpp"
#include "store.hpp"
#include "support/git_repo.hpp"
#include "support/process.hpp"

namespace kestrow::commands::init {
namespace {
namespace fs = std::filesystem;
using event::EventKind;
using testing::GitRepo;
using testing::read_file;
using testing::Sandbox;
using testing::write_file;

// Closing lines of the first-time report, printed after the "kestrow is recording in" line.
const std::string REPORT_TAIL =
    "  .kestrow/intent.md      what you are building, in your own words\n"
    "  .kestrow/log.db         the event log, hash chained\n"
    "  .kestrow/config.toml    settings, including privacy.redact\n"
    "Your commits are recorded from now on. Nothing leaves this machine.\n";
// Last line after a successful setup, separated from the report by a blank line.
const std::string NEXT = "Next: `kestrow note \"why you did it that way\"` after a decision.\n";
// Report tail when a rerun records a merged intent instead of setting the tree up.
const std::string MERGE_TAIL =
    "  .kestrow/intent.md      rewritten with the merged answers\n"
    "The old intent stays in the chain; the page reads the newest one.\n";

// Builds the note init prints before the report when is_vague_headline judges the headline vague;
// a non-empty headline is quoted back to the user.
std::string note_for(const std::string& what) {
    // An empty headline is not quoted.
    if (what.empty())
        return "note: there is no headline yet, and it is what recruiters read first. A sentence like \"A guest "
               "photo wall for live events, built as a PWA\" reads well; run `kestrow init --what \"...\"` to set "
               "it.\n";
    return "note: \"" + what +
           "\" will be the headline recruiters read first. A sentence like \"A guest photo wall for live events, "
           "built as a PWA\" reads better; run `kestrow init --what \"...\"` to replace it.\n";
}

// Returns every event of the tree's log in stored order.
std::vector<event::Event> events_in(const fs::path& tree) {
    auto store = store::Store::open(tree / ".kestrow" / "log.db");
    EXPECT_TRUE(store);
    auto all = store->all();
    EXPECT_TRUE(all);
    return *all;
}

// Walks from the end so the newest Intent wins, since reruns append intents and the old ones stay
// in the log; with no Intent it records a test failure and returns a default payload.
event::IntentPayload last_intent(const fs::path& tree) {
    auto events = events_in(tree);
    for (auto it = events.rbegin(); it != events.rend(); ++it)
        if (it->kind == EventKind::Intent) return *it->payload_as<event::IntentPayload>();
    ADD_FAILURE() << "no intent";
    return {};
}

// The comparison adds 1 for each matching event and 0 otherwise.
std::size_t count_of(const fs::path& tree, EventKind kind) {
    std::size_t n = 0;
    for (const auto& e : events_in(tree)) n += e.kind == kind;
    return n;
}

// Runs `init` in-process over a scripted console.
struct Run {
    Status status;
    std::string out;
};
// Builds a Ctx over cwd, a reader scripted with input and an in-memory writer, runs init with
// cli::backfill_history as its backfill step, and returns the status with everything written.
// Empty input ends the console at once, so every question takes its default.
Run run_init(const fs::path& cwd, Options options, std::string input = {}) {
    StringReader in(std::move(input));
    BufferWriter out;
    Ctx ctx(cwd, in, out);
    auto st = run(ctx, options, cli::backfill_history);
    return {std::move(st), out.bytes()};
}

// In-process runs use this so only the intent is recorded, not the repository's history.
Options no_backfill() {
    Options o;
    o.backfill = false;
    return o;
}

// Each test gets a fresh sandbox and an empty repository in a directory named shop, which is the
// name config.toml is expected to carry; the members must stay in this order because each
// initializer uses the one before it.
class InitRepo : public ::testing::Test {
protected:
    Sandbox sandbox;
    GitRepo git{sandbox.root() / "shop"};
    fs::path tree = git.path();
};

// -y takes every default without reading input: an empty headline (hence the note first), no tools
// and AI sessions recorded; the closing backfill then records both commits.
TEST_F(InitRepo, YesSetsEverythingUpWithoutAsking) {
    git.write("a.txt", "a\n");
    const auto first = git.commit("first");
    git.write("b.txt", "b\n");
    const auto second = git.commit("second");

    auto r = testing::kestrow({"init", "-y"}, sandbox.in(tree));
    ASSERT_EQ(r.status, 0) << r.err;
    // rfind with position 0 returns 0 only when the output starts with the expected text.
    EXPECT_EQ(r.out.rfind(note_for("") + "kestrow is recording in " + tree.string() + "\n" + REPORT_TAIL + "\n", 0), 0u)
        << r.out;
    EXPECT_TRUE(r.out.ends_with("\n" + NEXT)) << r.out;
    EXPECT_EQ(r.out.find('?'), std::string::npos);  // no question was asked

    EXPECT_EQ(read_file(tree / ".kestrow" / "intent.md"),
              "# Intent\n\n## What I am building\n\n\n\n## Who it is for\n\n\n\n## Tools\n\nnone\n\n"
              "## AI sessions\n\nRecorded from the local logs of the AI tools on this machine.\n\n"
              "Edit this file whenever the answer changes. It is yours; kestrow only reads it.\n");
    EXPECT_NE(read_file(tree / ".kestrow" / "config.toml").find("name = \"shop\""), std::string::npos);
    // The line feeds on both sides show .kestrow/ sits on a line of its own.
    EXPECT_NE(read_file(tree / ".git" / "info" / "exclude").find("\n.kestrow/\n"), std::string::npos);
    for (auto hook : hook_files::HOOK_NAMES) EXPECT_TRUE(hook_files::hook_is_installed(tree / ".git", hook)) << hook;
    EXPECT_TRUE(fs::is_regular_file(sandbox.config_dir() / "device.key"));

    const auto events = events_in(tree);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].kind, EventKind::Intent);
    // The intent is tied to HEAD at setup time, which is the second commit.
    EXPECT_EQ(events[0].commit_sha, second);
    EXPECT_EQ(*events[0].payload_as<event::IntentPayload>(),
              (event::IntentPayload{.what = "", .for_whom = "", .tools = {}, .record_ai_sessions = true}));
    // The closing backfill recorded the history, oldest first.
    EXPECT_EQ(events[1].commit_sha, first);
    EXPECT_EQ(events[2].commit_sha, second);
    EXPECT_EQ(git.git("status --porcelain"), "");  // .kestrow/ is excluded
}

// The four answers are read in order, and the questions end in a space rather than a line feed, so
// they run together in the output; the headline is specific enough that no note appears.
TEST_F(InitRepo, AsksTheQuestionsInOrder) {
    auto r =
        run_init(tree, no_backfill(), "A guest photo wall for live events\nEvent hosts\n claude-code, ,codex,\nno\n");
    ASSERT_TRUE(r.status) << r.status.error().chain();
    EXPECT_EQ(r.out,
              "What are you building? Who is it for? Which AI tools do you use? (comma separated) "
              "Record the AI sessions behind your commits? [Y/n] kestrow is recording in " +
                  tree.string() + "\n" + REPORT_TAIL + "\n" + NEXT);
    EXPECT_EQ(last_intent(tree), (event::IntentPayload{.what = "A guest photo wall for live events",
                                                       .for_whom = "Event hosts",
                                                       .tools = {"claude-code", "codex"},
                                                       .record_ai_sessions = false}));
    // intent.md lists the tools joined by a comma and a space, and the "no" answer writes "Not
    // recorded.".
    EXPECT_NE(
        read_file(tree / ".kestrow" / "intent.md").find("\n\nclaude-code, codex\n\n## AI sessions\n\nNot recorded.\n"),
        std::string::npos);
    // An empty repository: the intent carries no commit.
    EXPECT_EQ(events_in(tree)[0].commit_sha, std::nullopt);
}

// A for_whom passed as an option is trimmed and its question is not asked; the empty input then
// takes the default for the other three, and the empty-headline note follows the prompts.
TEST_F(InitRepo, EndedInputTakesEveryDefaultAndPassedAnswersAreNotAsked) {
    auto o = no_backfill();
    o.for_whom = "  me  ";
    auto r = run_init(tree, o, "");
    ASSERT_TRUE(r.status);
    EXPECT_EQ(r.out.rfind("What are you building? Which AI tools do you use? (comma separated) Record the AI "
                          "sessions behind your commits? [Y/n] " +
                              note_for(""),
                          0),
              0u)
        << r.out;
    EXPECT_EQ(last_intent(tree),
              (event::IntentPayload{.what = "", .for_whom = "me", .tools = {}, .record_ai_sessions = true}));
}

// With no answers passed, a rerun only restores the removed post-merge hook, the exclude line and
// config.toml: it appends no event and skips the backfill even though default Options ask for one.
TEST_F(InitRepo, RerunWithoutAnswersOnlyRepairs) {
    git.commit("first");
    ASSERT_TRUE(run_init(tree,
                         [] {
                             auto o = no_backfill();
                             o.yes = true;
                             return o;
                         }())
                    .status);
    const auto before = events_in(tree).size();
    fs::remove(tree / ".git" / "hooks" / "post-merge");
    // The exclude file is left without a final line feed; the repair must add one before appending
    // .kestrow/, as the check further down expects.
    write_file(tree / ".git" / "info" / "exclude", "build/");
    fs::remove(tree / ".kestrow" / "config.toml");

    Options o;  // backfill on: it must not run
    auto r = run_init(tree, o);
    ASSERT_TRUE(r.status);
    EXPECT_EQ(r.out, "kestrow is already recording in " + tree.string() +
                         "\nNothing changed. Pass --what, --for-whom or --tools to record a new intent.\n");
    EXPECT_EQ(events_in(tree).size(), before);
    EXPECT_TRUE(hook_files::hook_is_installed(tree / ".git", "post-merge"));
    EXPECT_EQ(read_file(tree / ".git" / "info" / "exclude"), "build/\n.kestrow/\n");
    EXPECT_TRUE(fs::exists(tree / ".kestrow" / "config.toml"));
}

// After a first intent, each case passes one answer; the new intent takes that answer and keeps
// the other fields of the previous one, adding exactly one Intent event.
TEST_F(InitRepo, RerunWithAnswersMergesThemIntoThePreviousIntent) {
    auto first = no_backfill();
    first.what = "A guest photo wall for live events";
    first.for_whom = "hosts";
    first.tools = "claude-code";
    first.record_ai_sessions = false;
    ASSERT_TRUE(run_init(tree, first).status);

    struct Case {
        std::function<void(Options&)> pass;
        event::IntentPayload expected;
        bool note;
    };
    const event::IntentPayload base{.what = "A guest photo wall for live events",
                                    .for_whom = "hosts",
                                    .tools = {"claude-code"},
                                    .record_ai_sessions = false};
    // Copies base and applies one change, giving the expected merged payload.
    auto with = [&](auto change) {
        auto p = base;
        change(p);
        return p;
    };
    const Case cases[] = {
        {[](Options& o) { o.for_whom = " wedding planners "; }, with([](auto& p) { p.for_whom = "wedding planners"; }),
         false},
        {[](Options& o) { o.record_ai_sessions = true; }, with([](auto& p) { p.record_ai_sessions = true; }), false},
        {[](Options& o) { o.tools = ""; }, with([](auto& p) { p.tools = {}; }), false},
        {[](Options& o) { o.what = "   "; }, with([](auto& p) { p.what = ""; }), true},
    };
    for (const auto& c : cases) {
        // Each case starts again from the base intent.
        auto reset = no_backfill();
        reset.what = base.what;
        reset.for_whom = base.for_whom;
        reset.tools = "claude-code";
        reset.record_ai_sessions = false;
        ASSERT_TRUE(run_init(tree, reset).status);
        const auto intents = count_of(tree, EventKind::Intent);

        auto o = no_backfill();
        c.pass(o);
        auto r = run_init(tree, o);
        ASSERT_TRUE(r.status) << r.status.error().chain();
        EXPECT_EQ(r.out, (c.note ? note_for(c.expected.what) : "") + "recorded a new intent in " + tree.string() +
                             "\n" + MERGE_TAIL);
        EXPECT_EQ(last_intent(tree), c.expected);
        EXPECT_EQ(count_of(tree, EventKind::Intent), intents + 1);
        // intent.md is rewritten from the merged intent, so its audience text must appear there.
        EXPECT_NE(read_file(tree / ".kestrow" / "intent.md").find(c.expected.for_whom), std::string::npos);
    }
}

// A name already in config.toml is kept; an empty name is replaced by the working tree's directory
// name.
TEST_F(InitRepo, ProjectNameIsKeptOrTakenFromTheDirectory) {
    write_file(tree / ".kestrow" / "config.toml", "[project]\nname = \"Photo Wall\"\n");
    ASSERT_TRUE(run_init(tree,
                         [] {
                             auto o = no_backfill();
                             o.yes = true;
                             return o;
                         }())
                    .status);
    EXPECT_NE(read_file(tree / ".kestrow" / "config.toml").find("name = \"Photo Wall\""), std::string::npos);

    GitRepo other(sandbox.root() / "other-tree");
    write_file(other.path() / ".kestrow" / "config.toml", "[project]\nname = \"\"\n");
    ASSERT_TRUE(run_init(other.path(),
                         [] {
                             auto o = no_backfill();
                             o.yes = true;
                             return o;
                         }())
                    .status);
    EXPECT_NE(read_file(other.path() / ".kestrow" / "config.toml").find("name = \"other-tree\""), std::string::npos);
}

TEST_F(InitRepo, ClosingBackfillFailureCostsOneLine) {
    // A privacy pattern that does not compile: init keeps it, the recorder behind the backfill refuses it.
    git.commit("first");
    write_file(tree / ".kestrow" / "config.toml", "[privacy]\nredact = [\"(unclosed\"]\n");
    auto r = testing::kestrow({"init", "-y"}, sandbox.in(tree));
    EXPECT_EQ(r.status, 0) << r.err;
    // The failure detail sits in parentheses inside the report, the NEXT line still follows, and
    // the exit status stays zero.
    EXPECT_NE(r.out.find("\n\ncould not record the existing history ("), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(") — run `kestrow backfill` later\n\n" + NEXT), std::string::npos) << r.out;
}

TEST_F(InitRepo, FailuresStopAtTheirStep) {
    // A directory where the post-merge hook belongs: the settings and exclude line are written, no log.
    fs::create_directories(tree / ".git" / "hooks" / "post-merge");
    auto r = run_init(tree, no_backfill());
    ASSERT_FALSE(r.status);
    // The error chain starts with the path that could not be read as a hook.
    EXPECT_EQ(r.status.error().chain().rfind("reading " + (tree / ".git" / "hooks" / "post-merge").string(), 0), 0u);
    // config.toml and the post-commit hook are written before the failing post-merge step, and the
    // log is never created.
    EXPECT_TRUE(fs::exists(tree / ".kestrow" / "config.toml"));
    EXPECT_TRUE(hook_files::hook_is_installed(tree / ".git", "post-commit"));
    EXPECT_FALSE(fs::exists(tree / ".kestrow" / "log.db"));

    testing::sh("git init -q --bare " + (sandbox.root() / "bare.git").string());
    auto bare = run_init(sandbox.root() / "bare.git", no_backfill());
    ASSERT_FALSE(bare.status);
    // A bare repository is refused with this message as its whole error chain.
    EXPECT_EQ(bare.status.error().chain(), "this is a bare git repository; kestrow needs a working tree");

    // Outside any repository the binary exits 1 and tells the user to run git init.
    auto outside = testing::kestrow({"init", "-y"}, sandbox.in(sandbox.home()));
    EXPECT_EQ(outside.status, 1);
    EXPECT_NE(outside.err.find("run `git init` first"), std::string::npos) << outside.err;
}

// From a linked worktree, init sets up the main working tree: the log there, the hooks and exclude
// line in the main .git, and nothing under the linked tree or its worktrees entry.
TEST_F(InitRepo, LinkedWorktreeSetsUpTheRepositoryLog) {
    git.commit("first");
    git.git("worktree add -q ../linked");
    const fs::path linked = sandbox.root() / "linked";
    auto r = run_init(linked, [] {
        auto o = no_backfill();
        o.yes = true;
        return o;
    }());
    ASSERT_TRUE(r.status) << r.status.error().chain();
    EXPECT_TRUE(fs::exists(tree / ".kestrow" / "log.db"));
    EXPECT_FALSE(fs::exists(linked / ".kestrow"));
    EXPECT_NE(r.out.find("kestrow is recording in " + tree.string() + "\n"), std::string::npos) << r.out;
    for (auto hook : hook_files::HOOK_NAMES) EXPECT_TRUE(hook_files::hook_is_installed(tree / ".git", hook));
    EXPECT_NE(read_file(tree / ".git" / "info" / "exclude").find(".kestrow/\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(tree / ".git" / "worktrees" / "linked" / "hooks"));
    EXPECT_FALSE(fs::exists(tree / ".git" / "worktrees" / "linked" / "info" / "exclude"));
    // The main tree stays clean because .kestrow/ is excluded there.
    EXPECT_EQ(testing::sh("git status --porcelain", sandbox.in(tree)), "");

    // A bare main repository has no working tree to hold the log: the linked tree keeps its own.
    testing::sh("git clone -q --bare shop bare.git && git -C bare.git worktree add -q ../from-bare",
                sandbox.in(sandbox.root()));
    auto own = run_init(sandbox.root() / "from-bare", no_backfill());
    ASSERT_TRUE(own.status) << own.status.error().chain();
    EXPECT_TRUE(fs::exists(sandbox.root() / "from-bare" / ".kestrow" / "log.db"));
}

// The real binary: warnings go to standard error.
testing::RunResult init_binary(const Sandbox& sandbox, const fs::path& cwd) {
    // Runs with -y and --no-backfill so only the setup steps, their warnings and the report show.
    auto o = sandbox.in(cwd);
    o.env["KESTROW_EXE"] = std::nullopt;
    return testing::kestrow({"init", "-y", "--no-backfill"}, o);
}

// Replaces the last line of REPORT_TAIL when a warning says git will not run kestrow's hooks.
const std::string NOT_RECORDED =
    "Your commits are not recorded yet: git does not run kestrow's hooks here (see the warning above). "
    "Nothing leaves this machine.\n";

// A relative local core.hooksPath is resolved against the tree and an absolute global one is used
// as is; no warning is expected when the path is .git/hooks itself, kestrow's own global hooks
// directory, unset, or a directory whose hooks already call kestrow hook.
TEST_F(InitRepo, WarnsWhenCoreHooksPathSendsGitElsewhere) {
    const std::string warning_start = "warning: core.hooksPath makes git run the hooks in ";
    const fs::path managed = sandbox.root() / "managed hooks";
    struct Case {
        std::string local_value;  // empty: not set in the repository
        std::string global_value;
        std::optional<fs::path> warned;
    };
    const Case cases[] = {
        {".husky", "", tree / ".husky"},
        {"", managed.string(), managed},
        {".git/hooks", "", std::nullopt},
        {"", (sandbox.config_dir() / "hooks").string(), std::nullopt},  // kestrow's own global hooks
        {"", "", std::nullopt},
        {".calls-kestrow", "", std::nullopt},  // its hooks already run `kestrow hook`
    };
    // Fills .calls-kestrow with one script per hook name that runs kestrow hook, for the last
    // case.
    for (auto hook : hook_files::HOOK_NAMES)
        write_file(tree / ".calls-kestrow" / std::string(hook),
                   "#!/bin/sh\nkestrow hook " + std::string(hook) + " || true\n");
    for (const auto& c : cases) {
        if (c.local_value.empty())
            testing::sh("git config --unset core.hooksPath || true", sandbox.in(tree));
        else
            git.git("config core.hooksPath " + c.local_value);
        // The global git config is rewritten for every case; an empty global value leaves it
        // empty.
        write_file(sandbox.git_config(),
                   c.global_value.empty() ? "" : "[core]\n\thooksPath = " + c.global_value + "\n");
        // Removing .kestrow makes each case a first-time setup again.
        fs::remove_all(tree / ".kestrow");
        auto r = init_binary(sandbox, tree);
        ASSERT_EQ(r.status, 0) << r.err;
        // Warnings must never reach standard output.
        EXPECT_EQ(r.out.find("warning: "), std::string::npos) << r.out;
        if (!c.warned) {
            EXPECT_EQ(r.err, "") << c.local_value << c.global_value;
            EXPECT_NE(r.out.find(REPORT_TAIL), std::string::npos) << r.out;
            continue;
        }
        // The expected warning names both the directory git uses and the .git/hooks directory
        // kestrow installed into.
        const std::string line =
            warning_start + c.warned->string() + " instead of " + (tree / ".git" / "hooks").string() +
            " — add the kestrow lines from those hooks to the ones there, or unset core.hooksPath\n";
        EXPECT_EQ(r.err, line);
        EXPECT_NE(r.out.find(NOT_RECORDED), std::string::npos) << r.out;
        EXPECT_TRUE(hook_files::hook_is_installed(tree / ".git", "post-commit"));  // still installed
    }
}

// A post-commit hook that is not a shell script and a post-merge hook that links into the working
// tree are left unchanged, each with its own warning line on standard error, while post-rewrite is
// still installed and the report says the commits are not recorded.
TEST_F(InitRepo, HooksKestrowCannotChangeAreLeftWithAWarning) {
    // A hook in another language, and one that is a link to a tracked file of the working tree.
    const auto python_hook = tree / ".git" / "hooks" / "post-commit";
    const std::string python = "#!/usr/bin/env python3\nprint('lint')\n";
    write_file(python_hook, python);
    const std::string shared = "#!/bin/sh\necho shared\n";
    write_file(tree / "tools" / "post-merge", shared);
    fs::create_symlink("../../tools/post-merge", tree / ".git" / "hooks" / "post-merge");

    auto r = init_binary(sandbox, tree);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(python_hook), python);
    EXPECT_EQ(read_file(tree / "tools" / "post-merge"), shared);
    EXPECT_TRUE(fs::is_symlink(tree / ".git" / "hooks" / "post-merge"));
    EXPECT_EQ(r.err, hook_files::foreign_hook_warning(tree / ".git", "post-commit", "python3", "kestrow") + "\n" +
                         hook_files::linked_hook_warning(tree / ".git", "post-merge", tree / "tools" / "post-merge",
                                                         "kestrow") +
                         "\n");
    EXPECT_NE(r.err.find("`kestrow hook post-merge || true`"), std::string::npos);
    EXPECT_NE(r.out.find(NOT_RECORDED), std::string::npos) << r.out;
    EXPECT_TRUE(hook_files::hook_is_installed(tree / ".git", "post-rewrite"));

    // A link to a file outside the working tree is written through, and stays a link.
    const fs::path outside = sandbox.root() / "dotfiles" / "post-rewrite";
    write_file(outside, "#!/bin/sh\n");
    fs::remove(tree / ".git" / "hooks" / "post-rewrite");
    fs::create_symlink(outside, tree / ".git" / "hooks" / "post-rewrite");
    ASSERT_EQ(init_binary(sandbox, tree).status, 0);
    EXPECT_TRUE(fs::is_symlink(tree / ".git" / "hooks" / "post-rewrite"));
    // The marker lands in the link's target file, showing the hook was written through the link.
    EXPECT_NE(read_file(outside).find(hook_files::hook_marker("post-rewrite")), std::string::npos);
}

// The four-word cases set the limit: 19 characters after trimming is vague and 20 is not, and the
// last short case counts characters, not bytes.
TEST(Init, VagueHeadlines) {
    struct Case {
        std::string text;
        bool vague;
    };
    const Case cases[] = {
        {"", true},
        {"   ", true},
        {"a photo wall", true},             // three words
        {"a b c defghijklmnop", true},      // four words, 19 characters
        {"a b c defghijklmnopq", false},    // four words, 20 characters
        {"  a b c defghijklmnop  ", true},  // trimmed before counting
        {"un mur de phot\xc3\xa9s", true},  // 15 characters, more bytes
        {"A guest photo wall for live events", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_vague_headline(c.text), c.vague) << c.text;
}

// tool_list splits on commas, trims each piece, drops empty ones and keeps duplicates; given trims
// a present value and passes nullopt through.
TEST(Init, ToolListKeepsTheNonEmptyPiecesInOrder) {
    using L = std::vector<std::string>;
    EXPECT_EQ(tool_list(" claude-code , ,codex,, cursor "), (L{"claude-code", "codex", "cursor"}));
    EXPECT_EQ(tool_list("a,a"), (L{"a", "a"}));
    EXPECT_EQ(tool_list(""), L{});
    EXPECT_EQ(tool_list(" , "), L{});
    EXPECT_EQ(given(std::optional<std::string>("  x ")), "x");
    EXPECT_EQ(given(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace kestrow::commands::init
