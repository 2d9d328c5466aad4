#include "page/tmpl/engine.hpp"

#include <gtest/gtest.h>

namespace kestrow::page::tmpl {
namespace {

// Escapes only "<" and "&", so a test shows where escaping happened.
void mark(std::string& out, std::string_view s) {
    for (char c : s) out += c == '<' ? std::string("&lt;") : c == '&' ? std::string("&amp;") : std::string(1, c);
}

Engine engine() {
    Engine e;
    e.set_escape(mark);
    e.set_autoescape([](std::string_view name) { return name.ends_with(".html"); });
    e.add_filter("shout", [](const Json& in, const NamedArgs& args) {
        std::string s = as_str(in) + "!";
        if (auto n = args.find("twice"); n != args.end() && n->second == true) s += s;
        return Json(s);
    });
    return e;
}

Result<std::string> render(std::string_view source, const Json& context, std::string name = "t.html") {
    Engine e = engine();
    TRY(e.add_template(name, source));
    return e.render(name, context);
}

const Json CONTEXT = Json::parse(R"({
  "name": "<b>Tern</b>", "n": 3, "one": 1, "zero": 0, "x": 0.25, "empty": "", "none": null,
  "items": ["a", "b", "c"], "map": {"k": "v", "inner": {"deep": 7}}, "key": "k",
  "rows": [{"id": "r1", "kind": "commit"}, {"id": "r2", "kind": "decision"}],
  "model": "ollama:qwen3:4b", "stamp": "4 Mar 2026",
  "shapes": [{"id": 1, "k": "x"}, {"k": "y", "id": 2}], "ragged": [{"id": 1}, {"k": 2}]
})");

TEST(TemplateEngine, RendersEveryFeature) {
    struct Case {
        std::string source;
        std::string expected;
    };
    const std::vector<Case> cases = {
        // output, autoescape, safe only when it comes last, program filters and their named arguments
        {"{{ name }}", "&lt;b>Tern&lt;/b>"},
        {"{{ name | safe }}", "<b>Tern</b>"},
        {"{{ name | safe | shout }}", "&lt;b>Tern&lt;/b>!"},
        {"{{ 'a' | shout(twice=true) }}", "a!a!"},
        {"{{ n }} {{ none }} {{ true }} {{ items }}", "3  true [\"a\",\"b\",\"c\"]"},
        // comments and white-space control on either side of a tag
        {"a {# gone #} b", "a  b"},
        {"a  \n  {%- if true %}b{% endif -%}  \n c", "abc"},
        {"[ {{- n -}} ]", "[3]"},
        {"a\n{#- note -#}\nb", "ab"},
        // if / elif / else
        {"{% if zero %}z{% elif n == 3 %}three{% else %}other{% endif %}", "three"},
        {"{% if empty or none %}t{% else %}f{% endif %}", "f"},
        {"{% if items and map %}both{% endif %}", "both"},
        // for with loop.first and loop.index0, nested loops keep their own loop
        {"{% for i in items %}{% if not loop.first %},{% endif %}{{ loop.index0 }}{{ i }}{% endfor %}", "0a,1b,2c"},
        {"{% for r in rows %}{% for i in items %}{% if loop.first %}{{ r.id }}{% endif %}{% endfor %}{% endfor %}",
         "r1r2"},
        // a loop's variable hides the outer one and the context's only inside it; `loop` can be a variable
        {"{% for i in items %}{% for i in rows %}{{ i.id }}{% endfor %}{{ i }}{% endfor %}", "r1r2ar1r2br1r2c"},
        {"{% for r in rows %}{% for i in items %}{{ r.id }}{{ loop.index0 }}{% endfor %}{% endfor %}",
         "r10r11r12r20r21r22"},
        {"{% for key in items %}{{ key }}{% endfor %}{{ key }}", "abck"},
        {"{% for loop in items %}{{ loop }}{% endfor %}", "abc"},
        // the same keys in another order at the same place
        {"{% for r in shapes %}{{ r.id }}{{ r.k }}{% endfor %}", "1x2y"},
        // a key read again of the same item, of the next item, of another loop's items and of an outer loop's
        {"{% for r in rows %}{{ r.id }}{{ r.kind }}{{ r.id }}{% endfor %}{% for r in shapes %}{{ r.id }}{% endfor %}",
         "r1commitr1r2decisionr212"},
        {"{% for r in rows %}{% for s in shapes %}{{ r.id }}{{ s.id }}{% endfor %}{{ r.id }}{% endfor %}",
         "r11r12r1r21r22r2"},
        // top-level set, also inside an if, and visible afterwards
        {"{% set a = n + 1 %}{% if true %}{% set b = a + one %}{% endif %}{{ a }}{{ b }}", "45"},
        // literals, dotted paths and subscripts by a variable key or an index
        {"{{ \"q\" }}{{ 'it\\'s' }}{{ 12 }}{{ map.inner.deep }}{{ map[key] }}{{ rows[1].kind }}", "qit's127vdecision"},
        // comparisons, and / or / not, + on numbers, parentheses
        {"{{ n > 2 }}{{ n < 2 }}{{ n >= 3 }}{{ n <= 2 }}{{ n != 3 }}{{ 'a' < 'b' }}", "truefalsetruefalsefalsetrue"},
        {"{{ not (zero or one) }}{{ not zero and one == 1 }}{{ (n + 2) + one }}", "falsetrue6"},
        {"{% if x > 0.2 and x == 0.25 %}float compares{% endif %}", "float compares"},
        // the built-in filters and the test
        {"{{ n }} file{{ n | pluralize }}, {{ one }} file{{ one | pluralize }}, {{ zero | pluralize }}",
         "3 files, 1 file, s"},
        {"{{ items | length }}{{ 'héllo' | length }}{{ map | length }}", "352"},
        {"{{ stamp | split(pat=' ') | last }}|{{ 'a::b' | split(pat=':') | length }}|{{ ' x  y ' | split | last }}",
         "2026|3|y"},
        {"{% if model is starting_with('ollama:') %}local{% endif %}{% if model is not starting_with 'remote:' %} not remote{% endif %}",
         "local not remote"},
        {"{% if n is starting_with('3') %}never{% endif %}", ""},
    };
    for (const auto& c : cases) {
        auto out = render(c.source, CONTEXT);
        ASSERT_TRUE(out) << c.source << "\n" << out.error().chain();
        EXPECT_EQ(*out, c.expected) << c.source;
    }
}

// A text filter prints through the page like a value filter: escaped unless safe, with its named arguments,
// and as a value where something is piped on or compared.
TEST(TemplateEngine, TextFiltersPrintAsValueFiltersDo) {
    Engine e = engine();
    e.add_text_filter("wrap", [](std::string& out, const Json& in, const NamedArgs& args) {
        const auto with = args.find("with");
        const std::string edge = with == args.end() ? "<" : as_str(with->second);
        out += edge + as_str(in) + edge;
    });
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"{{ n | wrap }}", "&lt;3&lt;"},
        {"{{ n | wrap | safe }}", "<3<"},
        {"{{ n | wrap(with='&') }}", "&amp;3&amp;"},
        {"{{ n | wrap | length }}|{{ n | wrap | shout }}", "3|&lt;3&lt;!"},
        {"{% if (n | wrap) == '<3<' %}same{% endif %}", "same"},
        {"{% for i in items %}{{ i | wrap(with=loop.index0) }}{% endfor %}", "0a01b12c2"},
    };
    for (const auto& [source, expected] : cases) {
        ASSERT_TRUE(e.add_template("t.html", source)) << source;
        auto out = e.render("t.html", CONTEXT);
        ASSERT_TRUE(out) << source << "\n" << out.error().chain();
        EXPECT_EQ(*out, expected) << source;
    }
    // Beside a value form of the same name the text form prints and the value form gives the value.
    e.add_filter("seven", [](const Json&, const NamedArgs&) { return Json(7); });
    e.add_text_filter("seven", [](std::string& out, const Json&, const NamedArgs&) { out += "<7>"; });
    ASSERT_TRUE(e.add_template("t.html", "{{ n | seven }}|{{ n | seven | safe }}|{{ (n | seven) + 1 }}"));
    EXPECT_EQ(e.render("t.html", CONTEXT).value(), "&lt;7>|<7>|8");
    // A plain text form is printed as it is made, as it promises escaping would leave it.
    e.add_text_filter(
        "bare", [](std::string& out, const Json& in, const NamedArgs&) { out += "<" + as_str(in); }, true);
    ASSERT_TRUE(e.add_template("t.html", "{{ n | bare }}|{{ n | bare | shout }}"));
    EXPECT_EQ(e.render("t.html", CONTEXT).value(), "<3|&lt;3!");
    ASSERT_TRUE(e.add_template("t.html", "{{ n | wrap(1) }}"));
    auto failed = e.render("t.html", CONTEXT);
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().chain().find("filter `wrap` takes named arguments only"), std::string::npos);
}

