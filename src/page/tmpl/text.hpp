// Text helpers of the page: dates, numbers, shortening and HTML escaping.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace kestrow::page::tmpl {

// The text's instant (RFC 3339, else a "%Y-%m-%d" date at 00:00) formatted in UTC with a strftime-style
// pattern and English month names; "" when the text is neither. Knows %Y %m %d %-d %e %b %B %H %M %S %%.
std::string fmt(std::string_view text, std::string_view pattern);
// The same appended to `out`.
void fmt_to(std::string& out, std::string_view text, std::string_view pattern);

// Decimal digits with "," between groups of three: 1,234,567.
std::string num(std::uint64_t n);

// At most n characters: cut before the last space within the first n (or after the n-th character),
// trailing ":;,." removed and "…" appended.
std::string cut_words(std::string_view text, std::size_t n);

// Appends `s`, which is no part of `out`, to `out`. The page is made of many short pieces: each is written where
// it goes, without the calls of the library's own append.
inline void append(std::string& out, std::string_view s) {
    const std::size_t at = out.size();
    out.resize_and_overwrite(at + s.size(), [&](char* p, std::size_t) {
        if (!s.empty()) std::memcpy(p + at, s.data(), s.size());
        return at + s.size();
    });
}

// " & ' < > as entities; the controls HTML does not allow (C0 but tab, line feed, form feed and carriage
// return, DEL, C1) left out; everything else, the slash included, unchanged.
std::string escape(std::string_view text);
// The same appended to `out`.
void escape_to(std::string& out, std::string_view text);

// A diff's lines escaped, each in a span its first character classes ("add" for "+", "del" for "-", else "ctx"),
// joined by line feeds, appended to `out`; a line's final carriage return is left out, and a final line feed
// starts no line.
void diff_html_to(std::string& out, std::string_view text);

}  // namespace kestrow::page::tmpl
