// The rendered project page as a browser shows it: headless Chromium loads rendered pages and the
// checks run inside the page through the DevTools protocol. Set KESTROW_PAGE_SHOTS to a directory to keep the
// screenshots and printed sheets for a look.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "page/page_fixtures.hpp"
#include "support/chromium.hpp"
#include "support/temp_dir.hpp"

namespace kestrow::page {
namespace {

using testing::Chromium;
using testing::json;

constexpr const char* kFontSheet = "https://fonts.googleapis.com/css2?";

// What a page did that it must not: console errors, uncaught exceptions, requests to anything but the fonts.
struct Misdeeds {
    std::vector<std::string> errors;
    std::vector<std::string> requests;
};

enum class Fonts { Served, Held, Refused };

// Answers the page's requests: files load, the font sheet is served empty (or held, or refused), and
// anything else is refused and noted.
void route_requests(Chromium& browser, Misdeeds& misdeeds, Fonts fonts, std::vector<std::string>* held) {
    browser.on_request([&misdeeds, fonts, held](Chromium& b, const json& paused) {
        std::string url = paused["request"]["url"];
        const json& id = paused["requestId"];
        if (url.starts_with("file:")) {
            b.send("Fetch.continueRequest", {{"requestId", id}});
        } else if (url.starts_with(kFontSheet) && fonts == Fonts::Served) {
            b.send("Fetch.fulfillRequest",
                   {{"requestId", id},
                    {"responseCode", 200},
                    {"responseHeaders", json::array({{{"name", "Content-Type"}, {"value", "text/css"}}})},
                    {"body", ""}});
        } else if (url.starts_with(kFontSheet) && fonts == Fonts::Held && held) {
            held->push_back(id);
        } else {
            if (!url.starts_with(kFontSheet)) misdeeds.requests.push_back(url);
            b.send("Fetch.failRequest", {{"requestId", id}, {"errorReason", "InternetDisconnected"}});
        }
    });
}

void collect_errors(Chromium& browser, Misdeeds& misdeeds) {
    for (const json& event : browser.take_events()) {
        std::string method = event.value("method", "");
        const json& params = event.contains("params") ? event["params"] : json::object();
        if (method == "Runtime.exceptionThrown") {
            misdeeds.errors.push_back("exception: " + params["exceptionDetails"].dump());
        } else if (method == "Runtime.consoleAPICalled" && (params["type"] == "error" || params["type"] == "assert")) {
            misdeeds.errors.push_back("console: " + params["args"].dump());
        } else if (method == "Log.entryAdded" && params["entry"]["level"] == "error") {
            misdeeds.errors.push_back("log: " + params["entry"].value("text", ""));
        }
    }
}

struct View {
    std::string name;
    int width;
    std::string scheme;  // "light" or "dark"
    bool motion;
};

void emulate(Chromium& browser, const View& view, const std::string& media = "") {
    browser.call("Emulation.setDeviceMetricsOverride",
                 {{"width", view.width}, {"height", 900}, {"deviceScaleFactor", 1}, {"mobile", view.width < 500}});
    browser.call(
        "Emulation.setEmulatedMedia",
        {{"media", media},
         {"features",
          json::array({{{"name", "prefers-color-scheme"}, {"value", view.scheme}},
                       {{"name", "prefers-reduced-motion"}, {"value", view.motion ? "no-preference" : "reduce"}}})}});
}

// Keeps a screenshot or a printed sheet when the developer asked for them.
void keep(const std::string& name, const std::string& bytes) {
    const char* dir = std::getenv("KESTROW_PAGE_SHOTS");
    if (dir && *dir) testing::write_file(std::filesystem::path(dir) / name, bytes);
}

std::string url_of(const std::filesystem::path& file, const std::string& fragment = "") {
    return "file://" + file.string() + fragment;
}

// Checks that hold in every view of every page, made in the page.
void check_view(Chromium& browser, const Fixture& fixture, const View& view) {
    SCOPED_TRACE(fixture.name + " " + view.name);
    json bg = browser.eval("getComputedStyle(document.documentElement).getPropertyValue('--bg').trim()");
    EXPECT_EQ(bg, view.scheme == "dark" ? "oklch(0.14 0 0)" : "oklch(0.99 0 0)");

    if (view.width <= 420) {
        // Only the timeline scrolls sideways; the page itself fits the screen.
        json scrollers = browser.eval(R"js(
            [...document.querySelectorAll('*')].filter(e => {
              const s = getComputedStyle(e);
              return e.checkVisibility() && (s.overflowX === 'auto' || s.overflowX === 'scroll')
                  && e.scrollWidth > e.clientWidth + 1;
            }).map(e => e.className))js");
        EXPECT_EQ(scrollers, json::array({"tl-wrap"}));
        EXPECT_EQ(browser.eval("document.documentElement.scrollWidth <= innerWidth"), true);
    }

    json moving = browser.eval("document.getAnimations().length");
    if (view.motion)
        EXPECT_GT(moving.get<int>(), 0);
    else
        EXPECT_EQ(moving, 0);
    if (!view.motion) {
        json faded = browser.eval(
            "[...document.querySelectorAll('#timeline .tl-pt')].filter(p => getComputedStyle(p).opacity !== '1').length");
        EXPECT_EQ(faded, 0);
    }
}

// On paper only the sheet shows, on one A4 page.
void check_print(Chromium& browser, const Fixture& fixture) {
    SCOPED_TRACE(fixture.name + " print");
    // 174 mm, the width inside the A4 margins, in CSS pixels.
    emulate(browser, {"print", 658, "light", false}, "print");
    json shown = browser.eval(
        "[...document.querySelector('main').children].filter(c => getComputedStyle(c).display !== 'none')"
        ".map(c => c.className)");
    EXPECT_EQ(shown, json::array({"sheet"}));
    json height = browser.eval("document.querySelector('.sheet').getBoundingClientRect().height");
    EXPECT_LT(height.get<double>(), 265 / 25.4 * 96);  // the page's height inside its margins

    std::string pdf = browser.print_pdf();
    keep(fixture.name + ".pdf", pdf);
    std::regex page(R"(/Type\s*/Page\b(?!s))");
    auto pages = std::distance(std::sregex_iterator(pdf.begin(), pdf.end(), page), std::sregex_iterator());
    EXPECT_EQ(pages, 1);
    std::smatch box;
    ASSERT_TRUE(std::regex_search(pdf, box, std::regex(R"(/MediaBox \[0 0 ([0-9.]+) ([0-9.]+)\])")));
    EXPECT_NEAR(std::stod(box[1]), 595.28, 1.0) << "A4 is 210 mm wide";
    EXPECT_NEAR(std::stod(box[2]), 841.89, 1.0) << "A4 is 297 mm high";
}

class PageInBrowser : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Chromium::available()) GTEST_SKIP() << "chromium is not installed (scripts/setup installs it)";
    }
    // Renders the named page and starts a browser that answers the page's requests as `fonts` says.
    Fixture start(const std::string& name, Fonts fonts = Fonts::Served) {
        Fixture fixture = browser_fixture(dir_.path(), name);
        browser_ = std::make_unique<Chromium>();
        route_requests(*browser_, misdeeds_, fonts, &held_);
        return fixture;
    }

    testing::TempDir dir_;
    std::unique_ptr<Chromium> browser_;
    Misdeeds misdeeds_;
    std::vector<std::string> held_;  // font sheet requests left unanswered
};

