#include "page/tmpl/verdict.hpp"

#include <gtest/gtest.h>

namespace kestrow::page::tmpl {
namespace {

TimelineEntry decision(std::string id, std::string title) {
    return {std::move(id), "2026-03-01T10:00:00Z", "decision", std::move(title), std::nullopt, std::nullopt, 0};
}

TEST(PageVerdict, HeadlineDropsTheNameAndWhatFollowsASeparator) {
    std::string hundred;
    for (int i = 0; i < 100; ++i) hundred += (i ? " " : "") + std::string("word");
    struct Case {
        std::string name, what, headline;
        bool cut;
    };
    const std::vector<Case> cases = {
        {"Tern", "", "How Tern came together", false},
        {"", "  ", "How this project came together", false},
        {"Tern", "tern: a ledger for field notes; kept offline.", "A ledger for field notes", true},
        {"Tern", "A ledger.", "A ledger", false},
        {"Tern", "TERN is a ledger", "A ledger", true},
        {"Tern", "Tern \u2014 a ledger", "A ledger", true},
        {"Tern", "Tern - offline notes", "Offline notes", true},
        {"Tern", "Ternary search", "Ternary search", false},
        {"Tern", "Tern.", "Tern", false},
        {"Tern", "notes \u2013 kept well", "Notes", true},
        {"Tern", "\u00dfig notes", "SSig notes", true},  // the case mapping changes the length
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        PageContext ctx;
        ctx.project.name = cases[i].name;
        ctx.project.what = cases[i].what;
        const Verdict v = Verdict::of(ctx);
        EXPECT_EQ(v.headline, cases[i].headline) << cases[i].what;
        EXPECT_EQ(v.headline_is_cut, cases[i].cut) << cases[i].what;
    }
    PageContext ctx;
    ctx.project.what = hundred;
    const Verdict v = Verdict::of(ctx);
    EXPECT_TRUE(v.headline.starts_with("Word word"));
    EXPECT_TRUE(v.headline.ends_with("word\u2026"));
    EXPECT_LE(v.headline.size(), 72u + 3);
    EXPECT_TRUE(v.headline_is_cut);
}

TEST(PageVerdict, PinnedDecisionLeadsTheSheetAndTheRestCount) {
    PageContext ctx;
    for (int i = 1; i <= 7; ++i) ctx.timeline.push_back(decision("d" + std::to_string(i), " decision " + std::to_string(i) + " "));
    ctx.timeline.push_back(decision("blank", "   "));
    ctx.pinned = {"blank", "gone", "d5"};
    const Verdict v = Verdict::of(ctx);
    std::vector<std::string> ids;
    for (const auto& d : v.sheet_decisions) ids.push_back(d.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"d5", "d1", "d2", "d3", "d4", "d6"}));
    EXPECT_EQ(v.sheet_decisions[0].text, "decision 5");
    EXPECT_EQ(v.more_decisions, 1u);
    EXPECT_EQ(v.highlights, (std::vector<std::string>{"Decided: decision 5"}));
}

TEST(PageVerdict, HighlightsSpanAndAiLine) {
    PageContext ctx;
    ctx.stats.commits = 1;
    ctx.chained_events = 1;
    ctx.project.first_ts = "2026-03-04T10:00:00Z";
    ctx.project.last_ts = "2026-03-04T23:00:00Z";
    Verdict v = Verdict::of(ctx);
    EXPECT_EQ(v.highlights, (std::vector<std::string>{"1 commit recorded as it happened, 1 event hash-chained"}));
    EXPECT_EQ(v.span, "4 Mar");
    EXPECT_EQ(v.ai_line, "No AI session was recorded for this project.");

    ctx.stats.commits = 3;
    ctx.chained_events = 1234;
    ctx.project.last_ts = "2026-04-01T00:00:00Z";
    ctx.project.tools = {"claude-code", "codex"};
    ctx.ratio = Ratio{1500, 1000, 500, 10, 2, 1};
    ctx.badge.published = Published{"s", "https://x/p/s", "2026-04-01T00:00:00Z", "https://x/v1/verify/s"};
    ctx.timeline = {decision("d1", "chose wal")};
    v = Verdict::of(ctx);
    EXPECT_EQ(v.highlights, (std::vector<std::string>{
                                "Reworked 500 of 1,500 AI-written lines by hand", "Decided: chose wal",
                                "3 commits recorded as they happened, 1,234 events hash-chained, root confirmed by the server"}));
    EXPECT_EQ(v.span, "4 Mar \u2013 1 Apr");
    EXPECT_EQ(v.ai_line, "claude-code, codex on 2 of 3 commits; 500 of 1,500 AI-written lines reworked by hand.");

    ctx.ratio = Ratio{};
    ctx.project.tools = {};
    v = Verdict::of(ctx);
    EXPECT_EQ(v.highlights.size(), 2u);
    EXPECT_EQ(v.ai_line, "AI sessions on 0 of 0 commits.");
}

}  // namespace
}  // namespace kestrow::page::tmpl
