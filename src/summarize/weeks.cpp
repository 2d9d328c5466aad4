/*
 * Groups an event log into numbered Monday-to-Sunday weeks of commits, decisions and patterns, and
 * renders each week as the text the model is given. Bucketing's constructor dates each commit
 * once, using the commit view's time when allowed and the timestamp text otherwise. It places week
 * 1 at the Monday on or before the earliest commit date, creates weeks, records decisions and
 * queues commits as pending. `place` then attaches patterns to the week of their last commit, and
 * one `take` call builds the commit lines and hands over the weeks. LocalDates is a thread-local
 * memo of UTC offsets per day that `local_date` uses while one is alive.
 */
#include "summarize/weeks.hpp"

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "hash.hpp"
#include "patterns.hpp"
#include "timestamp.hpp"
#include "utf8.hpp"
#include "util/plural.hpp"

namespace kestrow::summarize::weeks {

using event::Event;
using event::EventKind;

namespace {

// `input_text` lists at most this many commits and summarises the rest in one line.
constexpr std::size_t LISTED_COMMITS = 40;
constexpr std::size_t TOP_FILES = 3;

// A commit's line from its payload or from its entry in the commit view, which hold the same message and
// files; the paths of a commit handed over are moved instead of copied.
template <class Commit>
CommitLine commit_line(Commit&& commit, Date date) {
    // With an rvalue the paths are moved out, leaving the source commit's paths moved-from.
    // `file_count` is read before that.
    constexpr bool owned = !std::is_lvalue_reference_v<Commit>;
    CommitLine line{.subject = first_line(commit.message),
                    .files = {},
                    .file_count = commit.files.size(),
                    .added = 0,
                    .removed = 0,
                    .date = date};
    line.files.reserve(commit.files.size());
    for (auto& f : commit.files) {
        // Each file's weight for `top_files` is its added plus removed lines.
        const std::uint64_t lines = f.added + f.removed;
        if constexpr (owned)
            line.files.push_back({std::string(std::move(f.path)), lines});
        else
            line.files.push_back({std::string(f.path), lines});
        line.added += f.added;
        line.removed += f.removed;
    }
    return line;
}

// Marks a commit whose lines must come from its own payload instead of the view.
constexpr std::uint32_t NOT_SEEN = UINT32_MAX;

using Positions = std::vector<std::pair<std::string_view, std::uint32_t>>;

// The commit view's positions by event id, in id order, so a commit the view holds is not decoded again;
// an id met twice counts as not seen, and its commits are read from their payloads. The view is mostly in
// id order already (ids grow with the log, the view with commit time).
Positions by_event_id(const std::vector<patterns::Commit>* view) {
    Positions out;
    if (!view) return out;
    out.reserve(view->size());
    for (std::uint32_t i = 0; i < view->size(); ++i) out.emplace_back((*view)[i].event_id, i);
    // The sort runs only when needed, since the view usually arrives in id order already.
    if (!std::ranges::is_sorted(out)) std::ranges::sort(out);
    for (std::size_t i = 1; i < out.size(); ++i)
        if (out[i].first == out[i - 1].first) out[i].second = out[i - 1].second = NOT_SEEN;
    return out;
}

// Looks the log's commits up in turn: each is mostly the one after the last found.
class Seen {
public:
    explicit Seen(const Positions& positions) : positions_(positions) {}

    std::uint32_t at(std::string_view id) {
        // Fast path: the id in the slot after the last hit.
        if (next_ < positions_.size() && positions_[next_].first == id) return positions_[next_++].second;
        const auto at = std::ranges::lower_bound(positions_, id, {}, &Positions::value_type::first);
        if (at == positions_.end() || at->first != id) return NOT_SEEN;
        // The next lookup starts just past this hit.
        next_ = static_cast<std::size_t>(at - positions_.begin()) + 1;
        return at->second;
    }

private:
    const Positions& positions_;
    std::size_t next_ = 0;
};

}  // namespace

std::string date_text(Date date) {
    const std::chrono::year_month_day ymd(date);
    // Zero-padded year-month-day, e.g. "0999-01-05".
    return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                       static_cast<unsigned>(ymd.day()));
}