class PageInEveryView : public PageInBrowser, public ::testing::WithParamInterface<std::string> {};

TEST_P(PageInEveryView, LoadsCleanlyInEveryView) {
    Fixture fixture = start(GetParam());
    Chromium& browser = *browser_;
    const bool keeping = std::getenv("KESTROW_PAGE_SHOTS") != nullptr;
    const std::vector<View> views = {
        {"light-1280", 1280, "light", false}, {"dark-1280", 1280, "dark", false},   {"light-400", 400, "light", false},
        {"dark-400", 400, "dark", false},     {"motion-1280", 1280, "light", true},
    };
    for (const View& view : views) {
        emulate(browser, view);
        browser.open(url_of(fixture.page));
        check_view(browser, fixture, view);
        if (view.motion) browser.eval("document.getAnimations().forEach(a => a.finish())");
        // The whole page only when it is kept: the view alone proves the page paints, and costs less.
        std::string png = browser.screenshot(keeping);
        EXPECT_TRUE(png.starts_with("\x89PNG"));
        keep(fixture.name + "-" + view.name + ".png", png);
    }
    check_print(browser, fixture);
    collect_errors(browser, misdeeds_);
    EXPECT_EQ(misdeeds_.errors, std::vector<std::string>{});
    EXPECT_EQ(misdeeds_.requests, std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Fixtures, PageInEveryView, ::testing::Values("empty", "small", "big"),
                         [](const auto& info) { return info.param; });

// A backfilled history of two years: the page fits its window, the arrival animation ends within 1.5 s however
// many points there are, the axis labels name their months and keep apart, and crowded marks stay ink.
class PageAtProjectSize : public PageInBrowser, public ::testing::WithParamInterface<int> {};

TEST_P(PageAtProjectSize, StaysReadable) {
    const std::string name = fmt::format("history-{}", GetParam());
    Fixture fixture = long_history_fixture(dir_.path(), name, GetParam());
    browser_ = std::make_unique<Chromium>();
    route_requests(*browser_, misdeeds_, Fonts::Served, &held_);
    Chromium& browser = *browser_;
    const bool keeping = std::getenv("KESTROW_PAGE_SHOTS") != nullptr;

    // Each label's left and right edge, in the order of the axis.
    const std::string label_edges = R"js(sel => [...document.querySelectorAll(sel)].map(t => {
        const r = t.getBoundingClientRect(); return [r.left, r.right, t.textContent]; }))js";
    const auto expect_apart = [](const json& edges) {
        for (std::size_t i = 1; i < edges.size(); ++i)
            EXPECT_LT(edges[i - 1][1].get<double>(), edges[i][0].get<double>())
                << edges[i - 1][2] << " runs into " << edges[i][2];
    };

    // The animation is timed in one view; the narrow one is laid out without it.
    std::vector<View> views = {{"light-1280", 1280, "light", true}, {"light-400", 400, "light", false}};
    if (keeping) views.insert(views.end(), {{"dark-1280", 1280, "dark", false}, {"dark-400", 400, "dark", false}});
    for (const View& view : views) {
        SCOPED_TRACE(view.name);
        emulate(browser, view);
        // A thousand rising points would keep a loaded machine busy drawing; the timing is read, not watched.
        if (view.motion) {
            browser.call("Animation.enable");
            browser.call("Animation.setPlaybackRate", {{"playbackRate", 0}});
        }
        browser.open(url_of(fixture.page));
        EXPECT_EQ(browser.eval("document.documentElement.scrollWidth"), view.width);
        if (view.width == 1280) {
            // The headline wraps inside its column, clear of the facts beside it.
            EXPECT_EQ(browser.eval("document.querySelector('.intent h1').getBoundingClientRect().right <= "
                                   "document.querySelector('.delivered').getBoundingClientRect().left"),
                      true);
        }

        // The arrival animation by its own timing: when does each point's rise end?
        if (view.motion) {
            json ends = browser.eval(R"js((() => {
                const points = [...document.querySelectorAll('#timeline .tl-pt')];
                const index = new Map(points.map((p, i) => [p, i]));
                const ends = points.map(() => 0);
                for (const a of document.getAnimations()) {
                    const i = index.get(a.effect.target);
                    if (i !== undefined) ends[i] = Math.max(ends[i], a.effect.getComputedTiming().endTime);
                }
                return ends;
            })())js");
            double last = 0;
            for (const json& end : ends) last = std::max(last, end.get<double>());
            EXPECT_GT(last, 0);
            EXPECT_LE(last, 1500);
            EXPECT_EQ(ends.back().get<double>(), last) << "the last point arrives last";
        }

        json labels = browser.eval("[...document.querySelectorAll('#timeline .tl-day')].map(t => t.textContent)");
        ASSERT_FALSE(labels.empty());
        std::size_t with_year = 0;
        for (const json& label : labels) {
            EXPECT_TRUE(std::regex_match(label.get<std::string>(), std::regex(R"(\d{1,2} [A-Z][a-z]{2}( \d{4})?)")))
                << label;
            with_year += label.get<std::string>().size() > 7;
        }
        EXPECT_EQ(with_year, 1u) << "the year is named where it changes: " << labels;
        expect_apart(browser.eval("(" + label_edges + ")('#timeline .tl-day')"));

        // Crowded marks draw no outline over one another or the axis.
        EXPECT_EQ(browser.eval("getComputedStyle(document.querySelector('#timeline .tl-commit .mk')).stroke"), "none");

        if (view.motion) browser.eval("document.getAnimations().forEach(a => a.finish())");
        std::string png = browser.screenshot(keeping);
        EXPECT_TRUE(png.starts_with("\x89PNG"));
        keep(name + "-" + view.name + ".png", png);
    }

    emulate(browser, {"print", 658, "light", false}, "print");
    expect_apart(browser.eval("(" + label_edges + ")('.sh-tl .tl-day')"));
    EXPECT_EQ(browser.eval("document.querySelector('.sh-meta').textContent"), "active21 May 2025 – 16 Dec 2026");
    if (keeping) {
        keep(name + "-print.png", browser.screenshot(true));
        keep(name + ".pdf", browser.print_pdf());
    }
    collect_errors(browser, misdeeds_);
    EXPECT_EQ(misdeeds_.errors, std::vector<std::string>{});
    EXPECT_EQ(misdeeds_.requests, std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Commits, PageAtProjectSize, ::testing::Values(1000),
                         [](const auto& info) { return std::to_string(info.param); });

