/*
 * Tests the command-line parser. parse turns an argument list into a Command variant, or into an
 * error that may carry an ExitError with an exit code and the text to print. describe flattens
 * each variant into one line naming all its fields, so a table row compares a whole parsed record,
 * while outcome and screen reduce a failed parse to its code with either the first line or the
 * whole text. The tables pin option conflicts, value rules, help and usage screens, the latter
 * against files in the test data, and a walk of the command tree checks that every leaf command
 * parses.
 */
#include "cli.hpp"

#include <functional>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "argparse.hpp"
#include "support/temp_dir.hpp"

namespace kestrow::cli {
namespace {

namespace cmd = kestrow::commands;

// Overload set for std::visit: it inherits each lambda's call operator, so one visitor handles
// every alternative.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

// Quotes a present value so an empty string shows as '' and stays distinct from none, shown as -.
std::string opt(const std::optional<std::string>& v) { return v ? "'" + *v + "'" : "-"; }

// Joins with | inside brackets so word boundaries stay visible: {"we chose"} prints [we chose]
// while {"we", "chose"} prints [we|chose].
std::string words(const std::vector<std::string>& w) {
    std::string out;
    for (const auto& x : w) out += (out.empty() ? "" : "|") + x;
    return "[" + out + "]";
}

// One line per parsed command: the variant and every field, so a table row names all of it.
std::string describe(const Command& command) {
    // Every alternative of Command needs a lambda here or the visit does not compile, so a new
    // command must be added to this list too.
    return std::visit(
        Overloaded{
            [](const cmd::init::Args& a) {
                // {:d} prints each bool as 0 or 1, the form the expected rows use.
                return fmt::format(
                    "init what={} for_whom={} tools={} record={:d} no_record={:d} yes={:d} "
                    "no_backfill={:d}",
                    opt(a.what), opt(a.for_whom), opt(a.tools), a.record_ai_sessions, a.no_record_ai_sessions, a.yes,
                    a.no_backfill);
            },
            [](const cmd::onboard::Args& a) { return fmt::format("onboard project={:d} yes={:d}", a.project, a.yes); },
            [](const cmd::note::Args& a) {
                // The text is a word list, shown with | so separate words differ from one quoted
                // argument.
                return fmt::format("note text={} private={:d} at={} amends={}", words(a.text), a.private_, opt(a.at),
                                   opt(a.amends));
            },
            [](const cmd::backfill::Args& a) { return fmt::format("backfill since={} yes={:d}", opt(a.since), a.yes); },
            [](const cmd::hook::Command& h) {
                // Hook commands form their own variant, visited in turn; auto also shows the hook
                // name it got, post-commit when none was given.
                return std::visit(Overloaded{
                                      [](const cmd::hook::PostCommit&) { return std::string("hook post-commit"); },
                                      [](const cmd::hook::PostMerge&) { return std::string("hook post-merge"); },
                                      [](const cmd::hook::PostRewrite&) { return std::string("hook post-rewrite"); },
                                      [](const cmd::hook::Auto& a) { return "hook auto hook=" + a.args.hook; },
                                  },
                                  h);
            },
            [](const cmd::status::Args& a) { return fmt::format("status json={:d}", a.json); },
            [](const cmd::capture::Args& a) {
                return fmt::format("capture commit={} record={:d} all={:d} json={:d}", opt(a.commit), a.record, a.all,
                                   a.json);
            },
            [](const cmd::doctor::Args& a) { return fmt::format("doctor fix={:d}", a.fix); },
            [](const cmd::open::Args& a) { return fmt::format("open print={:d}", a.print); },
            [](const cmd::log::Args& a) { return fmt::format("log json={:d}", a.json); },
            [](const cmd::verify::Args&) { return std::string("verify"); },
            [](const cmd::export_::Args& a) {
                return fmt::format("export path={} report={:d} md={:d}", opt(a.path), a.report, a.md);
            },
            [](const cmd::hide::Args& a) { return "hide event_id=" + a.event_id; },
            [](const cmd::pin::Args& a) {
                return fmt::format("pin decision_id={} remove={:d}", a.decision_id, a.remove);
            },
            [](const cmd::config_command::Args& a) {
                // Config subcommands form a nested variant; set shows both key and value, so the
                // rows using -- and -secret can be told apart.
                return std::visit(Overloaded{
                                      [](const cmd::config_command::Get& g) { return "config get key=" + g.key; },
                                      [](const cmd::config_command::Set& s) {
                                          return "config set key=" + s.key + " value=" + s.value;
                                      },
                                      [](const cmd::config_command::List&) { return std::string("config list"); },
                                  },
                                  a.command);
            },
            [](const cmd::publish::Args& a) {
                // server is optional text, so --server "" shows '' rather than -.
                return fmt::format("publish local={:d} server={} yes={:d}", a.local, opt(a.server), a.yes);
            },
            [](const cmd::publish::UnpublishArgs& a) { return "unpublish server=" + opt(a.server); },
            [](const cmd::analyze::Args& a) { return fmt::format("analyze json={:d}", a.json); },
            [](const cmd::summarize::Args& a) {
                // An absent week prints -, while week 0 prints 0.
                return fmt::format("summarize week={} force={:d}", a.week ? std::to_string(*a.week) : "-", a.force);
            },
            [](const cmd::summarize::SummaryCommand& s) {
                // std::get throws bad_variant_access if SummaryCommand holds anything but Edit,
                // which fails the test instead of mislabelling it.
                return "summary edit event_id=" + std::get<cmd::summarize::Edit>(s).event_id;
            },
            [](const ModelCommand&) { return std::string("model pull"); },
            [](const AskArgs& a) { return "ask question=" + words(a.question); },
        },
        command);
}

// The parsed fields, or "exit {code}: " and the first line of the text the run ends with.
std::string outcome(const std::vector<std::string>& args) {
    // A successful parse is described field by field; a failure becomes its exit code and first
    // line.
    auto parsed = parse(args);
    if (parsed) return describe(*parsed);
    const ExitError* exit = parsed.error().exit_error();
    // An error without an ExitError shows its chain of messages, so the row fails with a reason.
    if (!exit) return "not an ExitError: " + parsed.error().chain();
    // Keeps only the first line, so rows compare the error itself and not the usage and tips that
    // follow; one missing string thus covers every required-argument error.
    return fmt::format("exit {}: {}", exit->code, exit->message.substr(0, exit->message.find('\n')));
}

// The whole text of a help, version or usage outcome.
ExitError screen(const std::vector<std::string>& args) {
    // A successful parse becomes code -1, which no expected code matches, so a case that should
    // have exited fails visibly.
    auto parsed = parse(args);
    if (parsed) return {-1, "parsed: " + describe(*parsed)};
    const ExitError* exit = parsed.error().exit_error();
    // Without an ExitError, the error chain becomes the message with code -1.
    return exit ? *exit : ExitError{-1, parsed.error().chain()};
}

std::string golden(const std::string& name) {
    // KESTROW_TEST_DATA names the test data directory; help screens live in its cli folder.
    return testing::read_file(std::string(KESTROW_TEST_DATA) + "/cli/" + name);
}

struct Case {
    std::vector<std::string> args;
    std::string expected;
};

TEST(Cli, ArgumentListsFillTheRecordsOrFail) {
    // Only the first line is compared, so this one text matches a missing argument of any command.
    const std::string missing = "exit 2: error: the following required arguments were not provided:";
    // The rows pin parser rules. An option that takes a value will not take a word starting with a
    // dash, so --what --yes and --week -1 report a missing value. -h wins only when it comes
    // before an unknown option. A lone -secret after a key is read as the short flag -s. --week
    // accepts plain digits up to 4294967295 and refuses a sign.
    const std::vector<Case> cases = {
        // note: words are one list; flags count only before the first word, or never after `--`
        {{"note", "we", "chose", "sqlite"}, "note text=[we|chose|sqlite] private=0 at=- amends=-"},
        {{"note", "we chose sqlite"}, "note text=[we chose sqlite] private=0 at=- amends=-"},
        {{"note", "--private", "x"}, "note text=[x] private=1 at=- amends=-"},
        {{"note", "x", "--private", "-h", "--at"}, "note text=[x|--private|-h|--at] private=0 at=- amends=-"},
        {{"note", "--", "--private"}, "note text=[--private] private=0 at=- amends=-"},
        {{"note", "--at=abc", "--amends", "01h", "x"}, "note text=[x] private=0 at='abc' amends='01h'"},
        {{"note"}, missing},
        {{"note", "--private"}, missing},
        // init: texts stay as given (an empty one is not none), the two recording flags conflict
        {{"init"}, "init what=- for_whom=- tools=- record=0 no_record=0 yes=0 no_backfill=0"},
        {{"init", "--what", ""}, "init what='' for_whom=- tools=- record=0 no_record=0 yes=0 no_backfill=0"},
        {{"init", "-y", "--for-whom=me", "--tools", "claude,codex", "--no-backfill", "--record-ai-sessions"},
         "init what=- for_whom='me' tools='claude,codex' record=1 no_record=0 yes=1 no_backfill=1"},
        {{"init", "--no-record-ai-sessions"},
         "init what=- for_whom=- tools=- record=0 no_record=1 yes=0 no_backfill=0"},
        {{"init", "--record-ai-sessions", "--no-record-ai-sessions"},
         "exit 2: error: the argument '--no-record-ai-sessions' cannot be used with '--record-ai-sessions'"},
        {{"init", "--no-record-ai-sessions", "--record-ai-sessions"},
         "exit 2: error: the argument '--record-ai-sessions' cannot be used with '--no-record-ai-sessions'"},
        {{"init", "--what"}, "exit 2: error: a value is required for '--what <WHAT>' but none was supplied"},
        {{"init", "--what", "--yes"}, "exit 2: error: a value is required for '--what <WHAT>' but none was supplied"},
        {{"init", "--yes", "-y"}, "exit 2: error: the argument '--yes' cannot be used multiple times"},
        {{"init", "--what", "a", "--what=b"},
         "exit 2: error: the argument '--what <WHAT>' cannot be used multiple times"},
        {{"init", "--yes=1"}, "exit 2: error: unexpected value '1' for '--yes' found; no more were expected"},
        // -y belongs to init, onboard, backfill and publish only
        {{"onboard", "--project", "-y"}, "onboard project=1 yes=1"},
        {{"backfill", "--since", "not a date", "-y"}, "backfill since='not a date' yes=1"},
        {{"status", "-y"}, "exit 2: error: unexpected argument '-y' found"},
        {{"unpublish", "-y"}, "exit 2: error: unexpected argument '-y' found"},
        {{"status", "--json"}, "status json=1"},
        // hook
        {{"hook", "post-commit"}, "hook post-commit"},
        {{"hook", "post-merge"}, "hook post-merge"},
        {{"hook", "post-rewrite"}, "hook post-rewrite"},
        {{"hook", "auto"}, "hook auto hook=post-commit"},
        {{"hook", "auto", "post-rewrite"}, "hook auto hook=post-rewrite"},
        {{"hook", "auto", "post-merge", "extra"}, "exit 2: error: unexpected argument 'extra' found"},
        {{"hook", "post-commit", "x"}, "exit 2: error: unexpected argument 'x' found"},
        {{"hook", "commit"}, "exit 2: error: unrecognized subcommand 'commit'"},
        // capture: --all needs --record and refuses --commit
        {{"capture"}, "capture commit=- record=0 all=0 json=0"},
        {{"capture", "--record", "--all"}, "capture commit=- record=1 all=1 json=0"},
        {{"capture", "--commit", "abc", "--json"}, "capture commit='abc' record=0 all=0 json=1"},
        {{"capture", "--all"}, missing},
        {{"capture", "--record", "--all", "--commit", "abc"},
         "exit 2: error: the argument '--commit <SHA>' cannot be used with '--all'"},
        {{"doctor", "--fix"}, "doctor fix=1"},
        {{"open", "--print"}, "open print=1"},
        {{"log", "--json"}, "log json=1"},
        {{"log", "-V"}, "exit 2: error: unexpected argument '-V' found"},
        {{"verify"}, "verify"},
        {{"verify", "extra"}, "exit 2: error: unexpected argument 'extra' found"},
        // export: --md requires --report, not the other way round
        {{"export"}, "export path=- report=0 md=0"},
        {{"export", "out.json"}, "export path='out.json' report=0 md=0"},
        {{"export", "--report"}, "export path=- report=1 md=0"},
        {{"export", "--report", "--md", "r.md"}, "export path='r.md' report=1 md=1"},
        {{"export", "--md", "--report"}, "export path=- report=1 md=1"},
        {{"export", "--md"}, missing},
        {{"export", "a", "b"}, "exit 2: error: unexpected argument 'b' found"},
        {{"hide", "0193"}, "hide event_id=0193"},
        {{"hide"}, missing},
        {{"hide", "a", "b"}, "exit 2: error: unexpected argument 'b' found"},
        {{"pin", "--remove", "0193"}, "pin decision_id=0193 remove=1"},
        {{"pin", "0193"}, "pin decision_id=0193 remove=0"},
        {{"pin"}, missing},
        // config
        {{"config", "get", "llm.model"}, "config get key=llm.model"},
        {{"config", "get"}, missing},
        {{"config", "get", "a", "b"}, "exit 2: error: unexpected argument 'b' found"},
        {{"config", "set", "llm.model", "qwen3:4b"}, "config set key=llm.model value=qwen3:4b"},
        {{"config", "set", "privacy.redact", "--", "-secret"}, "config set key=privacy.redact value=-secret"},
        {{"config", "set", "k", "-secret"}, "exit 2: error: unexpected argument '-s' found"},
        {{"config", "set", "llm.model"}, missing},
        {{"config", "set", "a", "b", "c"}, "exit 2: error: unexpected argument 'c' found"},
        {{"config", "list"}, "config list"},
        {{"config", "list", "extra"}, "exit 2: error: unexpected argument 'extra' found"},
        {{"config", "remove"}, "exit 2: error: unrecognized subcommand 'remove'"},
        // publish and unpublish: the server text is not checked here
        {{"publish", "-y"}, "publish local=0 server=- yes=1"},
        {{"publish", "--yes", "--local"}, "publish local=1 server=- yes=1"},
        {{"publish", "--server", ""}, "publish local=0 server='' yes=0"},
        {{"publish", "--server=https://example.test"}, "publish local=0 server='https://example.test' yes=0"},
        {{"publish", "--server"}, "exit 2: error: a value is required for '--server <SERVER>' but none was supplied"},
        {{"unpublish", "--server", "s"}, "unpublish server='s'"},
        {{"analyze", "--json"}, "analyze json=1"},
        // summarize: --week is a whole number from 0 to 4294967295
        {{"summarize"}, "summarize week=- force=0"},
        {{"summarize", "--week", "3", "--force"}, "summarize week=3 force=1"},
        {{"summarize", "--week", "0"}, "summarize week=0 force=0"},
        {{"summarize", "--week=4294967295"}, "summarize week=4294967295 force=0"},
        {{"summarize", "--week", "three"},
         "exit 2: error: invalid value 'three' for '--week <WEEK>': expected a whole number from 0 to "
         "4294967295"},
        {{"summarize", "--week", "4294967296"},
         "exit 2: error: invalid value '4294967296' for '--week <WEEK>': expected a whole number from 0 to "
         "4294967295"},
        {{"summarize", "--week=-1"},
         "exit 2: error: invalid value '-1' for '--week <WEEK>': expected a whole number from 0 to "
         "4294967295"},
        {{"summarize", "--week", "+3"},
         "exit 2: error: invalid value '+3' for '--week <WEEK>': expected a whole number from 0 to "
         "4294967295"},
        {{"summarize", "--week", "-1"}, "exit 2: error: a value is required for '--week <WEEK>' but none was supplied"},
        {{"summary", "edit", "0193"}, "summary edit event_id=0193"},
        {{"summary", "edit"}, missing},
        {{"model", "pull"}, "model pull"},
        {{"model", "pull", "x"}, "exit 2: error: unexpected argument 'x' found"},
        // ask: zero or more words; only the first may be read as an option
        {{"ask"}, "ask question=[]"},
        {{"ask", "why", "did", "we", "pick", "sqlite"}, "ask question=[why|did|we|pick|sqlite]"},
        {{"ask", "why", "-v"}, "ask question=[why|-v]"},
        {{"ask", "why", "-h"}, "ask question=[why|-h]"},
        {{"ask", "--", "-v"}, "ask question=[-v]"},
        {{"ask", "-v"}, "exit 2: error: unexpected argument '-v' found"},
        {{"ask", "--x"}, "exit 2: error: unexpected argument '--x' found"},
        // the root, help and version
        {{}, "exit 2: Record how your project came together, and prove it."},
        {{"-y"}, "exit 2: error: unexpected argument '-y' found"},
        {{"inti"}, "exit 2: error: unrecognized subcommand 'inti'"},
        {{"-V"}, "exit 0: kestrow 0.1.12"},
        {{"--version"}, "exit 0: kestrow 0.1.12"},
        {{"--version=1"}, "exit 2: error: unexpected value '1' for '--version' found; no more were expected"},
        {{"hook"}, "exit 2: Hooks kestrow installs into git. You do not run these by hand"},
        {{"config"}, "exit 2: Read or change a configuration value"},
        {{"summary"}, "exit 2: Work with existing summaries"},
        {{"model"}, "exit 2: Manage the local language model"},
        {{"hide", "-h"}, "exit 0: Hide one AI session from the published page"},
        {{"init", "-h", "--bogus"}, "exit 0: Set up kestrow in this repository"},
        {{"init", "--bogus", "-h"}, "exit 2: error: unexpected argument '--bogus' found"},
        {{"ask", "-h"}, "exit 0: Ask a question about this project's history"},
        {{"help", "ask"}, "exit 0: Ask a question about this project's history"},
        {{"help", "config", "set"}, "exit 0: Change a configuration value"},
        {{"config", "help", "set"}, "exit 0: Change a configuration value"},
        {{"help", "inti"}, "exit 2: error: unrecognized subcommand 'inti'"},
        {{"help", "verify", "extra"}, "exit 2: error: unrecognized subcommand 'extra'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("kestrow " + words(c.args));
        // SCOPED_TRACE names the argument list of the failing row.
        EXPECT_EQ(outcome(c.args), c.expected);
    }
}

// Compares the whole help text and code for each way of asking: -h gives the short form, --help
// and help <command> the long one, and no arguments prints the short root help with code 2.
TEST(Cli, HelpScreensAreTheGivenOnes) {
    struct Screen {
        std::vector<std::string> args;
        std::string file;
        // 0 when help was asked for, 2 when a command group was given without its subcommand.
        int code;
    };
    const std::vector<Screen> screens = {
        {{"-h"}, "root_short.txt", 0},
        {{}, "root_short.txt", 2},
        {{"--help"}, "root_long.txt", 0},
        {{"help"}, "root_long.txt", 0},
        {{"note", "-h"}, "note.txt", 0},
        {{"note", "--help"}, "note.txt", 0},
        {{"export", "-h"}, "export.txt", 0},
        {{"export", "--help"}, "export.txt", 0},
        {{"help", "export"}, "export.txt", 0},
        {{"hook", "auto", "-h"}, "hook_auto_short.txt", 0},
        {{"hook", "auto", "--help"}, "hook_auto_long.txt", 0},
        {{"help", "hook", "auto"}, "hook_auto_long.txt", 0},
        {{"hook", "help", "auto"}, "hook_auto_long.txt", 0},
        {{"hook"}, "hook.txt", 2},
        {{"hook", "-h"}, "hook.txt", 0},
        {{"help", "hook"}, "hook.txt", 0},
    };
    for (const auto& s : screens) {
        SCOPED_TRACE("kestrow " + words(s.args));
        auto exit = screen(s.args);
        EXPECT_EQ(exit.code, s.code);
        // golden() reads the expected text from the cli folder of the test data.
        EXPECT_EQ(exit.message, golden(s.file));
    }
}

TEST(Cli, SmallHelpScreens) {
    // A leaf command with two required positionals lists both under Arguments, with no help text
    // beside them.
    EXPECT_EQ(screen({"config", "set", "-h"}).message,
              "Change a configuration value\n\n"
              "Usage: kestrow config set <KEY> <VALUE>\n\n"
              "Arguments:\n  <KEY>\n  <VALUE>\n\n"
              "Options:\n  -h, --help  Print help\n");
    // verify takes no arguments, so its screen has no Arguments section.
    EXPECT_EQ(screen({"verify", "--help"}).message,
              "Recompute the hash chain and print the root\n\n"
              "Usage: kestrow verify\n\n"
              "Options:\n  -h, --help  Print help\n");
    EXPECT_EQ(screen({"help", "help"}).message,
              "Print this message or the help of the given subcommand(s)\n\n"
              "Usage: kestrow help [COMMAND]...\n\n"
              "Arguments:\n  [COMMAND]...  Print help for the subcommand(s)\n\n"
              "Options:\n  -h, --help  Print help\n");
    // Option help is aligned to the widest entry, here --since <DATE|SHA>, and options without a
    // short form are indented to line up with those that have one.
    EXPECT_EQ(screen({"backfill", "-h"}).message,
              "Record the commits this repository already had before kestrow arrived\n\n"
              "Usage: kestrow backfill [OPTIONS]\n\n"
              "Options:\n"
              "      --since <DATE|SHA>  The oldest commit to record: a sha, or a date like 2026-01-31\n"
              "  -y, --yes               Do not ask before recording\n"
              "  -h, --help              Print help\n");
}

// Every usage error shares one frame, with code 2: the error line, an optional tip, the command's
// own usage line, and a pointer to --help.
TEST(Cli, UsageErrorsAreFramed) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"inti"},
         "error: unrecognized subcommand 'inti'\n\n"
         "  tip: a similar subcommand exists: 'init'\n\n"
         "Usage: kestrow <COMMAND>\n\n"
         "For more information, try '--help'.\n"},
        {{"export", "--md"},
         "error: the following required arguments were not provided:\n  --report\n\n"
         "Usage: kestrow export [OPTIONS] [PATH]\n\n"
         "For more information, try '--help'.\n"},
        {{"config", "set"},
         "error: the following required arguments were not provided:\n  <KEY>\n  <VALUE>\n\n"
         "Usage: kestrow config set <KEY> <VALUE>\n\n"
         "For more information, try '--help'.\n"},
        {{"verify", "extra"},
         "error: unexpected argument 'extra' found\n\n"
         "Usage: kestrow verify\n\n"
         "For more information, try '--help'.\n"},
        {{"status", "--jsno"},
         "error: unexpected argument '--jsno' found\n\n"
         "  tip: a similar argument exists: '--json'\n\n"
         "Usage: kestrow status [OPTIONS]\n\n"
         "For more information, try '--help'.\n"},
        {{"ask", "-v"},
         "error: unexpected argument '-v' found\n\n"
         "  tip: to pass '-v' as a value, use '-- -v'\n\n"
         "Usage: kestrow ask [QUESTION]...\n\n"
         "For more information, try '--help'.\n"},
        {{"hook", "auto", "a", "b"},
         "error: unexpected argument 'b' found\n\n"
         "Usage: kestrow hook auto [HOOK]\n\n"
         "For more information, try '--help'.\n"},
    };
    for (const auto& [args, text] : cases) {
        SCOPED_TRACE("kestrow " + words(args));
        auto exit = screen(args);
        EXPECT_EQ(exit.code, 2);
        EXPECT_EQ(exit.message, text);
    }
}

