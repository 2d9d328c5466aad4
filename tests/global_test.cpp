/*
 * Tests the user-wide settings and hook setup. This covers loading and saving the TOML config,
 * reading and writing core.hooksPath in the global git config, writing the hook scripts that
 * enable() points git at, and the shell quoting those scripts rely on. Each test builds its own
 * Sandbox, whose home, config directory and git config file the tested functions are expected to
 * use. Several tests run the generated scripts under /bin/sh, with PATH or the environment
 * changed. They check what the scripts start, which input and exit status they pass on, and that a
 * repository's own hooks run exactly once.
 */
#include "global.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/git_repo.hpp"
#include "utf8.hpp"

namespace kestrow::global {
namespace {
namespace fs = std::filesystem;
using testing::read_file;
using testing::Sandbox;
using testing::sh;
using testing::write_file;

// Writes one key into the sandbox's git config file, single-quoting the value so that spaces
// survive the shell.
void set_git_config(const Sandbox& sandbox, const std::string& key, const std::string& value) {
    sh("git config --file '" + sandbox.git_config().string() + "' " + key + " '" + value + "'");
}

// Returns git's output for the key, including its trailing newline.
std::string get_git_config(const Sandbox& sandbox, const std::string& key) {
    return sh("git config --file '" + sandbox.git_config().string() + "' " + key);
}

TEST(Global, LoadFallsBackToDefaultsWhole) {
    Sandbox sandbox;
    const auto file = sandbox.config_dir() / "config.toml";
    // With no config file at all, load returns the defaults.
    EXPECT_EQ(GlobalConfig::load(), GlobalConfig{});  // no file
    struct Case {
        std::string text;
        GlobalConfig expected;
    };
    // Anything wrong in the file gives the whole defaults, never a partial read: an unknown key, a
    // wrong type, a repeated key, a bad literal, a table or non-UTF-8 bytes. The first case shows
    // a missing key takes its default, since only record_ai_sessions is set.
    const Case cases[] = {
        {"record_ai_sessions = false\n", {false, false}},
        {"auto_init = true\nrecord_ai_sessions = false\n", {true, false}},
        {std::string(HEADER) + "auto_init = true\n", {true, true}},
        {"auto_init = true\nextra = true\n", {}},
        {"auto_init = \"yes\"\n", {}},
        {"auto_init = true\nauto_init = false\n", {}},
        {"auto_init = tru\n", {}},
        {"[auto_init]\n", {}},
        {"auto_init = true # caf\xE9\n", {}},
        // Past 1 MiB a file is not read at all, however valid; up to it, it is.
        {"auto_init = true\n#" + std::string((std::size_t{1} << 20) - 19, 'x') + "\n", {true, true}},
        {"auto_init = true\n#" + std::string((std::size_t{1} << 20) - 18, 'x') + "\n", {}},
    };
    // Size cases: the 17 bytes of "auto_init = true\n", one "#", 2^20 - 19 x's and a newline make
    // exactly 1,048,576 bytes, which load. With 2^20 - 18 x's the file is one byte over and yields
    // defaults.
    for (const auto& c : cases) {
        write_file(file, c.text);
        EXPECT_EQ(GlobalConfig::load(), c.expected) << c.text;
    }
    fs::remove(file);
    // A directory at the file's path cannot be read as a file; load_from still returns defaults
    // rather than failing.
    fs::create_directories(file);  // unreadable as a file
    EXPECT_EQ(GlobalConfig::load_from(file), GlobalConfig{});
}

TEST(Global, SaveWritesHeaderAndBothKeys) {
    Sandbox sandbox;
    const auto written = GlobalConfig{}.save().value();
    EXPECT_EQ(written, sandbox.config_dir() / "config.toml");
    // Saving defaults shows their values after the header: auto_init false, record_ai_sessions
    // true.
    EXPECT_EQ(read_file(written), std::string(HEADER) + "auto_init = false\nrecord_ai_sessions = true\n");

    struct stat before {};
    ::stat(written.c_str(), &before);
    ASSERT_TRUE((GlobalConfig{true, false}.save()));
    struct stat after {};
    ::stat(written.c_str(), &after);
    EXPECT_NE(before.st_ino, after.st_ino);  // replaced through a temporary file, never rewritten in place
    EXPECT_EQ(GlobalConfig::load(), (GlobalConfig{true, false}));
    // Only config.toml remains in the directory, so no temporary file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(sandbox.config_dir()), fs::directory_iterator()), 1);

    // An empty KESTROW_CONFIG_DIR counts as unset: the directory under the home is used.
    setenv("KESTROW_CONFIG_DIR", "", 1);
    EXPECT_EQ(GlobalConfig{}.save().value(), sandbox.home() / ".config" / "kestrow" / "config.toml");
}

TEST(Global, HooksPathReadsTheGlobalGitConfig) {
    Sandbox sandbox;
    // With core.hooksPath unset, hooks_path gives nullopt.
    EXPECT_EQ(hooks_path().value(), std::nullopt);
    set_git_config(sandbox, "core.hooksPath", "~/my hooks");
    // A leading "~/" expands to the sandbox home, and the space inside the value is kept.
    EXPECT_EQ(hooks_path().value(), sandbox.home() / "my hooks");
    set_git_config(sandbox, "core.hooksPath", "  /abs/dir ");
    // Surrounding whitespace is trimmed; a value of only whitespace counts as unset.
    EXPECT_EQ(hooks_path().value(), fs::path("/abs/dir"));
    set_git_config(sandbox, "core.hooksPath", "   ");
    EXPECT_EQ(hooks_path().value(), std::nullopt);

    // A named file that does not exist yet is created empty, with its directories.
    const auto fresh = sandbox.root() / "new" / "dir" / "gitconfig";
    // KESTROW_GIT_CONFIG names the git config file used instead of the sandbox's.
    setenv("KESTROW_GIT_CONFIG", fresh.c_str(), 1);
    EXPECT_EQ(hooks_path().value(), std::nullopt);
    EXPECT_EQ(read_file(fresh), "");
    // set_hooks_path writes into that same file, as the following read shows.
    ASSERT_TRUE(set_hooks_path("/some/where"));
    EXPECT_EQ(hooks_path().value(), fs::path("/some/where"));
}

TEST(Global, EnableWritesScriptsAndPointsGitAtThem) {
    Sandbox sandbox;
    EXPECT_FALSE(is_enabled());
    // enable takes the program as command text for the scripts. A first run reports changed and no
    // previous hooks path.
    const auto first = enable("/opt/kestrow/bin/kestrow").value();
    const auto dir = sandbox.config_dir() / "hooks";
    EXPECT_EQ(first.dir, dir);
    EXPECT_EQ(first.previous, std::nullopt);
    EXPECT_TRUE(first.changed);
    // core.hooksPath now names the hooks directory under the config directory.
    EXPECT_EQ(get_git_config(sandbox, "core.hooksPath"), dir.string() + "\n");
    EXPECT_TRUE(read_file(dir / "post-commit")
                    .starts_with("#!/bin/sh\n"
                                 "# kestrow-cli:global:post-commit - kestrow decides what to do in this repository\n"
                                 "/opt/kestrow/bin/kestrow hook auto post-commit || true\n"));
    EXPECT_TRUE(read_file(dir / "post-merge")
                    .starts_with("#!/bin/sh\n"
                                 "# kestrow-cli:global:post-merge - the commit a merge or pull left at HEAD\n"
                                 "/opt/kestrow/bin/kestrow hook auto post-merge || true\n"));
    // Hooks kestrow does not record from only hand on to the repository's own ones.
    const auto pre_commit = read_file(dir / "pre-commit");
    EXPECT_TRUE(pre_commit.starts_with("#!/bin/sh\n# kestrow-cli:global:pre-commit - "));
    EXPECT_EQ(pre_commit.find("hook auto"), std::string::npos);
    EXPECT_EQ(pre_commit.find("kestrow_previous"), std::string::npos);
    // All six scripts exist and carry the 0755 permission bits.
    for (const char* hook : {"post-commit", "post-merge", "post-rewrite", "pre-commit", "commit-msg", "pre-push"}) {
        struct stat st {};
        ASSERT_EQ(::stat((dir / hook).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0755, 0755u) << hook;
    }
    EXPECT_TRUE(is_enabled());

    // Run again: the scripts are rewritten, the git config is already right.
    const auto again = enable("kestrow").value();
    EXPECT_FALSE(again.changed);
    EXPECT_EQ(again.previous, std::nullopt);
    // The rewritten script calls the new program text in place of the earlier path.
    EXPECT_NE(read_file(dir / "post-merge").find("\nkestrow hook auto post-merge || true\n"), std::string::npos);

    fs::remove(dir / "post-merge");
    // is_enabled needs every script present and, as the next lines show, core.hooksPath naming
    // their directory.
    EXPECT_FALSE(is_enabled());
    ASSERT_TRUE(enable("kestrow"));
    set_git_config(sandbox, "core.hooksPath", "/elsewhere");
    EXPECT_FALSE(is_enabled());
}

TEST(Global, EnableChainsToThePreviousHooks) {
    Sandbox sandbox;
    const auto previous = sandbox.root() / "old hooks";
    set_git_config(sandbox, "core.hooksPath", previous.string());
    // The program text is already quoted and goes into the scripts verbatim; enable quotes the
    // previous path itself.
    const auto enabled = enable("'/my bin/kestrow'").value();
    EXPECT_EQ(enabled.previous, previous);
    EXPECT_TRUE(enabled.changed);
    const auto text = read_file(enabled.dir / "post-merge");
    EXPECT_TRUE(
        text.starts_with("#!/bin/sh\n"
                         "# kestrow-cli:global:post-merge - the commit a merge or pull left at HEAD\n"
                         "kestrow_previous='" +
                         previous.string() +
                         "'\n"
                         "'/my bin/kestrow' hook auto post-merge || true\n"))
        << text;
    // previous_of reads the recorded directory back from the written scripts.
    EXPECT_EQ(previous_of(enabled.dir), previous);

    // Enabled again while git already runs kestrow's scripts: the earlier directory stays in the chain.
    const auto again = enable("kestrow").value();
    EXPECT_FALSE(again.changed);
    EXPECT_EQ(again.previous, previous);
    // Pass-through scripts such as pre-commit also record the previous directory.
    EXPECT_NE(read_file(enabled.dir / "pre-commit").find("kestrow_previous='" + previous.string() + "'\n"),
              std::string::npos);
}

TEST(Global, ShellUnquoteUndoesShellQuote) {
    // Round trip over plain, spaced, quoted, dollar, empty and multi-quote strings.
    for (const std::string text : {"/usr/bin/x", "/my dir/x", "it's", "$HOME", "", "a'b'c"})
        EXPECT_EQ(shell_unquote(shell_quote(text)), text) << text;
    // An unterminated quote gives nullopt.
    EXPECT_EQ(shell_unquote("'open"), std::nullopt);
}

TEST(Global, ScriptsRunUnderShAndHandOnTheirInput) {
    Sandbox sandbox;
    const auto bin = sandbox.root() / "bin";
    const auto previous = sandbox.root() / "prev dir";
    // A stand-in for the program that keeps what it was given and fails: its failure must not count.
    write_file(bin / "kestrow", "#!/bin/sh\necho \"$@\" > \"$0.args\"\ncat > \"$0.stdin\"\nexit 3\n");
    // The earlier hooks read their input the usual way, line by line.
    write_file(previous / "post-rewrite",
               "#!/bin/sh\nn=0\nwhile read old new; do n=$((n+1)); done\necho \"$n $1\" > \"$0.count\"\nexit 7\n");
    write_file(previous / "post-commit", "#!/bin/sh\necho \"ran $#\" > \"$0.ran\"\n");
    // The program and the earlier hooks must be executable for the scripts to start them.
    for (const auto* f : {"kestrow"}) ::chmod((bin / f).c_str(), 0755);
    for (const auto* f : {"post-rewrite", "post-commit"}) ::chmod((previous / f).c_str(), 0755);
    set_git_config(sandbox, "core.hooksPath", previous.string());
    // The program path goes through shell_quote because it becomes shell text in the scripts.
    const auto enabled = enable(shell_quote((bin / "kestrow").string())).value();

    testing::RunOptions o;
    o.cwd = sandbox.root();  // outside any repository: there is no repository hook to run
    o.input = "aaa 111\nbbb 222\nccc 333\n";
    testing::RunOptions outside;
    outside.cwd = sandbox.root();
    // post-rewrite is run with the argument "amend" and three input lines.
    const auto r = testing::run({"sh", (enabled.dir / "post-rewrite").string(), "amend"}, o);
    EXPECT_EQ(r.status, 7) << r.err;  // the earlier hook's status is the script's
    EXPECT_EQ(read_file(bin / "kestrow.args"), "hook auto post-rewrite\n");
    // The program receives the whole input, and the earlier hook then counts the same three lines
    // and sees the argument.
    EXPECT_EQ(read_file(bin / "kestrow.stdin"), o.input);
    EXPECT_EQ(read_file(previous / "post-rewrite.count"), "3 amend\n");

    // No input at all stays no input.
    const auto empty = testing::run({"sh", (enabled.dir / "post-rewrite").string(), "rebase"}, outside);
    EXPECT_EQ(empty.status, 7);
    // Both the program and the earlier hook see empty input; the hook counts zero lines.
    EXPECT_EQ(read_file(bin / "kestrow.stdin"), "");
    EXPECT_EQ(read_file(previous / "post-rewrite.count"), "0 rebase\n");

    const auto commit = testing::run({"sh", (enabled.dir / "post-commit").string()}, outside);
    EXPECT_EQ(commit.status, 0);
    // post-commit passes on no arguments; the program's exit 3 does not make the script fail.
    EXPECT_EQ(read_file(previous / "post-commit.ran"), "ran 0\n");
    // A previous hook that is not executable is skipped.
    const auto merge = testing::run({"sh", (enabled.dir / "post-merge").string(), "0"}, outside);
    // The previous directory has no post-merge hook, and the status stays 0 although the program
    // exits 3.
    EXPECT_EQ(merge.status, 0);
}

TEST(Global, ShellQuote) {
    const std::pair<std::string, std::string> cases[] = {
        {"/usr/bin/kestrow", "/usr/bin/kestrow"},
        {"a-b_c.d/E9", "a-b_c.d/E9"},
        {"/my dir/x", "'/my dir/x'"},
        {"it's", "'it'\\''s'"},
        {"$HOME", "'$HOME'"},
        {"", "''"},
    };
    // Letters, digits and "-_./" stay bare. Anything else is wrapped in single quotes, with an
    // embedded quote written as '\'' and the empty string as ''.
    for (const auto& [in, out] : cases) EXPECT_EQ(shell_quote(in), out) << in;
}

TEST(Global, HintOncePerRepository) {
    Sandbox sandbox;
    const auto tree = sandbox.root() / "tree";
    const auto link = sandbox.root() / "link";
    fs::create_directories(tree);
    fs::create_directory_symlink(tree, link);

    // repo_hash gives 16 lowercase hex characters, agrees for a directory and a symlink to it, and
    // differs for another directory.
    const auto hash = repo_hash(tree);
    EXPECT_EQ(hash.size(), 16u);
    EXPECT_EQ(hash.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(repo_hash(link), hash);
    EXPECT_NE(repo_hash(sandbox.root()), hash);

    EXPECT_TRUE(should_hint(tree));
    // The first hint leaves a marker file, named by the hash, under "hinted".
    EXPECT_TRUE(fs::exists(sandbox.config_dir() / "hinted" / hash));
    // Through the symlink the same marker is found, so there is no second hint.
    EXPECT_FALSE(should_hint(link));
    EXPECT_FALSE(should_hint(tree));

    // A marker that cannot be written means no hint.
    write_file(sandbox.config_dir() / "blocked", "");
    // The config directory now names a regular file, so no marker can be created under it.
    setenv("KESTROW_CONFIG_DIR", (sandbox.config_dir() / "blocked").c_str(), 1);
    EXPECT_FALSE(should_hint(sandbox.root()));
}

TEST(Global, SameDir) {
    Sandbox sandbox;
    fs::create_directories(sandbox.root() / "a" / "b");
    // "." and ".." parts are resolved, and an ancestor is not the same directory.
    EXPECT_TRUE(same_dir(sandbox.root() / "a" / "b", sandbox.root() / "a" / "." / "b" / ".." / "b"));
    EXPECT_FALSE(same_dir(sandbox.root() / "a", sandbox.root() / "a" / "b"));
    // Paths that do not exist compare equal when spelled the same.
    EXPECT_TRUE(same_dir("/no/such/dir", "/no/such/dir"));
}

// A hook that appends its name to a file outside the repository, one line per run.
void marking_hook(const fs::path& hook, const fs::path& marks, const std::string& mark) {
    // The marks path is single-quoted, and each run appends one line.
    write_file(hook, "#!/bin/sh\necho " + mark + " >> '" + marks.string() + "'\n");
    ::chmod(hook.c_str(), 0755);
}

std::size_t count_of(const std::string& text, const std::string& line) {
    std::size_t n = 0;
    // Counts lines exactly equal to the given one, so "own" does not also count "own-ref" lines.
    for (std::string_view l : utf8::split_lines(text)) n += l == line;
    return n;
}

TEST(Global, AnEarlierPathNamingTheOwnHooksRunsThemOnce) {
    struct Case {
        std::string name;
        std::string earlier;  // "{repo}" stands for the repository's path
        std::size_t earlier_runs;
    };
    // The first four cases spell the repository's own hooks directory in different ways. Enabling
    // must recognize each, so the own hook is not run a second time as the earlier one; only a
    // separate directory is expected to run.
    const Case cases[] = {
        {"relative", ".git/hooks", 0},
        {"absolute", "{repo}/.git/hooks", 0},
        {"through a link", "{link}/.git/hooks", 0},
        {"with a trailing slash", ".git/hooks/", 0},
        {"another directory", "{root}/team hooks", 1},
    };
    for (const auto& c : cases) {
        Sandbox sandbox;
        testing::GitRepo repo(sandbox.root() / "repo");
        repo.commit("first");
        fs::create_directory_symlink(repo.path(), sandbox.root() / "link");
        std::string earlier = c.earlier;
        const std::vector<std::pair<std::string, fs::path>> places = {
            {"{repo}", repo.path()}, {"{link}", sandbox.root() / "link"}, {"{root}", sandbox.root()}};
        for (const auto& [key, value] : places)
            if (auto at = earlier.find(key); at != std::string::npos) earlier.replace(at, key.size(), value.string());
        const fs::path marks = sandbox.root() / "marks";
        marking_hook(repo.path() / ".git" / "hooks" / "post-commit", marks, "own");
        marking_hook(repo.path() / ".git" / "hooks" / "reference-transaction", marks, "own-ref");
        marking_hook(sandbox.root() / "team hooks" / "post-commit", marks, "team");
        set_git_config(sandbox, "core.hooksPath", earlier);
        // The program text "true" makes the recording step do nothing and exit 0.
        ASSERT_TRUE(enable("true")) << c.name;

        repo.git("commit -q --allow-empty -m second");
        repo.git("commit -q --allow-empty -m third");
        const std::string seen = read_file(marks);
        // Two commits follow enable, so the own post-commit runs twice in every case, and the team
        // hook twice only when it is the earlier path.
        EXPECT_EQ(count_of(seen, "own"), 2u) << c.name << "\n" << seen;
        EXPECT_EQ(count_of(seen, "team"), 2 * c.earlier_runs) << c.name << "\n" << seen;
        EXPECT_EQ(count_of(seen, "own-ref") % 2, 0u) << c.name;  // each transaction is prepared and committed
        EXPECT_GT(count_of(seen, "own-ref"), 0u) << c.name;
    }
}

TEST(Global, PassThroughsFindTheOwnHooksWithTheShellAlone) {
    Sandbox sandbox;
    testing::GitRepo repo(sandbox.root() / "repo");
    repo.commit("first");
    repo.git("worktree add -q ../linked");
    const fs::path linked = sandbox.root() / "linked";
    const fs::path bare = sandbox.root() / "bare.git";
    sh("git init -q --bare '" + bare.string() + "'");
    ASSERT_TRUE(enable("true"));
    const fs::path hooks = sandbox.config_dir() / "hooks";

    // Stand-ins for every program a pass-through might start: none may run when there is nothing to do.
    const fs::path bin = sandbox.root() / "bin";
    const fs::path started = sandbox.root() / "started";
    // Fake git and cat append their names to "started", so any run of either leaves a trace.
    for (const char* program : {"git", "cat"}) {
        write_file(bin / program, "#!/bin/sh\necho " + std::string(program) + " >> '" + started.string() + "'\n");
        ::chmod((bin / program).c_str(), 0755);
    }

    struct Case {
        std::string name;
        fs::path cwd;
        std::optional<std::string> git_dir;
        fs::path own_hooks;  // where the hook of the repository lives
    };
    // Each case sets the starting directory and GIT_DIR. A linked working tree's own hooks are the
    // main repository's, and a bare repository's hooks sit directly in it.
    const Case cases[] = {
        {"main working tree", repo.path(), std::nullopt, repo.path() / ".git" / "hooks"},
        {"main working tree, GIT_DIR relative", repo.path() / "sub", "../.git", repo.path() / ".git" / "hooks"},
        {"linked working tree", linked, std::nullopt, repo.path() / ".git" / "hooks"},
        {"linked working tree, GIT_DIR", linked, (repo.path() / ".git" / "worktrees" / "linked").string(),
         repo.path() / ".git" / "hooks"},
        {"bare repository", bare, ".", bare / "hooks"},
    };
    fs::create_directories(repo.path() / "sub");
    const fs::path marks = sandbox.root() / "marks";
    for (const auto& c : cases) {
        for (const char* hook : {"reference-transaction", "pre-commit"}) {
            testing::RunOptions o;
            o.cwd = c.cwd;
            // PATH holds only the fakes; GIT_DIR is set or removed per case, and GIT_COMMON_DIR is
            // always removed.
            o.env = {{"PATH", bin.string()}, {"GIT_DIR", c.git_dir}, {"GIT_COMMON_DIR", std::nullopt}};
            o.input = "0000 1111 refs/heads/x\n";
            fs::remove(started);
            // With no own hook, the script exits 0 without starting git or cat.
            const auto idle = testing::run({"/bin/sh", (hooks / hook).string(), "prepared"}, o);
            EXPECT_EQ(idle.status, 0) << c.name << " " << hook << idle.err;
            EXPECT_FALSE(fs::exists(started)) << c.name << " " << hook << ": " << read_file(started);

            // The hook that exists runs, with its arguments.
            const fs::path own = c.own_hooks / hook;
            write_file(own, "#!/bin/sh\necho \"$0 $1\" >> '" + marks.string() + "'\n");
            ::chmod(own.c_str(), 0755);
            fs::remove(marks);
            const auto busy = testing::run({"/bin/sh", (hooks / hook).string(), "prepared"}, o);
            EXPECT_EQ(busy.status, 0) << c.name << " " << hook << busy.err;
            const std::string seen = fs::exists(marks) ? read_file(marks) : "";
            // The own hook received "prepared", and its $0 ends with its own name.
            EXPECT_TRUE(seen.ends_with(std::string("/") + hook + " prepared\n")) << c.name << " " << hook << seen;
            // Removed so that the next hook and case start without an own hook.
            fs::remove(own);
        }
    }

    // Through git: the own hooks of the linked working tree are the main one's.
    fs::remove(marks);
    marking_hook(repo.path() / ".git" / "hooks" / "post-commit", marks, "own");
    // A real commit in the linked working tree runs the main repository's post-commit exactly
    // once.
    sh("git commit -q --allow-empty -m linked", sandbox.in(linked));
    EXPECT_EQ(read_file(marks), "own\n");
}

}  // namespace
}  // namespace kestrow::global