TEST(TemplateEngine, OnlyTemplatesWhoseNameAsksForItAreEscaped) {
    EXPECT_EQ(render("{{ name }}", CONTEXT, "t.txt").value(), "<b>Tern</b>");
}

TEST(TemplateEngine, RenderErrorsNameTheLine) {
    struct Case {
        std::string source;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"a\n{{ missing }}", "rendering `t.html`: line 2: undefined variable `missing`"},
        {"{{ map.nope }}", "no key `nope`"},
        {"{% for r in ragged %}{{ r.id }}{% endfor %}", "line 1: no key `id`"},
        {"{{ none.url }}", "`url` of none"},
        {"{{ rows[5] }}", "index 5 is out of range"},
        {"{{ x }}", "a floating-point number is printed only through a filter"},
        {"{{ items + 1 }}", "cannot add a list and a number"},
        {"{{ items > 1 }}", "cannot compare a list with a number"},
        {"{{ name | length(3) }}", "filter `length` takes no such argument"},
        {"{{ name | split(sep=':') }}", "filter `split` has no argument `sep`"},
        {"{{ 'a' | shout(1) }}", "filter `shout` takes named arguments only"},
        {"{{ items | pluralize }}", "`pluralize` of a list"},
        {"{{ items | split(pat=',') }}", "`split` of a list"},
        {"{{ 'a' | split(pat='') }}", "`split` needs a non-empty string as `pat`"},
        {"{{ 'a' | split | last }}{{ '' | split | last }}", "`last` of an empty list"},
        {"{% for i in n %}{% endfor %}", "cannot loop over a number"},
        {"{% if name is starting_with(1) %}{% endif %}", "`starting_with` needs a string argument"},
    };
    for (const auto& c : cases) {
        auto out = render(c.source, CONTEXT);
        ASSERT_FALSE(out) << c.source;
        EXPECT_NE(out.error().chain().find(c.error), std::string::npos) << c.source << "\n" << out.error().chain();
    }
}