// Every command's help shows a Usage line with its full path and holds no escape byte.
TEST(Cli, EveryCommandShowsItsUsageLine) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> lines = {
        {{}, "kestrow <COMMAND>"},
        {{"init"}, "kestrow init [OPTIONS]"},
        {{"onboard"}, "kestrow onboard [OPTIONS]"},
        {{"note"}, "kestrow note [OPTIONS] <TEXT>..."},
        {{"backfill"}, "kestrow backfill [OPTIONS]"},
        {{"hook"}, "kestrow hook <COMMAND>"},
        {{"hook", "post-commit"}, "kestrow hook post-commit"},
        {{"hook", "post-merge"}, "kestrow hook post-merge"},
        {{"hook", "post-rewrite"}, "kestrow hook post-rewrite"},
        {{"hook", "auto"}, "kestrow hook auto [HOOK]"},
        {{"hook", "help"}, "kestrow hook help [COMMAND]..."},
        {{"status"}, "kestrow status [OPTIONS]"},
        {{"capture"}, "kestrow capture [OPTIONS]"},
        {{"doctor"}, "kestrow doctor [OPTIONS]"},
        {{"open"}, "kestrow open [OPTIONS]"},
        {{"log"}, "kestrow log [OPTIONS]"},
        {{"verify"}, "kestrow verify"},
        {{"export"}, "kestrow export [OPTIONS] [PATH]"},
        {{"hide"}, "kestrow hide <EVENT_ID>"},
        {{"pin"}, "kestrow pin [OPTIONS] <DECISION_ID>"},
        {{"config"}, "kestrow config <COMMAND>"},
        {{"config", "get"}, "kestrow config get <KEY>"},
        {{"config", "set"}, "kestrow config set <KEY> <VALUE>"},
        {{"config", "list"}, "kestrow config list"},
        {{"config", "help"}, "kestrow config help [COMMAND]..."},
        {{"publish"}, "kestrow publish [OPTIONS]"},
        {{"unpublish"}, "kestrow unpublish [OPTIONS]"},
        {{"analyze"}, "kestrow analyze [OPTIONS]"},
        {{"summarize"}, "kestrow summarize [OPTIONS]"},
        {{"summary"}, "kestrow summary <COMMAND>"},
        {{"summary", "edit"}, "kestrow summary edit <EVENT_ID>"},
        {{"summary", "help"}, "kestrow summary help [COMMAND]..."},
        {{"model"}, "kestrow model <COMMAND>"},
        {{"model", "pull"}, "kestrow model pull"},
        {{"model", "help"}, "kestrow model help [COMMAND]..."},
        {{"ask"}, "kestrow ask [QUESTION]..."},
        {{"help"}, "kestrow help [COMMAND]..."},
    };
    for (const auto& [path, line] : lines) {
        SCOPED_TRACE("kestrow " + words(path));
        // `help` names itself through the help of its parent: `kestrow hook help help`.
        auto args = path;
        if (!args.empty() && args.back() == "help")
            args.push_back("help");
        else
            args.push_back("-h");
        auto exit = screen(args);
        EXPECT_EQ(exit.code, 0);
        // The newlines around the search make the match a whole line, not a prefix of a longer
        // usage.
        EXPECT_NE(exit.message.find("\nUsage: " + line + "\n"), std::string::npos) << exit.message;
        EXPECT_EQ(exit.message.find('\x1b'), std::string::npos);
    }
}

