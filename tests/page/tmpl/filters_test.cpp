#include "page/tmpl/filters.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kestrow::page::tmpl {
namespace {

const NamedArgs NONE;

TEST(PageFilters, RegisteredInTheirOrder) {
    std::vector<std::string_view> names;
    for (const auto& [name, fn] : FILTERS) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string_view>{"day", "day_month", "daytime", "stamp", "num", "cut", "linkname",
                                                    "kindlabel", "countword", "modelname", "cx", "cy", "diamond",
                                                    "diffhtml"}));
}

TEST(PageFilters, EachGivesItsTextAndNeverFails) {
    struct Case {
        FilterFn f;
        Json in;
        Json expected;
        NamedArgs args = {};
    };
    const std::string root(64, 'a');
    const std::vector<Case> cases = {
        {f_day, "2026-03-04T09:05:00Z", "4 Mar 2026"},
        {f_day, 12, ""},
        {f_day_month, "2026-03-04", "4 Mar"},
        {f_daytime, "2026-03-04T09:05:00Z", "4 Mar, 09:05"},
        {f_stamp, "2026-03-04T09:05:00Z", "4 Mar 2026, 09:05 UTC"},
        {f_stamp, nullptr, ""},
        {f_num, 1234567, "1,234,567"},
        {f_num, 2.5, "3"},
        {f_num, -4, "0"},
        {f_num, "12", "0"},
        {f_cut, root, std::string(12, 'a')},
        {f_cut, root, std::string(8, 'a'), {{"len", 8}}},
        {f_cut, root, std::string(3, 'a'), {{"len", 2.5}}},
        {f_cut, root, "", {{"len", "8"}}},
        {f_cut, root, "", {{"len", -1}}},
        {f_cut, "héllo", "hé", {{"len", 2}}},
        {f_linkname, " https://https://example.com/app// ", "example.com/app"},
        {f_linkname, "http://example.com/", "example.com"},
        {f_kindlabel, "hidden", "hidden session"},
        {f_kindlabel, "ai_session", "AI session"},
        {f_kindlabel, "commit", "commit"},
        {f_countword, 0, "No"},
        {f_countword, 3, "Three"},
        {f_countword, 5.2, "Five"},
        {f_countword, 6, "6"},
        {f_countword, "two", "No"},
        {f_modelname, "ollama:qwen3:4b", "qwen3:4b"},
        {f_modelname, "heuristic", "heuristic"},
        {f_modelname, "remote:", "remote:"},
        {f_cx, 0, "78.0"},
        {f_cx, 1, "980.0"},
        {f_cx, 0.5, "529.0"},
        {f_cx, "x", "78.0"},
        // rounded from the exact binary value: 78.04999... goes down, a tiny negative keeps its sign
        {f_cx, 5.543237250554324e-05, "78.0"},
        {f_cx, 0.5005543237250555, "529.5"},
        {f_cx, -0.0864745011086475, "-0.0"},
        {f_cx, -1, "-824.0"},
        {f_cx, 1e13, "9020000000000078.0"},
        {f_cy, "decision", 42},
        {f_cy, "ai_session", 110},
        {f_cy, "hidden", 110},
        {f_cy, "commit", 76},
        {f_diamond, 0, "M78.0 36L84.0 42L78.0 48L72.0 42Z"},
        {f_diamond, nullptr, "M78.0 36L84.0 42L78.0 48L72.0 42Z"},
        {f_diamond, 1, "M980.0 36L986.0 42L980.0 48L974.0 42Z"},
        {f_diffhtml, "", ""},
        {f_diffhtml, "@@ -1 +1 @@\r\n-<b>old</b>\n+new & 'quoted'\n\n",
         "<span class=\"ctx\">@@ -1 +1 @@</span>\n<span class=\"del\">-&lt;b&gt;old&lt;/b&gt;</span>\n"
         "<span class=\"add\">+new &amp; &#x27;quoted&#x27;</span>\n<span class=\"ctx\"></span>"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(cases[i].f(cases[i].in, cases[i].args), cases[i].expected) << i;
    EXPECT_TRUE(f_cy("decision", NONE).is_number_unsigned());
}

// Positions print as fmt's `{:.1f}` does, rounded from the exact binary value: every position of four decimals
// on the axis, the halves and the values right beside them, small, negative and large ones.
TEST(PageFilters, PositionsPrintAsExactRoundingDoes) {
    std::vector<double> xs;
    for (int k = -10000; k <= 20000; ++k) xs.push_back(78 + 902 * (k / 10000.0));
    for (int k = -2000; k <= 2000; ++k) {
        const double half = k / 20.0;
        xs.insert(xs.end(), {half, std::nextafter(half, -1e300), std::nextafter(half, 1e300), half * 1e-7, half * 1e5});
    }
    xs.insert(xs.end(), {0.0, -0.0, 1e-300, 999999.95, 1000000.05, 123456789012.25, 9.99999999999995e14});
    for (const double x : xs) {
        std::string out = "kept:";
        t_cx(out, (x - 78) / 902, NONE);
        ASSERT_EQ(out, "kept:" + fmt::format("{:.1f}", 78 + 902 * ((x - 78) / 902))) << fmt::format("{:.17g}", x);
    }
}

// The plain text forms, printed without escaping, make only text that escaping leaves as it is, whatever they get.
TEST(PageFilters, PlainTextFormsNeedNoEscaping) {
    const std::vector<Json> inputs = {"2026-03-04T09:05:00Z",
                                      "0000-01-01T00:00:00+23:59",
                                      "9999-12-31",
                                      "2026-02-30",
                                      "<b>&'\"",
                                      "decision",
                                      "hidden",
                                      0,
                                      0.5,
                                      -1,
                                      1e300,
                                      -1e300,
                                      std::numeric_limits<double>::quiet_NaN(),
                                      std::numeric_limits<double>::infinity(),
                                      -std::numeric_limits<double>::infinity(),
                                      nullptr,
                                      Json::array({1}),
                                      true};
    for (const auto plain : PLAIN_TEXT_FILTERS) {
        TextFn text = nullptr;
        for (const auto& [name, f] : TEXT_FILTERS)
            if (name == plain) text = f;
        ASSERT_NE(text, nullptr) << plain;
        for (const Json& in : inputs) {
            std::string out;
            text(out, in, NONE);
            EXPECT_EQ(out.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ ,.:-"),
                      std::string::npos)
                << plain << " " << in.dump() << ": " << out;
        }
    }
}

// Each text form appends what the value form of the same name returns.
TEST(PageFilters, TextFormsAppendWhatTheValueFormsGive) {
    const std::vector<Json> inputs = {
        "2026-03-04T09:05:00Z",     "2026-03-04", "hidden", "ai_session", "commit", 0, 0.5, -1, nullptr,
        "-<a>\n+'b' & \"c\"\r\n x", "x"};
    for (const auto& [name, text] : TEXT_FILTERS) {
        FilterFn value = nullptr;
        for (const auto& [n, f] : FILTERS)
            if (n == name) value = f;
        ASSERT_NE(value, nullptr) << name;
        for (const Json& in : inputs) {
            std::string out = "kept:";
            text(out, in, NONE);
            EXPECT_EQ(out, "kept:" + as_str(value(in, NONE))) << name << " " << in.dump();
        }
    }
}

// A render's memo gives each time the text `daytime` makes without it, however often it is asked, and an
// inner memo hands the thread back to the outer one when it ends.
TEST(PageFilters, DaytimeMemoGivesWhatDaytimeMakes) {
    const std::vector<Json> inputs = {
        "2026-03-04T09:05:00Z", "2026-03-04T23:30:00-02:00", "2026-03-04", "2026-02-30", "", "late", 7, nullptr};
    std::vector<std::string> expected;
    for (const Json& in : inputs) expected.push_back(f_daytime(in, NONE).get<std::string>());
    const DaytimeMemo outer;
    for (int round = 0; round < 2; ++round) {
        const DaytimeMemo inner;
        EXPECT_EQ(DaytimeMemo::current(), &inner);
        for (std::size_t i = 0; i < inputs.size(); ++i)
            for (int again = 0; again < 2; ++again) {
                std::string out = "kept:";
                t_daytime(out, inputs[i], NONE);
                EXPECT_EQ(out, "kept:" + expected[i]) << inputs[i].dump();
            }
    }
    EXPECT_EQ(DaytimeMemo::current(), &outer);
}

// The memo looks for a time from where its text is and knows it by its bytes: a text changed in place there is
// made again, and one met in many places (more of them than the memo has room for) gives its text as often.
TEST(PageFilters, DaytimeMemoSeesTextsChangedInPlace) {
    const DaytimeMemo memo(2);
    Json time = "2026-03-04T09:05:00Z";
    std::vector<Json> many(500, Json("2026-03-04T23:30:00Z"));
    for (int round = 0; round < 2; ++round) {
        std::string out;
        t_daytime(out, time, NONE);
        EXPECT_EQ(out, "4 Mar, 09:05");
        time.get_ref<std::string&>().replace(8, 2, "05");
        out.clear();
        t_daytime(out, time, NONE);
        EXPECT_EQ(out, "5 Mar, 09:05");
        time.get_ref<std::string&>().replace(8, 2, "04");
        for (const Json& m : many) {
            out.clear();
            t_daytime(out, m, NONE);
            ASSERT_EQ(out, "4 Mar, 23:30");
        }
    }
}

}  // namespace
}  // namespace kestrow::page::tmpl
