/*
 * Builds the command line from the `ROWS` table. Each row gives one top-level command's argparse
 * tree, a fill function that turns parsed matches into that command's Args, and its handler.
 * `parse` runs argparse over `tree()`, finds the chosen top-level command's index, and fills the
 * `Command` variant alternative with that same index. `dispatch` picks the row by the
 * alternative's type. `Given` records every read of an id its command does not declare, and
 * `parse` turns any such read into a usage error.
 */
#include "cli.hpp"

#include <tuple>

#include "argparse.hpp"
#include "ctx.hpp"

namespace kestrow::cli {
namespace {

namespace cmd = kestrow::commands;
using argparse::Arg;
using argparse::flag;
using argparse::Matches;
using argparse::option;
using argparse::positional;

// A command with no subcommands; `verify` uses it with no arguments at all.
argparse::Command leaf(std::string name, std::string about, std::vector<Arg> args = {}) {
    argparse::Command c;
    c.name = std::move(name);
    c.about = std::move(about);
    c.args = std::move(args);
    return c;
}

// Its own args stay empty, so only the chosen subcommand's `Given` declares anything.
argparse::Command parent(std::string name, std::string about, std::vector<argparse::Command> subcommands) {
    argparse::Command c = leaf(std::move(name), std::move(about));
    c.subcommands = std::move(subcommands);
    return c;
}

// The root without subcommands; `tree()` appends them from `ROWS`.
argparse::Command root_command() {
    argparse::Command root;
    root.name = "kestrow";
    root.version = KESTROW_VERSION;
    root.about = "Record how your project came together, and prove it.";
    root.long_about =
        "kestrow runs alongside git. It records your commits, your AI sessions and the one-sentence decisions you "
        "write down, chains them with sha256, and turns them into a page you can send to a company. Nothing leaves "
        "your machine until you run `kestrow publish`.";
    return root;
}

// A fault in filling a record after a successful parse (a required value missing, an argument id the
// command does not declare); it cannot happen with this tree, but is still a usage error rather than a
// crash, and the tests parse every command to catch it.
std::unexpected<Error> fill_error(std::string_view description) {
    // Exit code 2 with the usage screen, the same as any usage error.
    static const std::vector<std::string> root_path{"kestrow"};
    return fail(ExitError::make(
        2, argparse::error_screen(description, std::nullopt, argparse::usage(root_command(), root_path))));
}

// What one command was given, read only through the ids the command declares: asking for any other
// id is remembered, and `parse` fails with it.
class Given {
public:
    // Holds references only: the matches, the command and `undeclared` must outlive this object.
    // Every child `Given` from `chosen()` shares the same `undeclared` vector.
    Given(const Matches& matches, const argparse::Command& command, std::vector<std::string>& undeclared)
        : matches_(matches), command_(command), undeclared_(undeclared) {}

    // `declared` is checked first, so an undeclared id is recorded and gives false without asking
    // the matches.
    bool flag(std::string_view id) const { return declared(id) && matches_.flag(id); }
    std::optional<std::string> value(std::string_view id) const {
        if (!declared(id)) return std::nullopt;
        return matches_.value(id);
    }
    std::vector<std::string> values(std::string_view id) const {
        if (!declared(id)) return {};
        return matches_.values(id);
    }
    // A missing value is a usage error. `hook`'s positional has a default, so it is found even
    // when not typed.
    Result<std::string> need(std::string_view id) const {
        auto v = value(id);
        if (!v) return fill_error("the following required argument was not provided: " + std::string(id));
        return *v;
    }

    // The chosen subcommand's name and what it was given.
    Result<std::pair<std::string, Given>> chosen() const {
        // Both the name and its matches are needed to build the child.
        if (!matches_.subcommand_name() || !matches_.subcommand())
            return fill_error("a subcommand is required but one was not provided");
        const std::string& name = *matches_.subcommand_name();
        // Linear search by name. The child `Given` gets the subcommand's own `Command`, so its
        // declared ids are that subcommand's args.
        for (const auto& sub : command_.subcommands)
            if (sub.name == name)
                return std::pair<std::string, Given>{name, Given(*matches_.subcommand(), sub, undeclared_)};
        // Reached when the parsed name has no subcommand in this command's tree.
        return unrecognized(name);
    }

