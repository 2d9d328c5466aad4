/*
 * Tests the Git hook and exclude-file helpers, each case in a fresh TempDir used as the git
 * directory, so hooks land under path()/hooks. Installing appends a marked block to post-commit,
 * post-merge and post-rewrite, keeping existing content and raising the mode to at least 0755.
 * Markers are detected for a later install, and scripts in other languages are left alone. The
 * tests also cover picking and reading back the command a hook runs, adding .kestrow/ to
 * info/exclude, PATH lookup, and mapping a linked worktree's own git directory to the shared one.
 */
#include "hook_files.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "global.hpp"
#include "support/git_repo.hpp"

namespace kestrow::hook_files {
namespace {
namespace fs = std::filesystem;
using testing::GitRepo;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Keeps setuid, setgid and sticky bits (07777) so cases can compare exact modes such as 04755. A
// failed stat is recorded as a test failure, and the zeroed mode is still returned.
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// Exact text expected for post-commit with the command "kestrow": a marker comment naming the
// hook, then the command line. `|| true` makes that line succeed even when the command fails.
const std::string POST_COMMIT_BLOCK =
    "# kestrow-cli:post-commit - records this commit in .kestrow/log.db\nkestrow hook post-commit || true\n";

TEST(HookFiles, NewHookFileIsCreatedExecutable) {
    TempDir git;
    // The hooks directory does not exist yet, so install_hooks has to create it as well as all
    // three files.
    ASSERT_TRUE(install_hooks(git.path(), "kestrow"));
    const auto hook = git.path() / "hooks" / "post-commit";
    EXPECT_EQ(read_file(hook), "#!/bin/sh\n" + POST_COMMIT_BLOCK);
    // Masked with 0755, so this only requires at least rwxr-xr-x, not an exact mode.
    EXPECT_EQ(mode_of(hook) & 0755, 0755u);
    EXPECT_EQ(read_file(git.path() / "hooks" / "post-merge"),
              "#!/bin/sh\n# kestrow-cli:post-merge - records the commit a merge or pull left at HEAD\n"
              "kestrow hook post-merge || true\n");
    EXPECT_EQ(read_file(git.path() / "hooks" / "post-rewrite"),
              "#!/bin/sh\n# kestrow-cli:post-rewrite - records the commits a rebase or amend produced\n"
              "kestrow hook post-rewrite || true\n");
    // hook_block also works for a name install_hooks does not write. Each hook name gets its own
    // description after the marker.
    EXPECT_EQ(hook_block("pre-push", "kestrow"),
              "# kestrow-cli:pre-push - records commits in .kestrow/log.db\nkestrow hook pre-push || true\n");
}

TEST(HookFiles, BlockIsAddedToWhateverTheFileHolds) {
    struct Case {
        std::string before, after;
        unsigned mode_before, mode_after;
    };
    // The expected mode is the old mode OR 0755, e.g. 0620 | 0755 = 0775, and the setuid bit in
    // 04600 survives as 04755. A missing final newline is added before the blank separator line,
    // and an empty file gets no shebang, only "\n" plus the block.
    const Case cases[] = {
        {"#!/bin/sh\nrun-lint", "#!/bin/sh\nrun-lint\n\n" + POST_COMMIT_BLOCK, 0620, 0775},
        {"#!/bin/sh\nrun-lint\n", "#!/bin/sh\nrun-lint\n\n" + POST_COMMIT_BLOCK, 0700, 0755},
        {"", "\n" + POST_COMMIT_BLOCK, 04600, 04755},
        {"#!/usr/bin/env bash\nmake check\n", "#!/usr/bin/env bash\nmake check\n\n" + POST_COMMIT_BLOCK, 0644, 0755},
    };
    for (const auto& c : cases) {
        TempDir git;
        const auto hook = git.path() / "hooks" / "post-commit";
        write_file(hook, c.before);
        ASSERT_EQ(::chmod(hook.c_str(), c.mode_before), 0);
        ASSERT_TRUE(install_hook(git.path(), "post-commit", "kestrow"));
        EXPECT_EQ(read_file(hook), c.after);
        EXPECT_EQ(mode_of(hook), c.mode_after) << c.before;
        EXPECT_TRUE(hook_is_installed(git.path(), "post-commit"));
    }
}

TEST(HookFiles, TopLevelLinesThatEndTheScript) {
    const std::pair<std::string, bool> cases[] = {
        {"exit", true},
        {"exit 0", true},
        {"exec \"$@\"", true},
        {"exec npx husky", true},
        {"exec 1>&2", false},
        {"exec >/dev/null 2>&1", false},
        {"if x; then\n  exit 1\nfi", false},
        {"set -e", false},
        {"exiting=1", false},
        {"# exit", false},
    };
    // Each script is wrapped in a shebang and a final newline. A match means appended text would
    // never run. exec with only redirections keeps the shell running, while nested exits,
    // look-alike words and comments do not end the script.
    for (const auto& [script, ends] : cases)
        EXPECT_EQ(first_ending_line("#!/bin/sh\n" + script + "\n").has_value(), ends) << script;
}

TEST(HookFiles, SecondInstallChangesNothing) {
    TempDir git;
    const auto hook = git.path() / "hooks" / "post-commit";
    ASSERT_TRUE(install_hook(git.path(), "post-commit", "kestrow"));
    // A fixed old mtime makes any rewrite of the file visible, even one that writes identical
    // bytes.
    testing::set_mtime(hook, 1'000'000'000);
    // Dropping group and other bits to 0700 shows that a file already holding the block does not
    // get its mode raised again.
    ASSERT_EQ(::chmod(hook.c_str(), 0700), 0);
    // Also with another command: a stale block is left for `doctor` to show.
    ASSERT_TRUE(install_hook(git.path(), "post-commit", "/opt/other/kestrow"));
    EXPECT_EQ(read_file(hook), "#!/bin/sh\n" + POST_COMMIT_BLOCK);
    struct stat st {};
    ::stat(hook.c_str(), &st);
    // The mtime is unchanged, so the second install did not write the file at all.
    EXPECT_EQ(st.st_mtime, 1'000'000'000);
    EXPECT_EQ(mode_of(hook), 0700u);
}

TEST(HookFiles, MarkerAnywhereCountsButTheGlobalMarkerDoesNot) {
    TempDir git;
    const auto hook = git.path() / "hooks" / "post-commit";
    struct Case {
        std::string content;
        bool installed;
    };
    // The marker counts anywhere, even mid-line. The global marker's extra ":global" part, a
    // marker for another hook, and content that is not text all count as not installed.
    const Case cases[] = {
        {"#!/bin/sh\necho hi # kestrow-cli:post-commit in the middle\n", true},
        {"#!/bin/sh\n# kestrow-cli:global:post-commit - kestrow decides\nkestrow hook auto post-commit || "
         "true\n",
         false},
        {"#!/bin/sh\n# kestrow-cli:post-merge - records\n", false},
        {"\xff\xfe not text # kestrow-cli:post-commit", false},
    };
    for (const auto& c : cases) {
        write_file(hook, c.content);
        EXPECT_EQ(hook_is_installed(git.path(), "post-commit"), c.installed) << c.content;
    }
    // A missing hook file is simply not installed; no error is reported.
    fs::remove(hook);
    EXPECT_FALSE(hook_is_installed(git.path(), "post-commit"));
}

TEST(HookFiles, UnreadableHookFileFailsWithItsPath) {
    TempDir git;
    const auto hook = git.path() / "hooks" / "post-commit";
    fs::create_directories(hook);  // a directory where the file should be
    auto st = install_hook(git.path(), "post-commit", "kestrow");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().chain().rfind("reading " + hook.string() + ": ", 0), 0u) << st.error().chain();

    // Content that does not read as text is a read error too, and the file keeps its bytes.
    write_file(git.path() / "hooks" / "post-merge", "\xff\xfe");
    st = install_hook(git.path(), "post-merge", "kestrow");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().chain().rfind("reading " + (git.path() / "hooks" / "post-merge").string(), 0), 0u);
    EXPECT_EQ(read_file(git.path() / "hooks" / "post-merge"), "\xff\xfe");

    // install_hooks stops at the first failure, after the hooks before it.
    TempDir other;
    // Making post-merge, the second hook, fail shows the order: post-commit was already written
    // and post-rewrite was never reached.
    fs::create_directories(other.path() / "hooks" / "post-merge");
    ASSERT_FALSE(install_hooks(other.path(), "kestrow"));
    EXPECT_TRUE(hook_is_installed(other.path(), "post-commit"));
    EXPECT_FALSE(fs::exists(other.path() / "hooks" / "post-rewrite"));
}

TEST(HookFiles, HookInAnotherLanguageIsLeftUnchanged) {
    struct Case {
        std::string first_line;
        std::optional<std::string> interpreter;
    };
    // The interpreter name is taken from the shebang after env, its -S option and VAR=value
    // assignments. sh, bash, zsh and a file with no shebang all give nullopt, so they are treated
    // as shell scripts.
    const Case cases[] = {
        {"#!/usr/bin/env python3", "python3"},
        {"#!/usr/bin/python", "python"},
        {"#! /usr/bin/env -S node --no-warnings", "node"},
        {"#!/usr/bin/env FOO=1 ruby", "ruby"},
        {"#!/bin/sh", std::nullopt},
        {"#!/bin/bash -e", std::nullopt},
        {"#!/usr/bin/env zsh", std::nullopt},
        {"echo no interpreter line", std::nullopt},
    };
    for (const auto& c : cases) {
        TempDir git;
        const auto hook = git.path() / "hooks" / "post-commit";
        const std::string content = c.first_line + "\nprint('checks')\n";
        write_file(hook, content);
        ASSERT_EQ(::chmod(hook.c_str(), 0700), 0);
        EXPECT_EQ(foreign_interpreter(git.path(), "post-commit"), c.interpreter) << c.first_line;
        ASSERT_TRUE(install_hook(git.path(), "post-commit", "kestrow"));
        // install_hook still reports success for a foreign script but leaves it byte-for-byte
        // unchanged, so hook_is_installed stays false for it.
        EXPECT_EQ(read_file(hook) == content, c.interpreter.has_value()) << c.first_line;
        EXPECT_EQ(hook_is_installed(git.path(), "post-commit"), !c.interpreter) << c.first_line;
    }
    TempDir git;
    // The warning names the hook path, the detected interpreter and the exact `<command> hook
    // <name>` line the user should add.
    EXPECT_EQ(foreign_hook_warning(git.path(), "post-commit", "python3", "kestrow"),
              "warning: " + (git.path() / "hooks" / "post-commit").string() +
                  " is a python3 script, so kestrow left it unchanged — add a line to it that runs `kestrow hook "
                  "post-commit` and ignores its exit status");
}

TEST(HookFiles, CommandIsThePrivateProgramQuotedOrTheBareName) {
    TempDir root;
    const auto bin = root.path() / ".kestrow" / "bin";
    fs::create_directories(bin);
    // Only the plain "kestrow" program exists on disk. The symlink case below is the one that
    // depends on what the file system holds.
    write_file(bin / "kestrow", "");
    struct Case {
        std::optional<fs::path> exe;
        std::string command;
    };
    // Only a program under root/.kestrow/bin is written as a path; anything else becomes the bare
    // name. The "binx" case shows the match is by directory, not by string prefix. Paths needing
    // quotes are wrapped in single quotes, and an embedded quote becomes '\'' (close, escaped
    // quote, reopen).
    const Case cases[] = {
        {std::nullopt, "kestrow"},
        {fs::path("/usr/local/bin/kestrow"), "kestrow"},
        {root.path() / ".kestrow" / "binx" / "kestrow", "kestrow"},
        {bin / "kestrow", (bin / "kestrow").string()},
        {bin / "my kestrow", "'" + (bin / "my kestrow").string() + "'"},
        {bin / "it's", "'" + (bin / "it").string() + "'\\''s'"},
        {bin / "caf\xc3\xa9", "'" + (bin / "caf\xc3\xa9").string() + "'"},
        // Not canonical as passed in, and written as passed in.
        {root.path() / ".kestrow" / "bin" / ".." / "bin" / "kestrow",
         (root.path() / ".kestrow" / "bin" / ".." / "bin" / "kestrow").string()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hook_command_for(root.path(), c.exe), c.command) << (c.exe ? c.exe->string() : "none");

    // A symbolic link on PATH to a program elsewhere falls back to the bare name.
    TempDir elsewhere;
    write_file(elsewhere.path() / "kestrow", "");
    // The link sits in the private bin directory but resolves to a program outside it, so the bare
    // name is expected.
    fs::create_symlink(elsewhere.path() / "kestrow", bin / "link");
    EXPECT_EQ(hook_command_for(root.path(), bin / "link"), "kestrow");
}

TEST(HookFiles, InstalledCommandIsReadBack) {
    const std::string odd = "/home/o'neil/my repo/.kestrow/bin/kestrow";
    struct Case {
        std::string content;
        std::optional<std::string> command;
    };
    // The command is read from the line after the marker, with whitespace and CRLF trimmed and a
    // trailing " hook <name> || true" removed when present. A command that is one quoted word is
    // unquoted; "nice '/opt/k k'" keeps its quotes. A marker with no next line, or a command line
    // with no marker, gives nullopt.
    const Case cases[] = {
        {hook_block("post-commit", global::shell_quote(odd)), odd},
        {hook_block("post-commit", "/opt/kestrow"), "/opt/kestrow"},
        {"  # kestrow-cli:post-commit - x\r\nnice '/opt/k k' hook post-commit || true\r\n", "nice '/opt/k k'"},
        {"# kestrow-cli:post-commit - x\n   kestrow   \n", "kestrow"},
        {"#!/bin/sh\n# kestrow-cli:post-commit - records", std::nullopt},
        {"#!/bin/sh\nkestrow hook post-commit\n", std::nullopt},
    };
    for (const auto& c : cases) {
        TempDir git;
        write_file(git.path() / "hooks" / "post-commit", c.content);
        EXPECT_EQ(installed_hook_command(git.path(), "post-commit"), c.command) << c.content;
    }
    TempDir empty;
    EXPECT_EQ(installed_hook_command(empty.path(), "post-commit"), std::nullopt);
    // The round trip through install_hook shows that quoting on write and unquoting on read match,
    // even with a quote and a space in the path.
    ASSERT_TRUE(install_hook(empty.path(), "post-rewrite", global::shell_quote(odd)));
    EXPECT_EQ(installed_hook_command(empty.path(), "post-rewrite"), odd);
}

TEST(HookFiles, ExcludeLineIsAddedOnce) {
    struct Case {
        std::optional<std::string> before;
        std::string after;
    };
    const Case cases[] = {
        {std::nullopt, ".kestrow/\n"},
        {"", ".kestrow/\n"},
        {"build/", "build/\n.kestrow/\n"},
        {"build/\n", "build/\n.kestrow/\n"},
        {"  .kestrow/  \r\n", "  .kestrow/  \r\n"},
        {".kestrow\n/.kestrow/\n.kestrow/*\n", ".kestrow\n/.kestrow/\n.kestrow/*\n.kestrow/\n"},
    };
    for (const auto& c : cases) {
        TempDir git;
        const auto exclude = git.path() / "info" / "exclude";
        if (c.before) write_file(exclude, *c.before);
        ASSERT_TRUE(add_to_git_exclude(git.path()));
        EXPECT_EQ(read_file(exclude), c.after) << c.before.value_or("(missing)");
        // Running a second time must leave the file as it was after the first run.
        ASSERT_TRUE(add_to_git_exclude(git.path()));
        EXPECT_EQ(read_file(exclude), c.after);
    }
}

TEST(HookFiles, WhichFindsTheFirstRegularFileOnPath) {
    TempDir dirs;
    // Lookup walks PATH in order. a/tool is a directory and is skipped, and b/tool is returned
    // although it lacks execute bits, so c/tool is never reached.
    fs::create_directories(dirs.path() / "a" / "tool");  // a directory of that name is skipped
    write_file(dirs.path() / "b" / "tool", "");          // not executable: still found
    write_file(dirs.path() / "c" / "tool", "");
    const std::string path =
        (dirs.path() / "a").string() + ":" + (dirs.path() / "b").string() + ":" + (dirs.path() / "c").string();
    // PATH is saved so it can be restored after being replaced and then unset.
    const std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(which("tool"), dirs.path() / "b" / "tool");
    EXPECT_EQ(which("missing"), std::nullopt);
    unsetenv("PATH");
    EXPECT_EQ(which("tool"), std::nullopt);
    setenv("PATH", saved.c_str(), 1);
}

TEST(HookFiles, LinkedWorktreeUsesTheCommonDirectory) {
    testing::Sandbox sandbox;
    GitRepo main_repo(sandbox.root() / "main");
    main_repo.commit("first");
    main_repo.git("worktree add -q ../linked");
    const fs::path own = main_repo.path() / ".git" / "worktrees" / "linked";
    ASSERT_TRUE(fs::is_directory(own));
    // The linked worktree's own directory under .git/worktrees maps to the main .git, and the main
    // .git maps to itself.
    EXPECT_EQ(shared_git_dir(own), main_repo.path() / ".git");
    EXPECT_EQ(shared_git_dir(main_repo.path() / ".git"), main_repo.path() / ".git");

    // Both calls are given the worktree's own directory but must write into the shared one: hooks
    // and info/exclude land under the main .git, and no hooks directory appears under the
    // worktree's.
    ASSERT_TRUE(install_hooks(own, "kestrow"));
    ASSERT_TRUE(add_to_git_exclude(own));
    EXPECT_TRUE(fs::exists(main_repo.path() / ".git" / "hooks" / "post-commit"));
    EXPECT_FALSE(fs::exists(own / "hooks"));
    EXPECT_NE(read_file(main_repo.path() / ".git" / "info" / "exclude").find(".kestrow/\n"), std::string::npos);
    EXPECT_TRUE(hook_is_installed(own, "post-commit"));
    // Reading back through the worktree's directory also reaches the shared hooks.
    EXPECT_EQ(installed_hook_command(own, "post-merge"), "kestrow");
}

}  // namespace
}  // namespace kestrow::hook_files
