#include "page/context.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>
#include <unordered_set>

#include "config.hpp"
#include "event/record.hpp"
#include "event/seen.hpp"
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

std::int64_t millis_between(timestamp::UtcTime from, timestamp::UtcTime to) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

// A commit and an AI session as the page reads them: their texts seen in place, a diff excerpt or a prompt
// copied once, into its entry's detail.
using PageCommit = event::seen::CommitPayload;
using PageSession = event::seen::AiSessionPayload;

// As `effective_ts`, from the commit already read.
std::string_view commit_time(const event::Event& e, const PageCommit& p) {
    if (!p.committed_at) return e.ts;
    if (p.committed_at->escaped) return effective_ts(e);
    return p.committed_at->body.empty() ? std::string_view(e.ts) : p.committed_at->body;
}

// Each commit, AI session and decision payload is decoded once and handed, decoded or not (null when it
// does not read), to every reader that reads its kind: the page's parts read the same events.
template <class Payload, class... Readers>
void hand_over(const event::Event& e, Readers&... readers) {
    const auto p = e.payload_as<Payload>();
    const Payload* got = p ? &*p : nullptr;
    (
        [&] {
            if constexpr (requires { readers.read(e, got); }) readers.read(e, got);
        }(),
        ...);
}

template <class... Readers>
void read_one(const event::Event& e, Readers&... readers) {
    if (e.kind == EventKind::Commit)
        hand_over<PageCommit>(e, readers...);
    else if (e.kind == EventKind::AiSession)
        hand_over<PageSession>(e, readers...);
    else if (e.kind == EventKind::Decision)
        hand_over<event::DecisionPayload>(e, readers...);
}

template <class... Readers>
void read_each(const std::vector<event::Event>& events, Readers&... readers) {
    for (const auto& e : events) read_one(e, readers...);
}

class TimelineReader {
public:
    TimelineReader(const std::vector<event::Event>& events, const Project& project, Details details = Details::Kept)
        : hidden_(hidden_session_ids(events)), details_(details) {
        const auto shown = std::count_if(events.begin(), events.end(), [](const auto& e) {
            return e.kind == EventKind::Commit || e.kind == EventKind::AiSession || e.kind == EventKind::Decision;
        });
        keys_.reserve(static_cast<std::size_t>(shown));
        entries_.reserve(static_cast<std::size_t>(shown));
        if (project.first_ts && project.last_ts) {
            first_ = timestamp::parse_rfc3339(*project.first_ts);
            const auto last = timestamp::parse_rfc3339(*project.last_ts);
            span_ = first_ && last ? millis_between(*first_, *last) : 0;
        }
    }

    void read(const event::Event& e, const PageCommit* p) {
        if (!p) return;
        TimelineEntry entry = begin(e);
        entry.ts = commit_time(e, *p);
        entry.kind = "commit";
        std::string room;
        entry.title = event::first_line(p->message.view(room));
        if (details_ == Details::Kept) entry.detail = detail_of(*p);
        entry.sha = std::string(utf8::prefix_chars(p->sha.view(room), 7));
        add(std::move(entry));
    }

    // Each excerpt under its path without its trailing line feeds, sized first: the page holds thousands of these.
    static std::optional<std::string> detail_of(const PageCommit& commit) {
        std::size_t size = 0;
        for (const auto& f : commit.files)
            if (f.diff_excerpt) size += (size ? 1 : 0) + 4 + f.path.body.size() + f.diff_excerpt->body.size();
        if (size == 0) return std::nullopt;
        std::string detail;
        detail.reserve(size);
        for (const auto& f : commit.files) {
            if (!f.diff_excerpt) continue;
            if (!detail.empty()) detail += '\n';
            detail.append("@@ ");
            f.path.append_to(detail);
            detail += '\n';
            const std::size_t excerpt = detail.size();
            f.diff_excerpt->append_to(detail);
            while (detail.size() > excerpt && detail.back() == '\n') detail.pop_back();
        }
        return detail;
    }

    void read(const event::Event& e, const PageSession* p) {
        if (!p) return;
        TimelineEntry entry = begin(e);
        if (hidden_.contains(e.id)) {
            entry.kind = "hidden";
            entry.title = "AI session hidden by the author";
        } else {
            entry.kind = "ai_session";
            entry.title = p->tool.text().append(" session");
            if (details_ == Details::Kept && p->prompt) entry.detail = trimmed(p->prompt->text());
            if (e.commit_sha) entry.sha = std::string(utf8::prefix_chars(*e.commit_sha, 7));
        }
        add(std::move(entry));
    }

