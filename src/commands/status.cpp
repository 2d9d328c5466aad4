/*
 * Gathers a report on the repository's kestrow state and prints it either as aligned label lines
 * or as JSON. read discovers the git repository, loads the settings and reads the log only when
 * its file exists. It then fills in the hooks, page, publication, AI tool and model-server parts
 * of Report. print and to_json each walk that finished Report and do no lookups of their own.
 */
#include "commands/status.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "capture/adapter.hpp"
#include "config.hpp"
#include "event.hpp"
#include "gitrepo.hpp"
#include "history.hpp"
#include "hook_files.hpp"
#include "page/render.hpp"
#include "publish/client.hpp"
#include "record/recorder.hpp"
#include "store.hpp"
#include "summarize/ollama.hpp"
#include "timestamp.hpp"
#include "utf8.hpp"
#include "util/plural.hpp"
#include "util/shown.hpp"

namespace kestrow::commands::status {
namespace fs = std::filesystem;
using event::OrderedJson;

namespace {

using util::shown;

// Existence is tested with stat, so any entry the process can stat counts, and a stat failure of
// any kind counts as missing.
bool has_metadata(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

LastCommit last_commit_of(const event::Event& e) {
    // A commit event without a sha gives an empty sha; committed_at and message stay unset and
    // empty when the payload does not parse as a CommitPayload.
    LastCommit last{.sha = e.commit_sha.value_or(""), .recorded_at = e.ts, .committed_at = std::nullopt, .message = ""};
    if (auto payload = e.payload_as<event::CommitPayload>()) {
        last.committed_at = payload->committed_at;
        // Only the trimmed first line of the message is kept.
        last.message = std::string(utf8::trim(event::first_line(payload->message)));
    }
    return last;
}

Status read_log(Report& report, const gitrepo::Repo& repo, const fs::path& log) {
    // The log is opened read-only, and the total is the sum of the per-kind counts, not a separate
    // query.
    auto store = TRY(store::Store::open_read_only(log));
    report.events_by_kind = TRY(store.count_by_kind());
    report.events = 0;
    for (const auto& [kind, n] : report.events_by_kind) report.events += n;
    if (auto last = TRY(store.last_of_kind(event::EventKind::Commit))) report.last_commit = last_commit_of(*last);
    // Only the number of commits that history::unrecorded reports is kept.
    report.unrecorded_commits = TRY(history::unrecorded(repo, store)).size();
    return {};
}

OllamaStatus model_server(const config::Config& config) {
    OllamaStatus out{.provider = config.llm.provider,
                     .host = summarize::ollama::host(config),
                     .reachable = false,
                     .model = config.llm.model,
                     .model_ready = false};
    // Provider "none" skips the request, leaving reachable and model_ready false; any other value,
    // including unknown ones, queries the host.
    if (config.llm.provider == "none") return out;
    const auto client =
        summarize::ollama::Ollama::with_timeouts(out.host, std::chrono::seconds(1), std::chrono::seconds(60));
    auto names = client.models();
    // A failed model listing leaves the server marked unreachable.
    if (!names) return out;
    out.reachable = true;
    // model_ready depends on whether lists_model finds the configured model among the listed
    // names.
    out.model_ready = summarize::ollama::lists_model(*names, config.llm.model);
    return out;
}

// The page counts as newer only when published_at parses as RFC 3339, the page can be stat-ed and
// its modification time is strictly later. For example, a page modified at 12:00:05 after a
// published_at of 12:00:00 is newer; any missing piece gives false.
bool page_newer_than(const fs::path& page, const std::optional<std::string>& published_at) {
    if (!published_at) return false;
    auto when = timestamp::parse_rfc3339(*published_at);
    if (!when) return false;
    struct stat st {};
    if (::stat(page.c_str(), &st) != 0) return false;
    const auto modified = timestamp::from_timespec(st.st_mtim);
    return modified && *modified > *when;
}

using event::or_null;

// OrderedJson keeps the keys in the order written; an absent optional becomes null instead of
// being left out, so every top-level key appears in each report.
OrderedJson to_json(const Report& r) {
    OrderedJson j;
    j["repo"] = r.repo;
    j["events"] = r.events;
    j["events_by_kind"] = OrderedJson::object();
    // events_by_kind is an object even with no log, so the JSON holds {} rather than null.
    for (const auto& [kind, n] : r.events_by_kind) j["events_by_kind"][kind] = n;
    if (r.last_commit) {
        OrderedJson c;
        c["sha"] = r.last_commit->sha;
        c["recorded_at"] = r.last_commit->recorded_at;
        c["committed_at"] = or_null(r.last_commit->committed_at);
        c["message"] = r.last_commit->message;
        j["last_commit"] = std::move(c);
    } else {
        j["last_commit"] = nullptr;
    }
    j["unrecorded_commits"] = r.unrecorded_commits;
    j["hooks"] = OrderedJson::array();
    for (const auto& h : r.hooks) {
        OrderedJson o;
        o["name"] = h.name;
        o["installed"] = h.installed;
        o["command"] = or_null(h.command);
        o["command_exists"] = h.command_exists;
        j["hooks"].push_back(std::move(o));
    }
    j["ai_tools"] = OrderedJson::array();
    for (const auto& t : r.ai_tools) {
        OrderedJson o;
        o["name"] = t.name;
        o["installed"] = t.installed;
        o["note"] = t.note;
        o["sessions"] = or_null(t.sessions);
        j["ai_tools"].push_back(std::move(o));
    }
    j["ai_sessions"] = r.ai_sessions;
    OrderedJson o;
    o["provider"] = r.ollama.provider;
    o["host"] = r.ollama.host;
    o["reachable"] = r.ollama.reachable;
    o["model"] = r.ollama.model;
    o["model_ready"] = r.ollama.model_ready;
    j["ollama"] = std::move(o);
    j["server_url"] = r.server_url;
    if (r.published) {
        OrderedJson p;
        p["slug"] = r.published->slug;
        p["url"] = r.published->url;
        p["published_at"] = or_null(r.published->published_at);
        j["published"] = std::move(p);
    } else {
        j["published"] = nullptr;
    }
    OrderedJson page;
    page["path"] = r.page.path;
    page["rendered"] = r.page.rendered;
    page["newer_than_publish"] = r.page.newer_than_publish;
    page["older_than_log"] = r.page.older_than_log;
    j["page"] = std::move(page);
    return j;
}

std::string ollama_line(const OllamaStatus& o) {
    // Checks run in order: provider off, then server unreachable, then model missing. The pull
    // hint trims the model name, while the message shows it as configured.
    if (o.provider == "none") return "off (llm.provider = none); summaries use the template";
    if (!o.reachable) return fmt::format("not answering at {}; summaries use the template", o.host);
    if (!o.model_ready)
        return fmt::format("{} is up but {} is not pulled — run `ollama pull {}`", o.host, o.model,
                           utf8::trim(o.model));
    return fmt::format("{} at {}", o.model, o.host);
}

}  // namespace

Result<Report> read(const fs::path& dir) {
    auto repo = TRY(gitrepo::Repo::discover(dir));
    auto workdir = repo.workdir();
    // A bare repository has no working tree, so it fails here before the settings are loaded.
    if (!workdir) return fail("this is a bare git repository; kestrow needs a working tree");
    const fs::path kestrow_dir = *workdir / ".kestrow";
    const auto config = TRY(config::Config::load(kestrow_dir / "config.toml"));

    Report report;
    report.repo = shown(*workdir);
    // A missing log.db leaves the counts and last commit at their Report defaults instead of
    // failing.
    if (const fs::path log = kestrow_dir / "log.db"; has_metadata(log)) TRY(read_log(report, repo, log));

    const fs::path git_dir = hook_files::shared_git_dir(repo.common_dir());
    for (auto name : hook_files::HOOK_NAMES) {
        Hook hook{.name = std::string(name),
                  .installed = hook_files::hook_is_installed(git_dir, name),
                  .command = hook_files::installed_hook_command(git_dir, name),
                  .command_exists = false};
        // command_exists is true only when an installed command was read and that command exists.
        hook.command_exists = hook.command && hook_files::command_exists(*hook.command);
        report.hooks.push_back(std::move(hook));
    }

    const fs::path page = kestrow_dir / "site" / "index.html";
    report.page.path = shown(page);
    report.page.rendered = has_metadata(page);
    // Staleness against the log is checked only for a page that exists.
    if (report.page.rendered) report.page.older_than_log = page::is_stale(*workdir);

    std::optional<std::string> published_at;
    // A blank published_at is dropped, so it shows as null in JSON and as not recorded in print.
    if (config.server.published_at && !utf8::trim(*config.server.published_at).empty())
        published_at = config.server.published_at;
    if (config.server.slug && !utf8::trim(*config.server.slug).empty())
        report.published =
            Publication{.slug = *config.server.slug,
                        .url = fmt::format("{}/p/{}", publish::normalise_base(config.server.url), *config.server.slug),
                        .published_at = published_at};

    // One set of readers for the run: the report and the recording state ask the same tools.
    const auto readers = capture::adapters();
    // A tool's sessions count is kept only when the reader reports touching sessions; otherwise it
    // is null in JSON and the session phrase is left out of print.
    for (const auto& tool : capture::report(*workdir, readers))
        report.ai_tools.push_back(
            AiTool{.name = tool.name,
                   .installed = tool.found,
                   .note = tool.detail,
                   .sessions = tool.touching ? std::optional<std::uint64_t>(*tool.touching) : std::nullopt});
    report.ai_sessions = record::ai_session_state(*workdir, readers).reason;
    report.ollama = model_server(config);
    report.server_url = config.server.url;
    // Needs a rendered page, a publication record and a page modification time later than
    // published_at.
    report.page.newer_than_publish =
        report.page.rendered && report.published && page_newer_than(page, report.published->published_at);
    return report;
}

Status line(Ctx& ctx, std::string_view label, std::string_view value) {
    // Labels are padded to twelve columns, so a continuation line passes an empty label and its
    // value lines up under the one above.
    return ctx.say(fmt::format("{:<12} {}", label, value));
}

Status print(Ctx& ctx, const Report& r) {
    TRY(line(ctx, "repo", r.repo));
    if (r.events > 0) {
        std::vector<std::string> pieces;
        for (const auto& [kind, n] : r.events_by_kind) pieces.push_back(fmt::format("{} {}", kind, n));
        // The kinds are joined with commas in the order events_by_kind yields them.
        TRY(line(ctx, "log", fmt::format("{} recorded   {}", util::count(r.events, "event"), fmt::join(pieces, ", "))));
    } else {
        TRY(line(ctx, "log", "nothing recorded yet — run `kestrow init`"));
    }
    if (!r.last_commit) {
        TRY(line(ctx, "last commit", "none recorded yet"));
    } else {
        // Shows the first seven characters of the sha; substr leaves a shorter or empty sha whole.
        TRY(line(ctx, "last commit", fmt::format("{}  {}", r.last_commit->sha.substr(0, 7), r.last_commit->message)));
        TRY(line(ctx, "",
                 fmt::format("recorded {}   committed {}", r.last_commit->recorded_at,
                             r.last_commit->committed_at.value_or("(not recorded)"))));
    }
    const auto n = r.unrecorded_commits;
    // The verb agrees with the count: one commit takes "is" and any larger count takes "are"; zero
    // prints the all-recorded line instead.
    TRY(line(ctx, "git",
             n > 0 ? fmt::format("{} in git {} not recorded — run `kestrow backfill`", util::count(n, "commit"),
                                 n == 1 ? "is" : "are")
                   : "every commit on this branch is recorded"));
    // first puts the section label on the first row only, and it is reset before the AI tools
    // list.
    bool first = true;
    for (const auto& h : r.hooks) {
        const std::string value =
            h.installed && h.command
                ? fmt::format("{:<13} calls {}{}", h.name, *h.command,
                              h.command_exists ? "" : "   (that file is gone — run `kestrow doctor --fix`)")
                : fmt::format("{:<13} not installed — run `kestrow doctor --fix`", h.name);
        TRY(line(ctx, first ? "hooks" : "", value));
        first = false;
    }
    first = true;
    for (const auto& t : r.ai_tools) {
        const std::string value =
            t.sessions ? fmt::format("{:<12} {}, {}", t.name, t.note, capture::sessions_phrase(*t.sessions))
                       : fmt::format("{:<12} {}", t.name, t.note);
        TRY(line(ctx, first ? "ai tools" : "", value));
        first = false;
    }
    TRY(line(ctx, "ai sessions", r.ai_sessions));
    TRY(line(ctx, "ollama", ollama_line(r.ollama)));
    TRY(line(ctx, "server", r.server_url));
    if (!r.published) {
        TRY(line(ctx, "published", "not published"));
    } else {
        TRY(line(ctx, "published", r.published->url));
        const std::string at = r.published->published_at.value_or("(not recorded)");
        TRY(line(ctx, "",
                 r.page.newer_than_publish
                     ? fmt::format("last sent {} — the page on disk is newer; run `kestrow publish` again", at)
                     : fmt::format("last sent {}", at)));
    }
    TRY(line(ctx, "page", r.page.rendered ? r.page.path : r.page.path + " (not rendered yet)"));
    if (r.page.older_than_log) TRY(line(ctx, "", "page older than log — `kestrow open` renders it again"));
    return {};
}

Status run(Ctx& ctx, bool json) {
    const auto report = TRY(read(ctx.cwd));
    if (!json) return print(ctx, report);
    std::string text;
    // An exception thrown while building or dumping the JSON becomes an Error with context, so the
    // command returns a failure instead of unwinding.
    try {
        text = event::dump_pretty(to_json(report));
    } catch (const std::exception& e) {
        return std::unexpected(Error(e.what()).context("rendering the status as JSON"));
    }
    return ctx.say(text);
}

}  // namespace kestrow::commands::status
