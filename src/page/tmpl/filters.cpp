#include "page/tmpl/filters.hpp"

#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>

#include <fmt/format.h>

#include "page/tmpl/text.hpp"
#include "utf8.hpp"

namespace kestrow::page::tmpl {

namespace {

// A number rounded half away from zero; negatives, NaN and non-numbers give 0.
std::uint64_t count_of(const Json& v) {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer()) return v.get<std::int64_t>() < 0 ? 0 : static_cast<std::uint64_t>(v.get<std::int64_t>());
    if (!v.is_number_float()) return 0;
    const double d = std::round(v.get<double>());
    if (!(d > 0)) return 0;
    if (d >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(d);
}

// X = 78 + 902 x; a non-number stands at the axis' start.
double axis_x(const Json& v) {
    if (v.is_number_float()) return 78 + 902 * *v.get_ptr<const double*>();
    return v.is_number() ? 78 + 902 * v.get<double>() : 78;
}

__extension__ typedef unsigned __int128 u128;

// `{:.1f}` of x: the exact binary value rounded half to even at one decimal, as fmt gives it, but worked out
// in integers for the finite values below 10^15 (every position on the page), which fmt does far slower.
void one_decimal_to(std::string& out, double x) {
    if (!std::isfinite(x) || std::fabs(x) >= 1e15) {
        fmt::format_to(std::back_inserter(out), "{:.1f}", x);
        return;
    }
    std::uint64_t tenths = 0;
    // Below a million the tenfold value is off by far less than a millionth, so one that is not that close
    // to a half rounds as the exact one does.
    const double tenfold = std::fabs(x) * 10;
    const double whole = std::floor(tenfold);
    const double rest = tenfold - whole;
    if (std::fabs(x) < 1e6 && std::fabs(rest - 0.5) > 1e-6) {
        tenths = static_cast<std::uint64_t>(whole) + (rest > 0.5);
    } else {
        int exp = 0;
        // |x| = mant / 2^shift exactly, mant below 2^53.
        const auto mant = static_cast<std::uint64_t>(std::ldexp(std::frexp(std::fabs(x), &exp), 53));
        const int shift = 53 - exp;
        const u128 exact = static_cast<u128>(mant) * 10;
        // From 2^100 on the tenfold value is below a twentieth and rounds to 0.
        if (shift < 100) {
            tenths = static_cast<std::uint64_t>(exact >> shift);
            const u128 left = exact & ((static_cast<u128>(1) << shift) - 1);
            const u128 half = static_cast<u128>(1) << (shift - 1);
            if (left > half || (left == half && (tenths & 1) != 0)) ++tenths;
        }
    }
    // Written backwards: the tenth, the point, the whole digits and the sign.
    char text[24];
    char* p = std::end(text);
    *--p = static_cast<char>('0' + tenths % 10);
    *--p = '.';
    std::uint64_t units = tenths / 10;
    do {
        *--p = static_cast<char>('0' + units % 10);
        units /= 10;
    } while (units != 0);
    if (std::signbit(x)) *--p = '-';
    out.append(p, static_cast<std::size_t>(std::end(text) - p));
}

// A value's text as `as_str` gives it, a string where it is, anything else made in `spare`.
std::string_view text_of(const Json& v, std::string& spare) {
    if (v.is_string()) return *v.get_ptr<const std::string*>();
    spare = as_str(v);
    return spare;
}

// A value's date in a pattern.
void date_to(std::string& out, const Json& v, std::string_view pattern) {
    std::string spare;
    fmt_to(out, text_of(v, spare), pattern);
}

// A text filter's result as a value.
Json value_of(TextFn f, const Json& v, const NamedArgs& args) {
    std::string out;
    f(out, v, args);
    return out;
}

}  // namespace

void t_day(std::string& out, const Json& v, const NamedArgs&) { date_to(out, v, "%-d %b %Y"); }
void t_day_month(std::string& out, const Json& v, const NamedArgs&) { date_to(out, v, "%-d %b"); }
namespace {

constexpr std::string_view DAYTIME = "%-d %b, %H:%M";

thread_local DaytimeMemo* memo = nullptr;

}  // namespace

DaytimeMemo::DaytimeMemo(std::size_t times) : outer_(memo) {
    // Twice the slots of the times expected, so a time mostly finds its slot at once.
    int bits = 6;
    while (bits < 30 && (std::size_t{1} << bits) < 2 * times) ++bits;
    slots_.resize(std::size_t{1} << bits);
    shift_ = 64 - bits;
    memo = this;
}
DaytimeMemo::~DaytimeMemo() { memo = outer_; }

DaytimeMemo* DaytimeMemo::current() { return memo; }

void DaytimeMemo::put(std::string& out, std::string_view time) {
    // A few slots from the first the place picks are looked at; with none free the first is taken over.
    constexpr std::size_t LOOKS = 4;
    const std::size_t mask = slots_.size() - 1;
    const std::size_t first =
        static_cast<std::size_t>((reinterpret_cast<std::uintptr_t>(time.data()) * 0x9E3779B97F4A7C15ull) >> shift_);
    // Offsets are kept in 32 bits and sizes in 16, and an empty time makes no text; those are not kept.
    if (time.empty() || held_.size() + time.size() >= UINT32_MAX / 2 || time.size() >= UINT16_MAX / 2)
        return fmt_to(out, time, DAYTIME);
    Slot* free = nullptr;
    for (std::size_t i = 0; i < LOOKS; ++i) {
        Slot& s = slots_[(first + i) & mask];
        if (s.size == 0) {
            free = &s;
            break;
        }
        if (s.size == time.size() && std::memcmp(held_.data() + s.at, time.data(), s.size) == 0) {
            append(out, std::string_view(held_).substr(s.at + s.size, s.text_size));
            return;
        }
    }
    Slot& s = free ? *free : slots_[first & mask];
    const std::size_t at = held_.size();
    held_ += time;
    fmt_to(held_, time, DAYTIME);
    s = {static_cast<std::uint32_t>(at), static_cast<std::uint16_t>(time.size()),
         static_cast<std::uint16_t>(held_.size() - at - time.size())};
    append(out, std::string_view(held_).substr(at + time.size(), s.text_size));
}

void t_daytime(std::string& out, const Json& v, const NamedArgs&) {
    if (DaytimeMemo* m = DaytimeMemo::current(); m && v.is_string())
        m->put(out, *v.get_ptr<const std::string*>());
    else
        date_to(out, v, DAYTIME);
}
void t_stamp(std::string& out, const Json& v, const NamedArgs&) { date_to(out, v, "%-d %b %Y, %H:%M UTC"); }

Json f_day(const Json& v, const NamedArgs& args) { return value_of(t_day, v, args); }
Json f_day_month(const Json& v, const NamedArgs& args) { return value_of(t_day_month, v, args); }
Json f_daytime(const Json& v, const NamedArgs& args) { return value_of(t_daytime, v, args); }
Json f_stamp(const Json& v, const NamedArgs& args) { return value_of(t_stamp, v, args); }

Json f_num(const Json& v, const NamedArgs&) { return num(count_of(v)); }

Json f_cut(const Json& v, const NamedArgs& args) {
    std::uint64_t len = 12;
    if (auto a = args.find("len"); a != args.end()) len = count_of(a->second);
    return std::string(utf8::prefix_chars(as_str(v), len));
}

Json f_linkname(const Json& v, const NamedArgs&) {
    const std::string text = as_str(v);
    std::string_view s = utf8::trim(text);
    while (s.starts_with("https://")) s.remove_prefix(8);
    while (s.starts_with("http://")) s.remove_prefix(7);
    while (s.ends_with('/')) s.remove_suffix(1);
    return std::string(s);
}

void t_kindlabel(std::string& out, const Json& v, const NamedArgs&) {
    std::string spare;
    const std::string_view kind = text_of(v, spare);
    out += kind == "hidden" ? "hidden session" : kind == "ai_session" ? "AI session" : kind;
}

Json f_kindlabel(const Json& v, const NamedArgs& args) { return value_of(t_kindlabel, v, args); }

Json f_countword(const Json& v, const NamedArgs&) {
    static constexpr std::string_view words[] = {"No", "One", "Two", "Three", "Four", "Five"};
    if (!v.is_number()) return "No";
    const std::uint64_t n = count_of(v);
    return n < 6 ? std::string(words[n]) : std::to_string(n);
}

Json f_modelname(const Json& v, const NamedArgs&) {
    const std::string text = as_str(v);
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos || colon + 1 == text.size()) return text;
    return text.substr(colon + 1);
}