    void read(const event::Event& e, const event::DecisionPayload* p) {
        if (!p || p->private_) return;
        TimelineEntry entry = begin(e);
        entry.kind = "decision";
        entry.title = std::string(utf8::trim(p->text));
        add(std::move(entry));
    }

    // The entries by time; a time that does not parse sorts before every one that does, so the order is
    // a strict weak ordering and such entries keep their log order among themselves. The log is mostly
    // in time order already, so only the keys are sorted and the entries moved once.
    std::vector<TimelineEntry> finish() && {
        const auto before = [](const Key& a, const Key& b) {
            if (!a.at || !b.at) return !a.at && b.at.has_value();
            return *a.at < *b.at;
        };
        if (std::is_sorted(keys_.begin(), keys_.end(), before)) return std::move(entries_);
        std::stable_sort(keys_.begin(), keys_.end(), before);
        std::vector<TimelineEntry> out;
        out.reserve(entries_.size());
        for (const auto& key : keys_) out.push_back(std::move(entries_[key.index]));
        return out;
    }

private:
    struct Key {
        std::optional<timestamp::UtcTime> at;
        std::size_t index;
    };

    static TimelineEntry begin(const event::Event& e) {
        TimelineEntry entry;
        entry.id = e.id;
        entry.ts = e.ts;
        return entry;
    }

    void add(TimelineEntry entry) {
        auto at = timestamp::parse_rfc3339(entry.ts);
        if (span_ >= 1 && at) {
            const double share =
                std::clamp(static_cast<double>(millis_between(*first_, *at)) / static_cast<double>(span_), 0.0, 1.0);
            entry.x = std::round(share * 10000) / 10000;
        }
        keys_.push_back({at, entries_.size()});
        entries_.push_back(std::move(entry));
    }

    std::set<std::string> hidden_;
    Details details_;
    std::optional<timestamp::UtcTime> first_;
    std::int64_t span_ = 0;
    std::vector<Key> keys_;
    std::vector<TimelineEntry> entries_;
};

class StatsReader {
public:
    void read(const event::Event& e, const PageCommit* p) {
        ++stats_.commits;
        if (auto day = summarize::weeks::local_date(p ? commit_time(e, *p) : effective_ts(e))) days_.insert(*day);
    }
    void read(const event::Event&, const PageSession*) { ++stats_.ai_sessions; }
    void read(const event::Event&, const event::DecisionPayload* p) {
        if (p && !p->private_) ++stats_.decisions;
    }
    Stats finish() && {
        stats_.days_active = days_.size();
        return stats_;
    }

private:
    Stats stats_;
    std::set<summarize::weeks::Date> days_;
};

// Backfill stores no `secs_since_prev`; the log's first commit counts when it was recorded within
// minutes of its commit time.
class RecordedReader {
public:
    void read(const event::Event& e, const PageCommit* p) {
        constexpr std::chrono::seconds SOON_AFTER{300};
        if (p && p->secs_since_prev) {
            ++n_;
        } else if (p && first_) {
            const auto made = timestamp::parse_rfc3339(commit_time(e, *p));
            const auto recorded = timestamp::parse_rfc3339(e.ts);
            if (made && recorded && *recorded - *made <= SOON_AFTER) ++n_;
        }
        first_ = false;
    }
    std::uint64_t finish() && { return n_; }

private:
    std::uint64_t n_ = 0;
    bool first_ = true;
};

class RatioReader {
public:
    // Room for every session's commit up front: a set grown step by step rehashes, each time into a larger
    // table.
    explicit RatioReader(const std::vector<event::Event>& events) {
        covered_.reserve(static_cast<std::size_t>(
            std::count_if(events.begin(), events.end(), [](const auto& e) { return e.kind == EventKind::AiSession; })));
    }

    void read(const event::Event& e, const PageSession* p) {
        if (!p) return;
        ++read_;
        for (const auto& f : p->files) {
            ai_ += f.ai_lines;
            modified_ += f.ai_lines_modified_by_human;
        }
        if (e.commit_sha) covered_.insert(*e.commit_sha);
    }
    // A commit's coverage is only known once every session is read, so its added lines wait for the end.
    void read(const event::Event&, const PageCommit* p) {
        if (!p) return;
        std::uint64_t added = 0;
        for (const auto& f : p->files) added += f.added;
        commits_.emplace_back(p->sha.text(), added);
    }
    std::optional<Ratio> finish() && {
        if (read_ == 0) return std::nullopt;
        Ratio r;
        std::uint64_t human = 0;
        for (const auto& [sha, added] : commits_) {
            if (!covered_.contains(sha)) {
                ++r.uncovered_commits;
                continue;
            }
            ++r.covered_commits;
            human += added;
        }
        // A session's `ai_lines` are the lines the commit kept as written and `ai_lines_modified_by_human`
        // the ones it no longer holds, so together they are everything the sessions proposed.
        r.accepted_unchanged = ai_;
        r.human_reworked = modified_;
        r.ai_lines = ai_ + modified_;
        r.human_lines = human > r.ai_lines ? human - r.ai_lines : 0;
        return r;
    }

private:
    std::uint64_t read_ = 0, ai_ = 0, modified_ = 0;
    std::unordered_set<std::string> covered_;
    std::vector<std::pair<std::string, std::uint64_t>> commits_;
};

}  // namespace

