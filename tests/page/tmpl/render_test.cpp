/*
 * Checks that project pages render from a PageContext: a small template is compiled with
 * build_from and rendered with render_with, the embedded template goes through engine and render,
 * and template_context gives the JSON object a template sees. The expected pages check four
 * things: context texts are escaped, the derived values (ticks, ref_labels, ratio_view, verdict)
 * are present, the page filters produce the right output, and a span names its year only where it
 * must. A failure has to come back as an error chain that names the template and the line, and a
 * Built that failed to compile gives that same error on every render.
 */
#include "page/tmpl/render.hpp"

#include <gtest/gtest.h>

#include "page/tmpl/derived.hpp"
#include "page/tmpl/verdict.hpp"

namespace kestrow::page::tmpl {
namespace {

// A small page that reads the context, the derived values and the filters the real template uses.
constexpr std::string_view TEST_TEMPLATE = R"(
{%- set pub = badge.published -%}
<h1>{{ verdict.headline }}</h1>
{%- for t in ticks %}<i x="{{ t.cx }}">{{ t.label }}</i>{% endfor %}
{%- for e in timeline %}
<a href="#ev-{{ e.id }}" class="tl-{{ e.kind }}" cy="{{ e.kind | cy }}" d="{{ e.x | diamond }}">{{ e.kind | kindlabel }}, {{ e.ts | daytime }}: {{ e.title }}</a>
{%- if e.detail and e.kind == "commit" %}<pre>{{ e.detail | diffhtml | safe }}</pre>{% endif %}
{%- endfor %}
{%- for m in moments %}{% for r in m.refs %}<a href="#ev-{{ r }}">{{ ref_labels[r] }}</a>{% endfor %}{% endfor %}
<p>{{ ratio_view.accepted_pct }}% of {{ ratio.ai_lines | num }} · {{ stats.commits }} commit{{ stats.commits | pluralize }}</p>
<p>{{ badge.root | cut(len=8) }} {{ badge.root | cut }} {{ timeline | length | countword }}{% if pub %} {{ pub.url | linkname }}{% endif %}</p>
)";

// One context that gives every filter in TEST_TEMPLATE something to do: a title and a diff
// containing markup to escape, a moment that refers to one id present in the timeline and one
// ("gone") that is absent, a ratio, a 64-character root and a published record.
PageContext sample() {
    PageContext ctx;
    ctx.project.name = "Tern";
    ctx.project.what = "Tern's <notes>";
    ctx.project.first_ts = "2026-03-04T09:05:00Z";
    ctx.project.last_ts = "2026-03-06T09:05:00Z";
    ctx.timeline = {{"c1", "2026-03-04T09:05:00Z", "commit", "fix <b>", "@@ a\n-<i>\n+ok", "abcdef0", 0},
                    {"a1", "2026-03-06T09:05:00Z", "ai_session", "claude-code session", "why?", std::nullopt, 1}};
    moments::Moment m;
    m.refs = {"c1", "gone"};
    ctx.moments = {m};
    // The expected "81% of 1,234" matches the second field over the first: 1000 / 1234 ≈ 0.81.
    ctx.ratio = Ratio{1234, 1000, 234, 0, 1, 0};
    ctx.stats.commits = 1;
    // With this root the template shows "ffffffff" for cut(len=8) and twelve f's for plain cut, as
    // the expected page spells out.
    ctx.badge.root = std::string(64, 'f');
    ctx.badge.published =
        Published{"s", "https://kestrow.dev/p/s/", "2026-03-07T00:00:00Z", "https://kestrow.dev/v1/verify/s"};
    return ctx;
}

// The expected text pins each filter. The apostrophe and angle brackets of project.what become
// &#x27;, &lt; and &gt;. A commit sits at cy 76 and an AI session at cy 110. The id "gone" is
// labelled "record", while c1 gets its day and kind. A count of 1 pluralizes to nothing, a length
// of 2 reads "Two", and linkname drops the scheme and the trailing slash. The diff passes through
// "safe", so its spans are not escaped a second time.
TEST(PageRender, TestTemplateShowsContextDerivedValuesAndFiltersEscaped) {
    auto page = render_with(build_from(TEST_TEMPLATE), sample());
    // On failure the error chain is streamed into the assertion message, so the cause is printed.
    ASSERT_TRUE(page) << page.error().chain();
    EXPECT_EQ(
        *page,
        "<h1>Tern&#x27;s &lt;notes&gt;</h1>"
        "<i x=\"358.3\">5 Mar</i><i x=\"809.3\">6</i>\n"
        "<a href=\"#ev-c1\" class=\"tl-commit\" cy=\"76\" d=\"M78.0 36L84.0 42L78.0 48L72.0 42Z\">commit, 4 Mar, 09:05: fix &lt;b&gt;</a>"
        "<pre><span class=\"ctx\">@@ a</span>\n<span class=\"del\">-&lt;i&gt;</span>\n<span class=\"add\">+ok</span></pre>\n"
        "<a href=\"#ev-a1\" class=\"tl-ai_session\" cy=\"110\" d=\"M980.0 36L986.0 42L980.0 48L974.0 42Z\">AI session, 6 Mar, 09:05: claude-code session</a>"
        "<a href=\"#ev-c1\">4 Mar commit</a><a href=\"#ev-gone\">record</a>\n"
        "<p>81% of 1,234 · 1 commit</p>\n"
        "<p>ffffffff ffffffffffff Two kestrow.dev/p/s</p>\n");
}

// The span as the figure caption and the printed sheet show it: a year is named where it changes, and the
// sheet names the year the work ended when the span does not already.
TEST(PageRender, SpansNameTheirYearsOnTheFiguresAndTheSheet) {
    // first and last feed the project span. last_event feeds the badge's last time only.
    struct Case {
        std::optional<std::string> first, last, last_event;
        std::string caption, sheet;  // empty: no span shown
    };
    // The first case shows that a span without a year gets "2026" added on the sheet, while the
    // caption stays without it. The third and fourth cases already name both years, so the sheet
    // adds nothing.
    const std::vector<Case> cases = {
        {"2026-03-04T10:00:00Z", "2026-03-04T23:00:00Z", "2026-03-05T00:00:00Z", "4 Mar", "4 Mar 2026"},
        {"2026-01-01T00:00:00Z", "2026-12-16T17:00:00Z", "2026-12-16T17:00:00Z", "1 Jan \u2013 16 Dec",
         "1 Jan \u2013 16 Dec 2026"},
        {"2025-05-21T09:00:00Z", "2026-12-16T17:00:00Z", "2026-12-17T09:00:00Z", "21 May 2025 \u2013 16 Dec 2026",
         "21 May 2025 \u2013 16 Dec 2026"},
        {"2025-12-31T23:00:00Z", "2026-01-01T01:00:00Z", "2026-01-01T01:00:00Z", "31 Dec 2025 \u2013 1 Jan 2026",
         "31 Dec 2025 \u2013 1 Jan 2026"},
        // A summary recorded in the new year does not move the work into it.
        {"2026-03-04T10:00:00Z", "2026-12-30T10:00:00Z", "2027-01-04T08:00:00Z", "4 Mar \u2013 30 Dec",
         "4 Mar \u2013 30 Dec 2026"},
        {std::nullopt, std::nullopt, std::nullopt, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first.value_or("-") + " to " + c.last.value_or("-"));
        PageContext ctx;
        ctx.project.name = "Tern";
        ctx.project.status = "active";
        ctx.project.first_ts = c.first;
        ctx.project.last_ts = c.last;
        ctx.badge.root = std::string(64, '0');
        ctx.badge.first_ts = c.first;
        // In the fifth case the badge's last time falls in 2027, yet the expected sheet says 2026,
        // so the sheet's year follows project.last_ts.
        ctx.badge.last_ts = c.last_event;
        ctx.stats.days_active = 2;
        auto page = render(ctx);
        ASSERT_TRUE(page) << page.error().chain();
        // With no span the caption is the bare "days active" label. Otherwise the span follows
        // after a middle dot.
        const std::string caption = c.caption.empty() ? "" : " \u00b7 " + c.caption;
        EXPECT_NE(page->find("<span>days active" + caption + "</span>"), std::string::npos);
        const std::string sheet = c.sheet.empty() ? "" : "<span>" + c.sheet + "</span>";
        EXPECT_NE(page->find("<p class=\"sh-meta\"><span class=\"sh-status\">active</span>" + sheet + "</p>"),
                  std::string::npos);
    }
}

// An undefined variable is an error, not an empty output.
TEST(PageRender, FailuresNameTheCause) {
    auto undefined = render_with(build_from("{{ nothing_here }}"), sample());
    ASSERT_FALSE(undefined);
    EXPECT_EQ(undefined.error().chain(), "rendering `page.html`: line 1: undefined variable `nothing_here`");

    const Built broken = build_from("ok\n{% if stats.commits %}never closed");
    ASSERT_FALSE(broken);
    // The Built value is rendered twice to show that the stored compile error is reported the same
    // way each time.
    for (int i = 0; i < 2; ++i) {
        auto page = render_with(broken, sample());
        ASSERT_FALSE(page);
        EXPECT_EQ(page.error().chain(),
                  "the project page template does not compile: template `page.html`: line 2: missing `endif`");
    }
}

// The template's object is made by moving the context's texts; it equals the context's JSON form plus the
// derived values, and leaves nothing in the context it came from.
TEST(PageRender, TemplateContextIsTheContextsJsonFormWithTheDerivedValues) {
    // The expected object is the context's own JSON form plus exactly the four derived keys,
    // computed here with the same helpers.
    const PageContext ctx = sample();
    Json expected = ctx;
    expected["ticks"] = day_ticks(ctx.project.first_ts, ctx.project.last_ts);
    expected["ref_labels"] = ref_labels(ctx);
    expected["ratio_view"] = ratio_view(*ctx.ratio);
    expected["verdict"] = Verdict::of(ctx);
    EXPECT_EQ(template_context(ctx).dump(), expected.dump());

    // into_json takes the context by rvalue. Comparing the moved-from context with a default
    // PageContext shows that every text was moved out rather than copied.
    PageContext moved = sample();
    EXPECT_EQ(into_json(std::move(moved)).dump(), Json(ctx).dump());
    EXPECT_EQ(Json(moved).dump(), Json(PageContext{}).dump());
}

// engine() must load the embedded template. An empty context with only a name and a root must
// still render and show the "Every record" text.
TEST(PageRender, EmbeddedTemplateRendersAnEmptyAndAFullContext) {
    ASSERT_TRUE(engine()) << engine().error();
    PageContext empty;
    empty.project.name = "Tern";
    empty.badge.root = std::string(64, '0');
    auto page = render(empty);
    ASSERT_TRUE(page) << page.error().chain();
    EXPECT_NE(page->find("Every record"), std::string::npos);

    PageContext full = sample();
    // A javascript: delivered URL must not come out as an href, and the commit title's markup must
    // appear only in escaped form.
    full.project.delivered_url = "javascript:alert(1)";
    page = render(full);
    ASSERT_TRUE(page) << page.error().chain();
    EXPECT_EQ(page->find("href=\"javascript:"), std::string::npos);
    EXPECT_EQ(page->find("fix <b>"), std::string::npos);
    EXPECT_NE(page->find("fix &lt;b&gt;"), std::string::npos);
    EXPECT_NE(page->find("#ev-c1"), std::string::npos);
}

}  // namespace
}  // namespace kestrow::page::tmpl
