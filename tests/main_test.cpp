/*
 * Tests the command-line entry point at two levels: in-process, through ending() and run_ctx(),
 * and as the built kestrow binary run inside a sandbox. Exit status, standard output and standard
 * error are compared with golden texts read from the test data directory. The MainBinary fixture
 * roots each run in the sandbox and its environment. Further cases cover a closed standard output,
 * a deleted working directory, a renamed executable and a pseudo-terminal. The last test records
 * terminal-control text in commits, sessions, decisions, model answers and config values, runs
 * every command that prints them, and checks that no output could drive a terminal.
 */
#include "entry.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/fake_http.hpp"
#include "support/git_repo.hpp"
#include "support/recording.hpp"

namespace kestrow {
namespace {

using testing::Sandbox;

// Reads an expected text from the cli folder of the directory named by the KESTROW_TEST_DATA
// macro.
std::string golden(const std::string& name) {
    return testing::read_file(std::string(KESTROW_TEST_DATA) + "/cli/" + name);
}

TEST(Main, OutcomesPickTheirStreamAndStatus) {
    struct Case {
        const char* name;
        Status outcome;
        Ending expected;
    };
    // Wraps an exit code and message in a failed Status, the form a command uses to end with a
    // chosen code.
    auto exit = [](int code, std::string message) -> Status { return fail(ExitError::make(code, std::move(message))); };
    std::vector<Case> cases;
    // Code 0 sends the message to standard output unchanged. A non-zero code sends it to standard
    // error, adding one newline when it is missing, so an empty usage error still prints a bare
    // newline. A plain error gets status 1 and a "kestrow: " prefix with its context chain, while
    // an exit error under context keeps its own code and message.
    cases.push_back({"success", Status{}, {0, "", ""}});
    cases.push_back({"help with its newline", exit(0, "help\n"), {0, "help\n", ""}});
    cases.push_back({"help without a newline", exit(0, "kestrow 0.1.12"), {0, "kestrow 0.1.12", ""}});
    cases.push_back({"empty usage error", exit(2, ""), {2, "", "\n"}});
    cases.push_back({"usage error with its newline", exit(2, "error: x\n"), {2, "", "error: x\n"}});
    cases.push_back({"usage error without one", exit(2, "error: x"), {2, "", "error: x\n"}});
    cases.push_back({"verify's own code", exit(1, "chain broken at seq 3"), {1, "", "chain broken at seq 3\n"}});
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
    // The working directory does not exist, so each case must fail while parsing, with an exit
    // error of code 2. Only the start of the message is compared, because parse errors go on with
    // usage text.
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
    // The writer stays empty: the failure text travels in the returned error for ending() to
    // print.
    EXPECT_EQ(output.bytes(), "");
}

class MainBinary : public ::testing::Test {
protected:
    Sandbox sandbox;
    // The sandbox root is the default working directory. Sandbox variables are added with insert,
    // which keeps any entry the caller already set under the same name.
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
    // Version flags work only at top level, and a misspelt subcommand gets a suggestion. ask
    // reports itself unavailable once it has a question, whatever follows, but a flag in the
    // question's place is a parse error. The non-UTF-8 byte comes back as U+FFFD, encoded EF BF
    // BD.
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
        {{"inti"}, 2, "", "error: unrecognized subcommand 'inti'\n\n  tip: a similar subcommand exists: 'init'\n…"},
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
        // A trailing ellipsis marks a prefix. The ellipsis is removed by its UTF-8 byte length,
        // since it is three bytes and not one.
        if (c.err.ends_with("…"))
            EXPECT_TRUE(r.err.starts_with(c.err.substr(0, c.err.size() - std::string("…").size()))) << r.err;
        else
            EXPECT_EQ(r.err, c.err);
        // Both streams are pipes here, so no ESC byte may appear in either of them.
        EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
        EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
    }
}

TEST_F(MainBinary, AClosedStandardOutputFailsTheRun) {
    testing::RunOptions options;
    options.close_stdout = true;
    // Both the help write and the version write fail on a closed standard output, which ends the
    // run with status 1 under the context "writing output".
    for (const auto& args : std::vector<std::vector<std::string>>{{"--help"}, {"-V"}}) {
        auto r = run(args, options);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "kestrow: writing output: Broken pipe\n");
    }
}

TEST_F(MainBinary, ARemovedWorkingDirectoryEndsEveryRun) {
    for (const std::string args : {"--help", "--version", "status", "inti"}) {
        SCOPED_TRACE(args);
        // The shell makes a directory, enters it, removes it and then execs kestrow, since $0
        // holds the binary path. Each command therefore starts in a working directory that no
        // longer exists. Even the misspelt one ends with status 1 rather than the usage error's 2.
        auto r = testing::run(
            {"sh", "-c", "mkdir gone && cd gone && rmdir ../gone && exec \"$0\" " + args, testing::kestrow_bin()},
            sandbox.in(sandbox.root()));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "kestrow: cannot read the current directory: No such file or directory\n");
    }
}

