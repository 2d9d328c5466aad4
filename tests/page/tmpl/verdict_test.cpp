/*
 * Checks Verdict::of, which turns a PageContext into what the page leads with: a headline, up to
 * six decisions for the sheet with a count of the rest, highlight lines, the span of the work and
 * a line about AI use. The headline comes from project.what, with the project name and anything
 * after a separator removed and the first letter capitalised. Counts are worded with commas, and
 * singular or plural follows the number.
 */
#include "page/tmpl/verdict.hpp"

#include <gtest/gtest.h>

namespace kestrow::page::tmpl {
namespace {

// Builds a decision entry with a fixed time, no detail and no sha, so only its id and title matter
// to a test.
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
    // The cases check each headline rule. An empty what gives "How <name> came together", or "this
    // project" when the name is blank too. The name is dropped case-insensitively, together with a
    // following colon, dash or "is". Text after ";" or a dash is cut off, and headline_is_cut is
    // then set. A trailing period is dropped without counting as a cut. "Ternary" is kept because
    // the name is only the start of a longer word. "Tern." stays as "Tern", since removing the
    // name would leave nothing.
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
    // A hundred words come back capitalised and cut at no more than 72 characters plus the 3-byte
    // ellipsis, and the cut is flagged.
    PageContext ctx;
    ctx.project.what = hundred;
    const Verdict v = Verdict::of(ctx);
    EXPECT_TRUE(v.headline.starts_with("Word word"));
    EXPECT_TRUE(v.headline.ends_with("word\u2026"));
    EXPECT_LE(v.headline.size(), 72u + 3);
    EXPECT_TRUE(v.headline_is_cut);
}

// Seven real decisions and one whose title is only spaces. The pins name the blank decision, an id
// that does not exist, and d5. Only d5 leads the list, and the rest follow in timeline order. Six
// are shown and d7 is the one in more_decisions, so the blank decision counts nowhere. Titles are
// trimmed, and only the pinned decision becomes a highlight.
TEST(PageVerdict, PinnedDecisionLeadsTheSheetAndTheRestCount) {
    PageContext ctx;
    for (int i = 1; i <= 7; ++i)
        ctx.timeline.push_back(decision("d" + std::to_string(i), " decision " + std::to_string(i) + " "));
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

// The first block has no ratio, so the AI line says that no session was recorded, and the record
// line uses the singular for one commit and one event.
TEST(PageVerdict, HighlightsSpanAndAiLine) {
    PageContext ctx;
    ctx.stats.commits = 1;
    ctx.recorded_commits = 1;
    ctx.chained_events = 1;
    ctx.project.first_ts = "2026-03-04T10:00:00Z";
    ctx.project.last_ts = "2026-03-04T23:00:00Z";
    Verdict v = Verdict::of(ctx);
    EXPECT_EQ(v.highlights, (std::vector<std::string>{"1 commit recorded as it happened, 1 event hash-chained"}));
    EXPECT_EQ(v.span, "4 Mar");
    EXPECT_EQ(v.ai_line, "No AI session was recorded for this project.");

    ctx.stats.commits = 3;
    ctx.recorded_commits = 3;
    ctx.chained_events = 1234;
    ctx.project.last_ts = "2026-04-01T00:00:00Z";
    ctx.project.tools = {"claude-code", "codex"};
    // The ratio gives both "500 of 1,500" lines. The "2 of 3 commits" in the AI line comes from
    // its later fields. A published badge adds "root confirmed by the server" to the record line.
    ctx.ratio = Ratio{1500, 1000, 500, 10, 2, 1};
    ctx.badge.published = Published{"s", "https://x/p/s", "2026-04-01T00:00:00Z", "https://x/v1/verify/s"};
    ctx.timeline = {decision("d1", "chose wal")};
    v = Verdict::of(ctx);
    EXPECT_EQ(v.highlights,
              (std::vector<std::string>{
                  "Reworked 500 of 1,500 AI-written lines by hand", "Decided: chose wal",
                  "3 commits recorded as they happened, 1,234 events hash-chained, root confirmed by the server"}));
    EXPECT_EQ(v.span, "4 Mar \u2013 1 Apr");
    EXPECT_EQ(v.ai_line, "claude-code, codex on 2 of 3 commits; 500 of 1,500 AI-written lines reworked by hand.");

    // With an empty Ratio the AI line reads "0 of 0" even though stats.commits is still 3, so both
    // counts in that line come from the ratio. The rework highlight disappears, leaving two
    // highlights.
    ctx.ratio = Ratio{};
    ctx.project.tools = {};
    v = Verdict::of(ctx);
    EXPECT_EQ(v.highlights.size(), 2u);
    EXPECT_EQ(v.ai_line, "AI sessions on 0 of 0 commits.");
}

// Only commits recorded as they were made are said to be; both counts of the line are grouped alike.
TEST(PageVerdict, TheRecordLineTellsBackfilledCommitsApart) {
    struct Case {
        std::uint64_t commits, recorded, events;
        std::string line;
    };
    // With no commits recorded live, the line says "from the existing history". With only some, it
    // says "N of M". With one, it says "as it happened". A recorded count above the commit count
    // is clamped to the commit count.
    const std::vector<Case> cases = {
        {1406, 0, 1407, "1,406 commits recorded from the existing history, 1,407 events hash-chained"},
        {1, 0, 2, "1 commit recorded from the existing history, 2 events hash-chained"},
        {1406, 1406, 1407, "1,406 commits recorded as they happened, 1,407 events hash-chained"},
        {1410, 4, 1420, "4 of 1,410 commits recorded as they happened, 1,420 events hash-chained"},
        {5, 1, 9, "1 of 5 commits recorded as it happened, 9 events hash-chained"},
        {2, 7, 3, "2 commits recorded as they happened, 3 events hash-chained"},  // never more than there are
    };
    for (const Case& c : cases) {
        PageContext ctx;
        ctx.stats.commits = c.commits;
        ctx.recorded_commits = c.recorded;
        ctx.chained_events = c.events;
        EXPECT_EQ(Verdict::of(ctx).highlights, std::vector<std::string>{c.line});
    }
}

// A span within one year leaves the year out; one across years names both.
TEST(PageVerdict, ASpanAcrossYearsNamesBoth) {
    struct Case {
        std::optional<std::string> first, last;
        std::string span;
    };
    // When the last time is missing, only the first day is shown. With neither time, the span is
    // empty.
    const std::vector<Case> cases = {
        {"2026-03-04T10:00:00Z", "2026-03-04T23:00:00Z", "4 Mar"},
        {"2026-01-01T00:00:00Z", "2026-12-16T17:00:00Z", "1 Jan \u2013 16 Dec"},
        {"2025-05-21T09:00:00Z", "2026-12-16T17:00:00Z", "21 May 2025 \u2013 16 Dec 2026"},
        {"2025-12-31T23:00:00Z", "2026-01-01T01:00:00Z", "31 Dec 2025 \u2013 1 Jan 2026"},
        {"2026-03-04T10:00:00Z", std::nullopt, "4 Mar"},
        {std::nullopt, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        PageContext ctx;
        ctx.project.first_ts = c.first;
        ctx.project.last_ts = c.last;
        EXPECT_EQ(Verdict::of(ctx).span, c.span) << c.first.value_or("-") << " to " << c.last.value_or("-");
    }
}

}  // namespace
}  // namespace kestrow::page::tmpl
