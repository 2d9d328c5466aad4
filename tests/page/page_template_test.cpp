// Fragments of the project page rendered by the engine from hand-made contexts: texts, bindings, escaping, links.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "page/page_fixtures.hpp"

namespace kestrow::page {
namespace {

using tmpl::Json;

// The published badge shows the first 8 characters of this root, and the record line shows the
// first 12.
const std::string kRoot = "7f3a9c2e51b84d06a1e9f0c3d2b7a6e5941c8d7f0a2b3c4d5e6f708192a3b4c5";

// Builds a timeline entry with all seven keys; detail and sha stay null unless given, and x is the
// point's position on the axis from 0 to 1.
Json entry(std::string id, std::string ts, std::string kind, std::string title, Json detail = nullptr,
           Json sha = nullptr, double x = 0) {
    return {{"id", id}, {"ts", ts}, {"kind", kind}, {"title", title}, {"detail", detail}, {"sha", sha}, {"x", x}};
}

// A small project over a week, with one entry of each kind.
Json small_context() {
    // Starts from the empty context so that every key exists and only the ones that matter here
    // are overwritten.
    Json c = empty_context();
    c["project"].update({{"what", "tern: a ledger for field notes; kept offline."},
                         {"for_whom", "field biologists"},
                         {"tools", {"Claude Code"}},
                         {"first_ts", "2026-03-04T09:05:00Z"},
                         {"last_ts", "2026-03-09T17:40:00Z"}});
    c["stats"] = {{"commits", 2}, {"decisions", 1}, {"ai_sessions", 2}, {"days_active", 2}};
    // x runs from 0 to 1 in fifths. Entry c1, at 09:05 on 4 Mar, is the one the markup test
    // retitles.
    c["timeline"] = {
        entry("c1", "2026-03-04T09:05:00Z", "commit", "Add the ledger", "@@ src/a.rs\n+fn a() {}", "abc1234", 0),
        entry("s1", "2026-03-05T10:00:00Z", "ai_session", "claude-code session", "write the parser", "abc1234", 0.2),
        entry("d1", "2026-03-06T11:00:00Z", "decision", "Keep it offline", nullptr, nullptr, 0.4),
        entry("h1", "2026-03-07T12:00:00Z", "hidden", "AI session hidden by the author", nullptr, nullptr, 0.6),
        entry("c2", "2026-03-09T17:40:00Z", "commit", "Sync notes", nullptr, "def5678", 1),
    };
    // One hidden session matches the h1 entry, and nine chained events show up as "log of 9
    // events".
    c["hidden_sessions"] = 1;
    c["chained_events"] = 9;
    // The badge range starts five minutes before the first entry and ends a minute after the last;
    // the published test expects these times, not the project's.
    c["badge"] = {{"root", kRoot},
                  {"first_ts", "2026-03-04T09:00:00Z"},
                  {"last_ts", "2026-03-09T17:41:00Z"},
                  {"published", nullptr}};
    // The span is given without a year; the sheet test shows the year being added to it on the
    // page.
    c["verdict"]["span"] = "4 Mar – 9 Mar";
    c["verdict"]["sheet_decisions"] = {{{"id", "d1"}, {"text", "Keep it offline"}}};
    return c;
}

Json published() {
    return {{"slug", "tern-ab12"},
            {"url", "https://pages.example/p/tern-ab12/"},
            {"received_at", "2026-03-10T08:00:00Z"},
            {"verify_url", "https://pages.example/v/tern-ab12"}};
}

// The argument order is ai, accepted, reworked, human, covered, uncovered, as in the context keys.
Json ratio(int ai, int accepted, int reworked, int human, int covered, int uncovered) {
    return {{"ai_lines", ai},       {"accepted_unchanged", accepted}, {"human_reworked", reworked},
            {"human_lines", human}, {"covered_commits", covered},     {"uncovered_commits", uncovered}};
}

std::string render_page(const Json& c) { return render_template(c); }

bool has(const std::string& page, const std::string& fragment) { return page.find(fragment) != std::string::npos; }

// Restarts the search one character past each match, so overlapping matches are each counted.
std::size_t count(const std::string& page, const std::string& fragment) {
    std::size_t n = 0;
    for (auto at = page.find(fragment); at != std::string::npos; at = page.find(fragment, at + 1)) ++n;
    return n;
}

TEST(PageTemplate, AnEmptyLogSaysSoInEverySection) {
    std::string page = render_page(empty_context());
    for (const char* fragment : {
             "<title>tern · how it came together</title>",
             "<h1 id=\"intent-title\">How tern came together</h1>",
             "<dd class=\"muted\">not recorded</dd>",
             "Hash-chained log of 0 events, rendered on this machine. <a href=\"#badge\">Badge</a>",
             "<title id=\"tl-title\">Timeline: 0 commits, 0 decisions, 0 AI sessions on one axis.</title>",
             "Every record <span class=\"count\">(0)</span>",
             "No weekly summaries have been generated for this project yet.",
             "<h2 id=\"moments-title\">No moments</h2>",
             "Nothing in this record stood out as a moment worth retelling. The timeline above is the whole story.",
             "No AI session was recorded for this project, so there is no per-line record of what a model proposed. "
             "This page does not guess.",
             "<h2 id=\"badge-title\">Not yet published</h2>",
             "Root <code>000000000000</code>. This page was rendered locally with",
             "Not yet verified by a server",
         }) {
        // Streams the fragment into the failure message, so the missing one is named.
        EXPECT_TRUE(has(page, fragment)) << fragment;
    }
    // The axis is there without points, and the sheet leaves its timeline out.
    EXPECT_TRUE(has(page, "class=\"tl-axis\""));
    // The "tl-pt" prefix covers the point classes of every kind.
    EXPECT_FALSE(has(page, "class=\"tl-pt"));
    EXPECT_FALSE(has(page, "class=\"sh-block sh-tl\""));
    EXPECT_FALSE(has(page, "<small>"));  // no day range without times
    EXPECT_FALSE(has(page, "class=\"verified\""));
}

// The sentence switches between singular and plural with the count, and is left out entirely when
// the count is zero.
TEST(PageTemplate, RewrittenCommitsAreCountedInWords) {
    struct Case {
        std::uint64_t n;
        std::string sentence;
    };
    for (const Case& c :
         {Case{1, " 1 commit from before a history rewrite stays in the chain but is not counted here."},
          Case{2, " 2 commits from before a history rewrite stay in the chain but are not counted here."}}) {
        Json context = empty_context();
        // The number is set as an unsigned 64-bit value.
        context["rewritten_commits"] = c.n;
        EXPECT_TRUE(has(render_page(context), "of 0 events, rendered on this machine." + c.sentence + " <a"));
    }
    EXPECT_FALSE(has(render_page(empty_context()), "history rewrite"));
}

TEST(PageTemplate, WeeklySummariesAreLabelledByWhoWroteThem) {
    struct Case {
        std::string generated_by;
        bool edited;
        std::string label;  // empty: no label at all
    };
    // "user" gets no label. For a local or remote model, the name after the first colon goes into
    // the label, and an edited summary adds ", edited".
    const std::vector<Case> cases = {
        {"user", false, ""},
        {"ollama:qwen3:4b", true,
         " <span class=\"gen\" title=\"This paragraph was generated by a local model and reviewed by the author.\">"
         "generated locally (qwen3:4b), edited</span>"},
        {"remote:big-model", false,
         " <span class=\"gen gen-remote\" title=\"This paragraph was generated by a remote model and reviewed by the "
         "author.\">summary generated by remote model (big-model)</span>"},
        {"heuristic", false,
         " <span class=\"gen\" title=\"This paragraph was assembled from the log, not written by hand.\">"
         "generated from the log</span>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.generated_by);
        Json context = empty_context();
        context["summaries"] = {{{"week_start", "2026-03-02"},
                                 {"week_end", "2026-03-08"},
                                 {"text", "A quiet week."},
                                 {"generated_by", c.generated_by},
                                 {"edited", c.edited}}};
        std::string page = render_page(context);
        // The dates 2026-03-02 and 2026-03-08 render as day and month only, with no year.
        EXPECT_TRUE(has(page, "<h3>2 Mar – 8 Mar</h3>"));
        EXPECT_TRUE(has(page, "<p>A quiet week." + c.label + "</p>"));
    }
}

TEST(PageTemplate, MarkupInATitleOrPromptIsShownAsText) {
    Json context = small_context();
    context["timeline"][0]["title"] = "<script>alert(\"t\")</script>";
    context["timeline"][1]["detail"] = "<img src=x onerror='alert(1)'>";
    std::string page = render_page(context);
    // Double quotes become &quot; here, while the single quotes in the prompt below become &#x27;.
    const std::string title = "&lt;script&gt;alert(&quot;t&quot;)&lt;/script&gt;";
    EXPECT_TRUE(has(page, "<span class=\"rec-title\">" + title + "</span>"));
    // The aria-label attribute is escaped the same way as the visible title.
    EXPECT_TRUE(has(page, "aria-label=\"commit, 4 Mar, 09:05: " + title + "\""));
    EXPECT_TRUE(has(page, "<blockquote class=\"prompt\">&lt;img src=x onerror=&#x27;alert(1)&#x27;&gt;</blockquote>"));
    EXPECT_FALSE(has(page, "<img"));
    // Exactly one "<script" remains: the page's own script element.
    EXPECT_EQ(count(page, "<script"), 1u);
}

TEST(PageTemplate, OnlyHttpOrRelativeAddressesBecomeLinks) {
    struct Case {
        std::string address;
        bool link;
    };
    // The scheme check ignores case, so "JavaScript:" is rejected just like "javascript:".
    for (const Case& c : {Case{"https://tern.example/", true}, Case{"http://tern.example", true},
                          Case{"shots/home.png", true}, Case{"javascript:alert(1)", false},
                          Case{"JavaScript:alert(1)", false}, Case{"data:text/html,<b>x</b>", false}}) {
        SCOPED_TRACE(c.address);
        Json context = small_context();
        context["project"]["delivered_url"] = c.address;
        context["project"]["screenshot"] = c.address;
        context["badge"]["published"] = published();
        context["badge"]["published"]["url"] = c.address;
        context["badge"]["published"]["verify_url"] = c.address;
        std::string page = render_page(context);
        // The data: address contains < and >, so the expected text has them escaped as the page
        // escapes them.
        std::string escaped = c.address;
        escaped = std::regex_replace(escaped, std::regex("<"), "&lt;");
        escaped = std::regex_replace(escaped, std::regex(">"), "&gt;");
        // Delivered, screenshot, the badge's check and page links, the sheet's decision and its five points.
        EXPECT_EQ(count(page, "href=\"" + escaped), c.link ? 10u : 0u);
        if (!c.link) {
            // A rejected address is still shown, but as plain text.
            EXPECT_TRUE(has(page, "<dd>" + escaped + "</dd>"));  // the screenshot, shown as text
        }
    }
}

TEST(PageTemplate, APublishedPageLinksToTheServerAndAnUnpublishedOneSaysItIsLocal) {
    Json context = small_context();
    // The same context is rendered twice, before and after publishing, so the only difference
    // between the pages is the published block.
    std::string local = render_page(context);
    context["badge"]["published"] = published();
    std::string online = render_page(context);

    EXPECT_TRUE(has(online, "<a class=\"verified\" href=\"#badge\">"));
    EXPECT_TRUE(has(online, "Verified record <code>7f3a9c2e</code></a>"));
    EXPECT_TRUE(has(online, "Hash-chained log of 9 events, root confirmed by the server on 10 Mar 2026."));
    EXPECT_TRUE(has(online,
                    "Records from 4 Mar 2026, 09:00 UTC to 9 Mar 2026, 17:41 UTC, root <code>7f3a9c2e51b8</code>, "
                    "confirmed by the server on 10 Mar 2026, 08:00 UTC."));
    EXPECT_TRUE(has(online, "<a href=\"https://pages.example/v/tern-ab12\">Check the root</a>"));
    EXPECT_TRUE(
        has(online,
            "<p class=\"actions\"><a href=\"https://pages.example/p/tern-ab12/\">pages.example/p/tern-ab12</a></p>"));
    EXPECT_TRUE(has(online, "✓ Verified by the server on 10 Mar 2026 · pages.example/p/tern-ab12"));
    EXPECT_TRUE(has(online, "every point opens its record online"));
    // A published page links each point to its record on the server by entry id; the local page,
    // below, draws points as plain SVG groups.
    EXPECT_TRUE(has(online, "<a class=\"tl-pt tl-commit\" href=\"https://pages.example/p/tern-ab12/#ev-c1\">"));

    EXPECT_FALSE(has(local, "class=\"verified\""));
    EXPECT_FALSE(has(local, "pages.example"));
    EXPECT_TRUE(has(local, "<div class=\"badge badge-unpublished\">"));
    EXPECT_TRUE(has(local, "<code>kestrow publish --local</code>"));
    EXPECT_TRUE(has(local, "<g class=\"tl-pt tl-commit\">"));
    EXPECT_TRUE(has(local, "Not yet verified by a server"));
    // The hidden-session note appears whether or not the page is published.
    for (const std::string& page : {local, online})
        EXPECT_TRUE(has(page, "1 session hidden by the author before publishing."));
}

// The sheet's meta line ends in the year the work ended, not the whole date, nor the year of a later record.
TEST(PageTemplate, TheSheetShowsTheSpanWithTheYear) {
    Json context = small_context();
    // The badge ends in a later year, yet the span still takes 2026, the year of the project's
    // last_ts.
    context["badge"]["last_ts"] = "2027-01-02T00:00:00Z";
    std::string page = render_page(context);
    EXPECT_TRUE(has(page, "<span class=\"sh-status\">active</span><span>4 Mar – 9 Mar 2026</span>"));
    // A span that names its years already gets none added.
    context["project"]["first_ts"] = "2025-05-21T09:00:00Z";
    context["project"]["last_ts"] = "2026-12-16T17:00:00Z";
    context["verdict"]["span"] = "21 May 2025 – 16 Dec 2026";
    page = render_page(context);
    EXPECT_TRUE(has(page, "<span class=\"sh-status\">active</span><span>21 May 2025 – 16 Dec 2026</span>"));
}

// A summary of several paragraphs shows them as paragraphs, the label after the last one.
TEST(PageTemplate, ASummaryKeepsItsParagraphs) {
    struct Case {
        std::string text, html;
    };
    const std::string label =
        " <span class=\"gen\" title=\"This paragraph was assembled from the log, not written by hand.\">generated from "
        "the log</span>";
    // A single newline stays inside a paragraph. Two or more, even with a line of only spaces
    // between them, split the text into paragraphs joined by one newline.
    const std::vector<Case> cases = {
        {"One.", "<p>One." + label + "</p>"},
        {"One.\nStill one.", "<p>One.\nStill one." + label + "</p>"},
        {"One.\n\nTwo.", "<p>One.</p>\n<p>Two." + label + "</p>"},
        {"One.\n\n\n\n \n\nTwo.", "<p>One.</p>\n<p>Two." + label + "</p>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Json context = empty_context();
        context["summaries"] = {{{"week_start", "2026-03-02"},
                                 {"week_end", "2026-03-08"},
                                 {"text", c.text},
                                 {"generated_by", "heuristic"},
                                 {"edited", false}}};
        std::string page = render_page(context);
        // On failure, prints 400 characters from the week's div.
        EXPECT_TRUE(has(page, "<h3>2 Mar – 8 Mar</h3>\n" + c.html + "\n</div>"))
            << page.substr(page.find("<div class=\"week\">"), 400);
    }
}

TEST(PageTemplate, AttributionTextAgreesWithItsCounts) {
    Json context = small_context();
    // These values give 1203 lines in all, 3 of them proposed by sessions, with one covered and
    // one uncovered commit.
    context["ratio"] = ratio(3, 1, 2, 1200, 1, 1);
    context["ratio_view"] = {
        {"total", 1203}, {"accepted_pct", 0}, {"reworked_pct", 0}, {"human_pct", 100}, {"ai_pct", 0}};
    std::string page = render_page(context);
    EXPECT_TRUE(has(page,
                    "<p>Of 1,203 lines in the 1 commit that carries a recorded AI session, the sessions proposed 3. "
                    "1 of those was kept as it came; 2 were rewritten before or after commit. 1 other commit "
                    "carries no recorded session; its lines are not attributed either way. Counted per line from "
                    "the recorded sessions.</p>"));
    EXPECT_TRUE(
        has(page, "* Over the 1 of 2 commits with a recorded AI session; the other 1 are not attributed either way."));
    EXPECT_TRUE(has(page, "<span>AI-written lines, where a session was recorded</span>"));

    // With zero lines the plural forms are used throughout.
    context["ratio"] = ratio(0, 0, 0, 0, 0, 3);
    context["ratio_view"] = {{"total", 0}, {"accepted_pct", 0}, {"reworked_pct", 0}, {"human_pct", 0}, {"ai_pct", 0}};
    page = render_page(context);
    EXPECT_TRUE(has(page,
                    "<p>Of 0 lines that reached the repository, the sessions proposed 0. 0 of those were kept "
                    "as they came; 0 were rewritten before or after commit."));
    EXPECT_TRUE(has(page, " 3 other commits carry no recorded session; their lines are not attributed either way."));
    // There is no lead figure when there are zero lines.
    EXPECT_FALSE(has(page, "class=\"fig lead\""));  // no lead figure over zero lines
}

// No record's data reaches the style sheet or the script, and the only inline styles are a point's index and
// the number of points.
TEST(PageTemplate, StyleAndScriptHoldNoData) {
    // Returns the text from the opening tag up to the closing one, or an empty string if either
    // tag is missing.
    auto between = [](const std::string& page, const std::string& open, const std::string& close) {
        auto a = page.find(open), b = page.find(close);
        return a == std::string::npos || b == std::string::npos ? std::string() : page.substr(a, b - a);
    };
    Json full = small_context();
    full["badge"]["published"] = published();
    full["ratio"] = ratio(3, 1, 2, 1200, 1, 1);
    full["ratio_view"] = {{"total", 1203}, {"accepted_pct", 0}, {"reworked_pct", 0}, {"human_pct", 100}, {"ai_pct", 0}};
    // An empty context and a full one must give identical style and script blocks, which shows
    // that no context value reaches them.
    std::string one = render_page(empty_context()), two = render_page(full);
    EXPECT_FALSE(between(one, "<style>", "</style>").empty());
    EXPECT_EQ(between(one, "<style>", "</style>"), between(two, "<style>", "</style>"));
    EXPECT_EQ(between(one, "<script>", "</script>"), between(two, "<script>", "</script>"));
    std::regex style(R"re(style="([^"]*)")re");
    int points = 0, counts = 0;
    for (auto it = std::sregex_iterator(two.begin(), two.end(), style); it != std::sregex_iterator(); ++it) {
        // "--n:5" is the number of points in small_context's timeline, and each "--i:" style is
        // one point's index; any other inline style fails the test.
        if ((*it)[1] == "--n:5")
            ++counts;
        else if (std::regex_match((*it)[1].str(), std::regex(R"(--i:\d+)")))
            ++points;
        else
            ADD_FAILURE() << (*it)[1];
    }
    // One index for each of the five timeline entries.
    EXPECT_EQ(points, 5);
    EXPECT_EQ(counts, 1);
}

}  // namespace
}  // namespace kestrow::page