TEST_F(MainBinary, AnotherFileNameStillSaysKestrow) {
    auto link = sandbox.root() / "other-name";
    // Run through a symlink of another name with no arguments, the usage text still names kestrow
    // and not the link's file name.
    std::filesystem::create_symlink(testing::kestrow_bin(), link);
    auto r = testing::run({link.string()}, sandbox.in(sandbox.root()));
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("\nUsage: kestrow <COMMAND>\n"), std::string::npos) << r.err;
}

TEST_F(MainBinary, NoEscapeBytesOnATerminal) {
    // `script` gives the program a pseudo-terminal for both streams.
    if (!std::filesystem::exists("/usr/bin/script")) GTEST_SKIP() << "script is not installed";
    // script's -q keeps it quiet, -e passes on the child's exit status and -c gives the command.
    // The session file goes to /dev/null, while the terminal output is captured from script's
    // standard output. "status --jsno" is a misspelt flag that gives a usage error.
    for (const std::string args : {"-h", "inti", "hook", "status --jsno"}) {
        auto r = testing::run({"script", "-qec", testing::kestrow_bin() + " " + args, "/dev/null"},
                              sandbox.in(sandbox.root()));
        // Both streams share one terminal, so usage text written to standard error shows up in
        // r.out.
        EXPECT_NE(r.out.find("Usage: kestrow"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << args;
    }
}

// Texts that would drive a terminal if printed as they are.
const std::vector<std::string> HOSTILE = {
    "\x1b]52;c;cHduZWQ=\x07",                                 // clipboard write
    "\x1b[2J",                                                // clear screen
    "\x1b]8;;https://evil.example/\x1b\\link\x1b]8;;\x1b\\",  // hyperlink
    "\x1b]0;owned\x07",                                       // window title
    "bell\x07",
    "back\b\b",
    "del\x7f",
    "\xC2\x9B"
    "31m",  // C1 control sequence introducer
    "\xE2\x80\xAE"
    "txet",  // right-to-left override
    "\xE2\x81\xA6"
    "isolate",  // left-to-right isolate
};

// Every hostile text, separated by spaces, follows the word "hostile", so one string carries each
// kind of control.
std::string hostile_line() {
    std::string line = "hostile";
    for (const auto& h : HOSTILE) line += " " + h;
    return line;
}

// A TOML basic string holding the text, its control characters escaped.
std::string toml_string(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7f)
            out += fmt::format("\\u{:04x}", b);
        else if (c == '"' || c == '\\')
            out += std::string("\\") + c;
        else
            out += c;
    }
    return out + "\"";
}

// No byte that moves the cursor or starts a sequence, and neither C1 controls nor bidirectional ones; the
// first one found is reported.
void expect_inert(const std::string& what, const std::string& text) {
    // Positions past the end read as 0, so the two lookahead bytes never index outside the text.
    auto at = [&](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0; };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = at(i), next = at(i + 1), third = at(i + 2);
        // Newline and tab are the only C0 controls allowed.
        const bool control = (b < 0x20 && b != '\n' && b != '\t') || b == 0x7f;
        // 0xC2 followed by 0x80–0x9F is the UTF-8 form of a C1 control such as U+009B.
        const bool c1 = b == 0xC2 && next >= 0x80 && next <= 0x9F;
        // E2 80 AA–AE encode U+202A–U+202E, the embeddings and overrides; E2 81 A6–A9 encode
        // U+2066–U+2069, the isolates.
        const bool bidi = b == 0xE2 && ((next == 0x80 && third >= 0xAA && third <= 0xAE) ||
                                        (next == 0x81 && third >= 0xA6 && third <= 0xA9));
        if (control || c1 || bidi) {
            ADD_FAILURE() << what << ": byte " << int(b) << " at " << i << " in\n" << text;
            return;
        }
    }
}

