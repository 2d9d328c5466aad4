/*
 * Runs the `doctor` checks for the discovered working tree and for the machine, then prints one
 * marked line per check. Each check_* function appends Ok, Warn or Fail lines to a shared Report,
 * and run prints them in the order they were added. With `fix`, the hook, exclude and key checks
 * repair what they can and report the result. The hook check rechecks a repaired hook before
 * calling it Ok. Any Fail makes the command exit with status 1. The `--fix` hint appears only when
 * a fixable line is among the failures. without_block strips kestrow's marked lines from a hook
 * script so the block can be installed again.
 */
#include "commands/doctor.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "atomic_file.hpp"
#include "capture/adapter.hpp"
#include "config.hpp"
#include "gitrepo.hpp"
#include "hook_files.hpp"
#include "keys.hpp"
#include "page/context.hpp"
#include "publish/client.hpp"
#include "record/recorder.hpp"
#include "store.hpp"
#include "summarize/ollama.hpp"
#include "utf8.hpp"
#include "util/plural.hpp"
#include "util/shown.hpp"

namespace kestrow::commands::doctor {
namespace fs = std::filesystem;

namespace {

// Indexed by the Verdict value (Ok 0, Warn 1, Fail 2). Each mark is four characters wide so the
// labels that follow line up.
constexpr std::string_view MARKS[] = {"ok  ", "warn", "FAIL"};
// This value is only printed in check_server's timeout message. Nothing in this file passes it to
// the client.
constexpr int HEALTH_LIMIT_SECONDS = 2;

using util::shown;

// True when stat succeeds, whether the entry is a file, a directory or anything else. Because stat
// follows symlinks, a link that points at nothing counts as absent.
bool has_metadata(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

// Keeps only the permission bits and pads them to four octal digits, so st_mode 0100644 prints as
// 0644.
std::string mode_text(unsigned mode) { return fmt::format("{:04o}", mode & 0777); }

// Gives Fail when the log is absent, will not open, cannot be read or has a broken chain.
// Otherwise gives Ok with the event count and the first 12 characters of the chain head.
void check_log(Report& report, const fs::path& log) {
    if (!has_metadata(log)) {
        report.add(Verdict::Fail, "log", shown(log) + " is missing — run `kestrow init` in this repository");
        return;
    }
    auto store = store::Store::open(log);
    if (!store) {
        report.add(Verdict::Fail, "log", fmt::format("{} will not open: {}", shown(log), store.error().chain()));
        return;
    }
    auto verified = store->verify();
    if (!verified) {
        report.add(Verdict::Fail, "log", "cannot be read: " + verified.error().chain());
    } else if (const auto* broken = verified->broken()) {
        report.add(Verdict::Fail, "log", fmt::format("the chain is broken at seq {}: {}", broken->seq, broken->reason));
    } else {
        report.add(
            Verdict::Ok, "log",
            fmt::format("{} events, chain verifies, root {}", verified->count, verified->intact()->head.substr(0, 12)));
    }
}

// Why the hook does not record commits, or nothing when it does.
struct Problem {
    std::string text;
    bool fixable = true;  // reinstalling the block mends it
};

// Runs its checks in this order: installed, command resolvable, execute bit, and nothing ending
// the script before the marker. The first problem found is returned. Only a hook that runs under
// another interpreter is marked as not fixable.
std::optional<Problem> hook_problem(const fs::path& git_dir, std::string_view hook) {
    const fs::path path = git_dir / "hooks" / std::string(hook);
    if (!hook_files::hook_is_installed(git_dir, hook)) {
        if (auto interpreter = hook_files::foreign_interpreter(git_dir, hook))
            return Problem{
                fmt::format("{} runs under {}, so kestrow's shell line cannot go in it", shown(path), *interpreter),
                false};
        return Problem{"not installed"};
    }
    const auto command = hook_files::installed_hook_command(git_dir, hook);
    // Both a command that cannot be read from the hook and one that no longer exists land here.
    if (!command || !hook_files::command_exists(*command)) {
        // A bare name with no slash is reported as missing from PATH. A path is reported as gone.
        if (command && command->find('/') == std::string::npos)
            return Problem{fmt::format("calls {}, which is not on PATH", *command)};
        // value_or("") prints an empty name when no command could be read from the hook.
        return Problem{fmt::format("calls {}, which is not there any more", command.value_or(""))};
    }
    struct stat st {};
    // This is checked only when stat succeeds. A file with none of the three execute bits, such as
    // mode 0644, is reported.
    if (::stat(path.c_str(), &st) == 0 && (st.st_mode & 0111) == 0)
        return Problem{fmt::format("{} is not executable, so git skips it", shown(path))};
    if (auto text = atomic_file::read(path)) {
        // Only what comes before kestrow's block can keep it from running.
        std::string_view before = *text;
        const std::string marker = hook_files::hook_marker(hook);
        // offset is where the current line starts in text: the lengths of the earlier lines plus
        // one line feed each. That makes before end just ahead of the marker line. If no marker is
        // found, before stays the whole script.
        std::size_t offset = 0;
        for (std::string_view line : utf8::split_lines(*text)) {
            if (utf8::trim_start(line).starts_with(marker)) {
                before = before.substr(0, offset);
                break;
            }
            offset += line.size() + 1;
        }
        if (hook_files::first_ending_line(before))
            return Problem{"the script ends before kestrow's line, so it never runs"};
    }
    return std::nullopt;
}

// Removes kestrow's existing marker and command lines first, then installs the block with
// `command`. When the hook cannot be read, the removal step is skipped and install_hook is called
// directly.
Status repair_hook(const fs::path& git_dir, std::string_view hook, std::string_view command) {
    const fs::path path = git_dir / "hooks" / std::string(hook);
    if (auto text = atomic_file::read(path))
        TRY_CTX(atomic_file::replace(path, without_block(*text, hook)), "writing " + shown(path));
    return hook_files::install_hook(git_dir, hook, command);
}

void check_hooks(Report& report, const fs::path& git_dir, const fs::path& workdir, bool fix) {
    // The command this executable would install for the working tree. It is only used when
    // repairing.
    const std::string expected = hook_files::hook_command_for(workdir, current_exe());
    for (auto hook : hook_files::HOOK_NAMES) {
        auto problem = hook_problem(git_dir, hook);
        if (!problem) {
            report.add(Verdict::Ok, hook, "calls " + hook_files::installed_hook_command(git_dir, hook).value_or(""));
        } else if (!problem->fixable) {
            report.add(Verdict::Fail, hook, problem->text);
        } else if (!fix) {
            report.add_fixable(hook, problem->text + " — `kestrow doctor --fix` reinstalls it");
        } else if (auto repaired = repair_hook(git_dir, hook, expected); !repaired) {
            report.add(Verdict::Fail, hook, "could not be fixed: " + repaired.error().chain());
        } else if (auto left = hook_problem(git_dir, hook)) {
            report.add(Verdict::Fail, hook, "could not be fixed: " + left->text);
        } else {
            report.add(Verdict::Ok, hook, "reinstalled, calls " + expected);
        }
    }
}

// Matches a line that is exactly .kestrow/ once trimmed. A missing or unreadable exclude file
// counts as not excluded.
bool excluded(const fs::path& git_dir) {
    auto text = atomic_file::read(git_dir / "info" / "exclude");
    if (!text) return false;
    for (std::string_view line : utf8::split_lines(*text))
        if (utf8::trim(line) == ".kestrow/") return true;
    return false;
}

void check_exclude(Report& report, const fs::path& git_dir, bool fix) {
    constexpr std::string_view label = "git exclude";
    // report.add returns void, so `return report.add(...)` only records the line and ends the
    // check.
    if (excluded(git_dir)) return report.add(Verdict::Ok, label, ".kestrow/ is excluded");
    if (!fix)
        return report.add_fixable(
            label,
            ".kestrow/ is not in .git/info/exclude, so git will offer to commit your log — `kestrow "
            "doctor --fix` adds it");
    auto added = hook_files::add_to_git_exclude(git_dir);
    if (!added) return report.add(Verdict::Fail, label, "could not be fixed: " + added.error().chain());
    report.add(Verdict::Ok, label, ".kestrow/ added");
}

// A missing key is created only with fix. An existing regular file has its mode checked and, with
// fix, set to 0600. Whatever happened before, the key must still load for the check to be Ok.
void check_key(Report& report, bool fix) {
    constexpr std::string_view label = "device key";
    auto dir = keys::config_dir();
    if (!dir) return report.add(Verdict::Fail, label, dir.error().chain());
    const fs::path path = *dir / "device.key";
    if (!has_metadata(path)) {
        if (!fix)
            return report.add_fixable(label,
                                      shown(path) +
                                          " is missing, so `kestrow publish` cannot sign — `kestrow doctor --fix` "
                                          "creates one");
        if (auto made = keys::DeviceKey::load_or_create(); !made)
            return report.add(Verdict::Fail, label, made.error().chain());
    }
    struct stat st {};
    std::string verdict_text = shown(path) + " is there";
    // Only a file has a key's mode; anything else standing there fails to load below.
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        const unsigned mode = st.st_mode & 0777;
        // Without fix, mode 0644 gives a fixable Fail. With fix, a successful chmod changes the
        // text to record the old mode.
        if (mode == 0600) {
            verdict_text += ", mode 0600";
        } else if (!fix) {
            return report.add_fixable(label,
                                      fmt::format("{} is mode {}; it is your signing key and should be 0600 — `kestrow "
                                                  "doctor --fix` sets it",
                                                  shown(path), mode_text(mode)));
        } else if (::chmod(path.c_str(), 0600) != 0) {
            return report.add(
                Verdict::Fail, label,
                fmt::format("{} is {} and could not be fixed: {}", shown(path), mode_text(mode), std::strerror(errno)));
        } else {
            verdict_text = fmt::format("{} was {}, now 0600", shown(path), mode_text(mode));
        }
    }
    // A key that is there but does not load cannot sign either.
    if (auto loaded = keys::DeviceKey::load(); !loaded)
        return report.add(Verdict::Fail, label,
                          fmt::format("{} does not load: {}", shown(path), loaded.error().chain()));
    report.add(Verdict::Ok, label, verdict_text);
}

// A tool that was not found gives Warn rather than Fail. When touching is set, a phrase about the
// sessions it touched is added to the detail.
void check_tools(Report& report, const fs::path& workdir) {
    // One set of readers for the report and the recording state alike.
    const auto readers = capture::adapters();
    for (const auto& tool : capture::report(workdir, readers)) {
        std::string message = tool.detail;
        if (tool.touching) message += ", " + capture::sessions_phrase(*tool.touching);
        report.add(tool.found ? Verdict::Ok : Verdict::Warn, tool.name, std::move(message));
    }
    // Reuses the same reader list that the report above used.
    const auto state = record::ai_session_state(workdir, readers);
    report.add(state.on ? Verdict::Ok : Verdict::Warn, "ai sessions", state.reason);
}

// Adds nothing when the context cannot be built or there are no commits.
void check_coverage(Report& report, const fs::path& workdir) {
    auto context = page::build_context(workdir, std::nullopt);
    if (!context || context->stats.commits == 0) return;
    if (!context->ratio)
        return report.add(Verdict::Ok, "coverage", "no AI sessions recorded; the page says so instead of guessing");
    const auto covered = context->ratio->covered_commits;
    const auto total = covered + context->ratio->uncovered_commits;
    // Ok needs at least half of the commits covered: 3 of 6 is Ok, 2 of 5 is Warn. A total of zero
    // skips this branch and falls through to Warn.
    if (total != 0 && 2 * covered >= total)
        return report.add(Verdict::Ok, "coverage",
                          fmt::format("{} of {} commits carry a recorded AI session", covered, total));
    report.add(Verdict::Warn, "coverage",
               fmt::format("only {} of {} commits carry a recorded AI session; run `kestrow capture` on a commit to "
                           "see why sessions were missed",
                           covered, total));
}

// Only the provider value "none" turns the check off.
void check_model_server(Report& report, const config::Config& config) {
    if (config.llm.provider == "none")
        return report.add(Verdict::Ok, "ollama", "off by configuration (llm.provider = none)");
    const std::string host = summarize::ollama::host(config);
    const auto client =
        summarize::ollama::Ollama::with_timeouts(host, std::chrono::seconds(1), std::chrono::seconds(60));
    auto names = client.models();
    // Any failure to list the models is reported as nothing answering. A list that lacks
    // config.llm.model gives Warn.
    if (!names)
        return report.add(Verdict::Warn, "ollama",
                          fmt::format("nothing answering at {}, so summaries use the template", host));
    if (summarize::ollama::lists_model(*names, config.llm.model))
        return report.add(Verdict::Ok, "ollama", fmt::format("{}, {} is pulled", host, config.llm.model));
    report.add(Verdict::Warn, "ollama",
               fmt::format("{} answers but {} is not pulled, so summaries use the template", host, config.llm.model));
}

// An empty or whitespace-only server.url skips the network call entirely.
void check_server(Report& report, const config::Config& config) {
    const std::string url(utf8::trim(config.server.url));
    if (url.empty())
        return report.add(Verdict::Warn, "server", "no server.url, so `kestrow publish` can only write locally");
    const publish::Client client(url);
    auto status = client.healthz();
    if (!status) {
        const auto* transport = std::get_if<publish::ApiError::Transport>(&status.error().kind);
        // A transport failure other than a timeout shows its own error chain. A timeout, or any
        // error that is not a transport error, gets the generic message that nothing answered in
        // time.
        if (transport && transport->failure != http::Failure::timeout)
            return report.add(Verdict::Warn, "server",
                              fmt::format("{}; publishing will fail until it answers", transport->error.chain()));
        return report.add(Verdict::Warn, "server",
                          fmt::format("{}/healthz did not answer within {}s; publishing will fail until it does",
                                      client.base(), HEALTH_LIMIT_SECONDS));
    }
    // Only status 200 counts as Ok. Any other status is shown in a Warn.
    if (*status == 200) return report.add(Verdict::Ok, "server", client.base() + " answers");
    report.add(Verdict::Warn, "server", fmt::format("{}/healthz answered {}", client.base(), *status));
}

}  // namespace

// Each marker line is dropped together with the line right after it. after_marker is true for
// exactly one line after a drop that was not itself a follower. So with two markers in a row, the
// second marker is dropped as the first one's command, and the line after it is kept.
std::string without_block(std::string_view text, std::string_view hook) {
    const std::string marker = hook_files::hook_marker(hook);
    std::string out;
    bool after_marker = false;
    for (std::string_view line : utf8::split_lines(text)) {
        // Carriage returns are removed, so a script with CRLF endings comes back with LF endings.
        if (line.ends_with('\r')) line.remove_suffix(1);
        // The line after a marker is the block's command, whatever it became since.
        const bool drop = after_marker || utf8::trim_start(line).starts_with(marker);
        after_marker = !after_marker && drop;
        if (drop) continue;
        out.append(line);
        out += '\n';
    }
    // An empty result becomes a single line feed rather than an empty file.
    return out.empty() ? "\n" : out;
}

Status run(Ctx& ctx, bool fix) {
    auto repo = TRY(gitrepo::Repo::discover(ctx.cwd));
    auto workdir = repo.workdir();
    if (!workdir) return fail("this is a bare git repository; kestrow needs a working tree");
    const auto config = TRY(config::Config::load(*workdir / ".kestrow" / "config.toml"));
    // Hooks and the exclude file are looked up under the directory shared_git_dir derives from the
    // repository's common dir.
    const fs::path git_dir = hook_files::shared_git_dir(repo.common_dir());
    const fs::path log = *workdir / ".kestrow" / "log.db";

    Report report;
    check_log(report, log);
    check_hooks(report, git_dir, *workdir, fix);
    check_exclude(report, git_dir, fix);
    check_key(report, fix);
    check_tools(report, *workdir);
    // Coverage is checked only when the log exists, because check_log has already failed a missing
    // log.
    if (has_metadata(log)) check_coverage(report, *workdir);
    check_model_server(report, config);
    check_server(report, config);

    std::size_t failed = 0, fixable = 0, warned = 0;
    for (const auto& line : report.lines) {
        TRY(ctx.say(fmt::format("{}  {:<14} {}", MARKS[static_cast<int>(line.verdict)], line.label, line.message)));
        // The comparisons add 0 or 1 to each counter.
        failed += line.verdict == Verdict::Fail;
        fixable += line.fixable;
        warned += line.verdict == Verdict::Warn;
    }
    TRY(ctx.blank());
    // The hint only where `--fix` would mend one of the failures.
    if (failed > 0)
        return fail(ExitError::make(
            1, fmt::format("kestrow: {} failed{}", util::count(failed, "check"),
                           fixable == 0 ? ""
                                        : " — `kestrow doctor --fix` repairs the hooks, the git exclude entry and "
                                          "the key mode")));
    // Warnings alone still end with success. The verb agrees with the count: "is" for one warning,
    // "are" otherwise.
    if (warned > 0)
        return ctx.say(fmt::format("{} kestrow can live without {} missing; nothing is broken",
                                   util::count(warned, "thing"), warned == 1 ? "is" : "are"));
    return ctx.say("everything checks out");
}

}  // namespace kestrow::commands::doctor
