/*
 * Exports the kestrow log in one of two forms. The raw log (intent, config, root hash and events)
 * is written as pretty JSON. The report is built from the page context and written as JSON or
 * Markdown. The raw export is streamed: head builds everything except the events, stream prints
 * that head, splices the events into its empty list in batches and closes it, and export_log sends
 * the result to standard output or to a file. build produces the same Export with every event held
 * in memory. The report path goes through build_report_with_line, then to_json or report_markdown.
 */
#include "commands/export.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "atomic_file.hpp"
#include "chain.hpp"
#include "commands/refresh.hpp"
#include "page/context.hpp"
#include "page/tmpl/derived.hpp"
#include "page/tmpl/text.hpp"
#include "page/tmpl/verdict.hpp"
#include "record/recorder.hpp"
#include "store.hpp"
#include "timestamp.hpp"
#include "utf8.hpp"
#include "util/fd.hpp"
#include "util/shown.hpp"

namespace kestrow::commands::export_ {
namespace {

namespace fs = std::filesystem;
using event::OrderedJson;

using event::or_null;

// The facts line of the Markdown: status, then the span, joined by " · ".
std::string facts_line(const Report& report) {
    // A blank status is skipped. With both ends known the span reads "<first day> – <last day>",
    // otherwise it is the one day present. So status "shipped" with both ends gives "shipped ·
    // <first> – <last>".
    std::vector<std::string> parts;
    auto status = utf8::trim(report.project.status);
    if (!status.empty()) parts.emplace_back(status);
    const auto& first = report.span.first;
    const auto& last = report.span.last;
    std::string span;
    if (first && last)
        span = day(*first) + " – " + day(*last);
    else if (first || last)
        span = day(first ? *first : *last);
    if (!utf8::trim(span).empty()) parts.push_back(span);
    std::string line;
    for (const auto& p : parts) line += (line.empty() ? "" : " · ") + p;
    return line;
}

}  // namespace

// The keys come out in insertion order, so events is the last key. stream depends on that when it
// reopens the empty list at the end of the head.
OrderedJson Export::to_json() const {
    OrderedJson out;
    out["version"] = version;
    out["exported_at"] = exported_at;
    // Null when the log holds no intent event.
    out["intent"] = intent ? intent->to_ordered_json() : OrderedJson(nullptr);
    out["intent_md"] = or_null(intent_md);
    out["config"] = config.to_json();
    out["root"] = root;
    out["events"] = OrderedJson::array();
    for (const auto& e : events) out["events"].push_back(e.to_json());
    return out;
}

OrderedJson Report::to_json() const {
    OrderedJson out;
    out["version"] = version;
    out["kind"] = kind;
    out["exported_at"] = exported_at;
    out["project"] = {{"name", project.name},
                      {"headline", project.headline},
                      {"what", project.what},
                      {"for_whom", project.for_whom},
                      {"tools", project.tools},
                      {"status", project.status},
                      {"status_source", project.status_source},
                      {"delivered_url", or_null(project.delivered_url)},
                      {"screenshot", or_null(project.screenshot)}};
    out["span"] = {{"first", or_null(span.first)}, {"last", or_null(span.last)}, {"days_active", span.days_active}};
    out["stats"] = stats;
    if (attribution) {
        const auto& a = *attribution;
        out["attribution"] = {{"ai_pct", a.ai_pct},
                              {"accepted_pct", a.accepted_pct},
                              {"reworked_pct", a.reworked_pct},
                              {"human_pct", a.human_pct},
                              {"ai_lines", a.ai_lines},
                              {"accepted_unchanged", a.accepted_unchanged},
                              {"human_reworked", a.human_reworked},
                              {"human_lines", a.human_lines},
                              {"total_lines", a.total_lines},
                              {"covered_commits", a.covered_commits},
                              {"uncovered_commits", a.uncovered_commits}};
    } else {
        // Null when the page context had no ratio.
        out["attribution"] = nullptr;
    }
    out["highlights"] = highlights;
    out["decisions"] = OrderedJson::array();
    for (const auto& d : decisions) out["decisions"].push_back({{"ts", d.ts}, {"text", d.text}});
    out["moments"] = OrderedJson::array();
    for (const auto& m : moments)
        out["moments"].push_back({{"title", m.title}, {"kind", m.kind}, {"body", m.body}, {"generated", m.generated}});
    out["record"] = {{"chained_events", record.chained_events},
                     {"rewritten_commits", record.rewritten_commits},
                     {"root", record.root},
                     {"hidden_sessions", record.hidden_sessions},
                     {"verified", record.verified}};
    out["published"] = or_null(published);
    return out;
}

namespace {

// Everything of the export but its events, whose last one is `last`.
Result<Export> head(const store::Store& store, const fs::path& kestrow_dir, const std::optional<event::Event>& last) {
    // intent comes from the latest Intent event. intent.md is included only when it is readable
    // and valid UTF-8. root is last's hash, or chain::ZERO_HASH for an empty log.
    Export out;
    if (auto intent = TRY(store.last_of_kind(event::EventKind::Intent)))
        out.intent = TRY_CTX(intent->payload_as<event::IntentPayload>(), "reading the intent event");
    out.exported_at = event::now_ts();
    if (auto md = atomic_file::read(kestrow_dir / "intent.md"); md && utf8::valid(*md)) out.intent_md = std::move(*md);
    out.config = TRY(kestrow::config::Config::load(kestrow_dir / "config.toml"));
    out.root = last ? last->hash : std::string(chain::ZERO_HASH);
    return out;
}

// Text gathered this far goes out in one write.
constexpr std::size_t WRITE_AT = 256 * 1024;

// The export's text followed by a line feed, the events written as they are read (up to `last`, the
// event whose hash is the export's root) instead of held: the same bytes as the whole value printed.
Result<std::uint64_t> stream(const store::Store& store, const Export& head, const std::optional<event::Event>& last,
                             const atomic_file::Write& write) {
    std::string text = event::dump_pretty(head.to_json());
    // With no events, the head already ends in `"events": []` and is written whole, followed by a
    // line feed.
    if (!last) {
        text += '\n';
        TRY(write(text));
        return 0;
    }
    // The head ends with the empty list, `"events": []` and the closing brace on a line of its own.
    text.resize(text.size() - 3);
    text += '\n';
    std::uint64_t count = 0;
    TRY(store.each(
        [&](const event::Event& e) -> Status {
            // The post-increment puts ",\n" before every event except the first.
            if (count++ > 0) text += ",\n";
            // Each event is an element of the list two levels in: four spaces before each of its lines.
            const std::string one = event::dump_pretty(e.to_json());
            text += "    ";
            for (char c : one) {
                text += c;
                // Indents every line of the event, including the first, to match an element nested
                // two levels deep.
                if (c == '\n') text += "    ";
            }
            if (text.size() >= WRITE_AT) {
                TRY(write(text));
                text.clear();
            }
            return {};
        },
        last->seq));
    // Closes the list at two spaces, then the object, then writes the final line feed.
    text += "\n  ]\n}\n";
    TRY(write(text));
    return count;
}

}  // namespace

// Reads every event into memory. The root comes from the last event read, or the zero hash when
// there are none.
Result<Export> build(const fs::path& kestrow_dir) {
    auto store = TRY(store::Store::open(kestrow_dir / "log.db"));
    auto events = TRY(store.all());
    auto out = TRY(head(store, kestrow_dir, events.empty() ? std::nullopt : std::optional(events.back())));
    out.events = std::move(events);
    return out;
}

// Percentages come from ratio_view, raw line and commit counts from the ratio itself, and
// total_lines from the view's total.
ReportAttribution attribution_of(const page::Ratio& ratio) {
    const auto shares = page::tmpl::ratio_view(ratio);
    ReportAttribution a;
    a.ai_pct = shares.ai_pct;
    a.accepted_pct = shares.accepted_pct;
    a.reworked_pct = shares.reworked_pct;
    a.human_pct = shares.human_pct;
    a.ai_lines = ratio.ai_lines;
    a.accepted_unchanged = ratio.accepted_unchanged;
    a.human_reworked = ratio.human_reworked;
    a.human_lines = ratio.human_lines;
    a.total_lines = shares.total;
    a.covered_commits = ratio.covered_commits;
    a.uncovered_commits = ratio.uncovered_commits;
    return a;
}

Result<std::pair<Report, std::string>> build_report_with_line(const fs::path& root) {
    const auto config = TRY(kestrow::config::Config::load(root / ".kestrow" / "config.toml"));
    // The report shows no diff excerpt or prompt, so the timeline is built without them.
    const auto context =
        TRY(page::build_context(root, refresh::published(config), timestamp::now(), page::Details::Left));
    auto verdict = page::tmpl::Verdict::of(context);

    // decisions are the timeline entries of kind "decision", with the entry title as their text.
    // verified is true exactly when the badge carries a published record. The verdict's ai_line is
    // returned alongside for the Markdown.
    Report out;
    out.exported_at = event::now_ts();
    const auto& p = context.project;
    out.project = {.name = p.name,
                   .headline = verdict.headline,
                   .what = p.what,
                   .for_whom = p.for_whom,
                   .tools = p.tools,
                   .status = p.status,
                   .status_source = p.status_source,
                   .delivered_url = p.delivered_url,
                   .screenshot = p.screenshot};
    out.span = {.first = p.first_ts, .last = p.last_ts, .days_active = context.stats.days_active};
    out.stats = context.stats;
    if (context.ratio) out.attribution = attribution_of(*context.ratio);
    out.highlights = verdict.highlights;
    for (const auto& entry : context.timeline)
        if (entry.kind == "decision") out.decisions.push_back({.ts = entry.ts, .text = entry.title});
    for (const auto& m : context.moments)
        out.moments.push_back(
            {.title = m.title, .kind = std::string(moments::name(m.kind)), .body = m.body, .generated = m.generated});
    out.record = {.chained_events = context.chained_events,
                  .rewritten_commits = context.rewritten_commits,
                  .root = context.badge.root,
                  .hidden_sessions = context.hidden_sessions,
                  .verified = context.badge.published.has_value()};
    out.published = context.badge.published;
    return std::pair{std::move(out), std::move(verdict.ai_line)};
}

std::string report_markdown(const Report& report, std::string_view ai_line) {
    std::string md = fmt::format("# {}\n\n", report.project.name);
    if (auto headline = utf8::trim(report.project.headline); !headline.empty()) md += fmt::format("{}\n\n", headline);
    if (auto facts = facts_line(report); !facts.empty()) md += facts + "\n\n";

    const auto& s = report.stats;
    md += fmt::format("- {} commits\n- {} days active\n- {} decisions\n", s.commits, s.days_active, s.decisions);
    // When some commits lack a session, the AI share names its coverage, such as "over 4 of 10
    // commits". Otherwise it cites the AI session count.
    if (const auto& a = report.attribution) {
        if (a->uncovered_commits > 0)
            md += fmt::format("- {}% of lines written by AI (over {} of {} commits with a recorded AI session)\n",
                              a->ai_pct, a->covered_commits, a->covered_commits + a->uncovered_commits);
        else
            md += fmt::format("- {}% of lines written by AI ({} AI sessions)\n", a->ai_pct, s.ai_sessions);
    }

    // At most six decisions are listed, then a count of the rest: 9 decisions show 6 and "+ 3 more
    // in the record".
    constexpr std::size_t SHOWN = 6;
    if (!report.decisions.empty()) {
        md += "\n## What I decided\n\n";
        for (std::size_t i = 0; i < report.decisions.size() && i < SHOWN; ++i)
            md += fmt::format("- {}\n", utf8::trim(report.decisions[i].text));
        if (report.decisions.size() > SHOWN)
            md += fmt::format("- + {} more in the record\n", report.decisions.size() - SHOWN);
    }
    if (auto line = utf8::trim(ai_line); !line.empty()) md += fmt::format("\n## How AI was used\n\n{}\n", line);

    md += fmt::format("\n## Record\n\n- {} chained events, root `{}`\n", report.record.chained_events,
                      report.record.root.substr(0, 12));
    if (report.published)
        md += fmt::format("- [{}]({})\n", report.published->url, report.published->url);
    else
        md += "- Not yet verified by a server\n";
    md += fmt::format("\n_Exported {} by kestrow._\n", report.exported_at);
    return md;
}

// A timestamp that does not parse is returned unchanged. Others are formatted as the unpadded day,
// the short month name and the year.
std::string day(std::string_view ts) {
    if (!timestamp::parse_rfc3339(ts)) return std::string(ts);
    return page::tmpl::fmt(ts, "%-d %b %Y");
}

namespace {

// The raw export, to standard output or the file at `path`, streamed. A file is replaced only once the whole
// export is in it, so a failure halfway leaves it as it was. What is no regular file (a pipe, /dev/null) is
// written to as it is, never replaced, and a directory fails before anything is read.
Status export_log(Ctx& ctx, const fs::path& dir, const std::optional<std::string>& path) {
    auto store = TRY(store::Store::open(dir / "log.db"));
    const auto last = TRY(store.last());
    const auto out = TRY(head(store, dir, last));
    if (!path) {
        TRY_CTX(stream(store, out, last, [&](std::string_view bytes) { return ctx.output.write(bytes); }),
                "writing output");
        return {};
    }
    const auto target = ctx.cwd / *path;
    const auto writing = "writing " + util::shown(target);
    std::uint64_t count = 0;
    struct stat st {};
    // A target that stat cannot see takes the atomic replacement path. An existing non-regular
    // target is opened with O_TRUNC and written in place, and opening a directory for writing
    // fails there.
    if (::stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        util::Fd fd(::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
        if (!fd.ok()) return std::unexpected(Error(std::strerror(errno)).context(writing));
        FdWriter file(fd.get());
        count = TRY_CTX(stream(store, out, last, [&](std::string_view bytes) { return file.write(bytes); }), writing);
        // release takes the descriptor out of fd before closing it here, so the result of close
        // can be checked and reported.
        if (::close(fd.release()) != 0) return std::unexpected(Error(std::strerror(errno)).context(writing));
    } else {
        TRY_CTX(atomic_file::replace_by(target,
                                        [&](const atomic_file::Write& write) -> Status {
                                            count = TRY(stream(store, out, last, write));
                                            return {};
                                        }),
                writing);
    }
    return ctx.say(fmt::format("wrote {} events to {}", count, util::shown(target)));
}

}  // namespace

// The kestrow dir's parent is taken as the repository root. Without `report`, the raw log export
// is written instead.
Status run(Ctx& ctx, const std::optional<std::string>& path, bool report, bool md) {
    auto dir = TRY(ctx.kestrow_dir());
    auto root = dir.parent_path();
    if (!record::has_log(root)) return fail("no kestrow log in this repository yet — run `kestrow init` first");

    if (!report) return export_log(ctx, dir, path);
    std::string text, message;
    auto [out, ai_line] = TRY(build_report_with_line(root));
    if (md) {
        text = report_markdown(out, ai_line);
        message = "wrote the report as Markdown";
    } else {
        text = event::dump_pretty(out.to_json());
        message = fmt::format("wrote the report ({} commits, status {}, exported {})", out.stats.commits,
                              out.project.status, out.exported_at);
    }

    // With no path, the report text itself goes to output and the summary message is not printed.
    if (!path) return ctx.say(text);
    auto target = ctx.cwd / *path;
    TRY(util::write_file(target, text + "\n"));
    return ctx.say(fmt::format("{} to {}", message, util::shown(target)));
}

}  // namespace kestrow::commands::export_
