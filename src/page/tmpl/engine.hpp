// A small template engine with the Jinja-style syntax the project page needs: `{{ }}` output,
// `{% %}` statements (if/elif/else, for, top-level set), `{# #}` comments, `-` white-space control
// on either side of a tag, and expressions over JSON values with filters and one test.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "error.hpp"

namespace kestrow::page::tmpl {

using Json = nlohmann::ordered_json;
// The named arguments of a filter call, `cut(len=8)`.
using NamedArgs = std::map<std::string, Json, std::less<>>;
// A filter the program registers: the value piped into it and the named arguments. Its result is
// escaped again on output unless the template pipes it through `safe`.
using Filter = std::function<Json(const Json& input, const NamedArgs& args)>;
// A filter whose result is always text, which it appends to `out`: printed, that text is made where it
// goes. Used and escaped like any other filter.
using TextFilter = std::function<void(std::string& out, const Json& input, const NamedArgs& args)>;
// A registered filter in one of the two forms or both: then the text form prints and the value form gives the
// value anywhere else, so the two must agree on the text.
struct Program {
    Filter value;
    TextFilter text;
    bool plain = false;  // the text form's text is never changed by escaping, so it is printed as it is made
};
// Appends the escaped text to `out`.
using Escape = std::function<void(std::string& out, std::string_view text)>;

// A value's text: null gives "", a string itself, anything else its compact JSON text.
std::string as_str(const Json& value);

struct Compiled;

class Engine {
public:
    Engine();
    Engine(Engine&&) noexcept;
    Engine& operator=(Engine&&) noexcept;
    ~Engine();

    // Output of a template whose name this accepts is escaped with the escape function.
    void set_autoescape(std::function<bool(std::string_view name)> applies);
    void set_escape(Escape escape);
    // Filters are looked up when a template compiles, so register them first. Each replaces a filter of the
    // same name and form and keeps one of the other form.
    void add_filter(std::string name, Filter filter);
    // A plain one promises that its text is the same escaped.
    void add_text_filter(std::string name, TextFilter filter, bool plain = false);
    // Compiles the template; a syntax error, an unknown tag, filter or test fails with its line.
    Status add_template(std::string name, std::string_view source);
    // Renders with the context's top-level keys as variables. An undefined variable, a missing key,
    // a bad filter argument or a value that cannot be printed fails the render with its line.
    Result<std::string> render(std::string_view name, const Json& context) const;
    // The same text handed to `write` in parts of about a megabyte as it is made, instead of held whole;
    // a failure of `write` ends the render and is returned.
    Status render_to(std::string_view name, const Json& context,
                     const std::function<Status(std::string_view)>& write) const;

private:
    std::function<bool(std::string_view)> autoescape_;
    Escape escape_;
    std::map<std::string, Program, std::less<>> filters_;
    std::map<std::string, std::unique_ptr<Compiled>, std::less<>> templates_;
};

}  // namespace kestrow::page::tmpl
