#include "cli.hpp"

#include "argparse.hpp"
#include "commands/analyze.hpp"
#include "commands/backfill.hpp"
#include "commands/capture.hpp"
#include "commands/config.hpp"
#include "commands/doctor.hpp"
#include "commands/export.hpp"
#include "commands/hide.hpp"
#include "commands/hook.hpp"
#include "commands/init.hpp"
#include "commands/log.hpp"
#include "commands/note.hpp"
#include "commands/onboard.hpp"
#include "commands/open.hpp"
#include "commands/pin.hpp"
#include "commands/publish.hpp"
#include "commands/status.hpp"
#include "commands/summarize.hpp"
#include "commands/verify.hpp"
#include "ctx.hpp"

namespace kestrow::cli {
namespace {

using argparse::Arg;
using argparse::flag;
using argparse::Matches;
using argparse::option;
using argparse::positional;

argparse::Command leaf(std::string name, std::string about, std::vector<Arg> args = {}) {
    argparse::Command c;
    c.name = std::move(name);
    c.about = std::move(about);
    c.args = std::move(args);
    return c;
}

argparse::Command parent(std::string name, std::string about, std::vector<argparse::Command> subcommands) {
    argparse::Command c = leaf(std::move(name), std::move(about));
    c.subcommands = std::move(subcommands);
    return c;
}

argparse::Command hook_auto() {
    auto c = leaf("auto", "Decide what to do in whatever repository git is committing in",
                  {positional("hook", "HOOK", "Which git hook called this").default_("post-commit")});
    c.long_about =
        "Decide what to do in whatever repository git is committing in.\n\nThis is what the global hook "
        "calls. It "
        "records the commit if kestrow is set up here, sets kestrow up first if you asked for that at "
        "onboarding, "
        "and otherwise says so once and stays out of the way.";
    return c;
}

argparse::Command tree() {
    argparse::Command root;
    root.name = "kestrow";
    root.version = KESTROW_VERSION;
    root.about = "Record how your project came together, and prove it.";
    root.long_about =
        "kestrow runs alongside git. It records your commits, your AI sessions and the one-sentence "
        "decisions you "
        "write down, chains them with sha256, and turns them into a page you can send to a company. Nothing "
        "leaves "
        "your machine until you run `kestrow publish`.";
    root.subcommands = {
        leaf(
            "init", "Set up kestrow in this repository",
            {option("what", "WHAT", "What are you building?"),
             option("for_whom", "FOR_WHOM", "Who is it for?"),
             option("tools", "TOOLS", "Which AI tools do you use, comma separated"),
             flag("record_ai_sessions", "Record the AI sessions behind your commits"),
             flag("no_record_ai_sessions", "Do not record AI sessions").conflicts_with("record_ai_sessions"),
             flag("yes", "Do not ask anything; take the answers given and defaults for the rest").short_('y'),
             flag("no_backfill", "Do not record the commits this repository already had")}),
        leaf("onboard", "Explain what kestrow does, check your tools, and offer to set up this repo",
             {flag("project", "Per-project install: set this repository up without asking"),
              flag("yes", "Do not ask anything").short_('y')}),
        leaf(
            "note", "Write down a one-sentence decision",
            {positional("text", "TEXT", "The decision, in one sentence").required().trailing(),
             flag("private", "Keep this note out of the published page"),
             option("at", "SHA", "Anchor the note to this commit instead of HEAD. A short sha will do"),
             option("amends", "DECISION_ID",
                    "Correct an earlier decision: the page shows this sentence in its place, at its original "
                    "position. Give the decision's id (a unique prefix will do). The original stays in the "
                    "chain")}),
        leaf("backfill", "Record the commits this repository already had before kestrow arrived",
             {option("since", "DATE|SHA", "The oldest commit to record: a sha, or a date like 2026-01-31"),
              flag("yes", "Do not ask before recording").short_('y')}),
        parent("hook", "Hooks kestrow installs into git. You do not run these by hand",
               {leaf("post-commit", "Record the commit that was just made"),
                leaf("post-merge", "Record the commit a merge or a pull left at HEAD"),
                leaf("post-rewrite", "Record the commits a rebase or an amend produced"), hook_auto()}),
        leaf("status", "Show what kestrow has recorded and how this repository is set up",
             {flag("json", "Print the status as JSON")}),
        leaf("capture", "Show the AI sessions a commit would get, without recording anything",
             {option("commit", "SHA", "The commit to explain. HEAD when omitted; a short sha will do"),
              flag("record", "Append the ai_session events instead of only showing them"),
              flag("all", "With --record: every recorded commit that has no sessions yet")
                  .requires_("record")
                  .conflicts_with("commit"),
              flag("json", "Print the sessions and the attribution as JSON")}),
        leaf("doctor", "Check the setup, and repair what is safe to repair",
             {flag("fix", "Repair what is safe to repair: the hooks and the git exclude entry")}),
        leaf("open", "Open the rendered page in your browser",
             {flag("print", "Print the path instead of opening it")}),
        leaf("log", "Print the recorded events", {flag("json", "Print the events as JSON")}),
        leaf("verify", "Recompute the hash chain and print the root"),
        leaf("export", "Write everything kestrow has recorded as JSON",
             {positional("path", "PATH", "Where to write the JSON. Prints to stdout when omitted"),
              flag("report",
                   "Export the report the page shows (headline, status, numbers, highlights, attribution, "
                   "moments) "
                   "instead of the raw log. Stamped with the export time"),
              flag("md", "With --report: write Markdown to paste into an application instead of JSON")
                  .requires_("report")}),
        leaf("hide", "Hide one AI session from the published page",
             {positional("event_id", "EVENT_ID", "The id of the ai_session event to hide").required()}),
        leaf("pin", "Pin a decision so the printed sheet and the page headline lead with it",
             {positional("decision_id", "DECISION_ID",
                         "The id of the public decision to pin (a unique prefix will do)")
                  .required(),
              flag("remove", "Remove the pin instead of adding it")}),
        parent("config", "Read or change a configuration value",
               {leaf("get", "Print a configuration value", {positional("key", "KEY").required()}),
                leaf("set", "Change a configuration value",
                     {positional("key", "KEY").required(), positional("value", "VALUE").required()}),
                leaf("list", "Print every key and its value")}),
        leaf("publish", "Render the project page and publish it",
             {flag("local", "Render the page to .kestrow/site/index.html and stop there"),
              option("server", "SERVER", "The server to publish to"),
              flag("yes", "Skip the preview").short_('y')}),
        leaf("unpublish", "Take the published page down again",
             {option("server", "SERVER", "The server the page is on")}),
        leaf("analyze", "Look for patterns in the log and record them",
             {flag("json", "Print the patterns and moments as JSON")}),
        leaf("summarize", "Write weekly summaries",
             {option("week", "WEEK", "Only rebuild one week, counted from the first commit").u32(),
              flag("force", "Write a new summary even for weeks that already have one")}),
        parent("summary", "Work with existing summaries",
               {leaf("edit", "Edit a summary in $EDITOR", {positional("event_id", "EVENT_ID").required()})}),
        parent("model", "Manage the local language model", {leaf("pull", "Download the local model")}),
        leaf("ask", "Ask a question about this project's history",
             {positional("question", "QUESTION").trailing()}),
    };
    return root;
}

// A fault in filling a record after a successful parse; it cannot happen with this tree, but is still a
// usage error rather than a crash.
std::unexpected<Error> fill_error(std::string_view description) {
    static const std::vector<std::string> root_path{"kestrow"};
    return fail(ExitError::make(
        2, argparse::error_screen(description, std::nullopt, argparse::usage(tree(), root_path))));
}

Result<std::string> need(const Matches& m, std::string_view id) {
    auto value = m.value(id);
    if (!value) return fill_error("the following required argument was not provided: " + std::string(id));
    return *value;
}

Result<std::uint32_t> need_u32(const std::string& text) {
    auto n = argparse::parse_u32(text);
    if (!n) return fill_error("invalid value '" + text + "' for '--week <WEEK>'");
    return *n;
}

Result<std::pair<std::string, const Matches*>> chosen(const Matches& m) {
    if (!m.subcommand_name() || !m.subcommand())
        return fill_error("a subcommand is required but one was not provided");
    return std::pair<std::string, const Matches*>{*m.subcommand_name(), m.subcommand()};
}

std::unexpected<Error> unrecognized(const std::string& name) {
    return fill_error("the subcommand '" + name + "' wasn't recognized");
}

Result<HookCommand> fill_hook(const Matches& m) {
    auto [name, sub] = TRY(chosen(m));
    if (name == "post-commit") return hook_command::PostCommit{};
    if (name == "post-merge") return hook_command::PostMerge{};
    if (name == "post-rewrite") return hook_command::PostRewrite{};
    if (name == "auto") return hook_command::Auto{AutoArgs{TRY(need(*sub, "hook"))}};
    return unrecognized(name);
}

Result<ConfigCommand> fill_config(const Matches& m) {
    auto [name, sub] = TRY(chosen(m));
    if (name == "get") return config_command::Get{TRY(need(*sub, "key"))};
    if (name == "set") return config_command::Set{TRY(need(*sub, "key")), TRY(need(*sub, "value"))};
    if (name == "list") return config_command::List{};
    return unrecognized(name);
}

Result<SummaryCommand> fill_summary(const Matches& m) {
    auto [name, sub] = TRY(chosen(m));
    if (name == "edit") return summary_command::Edit{TRY(need(*sub, "event_id"))};
    return unrecognized(name);
}

Result<ModelCommand> fill_model(const Matches& m) {
    auto [name, sub] = TRY(chosen(m));
    if (name == "pull") return model_command::Pull{};
    return unrecognized(name);
}

Result<Command> fill(const std::string& name, const Matches& m) {
    if (name == "init")
        return InitArgs{m.value("what"),
                        m.value("for_whom"),
                        m.value("tools"),
                        m.flag("record_ai_sessions"),
                        m.flag("no_record_ai_sessions"),
                        m.flag("yes"),
                        m.flag("no_backfill")};
    if (name == "onboard") return OnboardArgs{m.flag("project"), m.flag("yes")};
    if (name == "note")
        return NoteArgs{m.values("text"), m.flag("private"), m.value("at"), m.value("amends")};
    if (name == "backfill") return BackfillArgs{m.value("since"), m.flag("yes")};
    if (name == "hook") return Command{TRY(fill_hook(m))};
    if (name == "status") return StatusArgs{m.flag("json")};
    if (name == "capture")
        return CaptureArgs{m.value("commit"), m.flag("record"), m.flag("all"), m.flag("json")};
    if (name == "doctor") return DoctorArgs{m.flag("fix")};
    if (name == "open") return OpenArgs{m.flag("print")};
    if (name == "log") return LogArgs{m.flag("json")};
    if (name == "verify") return VerifyArgs{};
    if (name == "export") return ExportArgs{m.value("path"), m.flag("report"), m.flag("md")};
    if (name == "hide") return HideArgs{TRY(need(m, "event_id"))};
    if (name == "pin") return PinArgs{TRY(need(m, "decision_id")), m.flag("remove")};
    if (name == "config") return ConfigArgs{TRY(fill_config(m))};
    if (name == "publish") return PublishArgs{m.flag("local"), m.value("server"), m.flag("yes")};
    if (name == "unpublish") return UnpublishArgs{m.value("server")};
    if (name == "analyze") return AnalyzeArgs{m.flag("json")};
    if (name == "summarize") {
        std::optional<std::uint32_t> week;
        if (auto text = m.value("week")) week = TRY(need_u32(*text));
        return SummarizeArgs{week, m.flag("force")};
    }
    if (name == "summary") return Command{TRY(fill_summary(m))};
    if (name == "model") return Command{TRY(fill_model(m))};
    if (name == "ask") return AskArgs{m.values("question")};
    return unrecognized(name);
}

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

}  // namespace

std::string join_words(const std::vector<std::string>& words) {
    std::string out;
    for (const auto& word : words) {
        if (!out.empty()) out += ' ';
        out += word;
    }
    return out;
}

Result<Command> parse(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"kestrow"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto matches = argparse::parse(tree(), argv);
    if (!matches) return fail(ExitError::make(matches.error().code, std::move(matches.error().text)));
    auto [name, sub] = TRY(chosen(*matches));
    return fill(name, *sub);
}

Status dispatch(Command command, Ctx& ctx) {
    namespace cmd = kestrow::commands;
    return std::visit(
        Overloaded{
            [&](const InitArgs& a) { return cmd::init::run(ctx, cmd::init::Options::from_args(a)); },
            [&](const OnboardArgs& a) { return cmd::onboard::run(ctx, a.project, a.yes); },
            [&](const NoteArgs& a) {
                return cmd::note::run(ctx, join_words(a.text), a.private_, a.at, a.amends);
            },
            [&](const BackfillArgs& a) { return cmd::backfill::run(ctx, a); },
            [&](const HookCommand& h) {
                return std::visit(
                    Overloaded{
                        [&](const hook_command::PostCommit&) { return cmd::hook::post_commit(ctx); },
                        [&](const hook_command::PostMerge&) { return cmd::hook::post_merge(ctx); },
                        [&](const hook_command::PostRewrite&) { return cmd::hook::post_rewrite(ctx); },
                        [&](const hook_command::Auto& a) { return cmd::hook::auto_(ctx, a.args.hook); },
                    },
                    h);
            },
            [&](const StatusArgs& a) { return cmd::status::run(ctx, a.json); },
            [&](const CaptureArgs& a) { return cmd::capture::run(ctx, a); },
            [&](const DoctorArgs& a) { return cmd::doctor::run(ctx, a.fix); },
            [&](const OpenArgs& a) { return cmd::open::run(ctx, a.print); },
            [&](const LogArgs& a) { return cmd::log::run(ctx, a.json); },
            [&](const VerifyArgs&) { return cmd::verify::run(ctx); },
            [&](const ExportArgs& a) { return cmd::export_::run(ctx, a.path, a.report, a.md); },
            [&](const HideArgs& a) { return cmd::hide::run(ctx, a.event_id); },
            [&](const PinArgs& a) { return cmd::pin::run(ctx, a.decision_id, a.remove); },
            [&](const ConfigArgs& a) { return cmd::config::run(ctx, a.command); },
            [&](const PublishArgs& a) { return cmd::publish::run(ctx, a); },
            [&](const UnpublishArgs& a) { return cmd::publish::unpublish(ctx, a); },
            [&](const AnalyzeArgs& a) { return cmd::analyze::run(ctx, a.json); },
            [&](const SummarizeArgs& a) { return cmd::summarize::run(ctx, a.week, a.force); },
            [&](const SummaryCommand& s) {
                return std::visit(
                    [&](const summary_command::Edit& e) { return cmd::summarize::edit(ctx, e.event_id); }, s);
            },
            [&](const ModelCommand&) -> Status {
                return std::unexpected(ExitError::unavailable("kestrow model pull"));
            },
            // The words of the question have nowhere to go yet: nothing answers them in this version.
            [&](const AskArgs&) -> Status { return std::unexpected(ExitError::unavailable("kestrow ask")); },
        },
        command);
}

}  // namespace kestrow::cli