std::string first_line(std::string_view text) { return event::first_line(text); }

namespace {

constexpr std::int64_t DAY_SECS = 86400;

// The innermost live LocalDates on this thread. Each constructor pushes itself and its destructor
// restores the outer one, so instances must be destroyed in reverse order of creation, as scopes
// ensure.
thread_local LocalDates* current_dates = nullptr;

// The time zone's own answer for one Unix time.
bool zone_time(std::int64_t secs, struct tm& tm) {
    const time_t t = static_cast<time_t>(secs);
    // `localtime_r` uses the process's time zone and returns null when the time cannot be
    // represented.
    return localtime_r(&t, &tm) != nullptr;
}

Date date_of_tm(const struct tm& tm) {
    return Date(std::chrono::year(tm.tm_year + 1900) / std::chrono::month(static_cast<unsigned>(tm.tm_mon + 1)) /
                std::chrono::day(static_cast<unsigned>(tm.tm_mday)));
}

std::optional<Date> zone_date(std::int64_t secs) {
    struct tm tm {};
    if (!zone_time(secs, tm)) return std::nullopt;
    return date_of_tm(tm);
}

// Local time as seconds since the local epoch; nothing in a leap second or out of the zone's range.
std::optional<std::int64_t> local_seconds(std::int64_t secs) {
    struct tm tm {};
    // A leap second (tm_sec 60) is rejected so that the day's span stays exactly 86400 seconds.
    if (!zone_time(secs, tm) || tm.tm_sec > 59) return std::nullopt;
    // The local date's days times 86400 plus the time of day. For example, in a UTC+2 zone, Unix
    // time 0 gives 7200.
    return static_cast<std::int64_t>(date_of_tm(tm).time_since_epoch().count()) * DAY_SECS + tm.tm_hour * 3600 +
           tm.tm_min * 60 + tm.tm_sec;
}

// Rounds toward negative infinity: floor_div(-1, 86400) is -1, whereas -1 / 86400 is 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

}  // namespace

std::optional<Date> local_date(std::string_view ts) {
    const auto t = timestamp::parse_rfc3339(ts);
    if (!t) return std::nullopt;
    const std::int64_t secs = timestamp::to_unix(*t);
    // The memo is used only while a LocalDates is alive on this thread, as during Bucketing's
    // constructor.
    if (auto* memo = LocalDates::current()) return memo->at(secs);
    return zone_date(secs);
}

LocalDates::LocalDates() : outer_(current_dates) { current_dates = this; }
LocalDates::~LocalDates() { current_dates = outer_; }
LocalDates* LocalDates::current() { return current_dates; }

std::optional<Date> LocalDates::at(std::int64_t secs) {
    const std::int64_t day = floor_div(secs, DAY_SECS);
    // Consecutive times on the same UTC day reuse the last offset without a map lookup.
    if (day != last_day_) {
        auto [at, fresh] = offsets_.try_emplace(day, VARIES);
        if (fresh) {
            const std::int64_t first = day * DAY_SECS, last = first + DAY_SECS - 1;
            const auto from = local_seconds(first), to = local_seconds(last);
            // The offset is cached only if the day's first and last seconds are exactly 86399
            // local seconds apart, meaning no offset change falls within that UTC day; otherwise
            // the day stays VARIES.
            if (from && to && *to - *from == last - first) at->second = *from - first;
        }
        last_day_ = day;
        last_offset_ = at->second;
    }
    // A day with an offset change asks the zone for every time.
    if (last_offset_ == VARIES) return zone_date(secs);
    // For example, with offset +3600, secs = 10 * 86400 - 1800 becomes 10 * 86400 + 1800, which is
    // local day 10.
    return Date(std::chrono::days(floor_div(secs + last_offset_, DAY_SECS)));
}