    static std::unexpected<Error> unrecognized(const std::string& name) {
        return fill_error("the subcommand '" + name + "' wasn't recognized");
    }

private:
    // Linear scan over the args. Although the method is const, a failing lookup appends "command
    // id" through the reference, for example "note texts".
    bool declared(std::string_view id) const {
        for (const auto& arg : command_.args)
            if (arg.id == id) return true;
        undeclared_.push_back(command_.name + " " + std::string(id));
        return false;
    }

    const Matches& matches_;
    const argparse::Command& command_;
    std::vector<std::string>& undeclared_;
};

// Its only use is the summarize `--week` option, which is why the message names that option.
Result<std::uint32_t> need_u32(const std::string& text) {
    auto n = argparse::parse_u32(text);
    if (!n) return fill_error("invalid value '" + text + "' for '--week <WEEK>'");
    return *n;
}

// `backfill_history` is handed in so that init can record the existing commits.
Status init_run(Ctx& ctx, const cmd::init::Options& options) { return cmd::init::run(ctx, options, backfill_history); }

// What `hook auto` sets up: no questions, no history.
Status set_up_for_hook(Ctx& ctx, bool record_ai_sessions) {
    // Every question is skipped and the history is not recorded.
    cmd::init::Options options;
    options.yes = true;
    options.backfill = false;
    options.record_ai_sessions = record_ai_sessions;
    return init_run(ctx, options);
}

// What `onboard` sets up: the history too.
Status set_up_for_onboard(Ctx& ctx, bool yes) {
    // `record_ai_sessions` is left at the `Options` default here.
    cmd::init::Options options;
    options.yes = yes;
    options.backfill = true;
    return init_run(ctx, options);
}

// Merges the lambdas for `std::visit` in the hook handler, giving one `operator()` per
// alternative.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

// One row per command: its part of the tree, how its record is filled from what it was given, and the
// handler that runs it.
template <class A>
struct Row {
    // The lambdas in `ROWS` capture nothing, so they convert to these plain function pointers.
    argparse::Command (*tree)();
    Result<A> (*fill)(const Given&);
    Status (*run)(Ctx&, const A&);
};

// Maps `Command`, a `std::variant<A...>`, to `std::tuple<Row<A>...>`. `ROWS` therefore lists one
// row per alternative in variant order. `dispatch` looks rows up by type, so each Args type may
// appear only once.
template <class V>
struct RowsOf;
template <class... A>
struct RowsOf<std::variant<A...>> {
    using type = std::tuple<Row<A>...>;
};

// In help order, the order of the Command variant.
const RowsOf<Command>::type ROWS = {
    Row<cmd::init::Args>{
        [] {
            // `no_record_ai_sessions` conflicts with `record_ai_sessions`, so argparse rejects
            // giving both.
            return leaf(
                "init", "Set up kestrow in this repository",
                {option("what", "WHAT", "What are you building?"), option("for_whom", "FOR_WHOM", "Who is it for?"),
                 option("tools", "TOOLS", "Which AI tools do you use, comma separated"),
                 flag("record_ai_sessions", "Record the AI sessions behind your commits"),
                 flag("no_record_ai_sessions", "Do not record AI sessions").conflicts_with("record_ai_sessions"),
                 flag("yes", "Do not ask anything; take the answers given and defaults for the rest").short_('y'),
                 flag("no_backfill", "Do not record the commits this repository already had")});
        },
        [](const Given& g) -> Result<cmd::init::Args> {
            // Positional aggregate initialisation, so the order must follow the fields of
            // `cmd::init::Args`.
            return cmd::init::Args{g.value("what"),
                                   g.value("for_whom"),
                                   g.value("tools"),
                                   g.flag("record_ai_sessions"),
                                   g.flag("no_record_ai_sessions"),
                                   g.flag("yes"),
                                   g.flag("no_backfill")};
        },
        [](Ctx& ctx, const cmd::init::Args& a) { return init_run(ctx, cmd::init::Options::from_args(a)); },
    },
    Row<cmd::onboard::Args>{
        [] {
            return leaf("onboard", "Explain what kestrow does, check your tools, and offer to set up this repo",
                        {flag("project", "Per-project install: set this repository up without asking"),
                         flag("yes", "Do not ask anything").short_('y')});
        },
        [](const Given& g) -> Result<cmd::onboard::Args> {
            return cmd::onboard::Args{g.flag("project"), g.flag("yes")};
        },
        [](Ctx& ctx, const cmd::onboard::Args& a) {
            // `set_up_for_onboard` is the setup `onboard` calls on, with the history included.
            return cmd::onboard::run(ctx, a.project, a.yes, set_up_for_onboard);
        },
    },
    Row<cmd::note::Args>{
        [] {
            // `text` is trailing, so every remaining word lands in it and `--` is not needed for a
            // sentence.
            return leaf(
                "note", "Write down a one-sentence decision",
                {positional("text", "TEXT", "The decision, in one sentence").required().trailing(),
                 flag("private", "Keep this note out of the published page"),
                 option("at", "SHA", "Anchor the note to this commit instead of HEAD. A short sha will do"),
                 option("amends", "DECISION_ID",
                        "Correct an earlier decision: the page shows this sentence in its place, at its original "
                        "position. Give the decision's id (a unique prefix will do). The original stays in the "
                        "chain")});
        },
        [](const Given& g) -> Result<cmd::note::Args> {
            return cmd::note::Args{g.values("text"), g.flag("private"), g.value("at"), g.value("amends")};
        },
        [](Ctx& ctx, const cmd::note::Args& a) {
            // Example: `kestrow note use sqlite` gives the words {"use", "sqlite"} and the note
            // "use sqlite".
            return cmd::note::run(ctx, join_words(a.text), a.private_, a.at, a.amends);
        },
    },
    Row<cmd::backfill::Args>{
        [] {
            return leaf("backfill", "Record the commits this repository already had before kestrow arrived",
                        {option("since", "DATE|SHA", "The oldest commit to record: a sha, or a date like 2026-01-31"),
                         flag("yes", "Do not ask before recording").short_('y')});
        },
        [](const Given& g) -> Result<cmd::backfill::Args> {
            return cmd::backfill::Args{g.value("since"), g.flag("yes")};
        },
        [](Ctx& ctx, const cmd::backfill::Args& a) { return cmd::backfill::run(ctx, a); },
    },
    Row<cmd::hook::Command>{
        [] {
            // The default "post-commit" makes `need("hook")` succeed even when the hook name is
            // omitted.
            auto automatic = leaf("auto", "Decide what to do in whatever repository git is committing in",
                                  {positional("hook", "HOOK", "Which git hook called this").default_("post-commit")});
            automatic.long_about =
                "Decide what to do in whatever repository git is committing in.\n"
                "\n"
                "This is what the global hook calls. It records the commit if kestrow is set up here, sets kestrow up "
                "first if you asked for that at onboarding, and otherwise says so once and stays out of the way.";
            return parent("hook", "Hooks kestrow installs into git. You do not run these by hand",
                          {leaf("post-commit", "Record the commit that was just made"),
                           leaf("post-merge", "Record the commit a merge or a pull left at HEAD"),
                           leaf("post-rewrite", "Record the commits a rebase or an amend produced"), automatic});
        },
        [](const Given& g) -> Result<cmd::hook::Command> {
            // Fails when no subcommand was chosen; `sub` reads through the chosen subcommand's own
            // args.
            auto [name, sub] = TRY(g.chosen());
            if (name == "post-commit") return cmd::hook::PostCommit{};
            if (name == "post-merge") return cmd::hook::PostMerge{};
            if (name == "post-rewrite") return cmd::hook::PostRewrite{};
            if (name == "auto") return cmd::hook::Auto{cmd::hook::AutoArgs{TRY(sub.need("hook"))}};
            return Given::unrecognized(name);
        },
        [](Ctx& ctx, const cmd::hook::Command& h) {
            // One overload per hook alternative. `Auto` also gets `set_up_for_hook` for
            // repositories not yet set up.
            return std::visit(
                Overloaded{
                    [&](const cmd::hook::PostCommit&) { return cmd::hook::post_commit(ctx); },
                    [&](const cmd::hook::PostMerge&) { return cmd::hook::post_merge(ctx); },
                    [&](const cmd::hook::PostRewrite&) { return cmd::hook::post_rewrite(ctx); },
                    [&](const cmd::hook::Auto& a) { return cmd::hook::auto_(ctx, a.args.hook, set_up_for_hook); },
                },
                h);
        },
    },
    Row<cmd::status::Args>{
        [] {
            return leaf("status", "Show what kestrow has recorded and how this repository is set up",
                        {flag("json", "Print the status as JSON")});
        },
        [](const Given& g) -> Result<cmd::status::Args> { return cmd::status::Args{g.flag("json")}; },
        [](Ctx& ctx, const cmd::status::Args& a) { return cmd::status::run(ctx, a.json); },
    },
    Row<cmd::capture::Args>{
        [] {
            // argparse enforces that `--all` needs `--record` and cannot go with `--commit`.
            return leaf("capture", "Show the AI sessions a commit would get, without recording anything",
                        {option("commit", "SHA", "The commit to explain. HEAD when omitted; a short sha will do"),
                         flag("record", "Append the ai_session events instead of only showing them"),
                         flag("all", "With --record: every recorded commit that has no sessions yet")
                             .requires_("record")
                             .conflicts_with("commit"),
                         flag("json", "Print the sessions and the attribution as JSON")});
        },
        [](const Given& g) -> Result<cmd::capture::Args> {
            return cmd::capture::Args{g.value("commit"), g.flag("record"), g.flag("all"), g.flag("json")};
        },
        [](Ctx& ctx, const cmd::capture::Args& a) { return cmd::capture::run(ctx, a); },
    },
    Row<cmd::doctor::Args>{
        [] {
            return leaf("doctor", "Check the setup, and repair what is safe to repair",
                        {flag("fix", "Repair what is safe to repair: the hooks and the git exclude entry")});
        },
        [](const Given& g) -> Result<cmd::doctor::Args> { return cmd::doctor::Args{g.flag("fix")}; },
        [](Ctx& ctx, const cmd::doctor::Args& a) { return cmd::doctor::run(ctx, a.fix); },
    },
    Row<cmd::open::Args>{
        [] {
            return leaf("open", "Open the rendered page in your browser",
                        {flag("print", "Print the path instead of opening it")});
        },
        [](const Given& g) -> Result<cmd::open::Args> { return cmd::open::Args{g.flag("print")}; },
        [](Ctx& ctx, const cmd::open::Args& a) { return cmd::open::run(ctx, a.print); },
    },
    Row<cmd::log::Args>{
        [] { return leaf("log", "Print the recorded events", {flag("json", "Print the events as JSON")}); },
        [](const Given& g) -> Result<cmd::log::Args> { return cmd::log::Args{g.flag("json")}; },
        [](Ctx& ctx, const cmd::log::Args& a) { return cmd::log::run(ctx, a.json); },
    },
    Row<cmd::verify::Args>{
        [] { return leaf("verify", "Recompute the hash chain and print the root"); },
        [](const Given&) -> Result<cmd::verify::Args> { return cmd::verify::Args{}; },
        [](Ctx& ctx, const cmd::verify::Args&) { return cmd::verify::run(ctx); },
    },
    Row<cmd::export_::Args>{
        [] {
            return leaf("export", "Write everything kestrow has recorded as JSON",
                        {positional("path", "PATH", "Where to write the JSON. Prints to stdout when omitted"),
                         flag("report",
                              "Export the report the page shows (headline, status, numbers, highlights, attribution, "
                              "moments) instead of the raw log. Stamped with the export time"),
                         flag("md", "With --report: write Markdown to paste into an application instead of JSON")
                             .requires_("report")});
        },
        [](const Given& g) -> Result<cmd::export_::Args> {
            return cmd::export_::Args{g.value("path"), g.flag("report"), g.flag("md")};
        },
        [](Ctx& ctx, const cmd::export_::Args& a) { return cmd::export_::run(ctx, a.path, a.report, a.md); },
    },
    Row<cmd::hide::Args>{
        [] {
            return leaf("hide", "Hide one AI session from the published page",
                        {positional("event_id", "EVENT_ID", "The id of the ai_session event to hide").required()});
        },
        [](const Given& g) -> Result<cmd::hide::Args> { return cmd::hide::Args{TRY(g.need("event_id"))}; },
        [](Ctx& ctx, const cmd::hide::Args& a) { return cmd::hide::run(ctx, a.event_id); },
    },
    Row<cmd::pin::Args>{
        [] {
            return leaf("pin", "Pin a decision so the printed sheet and the page headline lead with it",
                        {positional("decision_id", "DECISION_ID",
                                    "The id of the public decision to pin (a unique prefix will do)")
                             .required(),
                         flag("remove", "Remove the pin instead of adding it")});
        },
        [](const Given& g) -> Result<cmd::pin::Args> {
            return cmd::pin::Args{TRY(g.need("decision_id")), g.flag("remove")};
        },
        [](Ctx& ctx, const cmd::pin::Args& a) { return cmd::pin::run(ctx, a.decision_id, a.remove); },
    },
    Row<cmd::config_command::Args>{
        [] {
            // Each subcommand declares its own positionals, which `chosen()` reads through the
            // child `Given`.
            return parent("config", "Read or change a configuration value",
                          {leaf("get", "Print a configuration value", {positional("key", "KEY").required()}),
                           leaf("set", "Change a configuration value",
                                {positional("key", "KEY").required(), positional("value", "VALUE").required()}),
                           leaf("list", "Print every key and its value")});
        },
        [](const Given& g) -> Result<cmd::config_command::Args> {
            auto [name, sub] = TRY(g.chosen());
            if (name == "get") return cmd::config_command::Args{cmd::config_command::Get{TRY(sub.need("key"))}};
            // `set` needs both the key and the value; the first one missing is the error.
            if (name == "set")
                return cmd::config_command::Args{
                    cmd::config_command::Set{TRY(sub.need("key")), TRY(sub.need("value"))}};
            if (name == "list") return cmd::config_command::Args{cmd::config_command::List{}};
            return Given::unrecognized(name);
        },
        [](Ctx& ctx, const cmd::config_command::Args& a) { return cmd::config_command::run(ctx, a.command); },
    },
    Row<cmd::publish::Args>{
        [] {
            return leaf(
                "publish", "Render the project page and publish it",
                {flag("local", "Render the page to .kestrow/site/index.html and stop there"),
                 option("server", "SERVER", "The server to publish to"), flag("yes", "Skip the preview").short_('y')});
        },
        [](const Given& g) -> Result<cmd::publish::Args> {
            // `server` stays none when not given.
            return cmd::publish::Args{g.flag("local"), g.value("server"), g.flag("yes")};
        },
        [](Ctx& ctx, const cmd::publish::Args& a) { return cmd::publish::run(ctx, a, publish_steps()); },
    },
    Row<cmd::publish::UnpublishArgs>{
        [] {
            return leaf("unpublish", "Take the published page down again",
                        {option("server", "SERVER", "The server the page is on")});
        },
        [](const Given& g) -> Result<cmd::publish::UnpublishArgs> {
            return cmd::publish::UnpublishArgs{g.value("server")};
        },
        [](Ctx& ctx, const cmd::publish::UnpublishArgs& a) { return cmd::publish::unpublish(ctx, a); },
    },
    Row<cmd::analyze::Args>{
        [] {
            return leaf("analyze", "Look for patterns in the log and record them",
                        {flag("json", "Print the patterns and moments as JSON")});
        },
        [](const Given& g) -> Result<cmd::analyze::Args> { return cmd::analyze::Args{g.flag("json")}; },
        [](Ctx& ctx, const cmd::analyze::Args& a) { return cmd::analyze::run(ctx, a.json); },
    },
    Row<cmd::summarize::Args>{
        [] {
            return leaf("summarize", "Write weekly summaries",
                        {option("week", "WEEK", "Only rebuild one week, counted from the first commit").u32(),
                         flag("force", "Write a new summary even for weeks that already have one")});
        },
        [](const Given& g) -> Result<cmd::summarize::Args> {
            std::optional<std::uint32_t> week;
            // `week` stays none unless the option was given; the text becomes a number through
            // `need_u32`.
            if (auto text = g.value("week")) week = TRY(need_u32(*text));
            return cmd::summarize::Args{week, g.flag("force")};
        },
        [](Ctx& ctx, const cmd::summarize::Args& a) { return cmd::summarize::run(ctx, a.week, a.force); },
    },
    Row<cmd::summarize::SummaryCommand>{
        [] {
            return parent("summary", "Work with existing summaries",
                          {leaf("edit", "Edit a summary in $EDITOR", {positional("event_id", "EVENT_ID").required()})});
        },
        [](const Given& g) -> Result<cmd::summarize::SummaryCommand> {
            auto [name, sub] = TRY(g.chosen());
            if (name == "edit") return cmd::summarize::Edit{TRY(sub.need("event_id"))};
            return Given::unrecognized(name);
        },
        [](Ctx& ctx, const cmd::summarize::SummaryCommand& s) {
            // The single lambda covers every alternative, since `Edit` is the only one.
            return std::visit([&](const cmd::summarize::Edit& e) { return cmd::summarize::edit(ctx, e.event_id); }, s);
        },
    },
    Row<ModelCommand>{
        [] { return parent("model", "Manage the local language model", {leaf("pull", "Download the local model")}); },
        [](const Given& g) -> Result<ModelCommand> {
            auto [name, sub] = TRY(g.chosen());
            if (name == "pull") return model_command::Pull{};
            return Given::unrecognized(name);
        },
        [](Ctx&, const ModelCommand&) -> Status {
            // The command parses, but every run ends with the unavailable error.
            return std::unexpected(ExitError::unavailable("kestrow model pull"));
        },
    },
    Row<AskArgs>{
        [] {
            return leaf("ask", "Ask a question about this project's history",
                        {positional("question", "QUESTION").trailing()});
        },
        [](const Given& g) -> Result<AskArgs> { return AskArgs{g.values("question")}; },
        // The words of the question have nowhere to go yet: nothing answers them in this version.
        [](Ctx&, const AskArgs&) -> Status { return std::unexpected(ExitError::unavailable("kestrow ask")); },
    },
};

// Fills the record of the `index`th command.
template <std::size_t I = 0>
Result<Command> fill(std::size_t index, const Given& given) {
    // Recursion end, reached only with an index past the last row. `parse` always passes an index
    // it found in `tree()`.
    if constexpr (I == std::tuple_size_v<RowsOf<Command>::type>) {
        return fill_error("a subcommand is required but one was not provided");
    } else {
        if (index == I) return Command(std::in_place_index<I>, TRY(std::get<I>(ROWS).fill(given)));
        return fill<I + 1>(index, given);
    }
}

}  // namespace

// `yes` is set so that recording the history asks nothing.
Status backfill_history(Ctx& ctx) {
    cmd::backfill::Args args;
    args.yes = true;
    return cmd::backfill::run(ctx, args);
}

// The steps publish runs first: analyze without JSON, summarize every week without forcing, plus
// the preview's hide and edit handlers.
cmd::publish::Steps publish_steps() {
    return {
        .analyze = [](Ctx& ctx) { return cmd::analyze::run(ctx, false); },
        .summarize = [](Ctx& ctx) { return cmd::summarize::run(ctx, std::nullopt, false); },
        .preview = {.hide_session = cmd::hide::run, .edit_summary = cmd::summarize::edit},
    };
}

const argparse::Command& tree() {
    // Built once on first use. Subcommands are appended in `ROWS` order, so an index into
    // `tree().subcommands` is also the row index and the variant index.
    static const argparse::Command root = [] {
        argparse::Command c = root_command();
        std::apply([&](const auto&... row) { (c.subcommands.push_back(row.tree()), ...); }, ROWS);
        return c;
    }();
    return root;
}

// Joins with single spaces, so {"a", "b"} gives "a b" and no words give "". While `out` is still
// empty no space is added, so {"", "a"} gives "a".
std::string join_words(const std::vector<std::string>& words) {
    std::string out;
    for (const auto& word : words) {
        if (!out.empty()) out += ' ';
        out += word;
    }
    return out;
}

Result<Command> parse(const std::vector<std::string>& args) {
    // argparse expects the program name as argv[0], ahead of the user's words.
    std::vector<std::string> argv{"kestrow"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto matches = argparse::parse(tree(), argv);
    // argparse's own failures keep their exit code and text.
    if (!matches) return fail(ExitError::make(matches.error().code, std::move(matches.error().text)));
    std::vector<std::string> undeclared;
    const Given root(*matches, tree(), undeclared);
    auto [name, given] = TRY(root.chosen());
    std::size_t index = 0;
    while (tree().subcommands[index].name != name) ++index;  // chosen() found it
    // `fill` runs before the check so that reads made while filling are recorded. An undeclared
    // read then replaces the fill's result, naming the first such read.
    auto command = fill(index, given);
    if (!undeclared.empty())
        return fill_error("the command reads an argument it does not declare: " + undeclared.front());
    return command;
}

// The row is found by the alternative's type, and its handler runs with the filled Args.
Status dispatch(Command command, Ctx& ctx) {
    return std::visit(
        [&](const auto& args) { return std::get<Row<std::decay_t<decltype(args)>>>(ROWS).run(ctx, args); }, command);
}

}  // namespace kestrow::cli