// Covers help, version and error paths, checking that none holds ESC, the byte that starts
// terminal color sequences.
TEST(Cli, NoTextHoldsAnEscapeByte) {
    const std::vector<std::vector<std::string>> runs = {
        {},
        {"-h"},
        {"--help"},
        {"-V"},
        {"inti"},
        {"status", "--jsno"},
        {"hook"},
        {"hook", "auto", "--help"},
        {"note", "-h"},
        {"export", "--md"},
        {"summarize", "--week", "x"},
        {"capture", "--all", "--commit", "x"},
    };
    // Each run's words are streamed so a failure names the run.
    for (const auto& args : runs) EXPECT_EQ(screen(args).message.find('\x1b'), std::string::npos) << words(args);
}

TEST(Cli, NoteWordsJoinWithSingleSpaces) {
    // join_words puts one space between arguments, keeps spacing inside an argument as given, and
    // returns an empty string for no words.
    EXPECT_EQ(join_words({"we", "chose", "sqlite"}), "we chose sqlite");
    EXPECT_EQ(join_words({"we chose  sqlite"}), "we chose  sqlite");  // one argument stays as given
    EXPECT_EQ(join_words({}), "");
}

// Every command in the tree parses with only its required values given. A row that reads an argument id
// its command does not declare fails here, whether or not the argument was given.
TEST(Cli, EveryCommandFillsItsRecordFromDeclaredArguments) {
    // Argument lists for every leaf command, built from the parser's tree rather than typed out.
    std::vector<std::vector<std::string>> invocations;
    // A std::function, so the lambda can call itself through walk.
    const std::function<void(const argparse::Command&, std::vector<std::string>)> walk =
        [&](const argparse::Command& c, std::vector<std::string> words) {
            for (const auto& sub : c.subcommands) {
                auto deeper = words;
                deeper.push_back(sub.name);
                walk(sub, deeper);
            }
            // Only leaf commands are invoked; a command group without its subcommand exits with
            // help, as the hook row in the first table shows.
            if (!c.subcommands.empty()) return;
            for (const auto& arg : c.args)
                if (arg.is_positional && arg.is_required) words.push_back("x");
            invocations.push_back(words);
        };
    walk(tree(), {});
    // 27 leaf commands in the tree; the count changes whenever a command is added or removed, so
    // this number must follow.
    EXPECT_EQ(invocations.size(), 27u);
    for (const auto& words : invocations) {
        const auto parsed = parse(words);
        // On failure, the first word and the error chain name the command that did not parse.
        EXPECT_TRUE(parsed) << words.front() << ": " << (parsed ? "" : parsed.error().chain());
    }
}

}  // namespace
}  // namespace kestrow::cli
