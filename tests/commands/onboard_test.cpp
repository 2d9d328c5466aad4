/*
 * Tests the `onboard` tour, run as its own process with the built kestrow on PATH in a sandboxed
 * home, with prompts answered through stdin. The Onboard fixture creates the assistant home before
 * each test, builds RunOptions from the PATH setup, and reads a repository's events straight from
 * .kestrow/log.db. Cases cover the banner chosen by terminal and locale, the tour outside a
 * repository, the -y path in a fresh repository and on a second run, and rewriting the skill file.
 * They also cover declining every question, and global hooks that still let a repository's own
 * pre-commit hook refuse a commit.
 */
#include "commands/onboard.hpp"

#include <gtest/gtest.h>

#include "event.hpp"
#include "skill.hpp"
#include "store.hpp"
#include "support/git_repo.hpp"
#include "support/recording.hpp"

namespace kestrow::commands::onboard {
namespace {
namespace fs = std::filesystem;
using testing::GitRepo;
using testing::read_file;
using testing::RunOptions;
using testing::Sandbox;
using testing::write_file;

// The real binary, found through PATH as git's hooks find it.
class Onboard : public ::testing::Test {
protected:
    Sandbox sandbox;
    // Members are built in declaration order, so sandbox exists before path is made from it.
    testing::KestrowOnPath path{sandbox};

    // The assistant home has to exist for the skill to be installed; one test removes it again to
    // check the tour without it.
    void SetUp() override { fs::create_directories(sandbox.claude_home()); }

    std::string kestrow() const { return path.kestrow().string(); }

    // input becomes the child's stdin, one answer per line.
    RunOptions in(const fs::path& cwd, std::string input = {}) const {
        RunOptions o = path.in(cwd);
        o.input = std::move(input);
        return o;
    }

