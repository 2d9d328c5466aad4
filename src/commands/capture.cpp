/*
 * Shows or records the AI sessions that ran in a commit's time window. `run` opens the recorder,
 * then either hands the whole log to `record_all` or picks one commit: the given revision, or HEAD
 * when blank. For that commit it takes the window, reads sessions through one set of adapters and
 * gets the attribution, meaning the sessions found and the payloads that would be recorded.
 * Without `--record` this is a dry run printed as text or JSON; with it, `record_one` appends the
 * payloads. `record_one` is the only place here that appends events, and it refuses commits not in
 * the log or already holding sessions.
 */
#include "commands/capture.hpp"

#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>

#include "capture/files.hpp"
#include "gitrepo.hpp"
#include "store.hpp"
#include "utf8.hpp"
#include "util/plural.hpp"

namespace kestrow::commands::capture {
namespace fs = std::filesystem;
namespace cap = kestrow::capture;
using event::Json;

namespace {

std::string short_id(std::string_view sha) { return std::string(sha.substr(0, 7)); }

// Every output line goes through here, so a failed write carries the same "writing output"
// context.
Status write_line(ByteWriter& out, std::string_view line) {
    std::string text(line);
    text += '\n';
    return context(out.write(text), "writing output");
}

// Absent text becomes JSON null rather than an empty string.
Json or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

Json window_json(const record::Window& window) {
    return Json{{"since", stamp(window.start)}, {"until", stamp(window.end)}};
}

// Plain objects sort their keys, which is the order the report promises.
Json payloads_json(const std::vector<event::AiSessionPayload>& payloads) {
    Json list = Json::array();
    // Each payload is serialized through event::Payload, the same value `record_one` appends.
    for (const auto& p : payloads) list.push_back(Json(event::Payload(p).to_value()));
    return list;
}

Json session_json(const cap::CapturedSession& s) {
    // Keys are written in alphabetical order; `wrote` is the number of writes seen in the window,
    // not a list of them.
    return Json{{"ended", stamp(s.ended)},
                {"lines_added_hint", s.lines_added_hint ? Json(*s.lines_added_hint) : Json(nullptr)},
                {"model", or_null(s.model)},
                {"prompt", or_null(s.prompt)},
                {"prompt_count", s.prompt_count},
                {"session_id", s.session_id},
                {"started", stamp(s.started)},
                {"title", or_null(s.title)},
                {"tool", s.tool},
                {"writes_recorded", s.writes_recorded},
                {"wrote", s.writes.size()}};
}

Status print_value(ByteWriter& out, const Json& value) {
    std::string text;
    // Rendering can throw; the exception becomes an error, so the caller gets a Status instead.
    try {
        text = event::dump_pretty(value);
    } catch (const std::exception& e) {
        return std::unexpected(Error(e.what()).context("rendering the capture as JSON"));
    }
    return write_line(out, text);
}

// Matches on both tool and session id; null means the attribution kept no payload for this
// session.
const event::AiSessionPayload* payload_of(const std::vector<event::AiSessionPayload>& payloads,
                                          const cap::CapturedSession& s) {
    for (const auto& p : payloads)
        if (p.tool == s.tool && p.session_id == s.session_id) return &p;
    return nullptr;
}

Status print_session(Ctx& ctx, const cap::CapturedSession& s, const event::AiSessionPayload* payload,
                     const fs::path& workdir) {
    TRY(ctx.blank());
    TRY(ctx.say(fmt::format("{}  {}  {}", s.tool, s.session_id, s.model.value_or("(model not recorded)"))));
    TRY(ctx.say(fmt::format("  ran      {} to {}", stamp(s.started), stamp(s.ended))));
    TRY(ctx.say(fmt::format("  prompt   {}", s.prompt.value_or("(not recorded)"))));
    TRY(ctx.say(fmt::format("  wrote    {} in this window", util::count(s.writes.size(), "file"))));
    // There are three cases: no payload, a payload with no files, and a payload whose files are
    // listed with their AI and reworked line counts.
    if (!payload) {
        TRY(ctx.say("  would not be recorded against this commit: nothing it wrote is in it"));
    } else if (payload->files.empty()) {
        TRY(ctx.say("  would be recorded: the session happened, with nothing to attribute"));
    } else {
        TRY(ctx.say(fmt::format("  would be recorded, accepted = {}", payload->accepted)));
        for (const auto& f : payload->files)
            TRY(ctx.say(
                fmt::format("    {:<48} {} ai, {} reworked", f.path, f.ai_lines, f.ai_lines_modified_by_human)));
    }
    // Paths the payload carries are excluded below, so the last line lists only writes that landed
    // outside this commit; writes that `relative` cannot place under the work tree are left out.
    std::set<std::string> carried;
    if (payload)
        for (const auto& f : payload->files) carried.insert(f.path);
    std::vector<std::string> elsewhere;
    for (const auto& w : s.writes) {
        auto rel = cap::relative(workdir, w.path);
        if (rel && !carried.contains(*rel)) elsewhere.push_back(*rel);
    }
    if (!elsewhere.empty())
        TRY(ctx.say("  also wrote, not in this commit: " + fmt::format("{}", fmt::join(elsewhere, ", "))));
    return {};
}

Result<std::string> chosen_commit(const gitrepo::Repo& repo, const std::optional<std::string>& given) {
    // A missing or blank revision falls back to HEAD, and a repository without commits is an error
    // here.
    const std::string text = given ? std::string(utf8::trim(*given)) : std::string();
    if (text.empty()) {
        auto head = TRY(repo.head_sha());
        if (!head) return fail("this repository has no commits yet");
        return *head;
    }
    auto resolved = repo.resolve_commit(text);
    if (resolved) return *resolved;
    Error error = resolved.error().error;
    // Both failures keep the lookup's own error and add context; `names_object` picks the wording
    // for text that names an object which is not a commit.
    if (resolved.error().names_object)
        return std::unexpected(std::move(error).context(fmt::format("`{}` is not a commit", text)));
    return std::unexpected(std::move(error).context(fmt::format("`{}` is not a commit this repository has", text)));
}

// `commits` counts distinct commit ids in the log, `answered` those with at least one session, and
// `looked` the rest; the two recorded fields count what this run appended.
struct Total {
    std::size_t commits = 0, answered = 0, looked = 0, commits_recorded = 0, events_recorded = 0;
};

Status record_all(Ctx& ctx, record::Recorder& recorder, bool json) {
    // The log is read once and indexed: the commits in log order, and how many sessions each has.
    const auto events = TRY(recorder.store.all());
    std::vector<const event::Event*> commits;
    // `first_at` maps each commit id to its position among commit events; emplace keeps the first
    // position when an id appears twice.
    std::map<std::string, std::size_t> first_at, sessions_of;
    for (const auto& e : events) {
        if (e.kind == event::EventKind::Commit && e.commit_sha) {
            first_at.emplace(*e.commit_sha, commits.size());
            commits.push_back(&e);
        } else if (e.kind == event::EventKind::AiSession && e.commit_sha) {
            // Session events are counted per commit id, so a commit with any session is skipped
            // below.
            ++sessions_of[*e.commit_sha];
        }
    }
    Total total;
    std::vector<std::string> to_look;
    std::set<std::string> seen;
    for (const auto* c : commits) {
        // Duplicate commit events are counted once.
        if (!seen.insert(*c->commit_sha).second) continue;
        ++total.commits;
        if (sessions_of.contains(*c->commit_sha))
            ++total.answered;
        else
            to_look.push_back(*c->commit_sha);
    }
    total.looked = to_look.size();
    // One set of readers for every commit looked at: a large database is copied once.
    const auto readers = cap::adapters();
    if (!json) {
        TRY(ctx.say(fmt::format("{} in the log, {} already answered, {} to look at.",
                                util::count(total.commits, "commit"), util::count(total.answered, "commit"),
                                total.looked)));
        TRY(ctx.blank());
    }
    Json recorded = Json::array();
    for (const auto& sha : to_look) {
        auto meta = recorder.repo().commit_meta(sha);
        // A commit whose metadata cannot be read is skipped silently and ends up in the "nothing
        // to attribute" count.
        if (!meta) continue;
        // The window comes from the commit's first position in the log and its committed_at time,
        // using the same commit list for every id.
        const auto window = record::Recorder::window_at(commits, first_at[sha], meta->committed_at);
        auto found = recorder.attribution(sha, window.start, window.end, readers);
        // A failed attribution is treated like finding nothing: the commit is skipped and the run
        // goes on.
        if (!found || found->payloads.empty()) continue;
        // record_one writes into a buffer; the text reaches output only in plain mode and only
        // after a commit was recorded, so skipped commits print nothing.
        BufferWriter lines;
        // `existing` is 0 because `sessions_of` already showed none, which spares record_one a
        // second read of the whole log. An error here ends the run, and commits recorded before it
        // stay.
        const auto outcome = TRY(record_one(lines, recorder, sha, found->payloads, 0));
        if (outcome.kind != Outcome::Kind::recorded || outcome.count == 0) continue;
        ++total.commits_recorded;
        total.events_recorded += outcome.count;
        if (json)
            recorded.push_back(Json{{"commit", sha},
                                    {"recorded", outcome.count},
                                    {"sessions", payloads_json(found->payloads)},
                                    {"window", window_json(window)}});
        else
            TRY(context(ctx.output.write(lines.bytes()), "writing output"));
    }
    if (json)
        return print_value(ctx.output, Json{{"already_had_sessions", total.answered},
                                            {"commits", total.commits},
                                            {"commits_recorded", total.commits_recorded},
                                            {"events_recorded", total.events_recorded},
                                            {"looked_at", total.looked},
                                            {"recorded", std::move(recorded)}});
    TRY(ctx.blank());
    // The last count is every commit looked at minus those recorded: 10 looked at with 3 recorded
    // gives 7.
    TRY(ctx.say(fmt::format(
        "recorded {} across {}; {} had nothing to attribute", util::count(total.events_recorded, "AI session"),
        util::count(total.commits_recorded, "commit"), util::count(total.looked - total.commits_recorded, "commit"))));
    if (total.events_recorded > 0) TRY(ctx.say("the page is older than the log now — `kestrow open` renders it again"));
    return {};
}

}  // namespace

std::string stamp(timestamp::UtcTime t) { return timestamp::format_utc_seconds(t); }

// Takes the text up to the first newline, drops a carriage return only when a newline follows it,
// and trims: "Fix parser\r\nbody" gives "Fix parser".
std::string first_line(std::string_view message) {
    auto end = message.find('\n');
    std::string_view line = message.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    return std::string(utf8::trim(line));
}

Result<Outcome> record_one(ByteWriter& out, record::Recorder& recorder, const std::string& sha,
                           const std::vector<event::AiSessionPayload>& payloads, std::optional<std::size_t> existing) {
    const std::string short_sha = short_id(sha);
    // The commit must already be in the log; attaching sessions never adds it.
    if (!TRY(recorder.store.has_commit(sha)))
        return fail(
            "{} is not in the log, so there is nothing to attach sessions to. `kestrow backfill` records it "
            "first.",
            short_sha);
    // When the caller passes no count, the whole log is read to count this commit's session
    // events.
    if (!existing) {
        std::size_t n = 0;
        for (const auto& e : TRY(recorder.store.all()))
            n += e.kind == event::EventKind::AiSession && e.commit_sha == sha;
        existing = n;
    }
    // A commit that already has sessions gets nothing more, even if the new payloads differ; the
    // outcome carries the existing count.
    if (*existing > 0) {
        TRY(write_line(out, fmt::format("{} already has {}. Nothing was recorded; the chain is append-only and what "
                                        "is in it stays as it is.",
                                        short_sha, util::count(*existing, "AI session"))));
        return Outcome{Outcome::Kind::already_had, *existing};
    }
    if (payloads.empty()) {
        TRY(write_line(out, fmt::format("{}: no AI session wrote anything this commit carries. Nothing was recorded.",
                                        short_sha)));
        return Outcome{Outcome::Kind::nothing, 0};
    }
    // Each payload is appended with the current time, not the commit's time; if one append fails,
    // the run stops and the events appended before it stay.
    for (const auto& p : payloads)
        TRY(recorder.store.append_at(event::now_ts(), event::EventKind::AiSession, sha, event::Payload(p).to_value()));
    TRY(write_line(out, fmt::format("{}  recorded {}", short_sha, util::count(payloads.size(), "AI session"))));
    for (const auto& p : payloads) {
        // A session's line total is the sum of ai_lines over its files.
        std::uint64_t lines = 0;
        for (const auto& f : p.files) lines += f.ai_lines;
        TRY(write_line(out, fmt::format("  {}  {}  {} across {}", p.tool, p.session_id, util::count(lines, "AI line"),
                                        util::count(p.files.size(), "file"))));
    }
    return Outcome{Outcome::Kind::recorded, payloads.size()};
}

Status print_plain(Ctx& ctx, const std::string& sha, std::string_view message, const record::Window& window,
                   const std::vector<cap::CapturedSession>& sessions,
                   const std::vector<event::AiSessionPayload>& payloads, bool record_ai_sessions,
                   const fs::path& workdir, const std::vector<std::unique_ptr<cap::Adapter>>& readers) {
    TRY(ctx.say(fmt::format("commit   {}  {}", short_id(sha), first_line(message))));
    TRY(ctx.say(fmt::format("window   {} to {}", stamp(window.start), stamp(window.end))));
    TRY(ctx.say(fmt::format("found    {} in that window", util::count(sessions.size(), "session"))));
    // With sessions turned off, the dry run still shows what was found, marked as something the
    // hook would not record.
    if (!record_ai_sessions)
        TRY(ctx.say("note     this repository has AI sessions turned off, so the hook would record none of this"));
    TRY(ctx.say("dry run  nothing was recorded"));
    for (const auto& s : sessions) TRY(print_session(ctx, s, payload_of(payloads, s), workdir));
    // When nothing was found, each reader reports a line of its own, using the same readers that
    // ran the search.
    if (sessions.empty()) {
        TRY(ctx.blank());
        TRY(ctx.say("No AI session touched this repository in that window."));
        for (const auto& tool : cap::report(workdir, readers)) TRY(ctx.say("  " + tool.line()));
    }
    return {};
}

Status print_json(ByteWriter& out, const std::string& sha, std::string_view message, const record::Window& window,
                  const std::vector<cap::CapturedSession>& sessions,
                  const std::vector<event::AiSessionPayload>& payloads, std::optional<Outcome> outcome) {
    Json list = Json::array();
    for (const auto& s : sessions) list.push_back(session_json(s));
    // `recorded` is null on a dry run, the count when payloads were appended, and 0 when the
    // commit already had sessions or had nothing to record.
    const Json recorded = !outcome                                   ? Json(nullptr)
                          : outcome->kind == Outcome::Kind::recorded ? Json(outcome->count)
                                                                     : Json(0);
    return print_value(out, Json{{"commit", sha},
                                 {"message", first_line(message)},
                                 {"recorded", recorded},
                                 {"sessions", std::move(list)},
                                 {"window", window_json(window)},
                                 {"would_record", payloads_json(payloads)}});
}

Status run(Ctx& ctx, const Args& args) {
    auto repo = TRY(gitrepo::Repo::discover(ctx.cwd));
    auto workdir = repo.workdir();
    if (!workdir) return fail("this is a bare git repository; kestrow needs a working tree");
    auto opened = TRY(record::Recorder::open(repo));
    // The recorder opens empty when there is no log, and that is reported as needing `kestrow
    // init`.
    if (!opened)
        return fail("there is no kestrow log in {} — run `kestrow init` first.", utf8::lossy(workdir->string()));
    auto& recorder = *opened;
    // This check comes before any commit is read, so `--record` with sessions turned off fails at
    // once.
    if (args.record && !recorder.record_ai_sessions)
        return fail(
            "this repository has AI sessions turned off, so there is nothing to record. `kestrow init "
            "--record-ai-sessions` turns them on.");
    if (args.all) return record_all(ctx, recorder, args.json);

    const std::string sha = TRY(chosen_commit(repo, args.commit));
    const auto meta = TRY(repo.commit_meta(sha));
    // The window is taken from the recorder for this one commit, unlike `record_all`, which builds
    // windows from its own index.
    const auto window = TRY(recorder.window_for(sha));
    // One set of readers for the run: the sessions, then the report when none was found.
    const auto readers = cap::adapters();
    const auto found = TRY(recorder.attribution(sha, window.start, window.end, readers));

    if (args.record) {
        if (!args.json) {
            // Plain recording prints record_one's own lines and nothing else.
            TRY(record_one(ctx.output, recorder, sha, found.payloads));
            return {};
        }
        // In JSON mode, record_one's text goes into a buffer that is thrown away, so the output
        // holds only the JSON object.
        BufferWriter discarded;
        const auto outcome = TRY(record_one(discarded, recorder, sha, found.payloads));
        return print_json(ctx.output, sha, meta.message, window, found.sessions, found.payloads, outcome);
    }
    if (args.json)
        return print_json(ctx.output, sha, meta.message, window, found.sessions, found.payloads, std::nullopt);
    return print_plain(ctx, sha, meta.message, window, found.sessions, found.payloads, recorder.record_ai_sessions,
                       *workdir, readers);
}

}  // namespace kestrow::commands::capture
