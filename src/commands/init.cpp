/*
 * Sets a repository up for recording and records what the project is. run finds the repository,
 * saves config.toml, adds the git exclude entry, installs hooks in the shared git directory and
 * warns about any hook git would run without reaching kestrow, and makes sure a device key exists.
 * Then it asks the intent questions on a first run, merges passed answers into the previous
 * intent, or stops when nothing new was passed. The intent goes to intent.md and into the log at
 * HEAD, and the log is closed before the optional backfill opens it. The hooksPath helpers follow
 * git's layering of configuration files.
 */
#include "commands/init.hpp"

#include <git2.h>
#include <sys/stat.h>

#include <algorithm>

#include "atomic_file.hpp"
#include "config.hpp"
#include "gitrepo.hpp"
#include "global.hpp"
#include "home.hpp"
#include "hook_files.hpp"
#include "keys.hpp"
#include "record/recorder.hpp"
#include "store.hpp"
#include "utf8.hpp"
#include "util/shown.hpp"

namespace kestrow::commands::init {
namespace fs = std::filesystem;

namespace {

using util::shown;

// Any successful stat counts, whatever the file type; a failure for any reason reads as absent.
bool file_exists(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

std::string join(const std::vector<std::string>& items, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += sep;
        out += items[i];
    }
    return out;
}

// The newest intent that decodes; none without a log, without an intent event, or with one that does not
// decode (the questions are then asked again).
Result<std::optional<event::IntentPayload>> previous_intent(const fs::path& log) {
    // A missing log means no previous intent; the store is only opened when the file exists.
    if (!file_exists(log)) return std::optional<event::IntentPayload>{};
    auto store = TRY(store::Store::open(log));
    auto last = TRY(store.last_of_kind(event::EventKind::Intent));
    if (!last) return std::optional<event::IntentPayload>{};
    auto intent = last->payload_as<event::IntentPayload>();
    if (!intent) return std::optional<event::IntentPayload>{};
    return std::optional<event::IntentPayload>(std::move(*intent));
}

Status save_settings(const fs::path& kestrow_dir, const fs::path& workdir) {
    const fs::path path = kestrow_dir / "config.toml";
    auto config = TRY(kestrow::config::Config::load(path));
    // An existing name is kept; an empty one is filled from the working tree's directory name, and
    // with "project" when that name is empty too, as for a tree at "/".
    if (config.project.name.empty()) {
        const std::string name = utf8::lossy(workdir.filename().string());
        config.project.name = name.empty() ? "project" : name;
    }
    return config.save(path);
}

Result<event::IntentPayload> ask_intent(Ctx& ctx, const Options& o) {
    event::IntentPayload intent;
    // Each answer comes from its option when given, is left empty under --yes, and is asked for
    // otherwise.
    intent.what = TRY(answer(ctx, o.what, o.yes, "What are you building? "));
    intent.for_whom = TRY(answer(ctx, o.for_whom, o.yes, "Who is it for? "));
    intent.tools = tool_list(TRY(answer(ctx, o.tools, o.yes, "Which AI tools do you use? (comma separated) ")));
    // An explicit option wins, --yes means recording, and otherwise the question defaults to yes.
    if (o.record_ai_sessions)
        intent.record_ai_sessions = *o.record_ai_sessions;
    else if (o.yes)
        intent.record_ai_sessions = true;
    else
        intent.record_ai_sessions = TRY(ctx.ask_yes_no("Record the AI sessions behind your commits?", true));
    return intent;
}

// Only the options passed replace fields; the rest of the previous intent is kept. Passed text is
// trimmed, so --what "  x " stores "x".
event::IntentPayload merge_intent(event::IntentPayload previous, const Options& o) {
    if (o.what) previous.what = *given(o.what);
    if (o.for_whom) previous.for_whom = *given(o.for_whom);
    if (o.tools) previous.tools = tool_list(*o.tools);
    if (o.record_ai_sessions) previous.record_ai_sessions = *o.record_ai_sessions;
    return previous;
}

std::optional<std::string> hooks_path_in(git_config* cfg) {
    git_buf buf = GIT_BUF_INIT;
    std::optional<std::string> value;
    // A nonzero return means unset or unreadable; the buffer is disposed either way, and a value
    // that trims to nothing counts as unset.
    if (git_config_get_path(&buf, cfg, "core.hooksPath") == 0 && buf.ptr) value = std::string(buf.ptr);
    git_buf_dispose(&buf);
    if (value) value = std::string(utf8::trim(*value));
    if (value && value->empty()) return std::nullopt;
    return value;
}

std::optional<std::string> hooks_path_in_file(const fs::path& file) {
    if (!file_exists(file)) return std::nullopt;
    auto cfg = gitrepo::open_config_file(file);
    if (!cfg) return std::nullopt;
    return hooks_path_in(cfg->get());
}

std::optional<std::string> hooks_path_at_level(git_config* cfg, git_config_level_t level) {
    git_config* raw = nullptr;
    // Narrowing to one level lets the levels be tried in git's order; a level with no file fails
    // here and gives nothing.
    if (git_config_open_level(&raw, cfg, level) != 0) return std::nullopt;
    return hooks_path_in(gitrepo::Config(raw).get());
}

// `core.hooksPath` as git takes it for this repository: the worktree's and the repository's own
// configuration, then the global file (GIT_CONFIG_GLOBAL as git honours it, else the file kestrow manages,
// else the ones libgit2 finds), then the system file. Only reads: nothing is created on the way.
std::optional<fs::path> configured_hooks_path(const gitrepo::Repo& repo) {
    // The worktree file is read on its own, before the repository's config.
    if (auto v = hooks_path_in_file(repo.git_dir() / "config.worktree")) return fs::path(*v);
    git_config* raw = nullptr;
    if (git_repository_config(&raw, repo.raw()) != 0) raw = nullptr;
    const gitrepo::Config owned(raw);
    git_config* cfg = owned.get();
    std::optional<std::string> found;
    if (cfg) found = hooks_path_at_level(cfg, GIT_CONFIG_LEVEL_LOCAL);
    // When GIT_CONFIG_GLOBAL or KESTROW_GIT_CONFIG names a file, that file alone stands for the
    // global level, and libgit2's global and XDG levels are not read even when it lacks the key.
    std::optional<fs::path> global_file = home::env_path("GIT_CONFIG_GLOBAL");
    if (!global_file) global_file = home::env_path("KESTROW_GIT_CONFIG");
    if (!found && global_file) found = hooks_path_in_file(*global_file);
    if (!found && !global_file && cfg)
        for (auto level : {GIT_CONFIG_LEVEL_GLOBAL, GIT_CONFIG_LEVEL_XDG})
            if (!found) found = hooks_path_at_level(cfg, level);
    // When env_path returns a value for GIT_CONFIG_NOSYSTEM, the system level is skipped.
    if (!found && cfg && !home::env_path("GIT_CONFIG_NOSYSTEM"))
        found = hooks_path_at_level(cfg, GIT_CONFIG_LEVEL_SYSTEM);
    if (!found) return std::nullopt;
    return fs::path(*found);
}

// Warns on standard error about every hook git will run without reaching kestrow; true when there is
// none, so that commits are really recorded.
bool warn_about_hooks(const gitrepo::Repo& repo, const fs::path& git_dir, std::string_view command) {
    bool recorded = true;
    auto warn = [&](const std::string& line) {
        record::print_error(line);
        recorded = false;
    };
    // For each hook name two cases warn: a hook run by a foreign interpreter, and otherwise a hook
    // linked into the tree where kestrow's hook is not installed.
    for (auto hook : hook_files::HOOK_NAMES) {
        if (auto interpreter = hook_files::foreign_interpreter(git_dir, hook))
            warn(hook_files::foreign_hook_warning(git_dir, hook, *interpreter, command));
        else if (auto target = hook_files::linked_into_tree(git_dir, hook);
                 target && !hook_files::hook_is_installed(git_dir, hook))
            warn(hook_files::linked_hook_warning(git_dir, hook, *target, command));
    }
    if (auto elsewhere = hooks_run_elsewhere(repo)) {
        // Hooks run from elsewhere are accepted only if every one of them calls kestrow; one
        // missing is enough for a warning.
        const bool all_call =
            std::all_of(std::begin(hook_files::HOOK_NAMES), std::end(hook_files::HOOK_NAMES),
                        [&](std::string_view hook) { return hook_files::calls_kestrow(*elsewhere, hook); });
        if (!all_call)
            warn(
                fmt::format("warning: core.hooksPath makes git run the hooks in {} instead of {} — add the "
                            "kestrow lines from those hooks to the ones there, or unset core.hooksPath",
                            shown(*elsewhere), shown(git_dir / "hooks")));
    }
    return recorded;
}

}  // namespace

Options Options::from_args(const Args& args) {
    Options o;
    o.what = args.what;
    o.for_whom = args.for_whom;
    o.tools = args.tools;
    o.yes = args.yes;
    // Backfill is on unless --no-backfill is passed. record_ai_sessions stays unset when neither
    // flag is given, so ask_intent can ask; --no-record-ai-sessions wins when both are passed.
    o.backfill = !args.no_backfill;
    if (args.no_record_ai_sessions)
        o.record_ai_sessions = false;
    else if (args.record_ai_sessions)
        o.record_ai_sessions = true;
    return o;
}

std::optional<fs::path> hooks_run_elsewhere(const gitrepo::Repo& repo) {
    auto configured = configured_hooks_path(repo);
    if (!configured) return std::nullopt;
    fs::path dir = *configured;
    if (dir.is_relative()) {
        // Git runs hooks from the top of the working tree, so a relative path starts there.
        auto workdir = repo.workdir();
        if (!workdir) return std::nullopt;
        dir = *workdir / dir;
    }
    // A hooksPath that is kestrow's own hook directory, or the hooks directory under the config
    // directory, already runs kestrow and is not reported.
    if (global::same_dir(dir, hook_files::shared_git_dir(repo.common_dir()) / "hooks")) return std::nullopt;
    if (auto config = keys::config_dir(); config && global::same_dir(dir, *config / "hooks")) return std::nullopt;
    return dir;
}

Status write_intent_md(const fs::path& kestrow_dir, const event::IntentPayload& intent) {
    const fs::path path = kestrow_dir / "intent.md";
    // An empty tool list shows as "none"; the whole file is replaced each time, not edited in
    // place.
    std::string text = "# Intent\n\n## What I am building\n\n" + intent.what + "\n\n## Who it is for\n\n" +
                       intent.for_whom + "\n\n## Tools\n\n" +
                       (intent.tools.empty() ? "none" : join(intent.tools, ", ")) + "\n\n## AI sessions\n\n" +
                       (intent.record_ai_sessions ? "Recorded from the local logs of the AI tools on this machine."
                                                  : "Not recorded.") +
                       "\n\nEdit this file whenever the answer changes. It is yours; kestrow only reads it.\n";
    return context(atomic_file::replace(path, text), "writing " + shown(path));
}

Status backfill_history(Ctx& ctx, const Backfill& backfill) {
    // A failed backfill only prints a hint, and init still succeeds; only a failure to print is
    // returned.
    if (auto done = backfill(ctx); !done)
        TRY(ctx.say(fmt::format("could not record the existing history ({}) — run `kestrow backfill` later",
                                done.error().chain())));
    return {};
}

bool is_vague_headline(std::string_view text) {
    const std::string_view t = utf8::trim(text);
    std::size_t words = 0;
    bool in_word = false;
    for (std::size_t i = 0; i < t.size();) {
        const auto d = utf8::decode(t, i);
        const bool space = d.ok && utf8::is_white_space(d.c);
        if (!space && !in_word) ++words;
        in_word = !space;
        i += d.len;
    }
    return words < 4 || utf8::length(t) < 20;
}

std::optional<std::string> given(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return std::string(utf8::trim(*text));
}

Result<std::string> answer(Ctx& ctx, const std::optional<std::string>& given_text, bool yes,
                           std::string_view question) {
    // Passed text is trimmed, --yes leaves an unanswered question empty, and a typed reply is
    // trimmed as well.
    if (given_text) return *given(given_text);
    if (yes) return std::string{};
    auto reply = TRY(ctx.ask(question, ""));
    return std::string(utf8::trim(reply));
}

std::vector<std::string> tool_list(std::string_view text) { return utf8::split_list(text); }

Status run(Ctx& ctx, const Options& options, const Backfill& backfill) {
    auto repo = TRY(gitrepo::Repo::discover(ctx.cwd));
    // Its value is unused: a failing workdir stops init here, before anything is written.
    TRY(repo.workdir());
    // The log belongs to the repository: a linked worktree shares the main working tree's.
    const fs::path workdir = TRY(repo.data_root());
    const fs::path kestrow_dir = TRY(repo.kestrow_dir());
    const fs::path log = kestrow_dir / "log.db";
    const std::string tree = shown(workdir);

    // Read before the directory and the log are created, so an absent intent marks a first run.
    const auto previous = TRY(previous_intent(log));
    // Any passed option records a new intent, even one equal to the current answer.
    const bool answers_passed = options.what || options.for_whom || options.tools || options.record_ai_sessions;

    std::error_code ec;
    // Directories that already exist are not an error.
    fs::create_directories(kestrow_dir, ec);
    if (ec) return std::unexpected(Error(ec.message()).context("creating " + shown(kestrow_dir)));
    TRY(save_settings(kestrow_dir, workdir));

    // Hooks and the exclude file live in the directory shared by all worktrees: that is where git reads them.
    const fs::path git_dir = hook_files::shared_git_dir(repo.common_dir());
    TRY(hook_files::add_to_git_exclude(git_dir));
    const std::string command = hook_files::hook_command_for(workdir, current_exe());
    // Hooks are installed on every run, including one that ends with "Nothing changed".
    TRY(hook_files::install_hooks(git_dir, command));
    const bool hooks_run = warn_about_hooks(repo, git_dir, command);

    // Only makes sure a device key exists; the key is not used further here.
    TRY(keys::DeviceKey::load_or_create());
    // Held in an optional so it can be closed before the backfill runs.
    std::optional<store::Store> store(TRY(store::Store::open(log)));

    event::IntentPayload intent;
    // No readable previous intent means asking; a previous intent plus passed answers means
    // merging; a previous intent with nothing passed reports and stops, leaving the log untouched
    // after the settings and hooks were refreshed above.
    if (!previous) {
        intent = TRY(ask_intent(ctx, options));
    } else if (answers_passed) {
        intent = merge_intent(*previous, options);
    } else {
        TRY(ctx.say("kestrow is already recording in " + tree));
        TRY(ctx.say("Nothing changed. Pass --what, --for-whom or --tools to record a new intent."));
        return {};
    }

    TRY(write_intent_md(kestrow_dir, intent));
    // An empty headline and a vague one get different notes; both are advice only and do not stop
    // the run.
    if (utf8::trim(intent.what).empty())
        TRY(
            ctx.say("note: there is no headline yet, and it is what recruiters read first. A sentence like \"A "
                    "guest photo wall for live events, built as a PWA\" reads well; run `kestrow init --what "
                    "\"...\"` to set it."));
    else if (is_vague_headline(intent.what))
        TRY(
            ctx.say(fmt::format("note: \"{}\" will be the headline recruiters read first. A sentence like \"A "
                                "guest photo wall for live events, built as a PWA\" reads better; run `kestrow "
                                "init --what \"...\"` to replace it.",
                                intent.what)));
    // HEAD may be unset in a repository with no commit yet; the intent is appended either way.
    const auto head = TRY(repo.head_sha());
    TRY(store->append_payload(head, event::Payload(intent)));
    store.reset();  // the backfill opens the log on its own

    if (!previous) {
        TRY(ctx.say("kestrow is recording in " + tree));
        TRY(ctx.say("  .kestrow/intent.md      what you are building, in your own words"));
        TRY(ctx.say("  .kestrow/log.db         the event log, hash chained"));
        TRY(ctx.say("  .kestrow/config.toml    settings, including privacy.redact"));
        TRY(ctx.say(hooks_run ? "Your commits are recorded from now on. Nothing leaves this machine."
                              : "Your commits are not recorded yet: git does not run kestrow's hooks here (see "
                                "the warning above). Nothing leaves this machine."));
    } else {
        TRY(ctx.say("recorded a new intent in " + tree));
        TRY(ctx.say("  .kestrow/intent.md      rewritten with the merged answers"));
        TRY(ctx.say("The old intent stays in the chain; the page reads the newest one."));
    }
    // The backfill runs on every run that records an intent, including a re-init, unless it was
    // turned off.
    if (options.backfill) {
        TRY(ctx.blank());
        TRY(backfill_history(ctx, backfill));
    }
    if (!previous) {
        TRY(ctx.blank());
        TRY(ctx.say("Next: `kestrow note \"why you did it that way\"` after a decision."));
    }
    return {};
}

}  // namespace kestrow::commands::init
