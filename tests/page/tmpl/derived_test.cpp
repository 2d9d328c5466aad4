#include "page/tmpl/derived.hpp"

#include <gtest/gtest.h>

namespace kestrow::page::tmpl {
namespace {

TEST(PageDerived, TicksMarkEveryMidnightAfterTheFirstDayAtMost24) {
    EXPECT_TRUE(day_ticks("2026-03-04T01:00:00Z", "2026-03-04T23:00:00Z").empty());
    EXPECT_TRUE(day_ticks(std::nullopt, "2026-03-04T23:00:00Z").empty());
    EXPECT_TRUE(day_ticks("2026-03-05", "2026-03-04").empty());
    EXPECT_TRUE(day_ticks("yesterday", "2026-03-04").empty());

    // 2026-03-02 is a Monday; from it, 50 midnights follow up to 21 Apr.
    const auto ticks = day_ticks("2026-03-02T12:00:00Z", "2026-04-21T12:00:00Z");
    ASSERT_EQ(ticks.size(), 17u);
    EXPECT_EQ(ticks[0], (Tick{"87.0", "3 Mar", false}));
    EXPECT_EQ(ticks[1].label, "6");
    EXPECT_EQ(ticks[2], (Tick{"195.3", "9 Mar", true}));
    EXPECT_EQ(ticks.back().label, "20 Apr");
    EXPECT_TRUE(ticks.back().major);

    const auto two_days = day_ticks("2026-03-04", "2026-03-06T00:00:00+00:00");
    EXPECT_EQ(two_days, (std::vector<Tick>{{"529.0", "5 Mar", false}, {"980.0", "6", false}}));
}

TEST(PageDerived, RatioSharesAlwaysAddUpToAHundred) {
    struct Case {
        Ratio ratio;
        RatioView expected;
    };
    const std::vector<Case> cases = {
        {{3, 1, 2, 0, 1, 0}, {3, 33, 67, 0, 100}},
        {{0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},
        {{0, 0, 0, 7, 1, 0}, {7, 0, 0, 100, 0}},
        {{2, 1, 1, 1, 1, 1}, {3, 33, 33, 34, 66}},
        {{1, 1, 0, 1, 1, 0}, {2, 50, 0, 50, 50}},
    };
    for (const auto& c : cases) EXPECT_EQ(ratio_view(c.ratio), c.expected) << c.ratio.ai_lines << "/" << c.ratio.human_lines;
}

TEST(PageDerived, MomentReferencesAreLabelledByDayAndKind) {
    PageContext ctx;
    ctx.timeline = {{"c1", "2026-03-04T10:00:00Z", "commit", "t", {}, {}, 0},
                    {"h1", "2026-03-05T10:00:00Z", "hidden", "t", {}, {}, 0},
                    {"a1", "2026-03-06T10:00:00Z", "ai_session", "t", {}, {}, 0}};
    moments::Moment m;
    m.refs = {"a1", "h1", "c1", "ghost"};
    ctx.moments = {m};
    EXPECT_EQ(ref_labels(ctx), (std::map<std::string, std::string>{{"a1", "6 Mar AI session"},
                                                                    {"h1", "5 Mar hidden session"},
                                                                    {"c1", "4 Mar commit"},
                                                                    {"ghost", "record"}}));
}

}  // namespace
}  // namespace kestrow::page::tmpl