// An explicit theme wins over the system's, both ways.
TEST_F(PageInBrowser, AnExplicitThemeWinsOverTheSystems) {
    Fixture fixture = start("empty");
    Chromium& browser = *browser_;
    struct Case {
        std::string system, theme, expected;
    };
    for (const Case& c : {Case{"dark", "light", "oklch(0.99 0 0)"}, Case{"light", "dark", "oklch(0.14 0 0)"},
                          Case{"dark", "dark", "oklch(0.14 0 0)"}}) {
        SCOPED_TRACE(c.system + " system, " + c.theme + " page");
        emulate(browser, {"theme", 1280, c.system, false});
        browser.open(url_of(fixture.page));
        browser.eval("document.documentElement.dataset.theme = '" + c.theme + "'");
        EXPECT_EQ(browser.eval("getComputedStyle(document.body).backgroundColor"),
                  browser.eval("getComputedStyle(document.documentElement).getPropertyValue('--bg').trim()"));
        EXPECT_EQ(browser.eval("getComputedStyle(document.documentElement).getPropertyValue('--bg').trim()"),
                  c.expected);
    }
}

TEST_F(PageInBrowser, APointOrTheAddressOpensItsRecord) {
    // Few points, so none covers another's hit area.
    Fixture small = start("small");
    Chromium& browser = *browser_;
    emulate(browser, {"click", 1280, "light", false});

    const std::string state = R"js(id => {
        const row = document.getElementById(id);
        const point = [...document.querySelectorAll('#timeline .tl-pt')].find(p => p.getAttribute('href') === '#' + id);
        return [document.getElementById('records').open, row.open === true,
                point.getAttribute('aria-current'),
                document.querySelectorAll('[aria-current]').length];
    })js";

    // Loading the page at a commit's anchor.
    browser.open(url_of(small.page, "#ev-" + small.commit_id));
    EXPECT_EQ(browser.eval("(" + state + ")('ev-" + small.commit_id + "')"), json::array({true, true, "true", 1}));

    // Clicking an AI session's point with the mouse, on a fresh load.
    browser.open(url_of(small.page));
    EXPECT_EQ(browser.eval("document.getElementById('records').open"), false);
    json where = browser.eval(R"js((() => {
        const p = [...document.querySelectorAll('#timeline .tl-pt')].find(p => p.getAttribute('href') === '#ev-)js" +
                              small.session_id + R"js(');
        p.scrollIntoView({block: 'center'});
        const r = p.querySelector('.mk').getBoundingClientRect();
        return [r.x + r.width / 2, r.y + r.height / 2];
    })())js");
    for (const char* type : {"mousePressed", "mouseReleased"}) {
        browser.call("Input.dispatchMouseEvent",
                     {{"type", type}, {"x", where[0]}, {"y", where[1]}, {"button", "left"}, {"clickCount", 1}});
    }
    EXPECT_EQ(browser.eval("location.hash"), "#ev-" + small.session_id);
    EXPECT_EQ(browser.eval("(" + state + ")('ev-" + small.session_id + "')"), json::array({true, true, "true", 1}));

    collect_errors(browser, misdeeds_);
    EXPECT_EQ(misdeeds_.errors, std::vector<std::string>{});
}

