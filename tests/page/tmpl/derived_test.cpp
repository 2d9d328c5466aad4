#include "page/tmpl/derived.hpp"

#include <gtest/gtest.h>

namespace kestrow::page::tmpl {
namespace {

TEST(PageDerived, TicksMarkEveryMidnightAfterTheFirstDayAtMost24) {
    EXPECT_TRUE(day_ticks("2026-03-04T01:00:00Z", "2026-03-04T23:00:00Z").empty());
    EXPECT_TRUE(day_ticks(std::nullopt, "2026-03-04T23:00:00Z").empty());
    EXPECT_TRUE(day_ticks("2026-03-05", "2026-03-04").empty());
    EXPECT_TRUE(day_ticks("yesterday", "2026-03-04").empty());

    const auto two_days = day_ticks("2026-03-04", "2026-03-06T00:00:00+00:00");
    EXPECT_EQ(two_days, (std::vector<Tick>{{"529.0", "5 Mar", false}, {"980.0", "6", false}}));
}

// Daily ticks name their month on the first and on Mondays; sparser ones always do, at most 12 of them; any
// tick in another year than the one before it names its year.
TEST(PageDerived, TickLabelsNameTheirMonthAndTheYearWhereItChanges) {
    struct Case {
        std::string first, last;
        std::vector<std::string> labels;
    };
    const std::vector<Case> cases = {
        // 2026-03-02 is a Monday; from it, 50 midnights follow up to 21 Apr, every fifth one marked.
        {"2026-03-02T12:00:00Z",
         "2026-04-21T12:00:00Z",
         {"3 Mar", "8 Mar", "13 Mar", "18 Mar", "23 Mar", "28 Mar", "2 Apr", "7 Apr", "12 Apr", "17 Apr"}},
        // Daily across New Year; 29 Dec 2025 and 5 Jan 2026 are Mondays.
        {"2025-12-28T10:00:00Z", "2026-01-05T10:00:00Z", {"29 Dec", "30", "31", "1 Jan 2026", "2", "3", "4", "5 Jan"}},
        // 24 days stay daily, 25 do not.
        {"2026-03-01", "2026-03-25", {"2 Mar", "3",  "4",  "5",  "6",  "7",      "8",      "9 Mar",
                                      "10",    "11", "12", "13", "14", "15",     "16 Mar", "17",
                                      "18",    "19", "20", "21", "22", "23 Mar", "24",     "25"}},
        {"2026-03-01",
         "2026-03-26",
         {"2 Mar", "5 Mar", "8 Mar", "11 Mar", "14 Mar", "17 Mar", "20 Mar", "23 Mar", "26 Mar"}},
        // Two years of history.
        {"2025-05-21T09:00:00Z",
         "2026-12-16T17:00:00Z",
         {"22 May", "9 Jul", "26 Aug", "13 Oct", "30 Nov", "17 Jan 2026", "6 Mar", "23 Apr", "10 Jun", "28 Jul",
          "14 Sep", "1 Nov"}},
        // A tick in the next year after a year without one still names that year.
        {"2024-12-30",
         "2026-01-02",
         {"31 Dec", "31 Jan 2025", "3 Mar", "3 Apr", "4 May", "4 Jun", "5 Jul", "5 Aug", "5 Sep", "6 Oct", "6 Nov",
          "7 Dec"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> labels;
        for (const Tick& t : day_ticks(c.first, c.last)) labels.push_back(t.label);
        EXPECT_EQ(labels, c.labels) << c.first << " to " << c.last;
    }
    // Among daily ticks the Mondays are major; among sparser ones only the turn of a year is.
    const auto sparse = day_ticks("2026-03-02T12:00:00Z", "2026-04-21T12:00:00Z");
    ASSERT_EQ(sparse.size(), 10u);
    EXPECT_EQ(sparse[0], (Tick{"87.0", "3 Mar", false}));
    EXPECT_EQ(sparse[4], (Tick{"447.8", "23 Mar", false}));  // a Monday
    EXPECT_EQ(sparse[6], (Tick{"628.2", "2 Apr", false}));
    std::vector<std::string> major;
    for (const Tick& t : day_ticks("2025-05-21T09:00:00Z", "2026-12-16T17:00:00Z"))
        if (t.major) major.push_back(t.label);
    EXPECT_EQ(major, std::vector<std::string>{"17 Jan 2026"});
    const auto daily = day_ticks("2025-12-28T10:00:00Z", "2026-01-05T10:00:00Z");
    EXPECT_TRUE(daily[0].major);   // 29 Dec, a Monday
    EXPECT_FALSE(daily[3].major);  // 1 Jan
}

TEST(PageDerived, RatioSharesAlwaysAddUpToAHundred) {
    struct Case {
        Ratio ratio;
        RatioView expected;
    };
    const std::vector<Case> cases = {
        {{3, 1, 2, 0, 1, 0}, {3, 33, 67, 0, 100}}, {{0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},
        {{0, 0, 0, 7, 1, 0}, {7, 0, 0, 100, 0}},   {{2, 1, 1, 1, 1, 1}, {3, 33, 33, 34, 66}},
        {{1, 1, 0, 1, 1, 0}, {2, 50, 0, 50, 50}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ratio_view(c.ratio), c.expected) << c.ratio.ai_lines << "/" << c.ratio.human_lines;
}

TEST(PageDerived, MomentReferencesAreLabelledByDayAndKind) {
    PageContext ctx;
    ctx.timeline = {{"c1", "2026-03-04T10:00:00Z", "commit", "t", {}, {}, 0},
                    {"h1", "2026-03-05T10:00:00Z", "hidden", "t", {}, {}, 0},
                    {"a1", "2026-03-06T10:00:00Z", "ai_session", "t", {}, {}, 0}};
    moments::Moment m;
    m.refs = {"a1", "h1", "c1", "ghost"};
    ctx.moments = {m};
    EXPECT_EQ(
        ref_labels(ctx),
        (std::map<std::string, std::string>{
            {"a1", "6 Mar AI session"}, {"h1", "5 Mar hidden session"}, {"c1", "4 Mar commit"}, {"ghost", "record"}}));
}

}  // namespace
}  // namespace kestrow::page::tmpl
