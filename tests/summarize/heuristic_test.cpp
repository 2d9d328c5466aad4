/*
 * Tests the rule-based weekly summary. week_of builds a seven-day Week starting 2025-03-03 from
 * given commits, decisions and patterns, and line builds a CommitLine with files on a chosen March
 * day. trim_stop and summarize are checked against exact output text.
 */
#include "summarize/heuristic.hpp"

#include <gtest/gtest.h>

namespace kestrow::summarize::heuristic {
namespace {

using weeks::CommitLine;
using weeks::Date;
using weeks::Week;

Week week_of(std::vector<CommitLine> commits, std::vector<std::string> decisions = {},
             std::vector<weeks::PatternLine> patterns = {}) {
    Week w;
    w.index = 1;
    w.start = Date(std::chrono::year(2025) / 3 / 3);
    w.end = w.start + std::chrono::days(6);
    w.commits = std::move(commits);
    w.decisions = std::move(decisions);
    w.patterns = std::move(patterns);
    return w;
}

CommitLine line(std::vector<weeks::FileLines> files, unsigned day = 3) {
    // The numeric fields are zero. The day argument sets the date, and the "over N days" count
    // counts distinct dates: days 3 and 5 give "2 days".
    return {"s", std::move(files), 0, 0, 0, Date(std::chrono::year(2025) / 3 / day)};
}

// Whitespace is trimmed, then one run of trailing dots is removed, then whitespace again. So
// "Done. ." loses only " .".
TEST(Heuristic, TrimStop) {
    EXPECT_EQ(trim_stop("  Ship it... "), "Ship it");
    EXPECT_EQ(trim_stop("Done. ."), "Done.");
    EXPECT_EQ(trim_stop("..."), "");
    EXPECT_EQ(trim_stop("no stop"), "no stop");
}

TEST(Heuristic, Paragraphs) {
    // Files are ranked by line count, highest first, and at most three are named: "d, c and b".
    EXPECT_EQ(summarize(week_of({line({{"src/a.rs", 10}}), line({{"README.md", 2}})}, {"keep the log local."})),
              "In the week of 2025-03-03 you made 2 commits over 1 day. Most of the changes landed in src/a.rs "
              "and README.md.\n\nYou wrote down 1 decision: keep the log local.");

    // Multiple decisions are joined with "; ", each passed through trim_stop, with a single full
    // stop at the end.
    EXPECT_EQ(summarize(week_of({}, {"Use SQLite.", "Ship it... "})),
              "In the week of 2025-03-03 there were no commits.\n\nYou wrote down 2 decisions: Use SQLite; Ship it.");

    // Commits without files: no sentence about where the changes landed.
    EXPECT_EQ(summarize(week_of({line({}), line({}, 5)})),
              "In the week of 2025-03-03 you made 2 commits over 2 days.\n\nNo decisions were written down that "
              "week, and the analysis found no patterns.");

    // Each pattern kind gets its own phrase, with its detail in parentheses after trim_stop. An
    // empty detail, or "..." which trims to empty, leaves the bare phrase.
    EXPECT_EQ(summarize(week_of({line({{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}})}, {},
                                {{"revert", "Reverted 1 file changed in abc one hour earlier."},
                                 {"retry", ""},
                                 {"fix_after_ai", "x."},
                                 {"stall", "..."}})),
              "In the week of 2025-03-03 you made 1 commit over 1 day. Most of the changes landed in d, c and b."
              "\n\nThe analysis found 4 patterns that week: a revert (Reverted 1 file changed in abc one hour "
              "earlier); repeated attempts at the same files; a fix after an AI session (x); a stall.");
}

}  // namespace
}  // namespace kestrow::summarize::heuristic