// This form always dates commits through `date_of`, never through the view's times.
Bucketing::Bucketing(std::span<const Event> events, const std::vector<patterns::Commit>* view,
                     const std::function<std::optional<Date>(std::string_view)>& date_of,
                     const std::set<std::string>& left_out)
    : Bucketing(events, view, date_of, left_out, false) {}

// This form dates commits by `local_date` and may use the view's own commit times.
Bucketing::Bucketing(std::span<const Event> events, const std::vector<patterns::Commit>& view,
                     const std::set<std::string>& left_out)
    : Bucketing(events, &view, local_date, left_out, true) {}

Bucketing::Bucketing(std::span<const Event> events, const std::vector<patterns::Commit>* view,
                     const std::function<std::optional<Date>(std::string_view)>& date_of,
                     const std::set<std::string>& left_out, bool view_times)
    : view_(view) {
    // Keeps the offset memo alive for the whole constructor, so `local_date` calls made through
    // `date_of` share it.
    LocalDates dates;
    const auto positions = by_event_id(view);
    Seen seen_at(positions);
    // Each commit's place in the view and date are read once: its week and the patterns anchored on it
    // both need the date. The view's time of a commit is the one its `effective_ts` text reads as, unless
    // it says otherwise, and `local_date` dates that text as the local time zone dates the time.
    std::vector<std::uint32_t> seen;
    std::vector<std::optional<Date>> commit_dates;
    // The view's size is only an estimate of the number of commits; the vectors grow if there are
    // more.
    seen.reserve(view ? view->size() : 0);
    commit_dates.reserve(seen.capacity());
    dated_.reserve(seen.capacity());
    std::optional<Date> first;
    for (const auto& e : events) {
        if (e.kind != EventKind::Commit) continue;
        const std::uint32_t at = seen_at.at(e.id);
        seen.push_back(at);
        // The view's time is used only when view times are allowed, the commit is in the view and
        // its time is marked effective.
        const auto date = view_times && at != NOT_SEEN && (*view)[at].time_is_effective
                              ? dates.at(timestamp::to_unix((*view)[at].time))
                              : date_of(event::effective_ts(e));
        commit_dates.push_back(date);
        // Undated commits are kept too, so `place` can tell a known but undated commit apart from
        // an unknown sha.
        if (e.commit_sha) dated_.emplace_back(*e.commit_sha, date);
        if (date && (!first || *date < *first)) first = date;
    }
    // With no dated commit there is no week 1: decisions are ignored, `place` does nothing and
    // every `take` yields no weeks.
    if (!first) return;
    // Weekday subtraction wraps modulo 7, so a Wednesday steps back 2 days and a Monday steps back
    // 0.
    monday_ = *first - (std::chrono::weekday(*first) - std::chrono::Monday);

    pending_.reserve(commit_dates.size());
    std::size_t commit = 0;
    // This second pass runs in log order, so decisions and commits keep log order within each
    // week.
    for (const auto& e : events) {
        if (e.kind == EventKind::Decision) {
            const auto date = date_of(event::effective_ts(e));
            // Undated or left-out decisions are skipped, as are private ones and ones whose
            // trimmed text is empty.
            if (!date || left_out.contains(e.id)) continue;
            const auto decision = e.payload_as<event::DecisionPayload>();
            if (!decision || decision->private_) continue;
            const auto text = utf8::trim(decision->text);
            if (!text.empty()) week_of(*date).decisions.emplace_back(text);
        } else if (e.kind == EventKind::Commit) {
            // `seen` and `commit_dates` were filled in this same commit order, so the running
            // counter lines them up.
            const std::uint32_t at = seen[commit];
            const auto& date = commit_dates[commit++];
            if (!date) continue;
            // The week is made now, its line when the weeks are taken.
            if (at != NOT_SEEN) {
                week_of(*date);
                pending_.push_back({*date, at});
            } else if (auto payload = e.payload_as<event::CommitPayload>()) {
                week_of(*date);
                pending_.push_back({*date, NOT_SEEN});
                read_.push_back(commit_line(std::move(*payload), *date));
            }
        }
    }
}

