#include "page/context.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>
#include <unordered_set>

#include "config.hpp"
#include "event/record.hpp"
#include "page/views.hpp"
#include "patterns.hpp"
#include "stack.hpp"
#include "store.hpp"
#include "summarize/provider.hpp"
#include "summarize/weeks.hpp"
#include "utf8.hpp"

namespace kestrow::page {

using event::EventKind;

namespace {

using event::record::describe;
using event::record::field;
using event::record::nullable;
using event::record::write_record;

// The page's own key order, which the event log's canonical form does not keep.
using S = event::SummaryPayload;
constexpr auto SUMMARY =
    describe<S>("summary", field("week_start", &S::week_start), field("week_end", &S::week_end),
                field("text", &S::text), field("generated_by", &S::generated_by), field("edited", &S::edited));

// `recorded_commits` stays out: only the verdict reads it.
using C = PageContext;
constexpr auto PAGE_CONTEXT = describe<C>(
    "page context", field("project", &C::project), field("stats", &C::stats), field("timeline", &C::timeline),
    field("moments", &C::moments), nullable("ratio", &C::ratio), field("summaries", &C::summaries, SUMMARY),
    field("hidden_sessions", &C::hidden_sessions), field("pinned", &C::pinned),
    field("chained_events", &C::chained_events), field("rewritten_commits", &C::rewritten_commits),
    field("stack", &C::stack), field("badge", &C::badge));

std::optional<std::string> trimmed(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string_view t = utf8::trim(*text);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

std::string project_name(const config::Config& settings, const std::filesystem::path& root) {
    if (auto name = trimmed(settings.project.name)) return *name;
    std::filesystem::path dir = root;
    if (dir.filename().empty()) dir = dir.parent_path();
    std::string last = utf8::lossy(dir.filename().string());
    return last.empty() ? "project" : last;
}

void read_intent(const std::vector<event::Event>& events, Project& project) {
    auto intent =
        std::find_if(events.rbegin(), events.rend(), [](const auto& e) { return e.kind == EventKind::Intent; });
    if (intent == events.rend()) return;
    auto payload = intent->payload_as<event::IntentPayload>();
    if (!payload) return;
    project.what = payload->what;
    project.for_whom = payload->for_whom;
    project.tools = payload->tools;
}

std::optional<TimelineEntry> entry_of(const event::Event& e, const std::set<std::string>& hidden) {
    TimelineEntry entry;
    entry.id = e.id;
    entry.ts = e.ts;
    switch (e.kind) {
        case EventKind::Commit: {
            auto p = e.payload_as<event::CommitPayload>();
            if (!p) return std::nullopt;
            entry.ts = effective_ts(e);
            entry.kind = "commit";
            entry.title = event::first_line(p->message);
            std::vector<std::string> pieces;
            for (const auto& f : p->files) {
                if (!f.diff_excerpt) continue;
                std::string_view excerpt = *f.diff_excerpt;
                while (excerpt.ends_with('\n')) excerpt.remove_suffix(1);
                pieces.push_back(fmt::format("@@ {}\n{}", f.path, excerpt));
            }
            if (!pieces.empty()) entry.detail = fmt::format("{}", fmt::join(pieces, "\n"));
            entry.sha = std::string(utf8::prefix_chars(p->sha, 7));
            return entry;
        }
        case EventKind::AiSession: {
            auto p = e.payload_as<event::AiSessionPayload>();
            if (!p) return std::nullopt;
            if (hidden.contains(e.id)) {
                entry.kind = "hidden";
                entry.title = "AI session hidden by the author";
                return entry;
            }
            entry.kind = "ai_session";
            entry.title = fmt::format("{} session", p->tool);
            entry.detail = trimmed(p->prompt);
            if (e.commit_sha) entry.sha = std::string(utf8::prefix_chars(*e.commit_sha, 7));
            return entry;
        }
        case EventKind::Decision: {
            auto p = e.payload_as<event::DecisionPayload>();
            if (!p || p->private_) return std::nullopt;
            entry.kind = "decision";
            entry.title = std::string(utf8::trim(p->text));
            return entry;
        }
        default:
            return std::nullopt;
    }
}

std::int64_t millis_between(timestamp::UtcTime from, timestamp::UtcTime to) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

}  // namespace

void to_json(OrderedJson& j, const PageContext& v) { j = write_record<OrderedJson>(v, PAGE_CONTEXT); }

std::vector<TimelineEntry> timeline(const std::vector<event::Event>& events, const Project& project) {
    const auto hidden = hidden_session_ids(events);
    std::optional<timestamp::UtcTime> first, last;
    if (project.first_ts && project.last_ts) {
        first = timestamp::parse_rfc3339(*project.first_ts);
        last = timestamp::parse_rfc3339(*project.last_ts);
    }
    const std::int64_t span = first && last ? millis_between(*first, *last) : 0;

    // Each entry with its instant; a time that does not parse sorts before every one that does, so the
    // order is a strict weak ordering and such entries keep their log order among themselves.
    std::vector<std::pair<std::optional<timestamp::UtcTime>, TimelineEntry>> entries;
    for (const auto& e : events) {
        auto entry = entry_of(e, hidden);
        if (!entry) continue;
        auto at = timestamp::parse_rfc3339(entry->ts);
        if (span >= 1 && at) {
            const double share =
                std::clamp(static_cast<double>(millis_between(*first, *at)) / static_cast<double>(span), 0.0, 1.0);
            entry->x = std::round(share * 10000) / 10000;
        }
        entries.emplace_back(at, std::move(*entry));
    }
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        if (!a.first || !b.first) return !a.first && b.first.has_value();
        return *a.first < *b.first;
    });
    std::vector<TimelineEntry> out;
    out.reserve(entries.size());
    for (auto& [at, entry] : entries) out.push_back(std::move(entry));
    return out;
}