void to_json(OrderedJson& j, const PageContext& v) {
    // The template adds a few members of its own to this object, and an ordered object that grows copies
    // every member it holds, the whole timeline among them: the members move into one with room to spare.
    constexpr std::size_t SPARE = 8;
    auto written = write_record<OrderedJson>(v, PAGE_CONTEXT);
    auto& members = written.get_ref<OrderedJson::object_t&>();
    OrderedJson::object_t roomy;
    roomy.reserve(members.size() + SPARE);
    for (auto& [key, value] : members) roomy.emplace_back(key, std::move(value));
    j = std::move(roomy);
}

OrderedJson into_json(PageContext&& v) {
    std::vector<TimelineEntry> timeline = std::move(v.timeline);
    v.timeline.clear();
    OrderedJson j = v;
    v = PageContext{};
    auto& entries = j["timeline"].get_ref<OrderedJson::array_t&>();
    entries.reserve(timeline.size());
    for (auto& entry : timeline) entries.push_back(into_json(std::move(entry)));
    return j;
}

std::vector<TimelineEntry> timeline(const std::vector<event::Event>& events, const Project& project) {
    TimelineReader reader(events, project);
    read_each(events, reader);
    return std::move(reader).finish();
}

Stats stats(const std::vector<event::Event>& events) {
    StatsReader reader;
    read_each(events, reader);
    return std::move(reader).finish();
}

std::uint64_t recorded_at_commit_time(const std::vector<event::Event>& events) {
    RecordedReader reader;
    read_each(events, reader);
    return std::move(reader).finish();
}

std::optional<Ratio> ratio(const std::vector<event::Event>& events) {
    RatioReader reader(events);
    read_each(events, reader);
    return std::move(reader).finish();
}

Result<PageContext> build_context(const std::filesystem::path& root, const std::optional<Published>& published,
                                  timestamp::UtcTime now, Details details) {
    const auto kestrow = root / ".kestrow";
    auto store = TRY(store::Store::open(kestrow / "log.db"));
    auto log = LogView::of(TRY(store.all_unchained()), root);
    const auto settings = TRY(config::Config::load(kestrow / "config.toml"));
    return build_context(root, std::move(log), settings, published, now, details);
}

PageContext build_context(const std::filesystem::path& root, LogView log, const config::Config& settings,
                          const std::optional<Published>& published, timestamp::UtcTime now, Details details) {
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

    {
        // The commit view goes before the timeline is made: the two never take room at once.
        // Amendments only fold decisions, which play no part in the patterns.
        const auto view = log.commits ? std::move(*log.commits) : patterns::commits(events);
        const auto detected = log.detected ? std::move(*log.detected) : patterns::detect_in(view);
        ctx.moments = moments::pick(events, view, detected);
    }
    {
        // One decoding of the payloads for the timeline, the figures and the ratio; the days active are
        // dated through the time zone once per day.
        summarize::weeks::LocalDates dates;
        TimelineReader timeline_reader(events, project, details);
        StatsReader stats_reader;
        RecordedReader recorded_reader;
        RatioReader ratio_reader(events);
        // The commits and sessions are read here for the last time: their payloads go as they are read, so
        // the log's texts make room for the timeline's.
        for (auto& e : log.kept.events) {
            read_one(e, timeline_reader, stats_reader, recorded_reader, ratio_reader);
            if (e.kind == EventKind::Commit || e.kind == EventKind::AiSession) e.release_payload();
        }
        ctx.timeline = std::move(timeline_reader).finish();
        ctx.stats = std::move(stats_reader).finish();
        ctx.recorded_commits = std::move(recorded_reader).finish();
        ctx.ratio = std::move(ratio_reader).finish();
    }
    ctx.hidden_sessions = static_cast<std::uint64_t>(
        std::count_if(ctx.timeline.begin(), ctx.timeline.end(), [](const auto& t) { return t.kind == "hidden"; }));
    ctx.summaries = summarize::latest_summaries(events);
    ctx.stack = stack::detect(root);
    ctx.badge.published = published;
    return ctx;
}

}  // namespace kestrow::page