std::uint32_t Bucketing::index_of(Date date) const {
    // Dates before week 1's Monday, which only decisions can have, fall into week 1. A date 9 days
    // after it gives 9 / 7 + 1 = 2.
    return date < *monday_ ? 1 : static_cast<std::uint32_t>((date - *monday_).count() / 7 + 1);
}

Week& Bucketing::week_of(Date date) {
    const std::uint32_t index = index_of(date);
    // The log is mostly in time order: most commits fall in the last week made.
    if (!weeks_.empty() && weeks_.back().index == index) return weeks_.back();
    // Inserting at the lower bound keeps `weeks_` sorted by index, which the binary searches
    // elsewhere rely on.
    auto at = std::ranges::lower_bound(weeks_, index, {}, &Week::index);
    if (at != weeks_.end() && at->index == index) return *at;
    Week week;
    week.index = index;
    // Week n starts 7 * (n - 1) days after week 1's Monday and ends 6 days after its own start.
    week.start = *monday_ + std::chrono::days(7 * (static_cast<std::int64_t>(index) - 1));
    week.end = week.start + std::chrono::days(6);
    return *weeks_.insert(at, std::move(week));
}

bool Bucketing::patterns_may_add_a_week() const {
    if (!monday_) return false;
    return std::ranges::any_of(dated_, [&](const auto& dated) {
        // True when some commit with a sha and a date lies in a week not made yet, for example one
        // whose payload did not decode, which `place` could still create.
        return dated.second && !std::ranges::binary_search(weeks_, index_of(*dated.second), {}, &Week::index);
    });
}

std::vector<Week> Bucketing::listed(const std::function<CommitLine(std::uint32_t, Date)>& line,
                                    std::optional<std::span<const std::uint32_t>> listed) {
    // `read` walks `read_` in the same order its payload lines were pushed; skipped weeks still
    // advance it so the two stay aligned.
    std::size_t read = 0;
    for (const auto& p : pending_) {
        const bool from_payload = p.seen == NOT_SEEN;
        // `listed` must be sorted ascending for the binary search.
        if (listed && !std::ranges::binary_search(*listed, index_of(p.date))) {
            read += from_payload;
            continue;
        }
        week_of(p.date).commits.push_back(from_payload ? std::move(read_[read++]) : line(p.seen, p.date));
    }
    // The weeks are moved out; the object holds none afterwards.
    return std::move(weeks_);
}

// Copies the lines from the view given at construction; the view must still be alive.
std::vector<Week> Bucketing::take() && { return std::move(*this).take_listed(std::nullopt); }

std::vector<Week> Bucketing::take(std::vector<patterns::Commit>& view) && {
    // `seen` indexes the same view that was given at construction; its commits' paths are moved
    // out.
    return listed([&](std::uint32_t seen, Date date) { return commit_line(std::move(view[seen]), date); });
}

std::vector<Week> Bucketing::take_listed(std::optional<std::span<const std::uint32_t>> weeks) && {
    return listed([&](std::uint32_t seen, Date date) { return commit_line((*view_)[seen], date); }, weeks);
}

void Bucketing::place(std::span<const event::PatternPayload> detected) {
    if (!monday_) return;
    // The date of each pattern's last commit: that of the last commit of its id in log order, if any.
    struct Last {
        bool found = false;
        std::optional<Date> date;
    };
    std::unordered_map<std::string_view, Last, hash::IdHash> last;
    last.reserve(detected.size());
    for (const auto& p : detected)
        if (!p.commits.empty()) last.try_emplace(p.commits.back());
    if (last.empty()) return;
    for (const auto& [sha, date] : dated_)
        if (const auto at = last.find(sha); at != last.end()) at->second = {true, date};
    for (const auto& p : detected) {
        if (p.commits.empty()) continue;
        const auto& [found, date] = last.at(p.commits.back());
        // Patterns whose last commit is not in the log, or has no date, are not placed.
        if (!found || !date) continue;
        // This may create a week that holds only patterns.
        week_of(*date).patterns.push_back({std::string(event::name(p.pattern)), first_line(p.detail)});
    }
}

