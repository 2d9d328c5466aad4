/*
 * Runs the first-run tour on `ctx`. It prints the banner, the introduction and the PATH check,
 * then the AI-tool report. Next it runs the global-hooks offer and the skill installation through
 * a `Watched` writer, so a separating blank line appears only if either printed. Last it either
 * explains what to do outside a repository or hands the repository to the `SetUp` callback. One
 * set of capture readers is built in `run` and shared by the AI-tool report and the already-set-up
 * summary, so the tools are asked about once per run.
 */
#include "commands/onboard.hpp"

#include <unistd.h>

#include <array>
#include <cstdlib>

#include <fmt/format.h>

#include "capture/adapter.hpp"
#include "gitrepo.hpp"
#include "global.hpp"
#include "hook_files.hpp"
#include "record/recorder.hpp"
#include "skill.hpp"
#include "utf8.hpp"
#include "util/shown.hpp"

namespace kestrow::commands::onboard {
namespace fs = std::filesystem;

namespace {

// Both banners have four lines of the same shape; `banner` picks one with `unicode_banner`.
constexpr std::array<std::string_view, 4> UNICODE_BANNER = {
    "  ┌───┐",
    "  │ ┌─┼─┐   kestrow",
    "  └─┼─┘ │   Records how your project came together.",
    "    └───┘",
};
constexpr std::array<std::string_view, 4> ASCII_BANNER = {
    "  +---+",
    "  | +-+-+   kestrow",
    "  +-+-+ |   Records how your project came together.",
    "    +---+",
};

// `name` is looked up on PATH; `why` and `download` are printed only when that lookup finds
// nothing.
struct Tool {
    std::string_view name, why, download;
};
constexpr std::array<Tool, 2> TOOLS = {{
    {"git", "kestrow records your commits.", "https://git-scm.com/downloads"},
    {"ollama", "Without it, weekly summaries fall back to a template.", "https://ollama.com/download"},
}};

using util::shown;
using Readers = std::vector<std::unique_ptr<capture::Adapter>>;

Status banner(Ctx& ctx) {
    // The terminal test looks at the process's standard output descriptor itself, whatever writer
    // `ctx.output` wraps.
    const auto& lines = unicode_banner(::isatty(STDOUT_FILENO) == 1) ? UNICODE_BANNER : ASCII_BANNER;
    for (auto line : lines) TRY(ctx.say(line));
    return ctx.blank();
}

Status introduction(Ctx& ctx) {
    TRY(
        ctx.say("kestrow records three things: the commits you make, the AI sessions that produced them, and "
                "the one-sentence decisions you write with `kestrow note`."));
    TRY(ctx.say("All of it stays on this machine, in .kestrow/log.db, until you run `kestrow publish`."));
    TRY(
        ctx.say("No keystrokes, no screenshots, no files git ignores. `kestrow export` hands you everything "
                "back as JSON."));
    return ctx.blank();
}

// Names are padded to eight columns, so "git" is followed by five spaces before "found" or
// "missing" and the rows line up.
Status tool_check(Ctx& ctx) {
    for (const auto& tool : TOOLS) {
        if (auto path = hook_files::which(tool.name))
            TRY(ctx.say(fmt::format("{:<8} found    {}", tool.name, shown(*path))));
        else
            TRY(ctx.say(fmt::format("{:<8} missing  {} Install it from {}", tool.name, tool.why, tool.download)));
    }
    return {};
}

// Any discovery error, or a repository without a working directory, yields nothing; the error
// itself is dropped.
std::optional<fs::path> working_tree(const fs::path& cwd) {
    auto repo = gitrepo::Repo::discover(cwd);
    if (!repo) return std::nullopt;
    auto workdir = repo->workdir();
    if (!workdir) return std::nullopt;
    return *workdir;
}

Status already_set_up(Ctx& ctx, const fs::path& workdir, const Readers& readers) {
    TRY(ctx.say(fmt::format("kestrow is already set up in {}.", shown(workdir))));
    TRY(ctx.say("  AI sessions   " + record::ai_session_state(workdir, readers).reason));
    TRY(ctx.say("  kestrow log       see what is recorded"));
    return ctx.say("  kestrow verify    recompute the chain");
}

Status set_up_repository(Ctx& ctx, const fs::path& workdir, bool flagged, const SetUp& set_up, const Readers& readers) {
    // An existing log counts as set up: no question is asked and `set_up` is not called.
    if (fs::exists(record::log_path(workdir))) return already_set_up(ctx, workdir, readers);
    // With `--project` or `--yes` the question is skipped, and `set_up` receives `flagged` as its
    // `yes`. When asked, the default answer is yes.
    if (!flagged) {
        if (!TRY(ctx.ask_yes_no("Set up kestrow in this repo now?", true)))
            return ctx.say("Nothing changed. Run `kestrow init` when you are ready.");
        TRY(ctx.blank());
    }
    return set_up(ctx, flagged);
}

// Passes everything on and remembers whether anything went through.
class Watched : public ByteWriter {
public:
    explicit Watched(ByteWriter& out) : out_(out) {}
    Status write(std::string_view bytes) override {
        // Sticky: once any non-empty write passes, it stays true; empty writes never set it.
        wrote_ = wrote_ || !bytes.empty();
        return out_.write(bytes);
    }
    Status flush() override { return out_.flush(); }
    bool wrote() const { return wrote_; }

private:
    ByteWriter& out_;
    bool wrote_ = false;
};

}  // namespace

// Only the first non-empty variable decides. For example, with LC_ALL unset, LC_CTYPE="C" and
// LANG="en_US.UTF-8", the loop returns false at LC_CTYPE and never reads LANG. Lowercasing lets
// "UTF-8" and "utf8" both match.
bool unicode_banner(bool is_terminal) {
    if (!is_terminal) return false;
    const char* term = std::getenv("TERM");
    if (term && std::string_view(term) == "dumb") return false;
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(name);
        if (!value || !*value) continue;
        const std::string lower = utf8::ascii_lower(value);
        return lower.find("utf-8") != std::string::npos || lower.find("utf8") != std::string::npos;
    }
    return false;
}

