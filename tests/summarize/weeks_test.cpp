#include "summarize/weeks.hpp"

#include <stdlib.h>
#include <time.h>

#include <gtest/gtest.h>

#include "support/event_log.hpp"
#include "timestamp.hpp"

namespace kestrow::summarize::weeks {
namespace {

using testing::EventLog;
using testing::file;

// Sets the local time zone for one test (POSIX forms such as "EST5" need no zone database).
class LocalTime {
public:
    explicit LocalTime(const char* tz) {
        if (const char* old = getenv("TZ")) old_ = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~LocalTime() {
        if (old_)
            setenv("TZ", old_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> old_;
};

Date day(int y, unsigned m, unsigned d) {
    return Date(std::chrono::year(y) / std::chrono::month(m) / std::chrono::day(d));
}

std::string sha(int n) { return fmt::format("{:040}", n); }

TEST(Weeks, LocalDatesFromAMonday) {
    LocalTime tz("EST5");
    EventLog log;
    log.decision("Keep the log local.", "2025-02-20T12:00:00Z");  // before the first Monday: week 1
    // Sunday 2025-03-09 05:00 local opens the week of Monday 2025-03-03.
    log.commit(sha(1), "2025-03-09T10:00:00Z", {file("a.rs", 3, 1)}, "first\nbody");
    // Monday 02:00 UTC is still Sunday evening here.
    log.commit(sha(2), "2025-03-10T02:00:00Z", {file("a.rs", 1, 0)}, "second");
    // The recording time is later; committed_at places it (week 3), an empty committed_at falls back to ts.
    log.commit(sha(3), "2025-04-30T00:00:00Z", {file("b.rs", 1, 0)}, "third", "2025-03-17T15:00:00Z");
    log.commit(sha(4), "2025-03-18T15:00:00Z", {file("b.rs", 1, 0)}, "fourth", "");
    log.decision("private", "2025-03-24T15:00:00Z", true);  // creates no week 4
    log.decision("   ", "2025-03-24T15:00:00Z");
    log.decision("  Use SQLite.  ", "not a time");
    log.raw(event::EventKind::Pattern, {{"pattern", "stall"}, {"commits", {sha(1)}}, {"detail", "x"}},
            "2025-03-24T15:00:00Z");

    const auto weeks = bucket(log);
    ASSERT_EQ(weeks.size(), 2u);
    EXPECT_EQ(weeks[0].index, 1u);
    EXPECT_EQ(weeks[0].start, day(2025, 3, 3));
    EXPECT_EQ(weeks[0].end, day(2025, 3, 9));
    EXPECT_EQ(weeks[0].decisions, std::vector<std::string>{"Keep the log local."});
    ASSERT_EQ(weeks[0].commits.size(), 2u);
    EXPECT_EQ(weeks[0].commits[0], (CommitLine{"first", {{"a.rs", 4}}, 1, 3, 1, day(2025, 3, 9)}));
    EXPECT_EQ(weeks[0].days_active(), 1u);

    EXPECT_EQ(weeks[1].index, 3u);
    EXPECT_EQ(weeks[1].start, day(2025, 3, 17));
    EXPECT_EQ(weeks[1].commits.size(), 2u);
    EXPECT_EQ(weeks[1].commits[1].date, day(2025, 3, 18));
    EXPECT_EQ(weeks[1].days_active(), 2u);
}

TEST(Weeks, AMondayCommitStartsItsOwnWeek) {
    LocalTime tz("UTC0");
    EventLog log;
    log.commit(sha(1), "2025-03-03T00:00:00Z", {file("a", 1, 0)});
    log.commit(sha(2), "2025-03-09T23:59:59Z", {file("a", 1, 0)});
    log.commit(sha(3), "2025-03-10T00:00:00Z", {file("a", 1, 0)});
    const auto weeks = bucket(log);
    ASSERT_EQ(weeks.size(), 2u);
    EXPECT_EQ(weeks[0].start, day(2025, 3, 3));
    EXPECT_EQ(weeks[0].commits.size(), 2u);
    EXPECT_EQ(weeks[1].index, 2u);
}

TEST(Weeks, WhatMakesNoWeek) {
    LocalTime tz("UTC0");
    EventLog only_decisions;
    only_decisions.decision("a decision", "2025-03-03T00:00:00Z");
    EXPECT_TRUE(bucket(only_decisions).empty());

    // An unreadable commit payload adds no line but still fixes the first Monday.
    EventLog unreadable;
    unreadable.raw(event::EventKind::Commit, {{"sha", 7}}, "2025-03-03T10:00:00Z", sha(1));
    unreadable.decision("later", "2025-03-12T10:00:00Z");
    const auto weeks = bucket(unreadable);
    ASSERT_EQ(weeks.size(), 1u);
    EXPECT_EQ(weeks[0].index, 2u);
    EXPECT_TRUE(weeks[0].commits.empty());
    EXPECT_EQ(weeks[0].input_text(), "Week 2: 2025-03-10 to 2025-03-16\nCommits: none.\nDecisions (1):\n- later\n");
}

TEST(Weeks, CommitsTheViewLeavesOutAreReadFromTheirPayloads) {
    LocalTime tz("UTC0");
    EventLog log;
    log.commit(sha(1), "2025-03-03T10:00:00Z", {file("a", 1, 0)}, "in the view");
    // No recording time the view can read, but a commit time the weeks can.
    log.commit(sha(2), "not a time", {file("b", 2, 1)}, "left out of the view", "2025-03-11T10:00:00Z");
    const auto events = log.events();
    const auto view = patterns::commits(events);
    ASSERT_EQ(view.size(), 1u);
    const auto weeks = bucket(events, view, {});
    ASSERT_EQ(weeks.size(), 2u);
    EXPECT_EQ(weeks[0].commits, (std::vector<CommitLine>{{"in the view", {{"a", 1}}, 1, 1, 0, day(2025, 3, 3)}}));
    EXPECT_EQ(weeks[1].commits,
              (std::vector<CommitLine>{{"left out of the view", {{"b", 3}}, 1, 2, 1, day(2025, 3, 11)}}));

    // Before the patterns: only a dated commit without a week of its own (its payload unreadable) lets them
    // add one.
    EXPECT_FALSE(Bucketing(events, &view, local_date).patterns_may_add_a_week());
    log.raw(event::EventKind::Commit, {{"sha", 7}}, "2025-03-20T10:00:00Z", sha(3));
    const auto more = log.events();
    Bucketing unreadable(more, nullptr, local_date);
    EXPECT_EQ(unreadable.weeks().size(), 2u);
    EXPECT_TRUE(unreadable.patterns_may_add_a_week());
}

TEST(Weeks, PatternsGoToTheWeekOfTheirLastCommit) {
    LocalTime tz("UTC0");
    EventLog log;
    log.commit(sha(1), "2025-03-03T10:00:00Z", {file("a", 1, 0)});
    // Six days later, fourteen files: a stall anchored in the next week.
    std::vector<event::CommitFile> many;
    for (int i = 0; i < 14; ++i) many.push_back(file(fmt::format("f{}", i), 1, 0));
    log.commit(sha(2), "2025-03-10T10:00:00Z", many);
    const auto weeks = bucket(log);
    ASSERT_EQ(weeks.size(), 2u);
    EXPECT_TRUE(weeks[0].patterns.empty());
    ASSERT_EQ(weeks[1].patterns.size(), 1u);
    EXPECT_EQ(weeks[1].patterns[0].kind, "stall");
    EXPECT_EQ(weeks[1].patterns[0].detail, "After seven days without commits, 0000000 changed 14 files (14 lines).");

    // The same stall without a commit id on the event: nowhere to place it.
    EventLog unplaced;
    unplaced.commit(sha(1), "2025-03-03T10:00:00Z", {file("a", 1, 0)});
    unplaced.raw(event::EventKind::Commit, event::CommitPayload{sha(2), "m", "a", {}, many, {}, {}}.serialize(),
                 "2025-03-10T10:00:00Z");
    for (const auto& w : bucket(unplaced)) EXPECT_TRUE(w.patterns.empty());
}

TEST(Weeks, APatternGoesToTheWeekOfTheLastRecordOfItsCommit) {
    LocalTime tz("UTC0");
    EventLog log;
    log.commit(sha(1), "2025-03-03T10:00:00Z", {file("a", 1, 0)});
    log.commit(sha(2), "2025-03-10T10:00:00Z", {file("a", 1, 0)});
    log.commit(sha(1), "2025-03-17T10:00:00Z", {file("a", 1, 0)});  // recorded again, a week later
    log.commit(sha(3), "2025-03-24T10:00:00Z", {file("a", 1, 0)});
    log.commit(sha(3), "not a time", {file("a", 1, 0)});  // its last record has no date
    const auto events = log.events();
    std::vector<event::PatternPayload> detected;
    for (const int n : {1, 2, 3, 9, 2})
        detected.push_back({event::PatternKind::Retry, {sha(7), sha(n)}, fmt::format("on {}", n)});
    detected.push_back({event::PatternKind::Stall, {}, "no commits"});
    Bucketing bucketing(events, nullptr, local_date);
    bucketing.place(detected);
    const auto weeks = std::move(bucketing).take();
    ASSERT_EQ(weeks.size(), 4u);
    const std::vector<std::vector<PatternLine>> placed{
        {}, {{"retry", "on 2"}, {"retry", "on 2"}}, {{"retry", "on 1"}}, {}};
    for (std::size_t i = 0; i < weeks.size(); ++i) EXPECT_EQ(weeks[i].patterns, placed[i]) << i;
}

// Dating a commit the view holds by its time instead of its text gives the weeks reading the text gives:
// commit times and recording times, offsets, a day the clocks change, an empty and an unreadable
// committed_at, a commit recorded twice and one the view leaves out. Listing some weeks' commits alone
// leaves the others' out and changes nothing else.
TEST(Weeks, TheViewsTimesDateCommitsAsTheirTextsDo) {
    LocalTime tz("CET-1CEST,M3.5.0,M10.5.0/3");
    EventLog log;
    log.commit(sha(1), "2025-03-02T23:30:00Z", {file("a", 1, 0)}, "recorded late", "2025-03-02T22:59:59-01:00");
    log.commit(sha(2), "2025-03-09T23:30:00.250Z", {file("a", 1, 1)}, "just past midnight here");
    log.commit(sha(3), "2025-03-30T01:30:00Z", {file("b", 2, 0)}, "the clocks go forward", "");
    log.commit(sha(4), "2025-03-30T02:30:00+02:00", {file("b", 2, 0)}, "a time that does not read", "30 March");
    log.commit(sha(3), "2025-04-14T10:00:00Z", {file("b", 2, 0)}, "the clocks go forward");  // again
    log.commit(sha(5), "not a time", {file("c", 1, 0)}, "left out of the view", "2025-04-21T10:00:00Z");
    log.decision("Keep it small.", "2025-04-22T10:00:00Z");
    const auto events = log.events();
    const auto view = patterns::commits(events);
    ASSERT_EQ(view.size(), 5u);
    for (const auto& c : view) EXPECT_EQ(c.time_is_effective, c.sha != sha(4)) << c.sha;
    const auto detected = patterns::detect_in(view);

    const auto weeks_of = [&](Bucketing bucketing) {
        bucketing.place(detected);
        return bucketing;
    };
    const auto by_text = weeks_of(Bucketing(events, &view, local_date)).take();
    const auto by_time = weeks_of(Bucketing(events, view)).take();
    ASSERT_EQ(by_text.size(), 5u);
    ASSERT_EQ(by_time.size(), by_text.size());
    const std::vector<std::uint32_t> listed = {by_text[1].index, by_text[4].index};
    const auto some = weeks_of(Bucketing(events, view)).take_listed(listed);
    ASSERT_EQ(some.size(), by_text.size());
    for (std::size_t i = 0; i < by_text.size(); ++i) {
        for (const auto* w : {&by_time[i], &some[i]}) {
            EXPECT_EQ(w->index, by_text[i].index) << i;
            EXPECT_EQ(w->start, by_text[i].start) << i;
            EXPECT_EQ(w->decisions, by_text[i].decisions) << i;
            EXPECT_EQ(w->patterns, by_text[i].patterns) << i;
        }
        EXPECT_FALSE(by_text[i].commits.empty()) << i;
        EXPECT_EQ(by_time[i].commits, by_text[i].commits) << i;
        const bool named = std::ranges::find(listed, by_text[i].index) != listed.end();
        EXPECT_EQ(some[i].commits, named ? by_text[i].commits : std::vector<CommitLine>{}) << i;
    }
}

TEST(Weeks, TheLocalDatesMemoAgreesWithTheZoneAroundItsChanges) {
    // Zones given by rule alone: changes at 02:00 and 03:00, at local midnight (the date steps back
    // across it), half-hour offsets, and none.
    for (const char* zone : {"CET-1CEST,M3.5.0,M10.5.0/3", "<-03>3<-02>,M3.5.0/0,M10.5.0/0", "<+0530>-5:30",
                             "<-0930>9:30<-0830>,M3.5.0,M10.5.0", "UTC0"}) {
        LocalTime tz(zone);
        std::vector<std::string> times;
        // Every quarter hour, and a second either side of each hour, over the days of both changes of 2025.
        for (const std::int64_t from : {1743033600, 1761264000})
            for (std::int64_t t = from; t < from + 4 * 86400; t += 900)
                for (const std::int64_t at : {t - 1, t, t + 1})
                    times.push_back(timestamp::format_utc_seconds(*timestamp::from_unix(at)));
        std::vector<std::optional<Date>> plain, memo;
        for (const auto& t : times) plain.push_back(local_date(t));
        {
            LocalDates dates;
            for (const auto& t : times) memo.push_back(local_date(t));
            EXPECT_EQ(LocalDates::current(), &dates);
        }
        EXPECT_EQ(LocalDates::current(), nullptr);
        EXPECT_EQ(memo, plain) << zone;
    }
}

TEST(Weeks, DigestListsFortyCommits) {
    LocalTime tz("UTC0");
    for (const auto& [count, last] :
         {std::pair(41, "- and 1 more commit\n"), std::pair(42, "- and 2 more commits\n")}) {
        EventLog log;
        for (int i = 0; i < count; ++i)
            log.commit(sha(i), fmt::format("2025-03-0{}T{:02}:00:00Z", 3 + i % 2, i % 24),
                       {file(i % 2 ? "b.rs" : "a.rs", 2, 1)}, fmt::format("commit {}", i));
        const auto weeks = bucket(log);
        ASSERT_EQ(weeks.size(), 1u);
        const auto text = weeks[0].input_text();
        EXPECT_TRUE(text.starts_with("Week 1: 2025-03-03 to 2025-03-09\nCommits (" + std::to_string(count) +
                                     ") on 2 days:\n- 2025-03-03: commit 0 (1 file, +2/-1)\n"))
            << text;
        EXPECT_NE(text.find("- 2025-03-04: commit 39 (1 file, +2/-1)\n" + std::string(last) +
                            "Files touched most: a.rs, b.rs\n"),
                  std::string::npos)
            << text;
        EXPECT_EQ(text.find("commit 40 "), std::string::npos);
    }
}

TEST(Weeks, TopFilesRankByCommitsThenLinesThenPath) {
    Week w;
    const auto commit = [](std::vector<FileLines> files) { return CommitLine{"s", std::move(files), 0, 0, 0, Date{}}; };
    w.commits = {commit({{"b.rs", 5}, {"a.rs", 5}, {"big", 100}}), commit({{"few", 1}, {"b.rs", 0}}),
                 commit({{"a.rs", 0}, {"few", 1}})};
    // a.rs, b.rs and few: two commits each; a.rs and b.rs tie on lines too, so the path decides.
    EXPECT_EQ(w.top_files(), (std::vector<std::string>{"a.rs", "b.rs", "few"}));
    w.commits = {commit({})};
    EXPECT_TRUE(w.top_files().empty());
    EXPECT_EQ(w.days_active(), 1u);
}

TEST(Weeks, FirstLine) {
    EXPECT_EQ(first_line("  subject \r\nbody"), "subject");
    EXPECT_EQ(first_line("one\rtwo"), "one\rtwo");
    EXPECT_EQ(first_line(""), "");
}

}  // namespace
}  // namespace kestrow::summarize::weeks