namespace {

// The weeks of events whose commit view nobody has at hand: it is made here, and its paths moved into them.
std::vector<Week> with_own_view(std::span<const Event> events,
                                const std::function<std::optional<Date>(std::string_view)>& date_of,
                                const std::set<std::string>& left_out) {
    auto view = patterns::commits(events);
    Bucketing weeks(events, &view, date_of, left_out);
    // The view is used for detection first, before `take` moves its paths out.
    weeks.place(patterns::detect_in(view));
    return std::move(weeks).take(view);
}

}  // namespace

std::vector<Week> bucket(std::span<const Event> events, const std::set<std::string>& left_out) {
    return with_own_view(events, local_date, left_out);
}

std::vector<Week> bucket(std::span<const Event> events, const std::vector<patterns::Commit>& view,
                         std::span<const event::PatternPayload> detected, const std::set<std::string>& left_out) {
    Bucketing weeks(events, view, left_out);
    weeks.place(detected);
    return std::move(weeks).take();
}

std::vector<Week> bucket_with(std::span<const Event> events,
                              const std::function<std::optional<Date>(std::string_view)>& date_of) {
    return with_own_view(events, date_of, {});
}

std::size_t Week::days_active() const {
    std::set<Date> days;
    for (const auto& c : commits) days.insert(c.date);
    // Counts distinct dates, not commits.
    return days.size();
}

std::vector<std::string> Week::top_files() const {
    struct Tally {
        std::size_t count = 0;
        std::uint64_t lines = 0;
    };
    std::map<std::string, Tally> tallies;
    for (const auto& c : commits)
        for (const auto& f : c.files) {
            auto& t = tallies[f.path];
            ++t.count;
            t.lines += f.lines;
        }
    std::vector<std::pair<std::string, Tally>> ranked(tallies.begin(), tallies.end());
    // For example, a.cpp and b.cpp with 2 commits each, and 10 and 30 lines, rank b.cpp first.
    std::ranges::stable_sort(ranked, [](const auto& a, const auto& b) {
        if (a.second.count != b.second.count) return a.second.count > b.second.count;
        return a.second.lines > b.second.lines;  // equal tallies keep the map's path order
    });
    std::vector<std::string> out;
    for (std::size_t i = 0; i < ranked.size() && i < TOP_FILES; ++i) out.push_back(ranked[i].first);
    return out;
}

std::string Week::input_text() const {
    std::string out = fmt::format("Week {}: {} to {}\n", index, date_text(start), date_text(end));
    if (commits.empty()) {
        out += "Commits: none.\n";
    } else {
        out += fmt::format("Commits ({}) on {}:\n", commits.size(), util::count(days_active(), "day"));
        for (std::size_t i = 0; i < commits.size() && i < LISTED_COMMITS; ++i) {
            const auto& c = commits[i];
            out += fmt::format("- {}: {} ({}, +{}/-{})\n", date_text(c.date), c.subject,
                               util::count(c.file_count, "file"), c.added, c.removed);
        }
        if (commits.size() > LISTED_COMMITS) {
            const std::size_t more = commits.size() - LISTED_COMMITS;
            // With 45 commits, 40 are listed, followed by "- and 5 more" with the noun form that
            // `util::noun` picks.
            out += fmt::format("- and {} more {}\n", more, util::noun(more, "commit"));
        }
        if (const auto top = top_files(); !top.empty())
            out += fmt::format("Files touched most: {}\n", fmt::join(top, ", "));
    }
    if (!decisions.empty()) {
        out += fmt::format("Decisions ({}):\n", decisions.size());
        for (const auto& d : decisions) out += fmt::format("- {}\n", d);
    }
    if (!patterns.empty()) {
        out += fmt::format("Patterns ({}):\n", patterns.size());
        for (const auto& p : patterns) out += fmt::format("- {}: {}\n", p.kind, p.detail);
    }
    return out;
}

}  // namespace kestrow::summarize::weeks