// Checked in order: on PATH, a missing or relative path, then a program inside a working tree;
// each of these gives the bare name. Only what remains is quoted for the shell, after a lossy
// conversion to UTF-8.
std::string global_hook_command(const std::optional<fs::path>& exe) {
    if (hook_files::which("kestrow")) return "kestrow";
    if (!exe || !exe->is_absolute()) return "kestrow";
    if (working_tree(exe->parent_path())) return "kestrow";
    return global::shell_quote(utf8::lossy(exe->string()));
}

Status ai_tools(Ctx& ctx, const std::optional<fs::path>& workdir, const Readers& readers) {
    TRY(ctx.say("AI tools kestrow can read:"));
    for (const auto& tool : capture::report(workdir, readers)) TRY(ctx.say("  " + tool.line()));
    if (workdir) TRY(ctx.say("  AI sessions: " + record::ai_session_state(*workdir, readers).reason));
    return {};
}

// When the hooks are already on, this reports them even under flags and asks nothing. Under
// `project` or `yes` it prints nothing at all.
Status offer_global_hooks(Ctx& ctx, bool project, bool yes) {
    if (global::is_enabled()) {
        const auto settings = global::GlobalConfig::load();
        return ctx.say(fmt::format("Every repository: on. New repositories are {}.",
                                   settings.auto_init ? "set up automatically" : "told once that kestrow exists"));
    }
    if (project || yes) return {};
    if (!TRY(ctx.ask_yes_no("Record every repository you commit in?", false)))
        return ctx.say("Only the repositories you run `kestrow init` in, then.");
    global::GlobalConfig settings;
    settings.auto_init = TRY(ctx.ask_yes_no("Set kestrow up in a new repository without asking?", true));
    settings.record_ai_sessions = TRY(ctx.ask_yes_no("Record the AI sessions behind those commits?", true));

    // Settings are saved only after `enable` succeeds, so a failed enable leaves the global
    // configuration unwritten.
    const auto enabled = TRY(global::enable(global_hook_command(current_exe())));
    TRY(settings.save());
    TRY(ctx.say(fmt::format("git will run {} in every repository from now on.", shown(enabled.dir))));
    TRY(ctx.say("  every repository's own hooks in .git/hooks still run as before"));
    if (enabled.previous)
        TRY(ctx.say(fmt::format("  the hooks you already had in {} still run, right after kestrow's",
                                shown(*enabled.previous))));
    return ctx.say(settings.auto_init ? "  a repository with no .kestrow/ is set up the first time you commit in it"
                                      : "  a repository with no .kestrow/ is told once that `kestrow init` exists");
}

// An installation error becomes one printed line, and the run carries on. No assistant home prints
// nothing, which is why `run` watches this block's output.
Status claude_skill(Ctx& ctx) {
    auto outcome = skill::install();
    if (!outcome) return ctx.say("Claude Code skill not installed: " + outcome.error().chain());
    return std::visit(
        [&](const auto& o) -> Status {
            using T = std::decay_t<decltype(o)>;
            if constexpr (std::is_same_v<T, skill::outcome::NoAssistantHome>) {
                return {};
            } else if constexpr (std::is_same_v<T, skill::outcome::UpToDate>) {
                return ctx.say("Claude Code skill: up to date.");
            } else {
                // Any further outcome alternative would fail this assertion at compile time
                // instead of falling into the `Written` branch.
                static_assert(std::is_same_v<T, skill::outcome::Written>);
                return ctx.say(fmt::format(
                    "Claude Code skill installed at {}: Claude now records your decisions with `kestrow note`.",
                    shown(o.path)));
            }
        },
        *outcome);
}

Status outside_a_repo(Ctx& ctx) {
    TRY(ctx.say("You are not inside a git repository, so there is nothing to record yet."));
    TRY(ctx.say("Do this next:"));
    TRY(ctx.say("  git init"));
    return ctx.say("  kestrow init");
}

Status run(Ctx& ctx, bool project, bool yes, const SetUp& set_up) {
    TRY(banner(ctx));
    TRY(introduction(ctx));
    TRY(tool_check(ctx));
    const auto workdir = working_tree(ctx.cwd);
    // One set of readers for the run: the tools are asked about here and again once set up.
    const Readers readers = capture::adapters();
    TRY(ctx.blank());
    TRY(ai_tools(ctx, workdir, readers));
    TRY(ctx.blank());
    // Both blocks may print nothing, and an empty line stands before them already.
    Watched watched(ctx.output);
    // Shares the caller's directory and input, but its output goes through `watched`.
    Ctx blocks(ctx.cwd, ctx.input, watched);
    TRY(offer_global_hooks(blocks, project, yes));
    TRY(claude_skill(blocks));
    // Without this check, two blank lines would stand together whenever both blocks stay silent.
    if (watched.wrote()) TRY(ctx.blank());
    // The global-hooks offer and the skill still run outside a repository; only the repository
    // step is replaced.
    if (!workdir) return outside_a_repo(ctx);
    return set_up_repository(ctx, *workdir, project || yes, set_up, readers);
}

}  // namespace kestrow::commands::onboard