    std::vector<event::Event> events(const fs::path& tree) const {
        // Both results are taken with value() unchecked, so the test needs the log to exist and
        // read cleanly.
        return store::Store::open(tree / ".kestrow" / "log.db").value().all().value();
    }
};

std::size_t commits_of(const std::vector<event::Event>& events, const std::string& sha) {
    std::size_t n = 0;
    // The bool adds 0 or 1, counting commit events whose sha matches.
    for (const auto& e : events) n += e.kind == event::EventKind::Commit && e.commit_sha == sha;
    return n;
}

TEST(OnboardBanner, ChosenByTerminalAndLocale) {
    if (!fs::exists("/usr/bin/script")) GTEST_SKIP() << "script is not installed";
    Sandbox sandbox;
    struct Case {
        std::map<std::string, std::optional<std::string>> env;
        bool terminal;
        bool unicode;
    };
    const std::optional<std::string> unset;
    // From these cases, Unicode is drawn only on a terminal whose TERM is not dumb, when the first
    // non-empty of LC_ALL, LC_CTYPE and LANG names UTF-8 or utf8. An empty LC_ALL is skipped
    // (third case), LC_ALL=C overrides a UTF-8 LC_CTYPE (fourth), and all three unset gives ASCII.
    const Case cases[] = {
        {{{"TERM", "xterm-256color"}, {"LC_ALL", unset}, {"LC_CTYPE", unset}, {"LANG", "C.UTF-8"}}, true, true},
        {{{"TERM", "dumb"}, {"LC_ALL", "C.UTF-8"}}, true, false},
        {{{"TERM", "xterm"}, {"LC_ALL", ""}, {"LC_CTYPE", "C.utf8"}, {"LANG", "C"}}, true, true},
        {{{"TERM", "xterm"}, {"LC_ALL", "C"}, {"LC_CTYPE", "C.UTF-8"}}, true, false},
        {{{"TERM", "xterm"}, {"LC_ALL", unset}, {"LC_CTYPE", unset}, {"LANG", unset}}, true, false},
        {{{"TERM", "xterm"}, {"LANG", "C.UTF-8"}}, false, false},  // piped
    };
    for (const auto& c : cases) {
        RunOptions o = sandbox.in(sandbox.root());
        o.env["SHELL"] = "/bin/sh";  // `script` runs the command through it
        // Entries holding `unset` are meant to leave the variable unset for the child rather than
        // set to a value.
        for (const auto& [k, v] : c.env) o.env[k] = v;
        const std::string command = testing::kestrow_bin() + " onboard --project";
        // script -qec runs the command on a pseudo-terminal, and /dev/null discards the typescript
        // file, so kestrow sees a terminal on stdout.
        const auto r = c.terminal ? testing::run({"script", "-qec", command, "/dev/null"}, o)
                                  : testing::run({testing::kestrow_bin(), "onboard", "--project"}, o);
        EXPECT_EQ(r.status, 0) << r.err;
        // Output that passes through the pseudo-terminal comes back with CRLF line ends.
        const std::string nl = c.terminal ? "\r\n" : "\n";
        const std::string unicode = "  ┌───┐" + nl + "  │ ┌─┼─┐   kestrow" + nl;
        const std::string ascii = "  +---+" + nl + "  | +-+-+   kestrow" + nl;
        EXPECT_TRUE(r.out.starts_with(c.unicode ? unicode : ascii)) << r.out;
    }
}

TEST_F(Onboard, OutsideARepository) {
    const auto r = testing::run({kestrow(), "onboard", "--project"}, in(sandbox.root()));
    ASSERT_EQ(r.status, 0) << r.err;
    // These checks need no repository: the explanation, the git line and the tool list all print
    // anyway.
    EXPECT_NE(r.out.find("\n\nkestrow records three things: the commits you make"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\ngit      found    "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n\nAI tools kestrow can read:\n  "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("AI sessions:"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("touch"), std::string::npos) << r.out;  // no session counts
    EXPECT_NE(
        r.out.find("Claude Code skill installed at " + (sandbox.claude_home() / "skills/kestrow/SKILL.md").string()),
        std::string::npos)
        << r.out;
    EXPECT_TRUE(
        r.out.ends_with("\n\nYou are not inside a git repository, so there is nothing to record yet.\n"
                        "Do this next:\n  git init\n  kestrow init\n"))
        << r.out;
    // The second tour finds the skill as it left it.
    const auto again = testing::run({kestrow(), "onboard", "-y"}, in(sandbox.root()));
    EXPECT_NE(again.out.find("\nClaude Code skill: up to date.\n"), std::string::npos) << again.out;
}

TEST_F(Onboard, YesSetsAFreshRepositoryUpWithoutAQuestion) {
    GitRepo repo(sandbox.root() / "app");
    const auto first = repo.commit("first");
    // No assistant home and no global hooks: neither block prints a line.
    fs::remove_all(sandbox.claude_home());
    const auto r = testing::run({kestrow(), "onboard", "-y"}, in(repo.path()));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("[Y/n]"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("[y/N]"), std::string::npos) << r.out;
    // No skipped block may leave an extra blank line behind.
    EXPECT_EQ(r.out.find("\n\n\n"), std::string::npos) << r.out;
    // The empty headline is named, not quoted.
    EXPECT_NE(r.out.find("\n\nnote: there is no headline yet, and it is what recruiters read first."),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("\"\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n  AI sessions: "), std::string::npos) << r.out;
    EXPECT_EQ(commits_of(events(repo.path()), first), 1u);  // backfilled

    // Run again: already set up, nothing asked.
    const auto again = testing::run({kestrow(), "onboard"}, in(repo.path(), "n\n"));
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.out.find("\n\nkestrow is already set up in " + repo.path().string() + ".\n  AI sessions   "),
              std::string::npos)
        << again.out;
    EXPECT_TRUE(
        again.out.ends_with("\n  kestrow log       see what is recorded\n"
                            "  kestrow verify    recompute the chain\n"))
        << again.out;
}

TEST_F(Onboard, TheSkillFileIsTheProgramsOwn) {
    const fs::path file = sandbox.claude_home() / "skills" / "kestrow" / "SKILL.md";
    // Edited by hand, emptied, or not text: each is written over with the embedded text.
    for (const std::string& before : {skill::SKILL_TEXT + "\nMy own rule.\n", std::string(), std::string("\xff")}) {
        write_file(file, before);
        const auto r = testing::run({kestrow(), "onboard", "-y"}, in(sandbox.root()));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("\nClaude Code skill installed at " + file.string() +
                             ": Claude now records your decisions with `kestrow note`.\n"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(read_file(file), skill::SKILL_TEXT);
    }
    // A directory in its place: the error is told and the tour goes on.
    fs::remove(file);
    // A directory with a child sits at the file's path, so writing the file fails.
    fs::create_directories(file / "inside");
    const auto r = testing::run({kestrow(), "onboard", "-y"}, in(sandbox.root()));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\nClaude Code skill not installed: writing " + file.string() + ": "), std::string::npos)
        << r.out;
    // The failure is reported and the tour still reaches its closing steps.
    EXPECT_TRUE(r.out.ends_with("Do this next:\n  git init\n  kestrow init\n")) << r.out;
}

TEST_F(Onboard, NoToEveryRepositoryChangesNothing) {
    GitRepo repo(sandbox.root() / "app");
    repo.commit("first");
    // Two answers: "no" to recording every repository, then "no" to setting up this one, in the
    // order shown below.
    const auto r = testing::run({kestrow(), "onboard"}, in(repo.path(), "n\nn\n"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Record every repository you commit in? [y/N] Only the repositories you run `kestrow "
                         "init` in, then.\n"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(
        r.out.ends_with("Set up kestrow in this repo now? [Y/n] Nothing changed. Run `kestrow init` when "
                        "you are ready.\n"))
        << r.out;
    // Declining leaves no hooksPath in git's config, no hooks or config.toml in the config
    // directory, and no .kestrow in the repository.
    EXPECT_EQ(read_file(sandbox.git_config()).find("hooksPath"), std::string::npos);
    EXPECT_FALSE(fs::exists(sandbox.config_dir() / "hooks"));
    EXPECT_FALSE(fs::exists(sandbox.config_dir() / "config.toml"));
    EXPECT_FALSE(fs::exists(repo.path() / ".kestrow"));
}

TEST_F(Onboard, GlobalHooksKeepTheRepositorysOwnHooks) {
    // Turned on from outside any repository, with kestrow on PATH: the scripts call it by name.
    const auto tour = testing::run({kestrow(), "onboard"}, in(sandbox.root(), "y\ny\nn\n"));
    ASSERT_EQ(tour.status, 0) << tour.err;
    const auto hooks = sandbox.config_dir() / "hooks";
    EXPECT_NE(tour.out.find("git will run " + hooks.string() + " in every repository from now on.\n"),
              std::string::npos)
        << tour.out;
    // `|| true` gives the line a zero status even if kestrow fails, so a recording error does not
    // fail the hook.
    EXPECT_NE(read_file(hooks / "post-commit").find("\nkestrow hook auto post-commit || true\n"), std::string::npos);

    // The repository's own pre-commit hook still decides: it refuses, and git refuses the commit.
    GitRepo repo(sandbox.root() / "shop");
    repo.commit("first");
    // -y avoids init's questions, and --no-backfill leaves "first" unrecorded.
    ASSERT_EQ(testing::run({kestrow(), "init", "-y", "--no-backfill"}, in(repo.path())).status, 0);
    const auto pre_commit = repo.path() / ".git" / "hooks" / "pre-commit";
    write_file(pre_commit, "#!/bin/sh\necho \"secret found\" >&2\nexit 1\n");
    // git runs a hook only if it is executable.
    fs::permissions(pre_commit, fs::perms(0755));
    write_file(repo.path() / "a.txt", "a\n");
    testing::sh("git add a.txt", in(repo.path()));
    const auto refused = testing::run({"git", "commit", "-q", "-m", "leak"}, in(repo.path()));
    EXPECT_NE(refused.status, 0);
    EXPECT_NE(refused.err.find("secret found"), std::string::npos) << refused.err;

    // It passes: the commit is recorded once, although the repository's post-commit holds kestrow's block too.
    write_file(pre_commit, "#!/bin/sh\nexit 0\n");
    const auto passed = testing::run({"git", "commit", "-q", "-m", "clean"}, in(repo.path()));
    ASSERT_EQ(passed.status, 0) << passed.err;
    // The new commit is recorded exactly once, even though both the global hooks and the
    // repository's own post-commit run kestrow.
    EXPECT_EQ(commits_of(events(repo.path()), repo.head()), 1u);
}

}  // namespace
}  // namespace kestrow::commands::onboard
