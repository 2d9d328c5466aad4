#include "summarize/weeks.hpp"

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>
#include <set>
#include <type_traits>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "patterns.hpp"
#include "timestamp.hpp"
#include "utf8.hpp"
#include "util/plural.hpp"

namespace kestrow::summarize::weeks {

using event::Event;
using event::EventKind;

namespace {

constexpr std::size_t LISTED_COMMITS = 40;
constexpr std::size_t TOP_FILES = 3;

// A commit's time is its payload's `committed_at` when that is a non-empty text, else the event's `ts`.
std::string_view event_time(const Event& e) {
    if (e.kind == EventKind::Commit)
        if (auto at = e.payload_string("committed_at"); at && !at->empty()) return *at;
    return e.ts;
}

// A commit's line from its payload or from its entry in the commit view, which hold the same message and
// files; the paths of a commit handed over are moved instead of copied.
template <class Commit>
CommitLine commit_line(Commit&& commit, Date date) {
    constexpr bool owned = !std::is_lvalue_reference_v<Commit>;
    CommitLine line{.subject = first_line(commit.message),
                    .files = {},
                    .file_count = commit.files.size(),
                    .added = 0,
                    .removed = 0,
                    .date = date};
    line.files.reserve(commit.files.size());
    for (auto& f : commit.files) {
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

constexpr std::uint32_t NOT_SEEN = UINT32_MAX;

using Positions = std::vector<std::pair<std::string_view, std::uint32_t>>;

// The commit view's positions by event id, in id order, so a commit the view holds is not decoded again;
// an id met twice counts as not seen, and its commits are read from their payloads.
Positions by_event_id(const std::vector<patterns::Commit>* view) {
    Positions out;
    if (!view) return out;
    out.reserve(view->size());
    for (std::uint32_t i = 0; i < view->size(); ++i) out.emplace_back((*view)[i].event_id, i);
    std::ranges::sort(out);
    for (std::size_t i = 1; i < out.size(); ++i)
        if (out[i].first == out[i - 1].first) out[i].second = out[i - 1].second = NOT_SEEN;
    return out;
}

std::uint32_t seen_at(const Positions& positions, std::string_view id) {
    const auto at = std::ranges::lower_bound(positions, id, {}, &Positions::value_type::first);
    return at != positions.end() && at->first == id ? at->second : NOT_SEEN;
}

}  // namespace

std::string date_text(Date date) {
    const std::chrono::year_month_day ymd(date);
    return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                       static_cast<unsigned>(ymd.day()));
}

std::string first_line(std::string_view text) { return event::first_line(text); }

std::optional<Date> local_date(std::string_view ts) {
    const auto t = timestamp::parse_rfc3339(ts);
    if (!t) return std::nullopt;
    const time_t secs = static_cast<time_t>(timestamp::to_unix(*t));
    struct tm tm {};
    if (!localtime_r(&secs, &tm)) return std::nullopt;
    return Date(std::chrono::year(tm.tm_year + 1900) / std::chrono::month(static_cast<unsigned>(tm.tm_mon + 1)) /
                std::chrono::day(static_cast<unsigned>(tm.tm_mday)));
}

Bucketing::Bucketing(std::span<const Event> events, const std::vector<patterns::Commit>* view,
                     const std::function<std::optional<Date>(std::string_view)>& date_of,
                     const std::set<std::string>& left_out)
    : view_(view) {
    // Each commit's date is read once: its week and the patterns anchored on it both need it.
    std::vector<std::optional<Date>> commit_dates;
    std::optional<Date> first;
    for (const auto& e : events) {
        if (e.kind != EventKind::Commit) continue;
        const auto date = date_of(event_time(e));
        commit_dates.push_back(date);
        if (e.commit_sha) date_by_sha_.emplace_back(*e.commit_sha, date);
        if (date && (!first || *date < *first)) first = date;
    }
    // By id, and among the commits of one id in log order, the last one naming the date.
    std::ranges::stable_sort(date_by_sha_, {}, &decltype(date_by_sha_)::value_type::first);
    if (!first) return;
    monday_ = *first - (std::chrono::weekday(*first) - std::chrono::Monday);

    const auto positions = by_event_id(view);
    std::size_t commit = 0;
    for (const auto& e : events) {
        if (e.kind == EventKind::Decision) {
            const auto date = date_of(event_time(e));
            if (!date || left_out.contains(e.id)) continue;
            const auto decision = e.payload_as<event::DecisionPayload>();
            if (!decision || decision->private_) continue;
            const auto text = utf8::trim(decision->text);
            if (!text.empty()) week_of(*date).decisions.emplace_back(text);
        } else if (e.kind == EventKind::Commit) {
            const auto& date = commit_dates[commit++];
            if (!date) continue;
            // The week is made now, its line when the weeks are taken.
            if (const std::uint32_t seen = seen_at(positions, e.id); seen != NOT_SEEN) {
                week_of(*date);
                pending_.push_back({*date, seen});
            } else if (auto payload = e.payload_as<event::CommitPayload>()) {
                week_of(*date);
                pending_.push_back({*date, NOT_SEEN});
                read_.push_back(commit_line(std::move(*payload), *date));
            }
        }
    }
}

std::uint32_t Bucketing::index_of(Date date) const {
    return date < *monday_ ? 1 : static_cast<std::uint32_t>((date - *monday_).count() / 7 + 1);
}

Week& Bucketing::week_of(Date date) {
    const std::uint32_t index = index_of(date);
    auto at = std::ranges::lower_bound(weeks_, index, {}, &Week::index);
    if (at != weeks_.end() && at->index == index) return *at;
    Week week;
    week.index = index;
    week.start = *monday_ + std::chrono::days(7 * (static_cast<std::int64_t>(index) - 1));
    week.end = week.start + std::chrono::days(6);
    return *weeks_.insert(at, std::move(week));
}

bool Bucketing::patterns_may_add_a_week() const {
    if (!monday_) return false;
    return std::ranges::any_of(date_by_sha_, [&](const auto& dated) {
        return dated.second && !std::ranges::binary_search(weeks_, index_of(*dated.second), {}, &Week::index);
    });
}

std::vector<Week> Bucketing::listed(const std::function<CommitLine(std::uint32_t, Date)>& line) {
    std::size_t read = 0;
    for (const auto& p : pending_)
        week_of(p.date).commits.push_back(p.seen == NOT_SEEN ? std::move(read_[read++]) : line(p.seen, p.date));
    return std::move(weeks_);
}

std::vector<Week> Bucketing::take() && {
    return listed([&](std::uint32_t seen, Date date) { return commit_line((*view_)[seen], date); });
}

std::vector<Week> Bucketing::take(std::vector<patterns::Commit>& view) && {
    return listed([&](std::uint32_t seen, Date date) { return commit_line(std::move(view[seen]), date); });
}

void Bucketing::place(std::span<const event::PatternPayload> detected) {
    if (!monday_) return;
    for (const auto& p : detected) {
        if (p.commits.empty()) continue;
        const std::string_view sha = p.commits.back();
        const auto after = std::ranges::upper_bound(date_by_sha_, sha, {}, &decltype(date_by_sha_)::value_type::first);
        if (after == date_by_sha_.begin()) continue;
        const auto date = std::prev(after);
        if (date->first != sha || !date->second) continue;
        week_of(*date->second).patterns.push_back({std::string(event::name(p.pattern)), first_line(p.detail)});
    }
}

namespace {

// The weeks of events whose commit view nobody has at hand: it is made here, and its paths moved into them.
std::vector<Week> with_own_view(std::span<const Event> events,
                                const std::function<std::optional<Date>(std::string_view)>& date_of,
                                const std::set<std::string>& left_out) {
    auto view = patterns::commits(events);
    Bucketing weeks(events, &view, date_of, left_out);
    weeks.place(patterns::detect_in(view));
    return std::move(weeks).take(view);
}

}  // namespace

std::vector<Week> bucket(std::span<const Event> events, const std::set<std::string>& left_out) {
    return with_own_view(events, local_date, left_out);
}

std::vector<Week> bucket(std::span<const Event> events, const std::vector<patterns::Commit>& view,
                         std::span<const event::PatternPayload> detected, const std::set<std::string>& left_out) {
    Bucketing weeks(events, &view, local_date, left_out);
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