TEST(TemplateEngine, CompileErrorsNameTheTemplateAndTheLine) {
    struct Case {
        std::string source;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"ok\n{% if n %}", "template `t.html`: line 2: missing `endif`"},
        {"{{ n", "line 1: `{{` is never closed"},
        {"{% endfor %}", "`endfor` without its opening tag"},
        {"{% while n %}", "unknown tag `while`"},
        {"{{ n | nosuch }}", "unknown filter `nosuch`"},
        {"{{ n is odd }}", "unknown test `odd`"},
        {"{{ n n }}", "unexpected `n`"},
        {"{{ 'open }}", "line 1: `{{` is never closed"},
        {"{% for i in items %}{% set a = 1 %}{% endfor %}", "`set` is only allowed outside loops"},
        {"{% if n %}{% else %}{% elif n %}{% endif %}", "`elif` without its opening tag"},
        {"{{ 99999999999999999999999 }}", "too large"},
    };
    for (const auto& c : cases) {
        Engine e = engine();
        auto added = e.add_template("t.html", c.source);
        ASSERT_FALSE(added) << c.source;
        EXPECT_NE(added.error().chain().find(c.error), std::string::npos) << c.source << "\n" << added.error().chain();
    }
}

}  // namespace
}  // namespace kestrow::page::tmpl
