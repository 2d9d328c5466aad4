// The program's own template filters. Each takes the piped value and the named arguments, returns a
// value (a string, except `cy`) and never fails; the engine escapes what they return.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "page/tmpl/engine.hpp"

namespace kestrow::page::tmpl {

Json f_day(const Json& v, const NamedArgs& args);        // "4 Mar 2026"
Json f_day_month(const Json& v, const NamedArgs& args);  // "4 Mar"
Json f_daytime(const Json& v, const NamedArgs& args);    // "4 Mar, 09:05"
Json f_stamp(const Json& v, const NamedArgs& args);      // "4 Mar 2026, 09:05 UTC"
Json f_num(const Json& v, const NamedArgs& args);        // rounded, grouped: "1,234"
Json f_cut(const Json& v, const NamedArgs& args);        // the first `len` (12) characters
Json f_linkname(const Json& v, const NamedArgs& args);   // an address without scheme and final "/"
Json f_kindlabel(const Json& v, const NamedArgs& args);  // "hidden session", "AI session", ...
Json f_countword(const Json& v, const NamedArgs& args);  // "No", "One" ... "Five", then digits
Json f_modelname(const Json& v, const NamedArgs& args);  // "ollama:qwen3:4b" gives "qwen3:4b"
Json f_cx(const Json& v, const NamedArgs& args);         // timeline x of a 0..1 position
Json f_cy(const Json& v, const NamedArgs& args);         // timeline lane of a kind (a number)
Json f_diamond(const Json& v, const NamedArgs& args);    // the decision mark's SVG path
Json f_diffhtml(const Json& v, const NamedArgs& args);   // one classed span per diff line

using FilterFn = Json (*)(const Json&, const NamedArgs&);
using TextFn = void (*)(std::string& out, const Json& v, const NamedArgs& args);

// Text forms of the filters a page prints for every record: each appends to `out` the text its value form
// gives, so printing it makes no value. The page's engine prints through them and keeps the value forms for
// everything else.
void t_day(std::string& out, const Json& v, const NamedArgs& args);
void t_day_month(std::string& out, const Json& v, const NamedArgs& args);
void t_daytime(std::string& out, const Json& v, const NamedArgs& args);
void t_stamp(std::string& out, const Json& v, const NamedArgs& args);
void t_kindlabel(std::string& out, const Json& v, const NamedArgs& args);
void t_cx(std::string& out, const Json& v, const NamedArgs& args);
void t_cy(std::string& out, const Json& v, const NamedArgs& args);  // the lane's digits
void t_diamond(std::string& out, const Json& v, const NamedArgs& args);
void t_diffhtml(std::string& out, const Json& v, const NamedArgs& args);

// While one lives, `daytime` on its thread makes the text of each time once and gives that text again
// after: a page prints every record's time twice, on the axis and in the list. One is made per render.
class DaytimeMemo {
public:
    // Room for about `times` of them.
    explicit DaytimeMemo(std::size_t times = 0);
    ~DaytimeMemo();
    DaytimeMemo(const DaytimeMemo&) = delete;
    DaytimeMemo& operator=(const DaytimeMemo&) = delete;

    // The memo of this thread, or none.
    static DaytimeMemo* current();
    // The `daytime` text of `time` appended to `out`.
    void put(std::string& out, std::string_view time);

private:
    // A time met and its text, both kept in `held_`. A time is looked for from a place picked by where its
    // bytes are, which a render's context keeps in place, and found by its bytes, so a text that changed in
    // place is made again.
    struct Slot {
        std::uint32_t at = 0;    // the time's bytes in `held_`, its text right after them
        std::uint16_t size = 0;  // 0 for a free slot
        std::uint16_t text_size = 0;
    };
    std::vector<Slot> slots_;  // a power of two of them
    int shift_ = 0;            // a hash's top bits pick the slot
    std::string held_;
    DaytimeMemo* outer_;
};

// In the order they are registered.
inline constexpr std::array<std::pair<std::string_view, FilterFn>, 14> FILTERS = {{
    {"day", f_day},
    {"day_month", f_day_month},
    {"daytime", f_daytime},
    {"stamp", f_stamp},
    {"num", f_num},
    {"cut", f_cut},
    {"linkname", f_linkname},
    {"kindlabel", f_kindlabel},
    {"countword", f_countword},
    {"modelname", f_modelname},
    {"cx", f_cx},
    {"cy", f_cy},
    {"diamond", f_diamond},
    {"diffhtml", f_diffhtml},
}};

// The text forms whose text is made of digits, ASCII letters, spaces and ",.:-" alone, which escaping leaves as
// they are.
inline constexpr std::array<std::string_view, 7> PLAIN_TEXT_FILTERS = {"day", "day_month", "daytime", "stamp",
                                                                       "cx",  "cy",        "diamond"};

inline constexpr std::array<std::pair<std::string_view, TextFn>, 9> TEXT_FILTERS = {{
    {"day", t_day},
    {"day_month", t_day_month},
    {"daytime", t_daytime},
    {"stamp", t_stamp},
    {"kindlabel", t_kindlabel},
    {"cx", t_cx},
    {"cy", t_cy},
    {"diamond", t_diamond},
    {"diffhtml", t_diffhtml},
}};

}  // namespace kestrow::page::tmpl
