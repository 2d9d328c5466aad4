// The log grouped into numbered weeks (Monday to Sunday, local time, counted from the week of the first
// commit), and each week's plain-text digest for the language model.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "event.hpp"
#include "patterns.hpp"

namespace kestrow::summarize::weeks {

// A calendar date, no time of day.
using Date = std::chrono::sys_days;

// "%Y-%m-%d".
std::string date_text(Date date);

struct FileLines {
    std::string path;
    std::uint64_t lines = 0;  // added plus removed
    bool operator==(const FileLines&) const = default;
};

struct CommitLine {
    std::string subject;
    std::vector<FileLines> files;  // the commit's file order
    std::size_t file_count = 0;
    std::uint64_t added = 0;
    std::uint64_t removed = 0;
    Date date;
    bool operator==(const CommitLine&) const = default;
};

struct PatternLine {
    std::string kind;  // "revert", "retry", "fix_after_ai", "stall"
    std::string detail;
    bool operator==(const PatternLine&) const = default;
};

struct Week {
    std::uint32_t index = 0;  // 1 for the week of the earliest commit
    Date start;               // a Monday
    Date end;                 // the Sunday after it
    std::vector<CommitLine> commits;
    std::vector<std::string> decisions;  // non-private, trimmed
    std::vector<PatternLine> patterns;

    // The digest handed to the language model; every line ends in a line feed.
    std::string input_text() const;
    // Distinct commit dates.
    std::size_t days_active() const;
    // At most three paths: most commits, then most lines, then byte-wise order.
    std::vector<std::string> top_files() const;
};

// The local date of an RFC 3339 time (any offset); nothing for a text that does not read.
std::optional<Date> local_date(std::string_view ts);

// While one lives, `local_date` on its thread asks the time zone once per UTC day met instead of at every
// time: a day whose two ends are as far apart in local time as in UTC has one offset throughout. The local
// time zone must not change while it lives.
class LocalDates {
public:
    LocalDates();
    ~LocalDates();
    LocalDates(const LocalDates&) = delete;
    LocalDates& operator=(const LocalDates&) = delete;

    // The memo of this thread, or none.
    static LocalDates* current();
    // The local date of the Unix time; nothing when the time zone cannot place it.
    std::optional<Date> at(std::int64_t secs);

private:
    static constexpr std::int64_t VARIES = INT64_MIN;  // the day's offset changes within it
    // UTC days to the offset of local time from UTC through them, in seconds, or VARIES.
    std::unordered_map<std::int64_t, std::int64_t> offsets_;
    std::int64_t last_day_ = VARIES, last_offset_ = VARIES;
    LocalDates* outer_;
};

// The weeks that hold a commit, a decision or a detected pattern, in ascending index (gaps possible).
// The decisions whose id is in `left_out` (withdrawn since) add nothing.
std::vector<Week> bucket(std::span<const event::Event> events, const std::set<std::string>& left_out = {});
std::vector<Week> bucket_with(std::span<const event::Event> events,
                              const std::function<std::optional<Date>(std::string_view)>& date_of);
// The same with the commit view of those events (`patterns::commits`) and the patterns detected in it: the
// commits the view holds are not decoded again.
std::vector<Week> bucket(std::span<const event::Event> events, const std::vector<patterns::Commit>& view,
                         std::span<const event::PatternPayload> detected, const std::set<std::string>& left_out = {});

// The weeks in two steps, the commits and decisions first and the patterns after, so a caller that finds
// nothing to write needs no patterns detected. The events must outlive it, and `view`, when given, is
// `patterns::commits` of them: the commits it holds are not decoded again.
class Bucketing {
public:
    Bucketing(std::span<const event::Event> events, const std::vector<patterns::Commit>* view,
              const std::function<std::optional<Date>(std::string_view)>& date_of,
              const std::set<std::string>& left_out = {});
    // The same dated by `local_date`, a commit the view holds by its time instead of its text read again.
    Bucketing(std::span<const event::Event> events, const std::vector<patterns::Commit>& view,
              const std::set<std::string>& left_out = {});

    // The weeks so far, in ascending index, with their decisions; their commits are listed once taken.
    const std::vector<Week>& weeks() const { return weeks_; }
    // Whether a pattern could hold a week nothing else does: some dated commit's week is not among them.
    bool patterns_may_add_a_week() const;
    // Places the patterns in the week of their last commit.
    void place(std::span<const event::PatternPayload> detected);
    // The weeks with their commits; the second moves the paths out of the view given above instead of
    // copying them, for a caller done with it.
    std::vector<Week> take() &&;
    std::vector<Week> take(std::vector<patterns::Commit>& view) &&;
    // The weeks with the commits of those whose index is in `listed` (ascending) alone, for a caller that
    // reads no other week's commits; every week's with none.
    std::vector<Week> take_listed(std::optional<std::span<const std::uint32_t>> listed) &&;
    // The weeks without their commits, enough to number and date them.
    std::vector<Week> numbered() && { return std::move(weeks_); }

private:
    // A commit's line to come: from the view's entry `seen`, or the next of `read_`, read from its payload.
    struct Pending {
        Date date;
        std::uint32_t seen = 0;
    };

    Bucketing(std::span<const event::Event> events, const std::vector<patterns::Commit>* view,
              const std::function<std::optional<Date>(std::string_view)>& date_of,
              const std::set<std::string>& left_out, bool view_times);

    std::uint32_t index_of(Date date) const;
    Week& week_of(Date date);
    // The weeks with the lines of their commits; with `listed`, of the weeks it names alone.
    std::vector<Week> listed(const std::function<CommitLine(std::uint32_t, Date)>& line,
                             std::optional<std::span<const std::uint32_t>> listed = std::nullopt);

    const std::vector<patterns::Commit>* view_;
    std::optional<Date> monday_;  // of week 1; none when no commit has a date
    std::vector<Week> weeks_;
    std::vector<Pending> pending_;
    std::vector<CommitLine> read_;
    // Each commit's id and date, in log order.
    std::vector<std::pair<std::string_view, std::optional<Date>>> dated_;
};

// The text up to its first line feed (a carriage return before it dropped), trimmed.
std::string first_line(std::string_view text);

}  // namespace kestrow::summarize::weeks
