#include "entry.hpp"

#include <gtest/gtest.h>

#include "support/git_repo.hpp"

namespace kestrow {
namespace {

using testing::Sandbox;

std::string golden(const std::string& name) {
    return testing::read_file(std::string(KESTROW_TEST_DATA) + "/cli/" + name);
}

TEST(Main, OutcomesPickTheirStreamAndStatus) {
    struct Case {
        const char* name;
        Status outcome;
        Ending expected;
    };
    auto exit = [](int code, std::string message) -> Status {
        return fail(ExitError::make(code, std::move(message)));
    };
    std::vector<Case> cases;
    cases.push_back({"success", Status{}, {0, "", ""}});
    cases.push_back({"help with its newline", exit(0, "help\n"), {0, "help\n", ""}});
    cases.push_back({"help without a newline", exit(0, "kestrow 0.1.12"), {0, "kestrow 0.1.12", ""}});
    cases.push_back({"empty usage error", exit(2, ""), {2, "", "\n"}});
    cases.push_back({"usage error with its newline", exit(2, "error: x\n"), {2, "", "error: x\n"}});
    cases.push_back({"usage error without one", exit(2, "error: x"), {2, "", "error: x\n"}});
    cases.push_back(
        {"verify's own code", exit(1, "chain broken at seq 3"), {1, "", "chain broken at seq 3\n"}});
    cases.push_back({"exit beneath context",
                     context(exit(2, "`kestrow ask` is not available in this version"), "running"),
                     {2, "", "`kestrow ask` is not available in this version\n"}});
    cases.push_back({"plain error",
                     context(Status(fail("Broken pipe")), "writing output"),
                     {1, "", "kestrow: writing output: Broken pipe\n"}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Ending end = ending(c.outcome);
        EXPECT_EQ(end.status, c.expected.status);
        EXPECT_EQ(end.out, c.expected.out);
        EXPECT_EQ(end.err, c.expected.err);
    }
}

TEST(Main, RunCtxReturnsParseFailuresAndTheUnavailableCommands) {
    StringReader input;
    BufferWriter output;
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"verify", "extra"}, "error: unexpected argument 'extra' found"},
        {{"model", "pull"}, "`kestrow model pull` is not available in this version"},
        {{"ask", "why", "-v"}, "`kestrow ask` is not available in this version"},
    };
    for (const auto& [args, text] : cases) {
        auto outcome = run_ctx("/nonexistent", args, input, output);
        ASSERT_FALSE(outcome);
        ASSERT_NE(outcome.error().exit_error(), nullptr);
        EXPECT_EQ(outcome.error().exit_error()->code, 2);
        EXPECT_TRUE(outcome.error().exit_error()->message.starts_with(text)) << outcome.error().chain();
    }
    EXPECT_EQ(output.bytes(), "");
}

class MainBinary : public ::testing::Test {
protected:
    Sandbox sandbox;
    testing::RunResult run(const std::vector<std::string>& args, testing::RunOptions options = {}) {
        if (options.cwd.empty()) options.cwd = sandbox.root();
        auto env = sandbox.env();
        options.env.insert(env.begin(), env.end());
        return testing::kestrow(args, options);
    }
};

TEST_F(MainBinary, StreamsAndStatuses) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;  // a text ending in "…" is a prefix
    };
    const std::string not_ask = "`kestrow ask` is not available in this version\n";
    const std::vector<Case> cases = {
        {{"-h"}, 0, golden("root_short.txt"), ""},
        {{}, 2, "", golden("root_short.txt")},
        {{"--help"}, 0, golden("root_long.txt"), ""},
        {{"help"}, 0, golden("root_long.txt"), ""},
        {{"--version"}, 0, "kestrow 0.1.12\n", ""},
        {{"-V"}, 0, "kestrow 0.1.12\n", ""},
        {{"log", "-V"}, 2, "", "error: unexpected argument '-V' found\n…"},
        {{"hook"}, 2, "", golden("hook.txt")},
        {{"hook", "auto", "--help"}, 0, golden("hook_auto_long.txt"), ""},
        {{"help", "export"}, 0, golden("export.txt"), ""},
        {{"inti"},
         2,
         "",
         "error: unrecognized subcommand 'inti'\n\n  tip: a similar subcommand exists: 'init'\n…"},
        {{"model", "pull"}, 2, "", "`kestrow model pull` is not available in this version\n"},
        {{"ask"}, 2, "", not_ask},
        {{"ask", "why"}, 2, "", not_ask},
        {{"ask", "why", "-v", "--x"}, 2, "", not_ask},
        {{"ask", "--x"}, 2, "", "error: unexpected argument '--x' found\n…"},
        {{"bogus\xff"}, 2, "", "error: unrecognized subcommand 'bogus\xef\xbf\xbd'\n…"},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const auto& a : c.args) line += " " + a;
        SCOPED_TRACE("kestrow" + line);
        auto r = run(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        if (c.err.ends_with("…"))
            EXPECT_TRUE(r.err.starts_with(c.err.substr(0, c.err.size() - std::string("…").size()))) << r.err;
        else
            EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
        EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
    }
}

TEST_F(MainBinary, AClosedStandardOutputFailsTheRun) {
    testing::RunOptions options;
    options.close_stdout = true;
    for (const auto& args : std::vector<std::vector<std::string>>{{"--help"}, {"-V"}}) {
        auto r = run(args, options);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "kestrow: writing output: Broken pipe\n");
    }
}

TEST_F(MainBinary, ARemovedWorkingDirectoryEndsEveryRun) {
    for (const std::string args : {"--help", "--version", "status", "inti"}) {
        SCOPED_TRACE(args);
        auto r = testing::run({"sh", "-c", "mkdir gone && cd gone && rmdir ../gone && exec \"$0\" " + args,
                               testing::kestrow_bin()},
                              sandbox.in(sandbox.root()));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "kestrow: cannot read the current directory: No such file or directory\n");
    }
}

TEST_F(MainBinary, AnotherFileNameStillSaysKestrow) {
    auto link = sandbox.root() / "other-name";
    std::filesystem::create_symlink(testing::kestrow_bin(), link);
    auto r = testing::run({link.string()}, sandbox.in(sandbox.root()));
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("\nUsage: kestrow <COMMAND>\n"), std::string::npos) << r.err;
}

TEST_F(MainBinary, NoEscapeBytesOnATerminal) {
    // `script` gives the program a pseudo-terminal for both streams.
    if (!std::filesystem::exists("/usr/bin/script")) GTEST_SKIP() << "script is not installed";
    for (const std::string args : {"-h", "inti", "hook", "status --jsno"}) {
        auto r = testing::run({"script", "-qec", testing::kestrow_bin() + " " + args, "/dev/null"},
                              sandbox.in(sandbox.root()));
        EXPECT_NE(r.out.find("Usage: kestrow"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << args;
    }
}

}  // namespace
}  // namespace kestrow