TEST_F(MainBinary, RecordedTextNeverDrivesTheTerminal) {
    const std::string h = hostile_line();
    const std::string shown = "hostile \\u001b]52;c;cHduZWQ=\\u0007 \\u001b[2J";
    testing::RecordingRepo r(sandbox.root() / "repo");
    r.write("a.txt", "a\n");
    const std::string sha = r.commit(h + "\n\nbody " + h);
    testing::FakeServer model;
    // The fake model server answers the tag listing and the generate request with the hostile
    // text, as the model name and as the summary, so model-written text is covered too.
    model.answer("GET", "/api/tags", testing::Answer(200, nlohmann::json{{"models", {{{"name", h}}}}}.dump()));
    model.answer("POST", "/api/generate",
                 testing::Answer(200, nlohmann::json{{"response", nlohmann::json{{"summary", h}}.dump()}}.dump()));
    // The model name, the server url and the project name all carry the hostile text, escaped for
    // TOML.
    testing::write_file(r.path() / ".kestrow" / "config.toml",
                        "[llm]\nprovider = \"ollama\"\nhost = \"" + model.url() + "\"\nmodel = " + toml_string(h) +
                            "\n[server]\nurl = " + toml_string("http://127.0.0.1:1/" + h) +
                            "\n[project]\nname = " + toml_string(h) + "\n");
    {
        // A week long past (from Monday 2025-03-03), so there is a week to summarise.
        const auto at = *event::ts_from_unix(1'740'960'000 + 3600);
        auto s = r.store();
        event::CommitPayload commit{.sha = sha,
                                    .message = h + "\n\nbody " + h,
                                    .author = h,
                                    .parents = {},
                                    .files = {{.path = "a.txt",
                                               .added = 1,
                                               .removed = 0,
                                               .status = event::FileStatus::Added,
                                               .diff_excerpt = std::nullopt}},
                                    .secs_since_prev = std::nullopt,
                                    .committed_at = std::nullopt};
        // Events are appended at a fixed past time so that a complete week exists to summarise.
        // The session and decision payloads are given as raw JSON objects.
        ASSERT_TRUE(s.append_at(at, event::EventKind::Commit, sha, event::Payload(commit).to_value()));
        ASSERT_TRUE(s.append_at(at, event::EventKind::AiSession, sha,
                                {{"tool", "claude-code"}, {"session_id", h}, {"model", h}, {"prompt", h}}));
        ASSERT_TRUE(s.append_at(at, event::EventKind::Decision, std::nullopt, {{"text", h}}));
    }
    auto options = [&](std::string input = {}) {
        auto o = sandbox.in(r.path());
        // OLLAMA_HOST is unset so that the config's host is the one in play. The editor is set to
        // stdin, with the text for summary edit passed as the run's input.
        o.env["OLLAMA_HOST"] = std::nullopt;
        o.env["KESTROW_EDITOR"] = "stdin";
        o.input = std::move(input);
        return o;
    };
    // Every command must succeed and leave both streams inert. When shows is set, the escaped form
    // must also appear in standard output.
    auto check = [&](const std::vector<std::string>& args, bool shows, const std::string& input = {}) {
        auto run = testing::kestrow(args, options(input));
        const std::string what = fmt::format("kestrow {}", fmt::join(args, " "));
        EXPECT_EQ(run.status, 0) << what << "\n" << run.err;
        expect_inert(what + " (standard output)", run.out);
        expect_inert(what + " (standard error)", run.err);
        if (shows) {
            EXPECT_NE(run.out.find(shown), std::string::npos) << what << "\n" << run.out;
        }
        return run;
    };

    // publish's summary step writes the weeks with the model, whose name and answer carry the text.
    check({"publish", "--local"}, true);
    // summarize --force writes the Summary events, and summary edit needs one of their ids.
    check({"summarize", "--force"}, true);
    const auto summaries = r.events_of(event::EventKind::Summary);
    ASSERT_FALSE(summaries.empty());
    check({"summary", "edit", summaries.back().id}, true, h + "\nsecond line " + h + "\n");
    check({"log"}, true);
    check({"status"}, true);
    check({"config", "list"}, true);
    check({"capture"}, true);
    check({"export", "--report", "--md"}, true);

    // JSON keeps its own escaping, and means the same text.
    const auto json = check({"log", "--json"}, false);
    // Parsing the JSON output must give back the exact hostile message, raw controls included.
    const auto events = nlohmann::json::parse(json.out);
    const auto commit =
        std::find_if(events.begin(), events.end(), [](const auto& e) { return e.at("kind") == "commit"; });
    ASSERT_NE(commit, events.end());
    EXPECT_EQ(commit->at("payload").at("message"), h + "\n\nbody " + h);
    // Plain export --report, without --md, is checked only for inert output.
    expect_inert("export --report", check({"export", "--report"}, false).out);

    // The page leaves out the controls HTML does not allow.
    const auto page = testing::read_file(r.path() / ".kestrow" / "site" / "index.html");
    ASSERT_NE(page.find("hostile"), std::string::npos);
    // Among C0 controls the page may hold only tab, newline, carriage return and form feed. DEL
    // and UTF-8 C1 controls are refused as well.
    for (std::size_t i = 0; i < page.size(); ++i) {
        const auto b = static_cast<unsigned char>(page[i]);
        const auto next = i + 1 < page.size() ? static_cast<unsigned char>(page[i + 1]) : 0;
        const bool allowed = b >= 0x20 || b == '\t' || b == '\n' || b == '\r' || b == '\f';
        if (!allowed || b == 0x7f || (b == 0xC2 && next >= 0x80 && next <= 0x9F)) {
            ADD_FAILURE() << "byte " << int(b) << " at " << i << " of the page";
            break;
        }
    }

    // Outside text in an error reaches standard error neutralised too.
    auto refused = testing::kestrow({"hide", h}, options());
    EXPECT_EQ(refused.status, 1);
    expect_inert("hide (standard error)", refused.err);
    EXPECT_NE(refused.err.find(shown), std::string::npos) << refused.err;
}

}  // namespace
}  // namespace kestrow