// Offline, the fonts never arrive: the page paints with the fallbacks while the font sheet is still pending.
TEST_F(PageInBrowser, PaintsWithoutWaitingForTheWebFonts) {
    Fixture fixture = start("big", Fonts::Held);
    Chromium& browser = *browser_;
    emulate(browser, {"offline", 1280, "light", false});
    browser.send("Page.navigate", {{"url", url_of(fixture.page)}});
    browser.wait_for("Page.domContentEventFired");
    json painted = browser.eval(R"js(new Promise(done => {
        const seen = () => performance.getEntriesByType('paint').some(e => e.name === 'first-contentful-paint');
        const start = Date.now();
        (function poll() { if (seen() || Date.now() - start > 5000) done(seen()); else setTimeout(poll, 50); })();
    }))js");
    EXPECT_EQ(painted, true);
    EXPECT_EQ(held_.size(), 1u) << "one font sheet request";
    json family = browser.eval("getComputedStyle(document.body).fontFamily");
    EXPECT_NE(family.get<std::string>().find("system-ui"), std::string::npos);
    for (const std::string& id : held_)
        browser.call("Fetch.failRequest", {{"requestId", id}, {"errorReason", "InternetDisconnected"}});
    EXPECT_EQ(misdeeds_.requests, std::vector<std::string>{});
}

}  // namespace
}  // namespace kestrow::page