void t_cx(std::string& out, const Json& v, const NamedArgs&) { one_decimal_to(out, axis_x(v)); }

Json f_cx(const Json& v, const NamedArgs& args) { return value_of(t_cx, v, args); }

namespace {

std::uint64_t lane_of(const Json& v) {
    std::string spare;
    const std::string_view kind = text_of(v, spare);
    if (kind == "decision") return 42;
    if (kind == "ai_session" || kind == "hidden") return 110;
    return 76;
}

}  // namespace

Json f_cy(const Json& v, const NamedArgs&) { return lane_of(v); }
void t_cy(std::string& out, const Json& v, const NamedArgs&) {
    const std::uint64_t lane = lane_of(v);
    append(out, lane == 42 ? std::string_view("42") : lane == 110 ? std::string_view("110") : std::string_view("76"));
}

// "M{x} 36L{x+6} 42L{x} 48L{x-6} 42Z"
void t_diamond(std::string& out, const Json& v, const NamedArgs&) {
    const double x = axis_x(v);
    out += 'M';
    one_decimal_to(out, x);
    out += " 36L";
    one_decimal_to(out, x + 6);
    out += " 42L";
    one_decimal_to(out, x);
    out += " 48L";
    one_decimal_to(out, x - 6);
    out += " 42Z";
}

Json f_diamond(const Json& v, const NamedArgs& args) { return value_of(t_diamond, v, args); }

void t_diffhtml(std::string& out, const Json& v, const NamedArgs&) {
    std::string spare;
    const std::string_view text = text_of(v, spare);
    // Each line gains its span, about 30 bytes; the text itself rarely grows when escaped.
    out.reserve(out.size() + text.size() + text.size() / 8 + 64);
    diff_html_to(out, text);
}

Json f_diffhtml(const Json& v, const NamedArgs& args) { return value_of(t_diffhtml, v, args); }

}  // namespace kestrow::page::tmpl