Stats stats(const std::vector<event::Event>& events) {
    Stats s;
    std::set<summarize::weeks::Date> days;
    for (const auto& e : events) {
        if (e.kind == EventKind::Commit) {
            ++s.commits;
            if (auto day = summarize::weeks::local_date(effective_ts(e))) days.insert(*day);
        } else if (e.kind == EventKind::AiSession) {
            ++s.ai_sessions;
        } else if (e.kind == EventKind::Decision) {
            auto p = e.payload_as<event::DecisionPayload>();
            if (p && !p->private_) ++s.decisions;
        }
    }
    s.days_active = days.size();
    return s;
}

std::uint64_t recorded_at_commit_time(const std::vector<event::Event>& events) {
    constexpr std::chrono::seconds SOON_AFTER{300};
    std::uint64_t n = 0;
    bool first = true;
    for (const auto& e : events) {
        if (e.kind != EventKind::Commit) continue;
        auto p = e.payload_as<event::CommitPayload>();
        if (p && p->secs_since_prev) {
            ++n;
        } else if (p && first) {
            const auto made = timestamp::parse_rfc3339(effective_ts(e));
            const auto recorded = timestamp::parse_rfc3339(e.ts);
            if (made && recorded && *recorded - *made <= SOON_AFTER) ++n;
        }
        first = false;
    }
    return n;
}

std::optional<Ratio> ratio(const std::vector<event::Event>& events) {
    std::uint64_t read = 0, ai = 0, modified = 0, human = 0;
    std::unordered_set<std::string> covered;
    for (const auto& e : events) {
        if (e.kind != EventKind::AiSession) continue;
        auto p = e.payload_as<event::AiSessionPayload>();
        if (!p) continue;
        ++read;
        for (const auto& f : p->files) {
            ai += f.ai_lines;
            modified += f.ai_lines_modified_by_human;
        }
        if (e.commit_sha) covered.insert(*e.commit_sha);
    }
    if (read == 0) return std::nullopt;
    Ratio r;
    for (const auto& e : events) {
        if (e.kind != EventKind::Commit) continue;
        auto p = e.payload_as<event::CommitPayload>();
        if (!p) continue;
        if (!covered.contains(p->sha)) {
            ++r.uncovered_commits;
            continue;
        }
        ++r.covered_commits;
        for (const auto& f : p->files) human += f.added;
    }
    // A session's `ai_lines` are the lines the commit kept as written and `ai_lines_modified_by_human`
    // the ones it no longer holds, so together they are everything the sessions proposed.
    r.accepted_unchanged = ai;
    r.human_reworked = modified;
    r.ai_lines = ai + modified;
    r.human_lines = human > r.ai_lines ? human - r.ai_lines : 0;
    return r;
}

Result<PageContext> build_context(const std::filesystem::path& root, const std::optional<Published>& published,
                                  timestamp::UtcTime now) {
    const auto kestrow = root / ".kestrow";
    auto store = TRY(store::Store::open(kestrow / "log.db"));
    auto log = LogView::of(TRY(store.all()), root);
    const auto settings = TRY(config::Config::load(kestrow / "config.toml"));
    return build_context(root, std::move(log), settings, published, now);
}

PageContext build_context(const std::filesystem::path& root, LogView log, const config::Config& settings,
                          const std::optional<Published>& published, timestamp::UtcTime now) {
    PageContext ctx;
    ctx.badge.root = log.root;
    ctx.chained_events = log.chained_events;
    ctx.badge.first_ts = log.first_ts;
    ctx.badge.last_ts = log.last_ts;
    ctx.rewritten_commits = log.kept.rewritten_commits;
    log.fold();
    const auto& events = log.kept.events;
    ctx.pinned = pinned_order(events, *log.root_of);

    Project& project = ctx.project;
    const Span span = span_of_work(events);
    project.first_ts = span.first;
    project.last_ts = span.last;
    read_intent(events, project);
    project.name = project_name(settings, root);
    const ProjectStatus st = status(settings, events, now);
    project.status = st.status;
    project.status_source = st.source;
    project.delivered_url = trimmed(settings.project.delivered_url);
    project.screenshot = trimmed(settings.project.screenshot);

    ctx.timeline = timeline(events, project);
    ctx.hidden_sessions = static_cast<std::uint64_t>(
        std::count_if(ctx.timeline.begin(), ctx.timeline.end(), [](const auto& t) { return t.kind == "hidden"; }));
    // Amendments only fold decisions, which play no part in the patterns.
    const auto view = log.commits ? std::move(*log.commits) : patterns::commits(events);
    const auto detected = log.detected ? std::move(*log.detected) : patterns::detect_in(view);
    ctx.moments = moments::pick(events, view, detected);
    ctx.stats = stats(events);
    ctx.recorded_commits = recorded_at_commit_time(events);
    ctx.ratio = ratio(events);
    ctx.summaries = summarize::latest_summaries(events);
    ctx.stack = stack::detect(root);
    ctx.badge.published = published;
    return ctx;
}

}  // namespace kestrow::page
