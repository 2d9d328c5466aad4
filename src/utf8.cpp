#include "utf8.hpp"

#include <bit>
#include <cstdint>
#include <cstring>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace kestrow::utf8 {

// pos must be below s.size(). The result is the code point, the bytes consumed and whether they
// formed a valid character.
Decoded decode(std::string_view s, std::size_t pos) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char b0 = byte(pos);
    if (b0 < 0x80) return {b0, 1, true};

    std::size_t need;
    char32_t c;
    // Narrowing the second byte refuses overlong forms (E0 80..9F, F0 80..8F), surrogates (ED
    // A0..BF) and values above U+10FFFF (F4 90 and up).
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1, c = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2, c = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3, c = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        // Continuation bytes, C0, C1 and F5 to FF cannot start a character.
        return {0xFFFD, 1, false};
    }

    std::size_t i = 1;
    for (; i <= need; ++i) {
        // On a short or wrong continuation, the length is the i bytes read so far, so the caller
        // resumes at the bad byte: E2 41 gives length 1, and 41 is then read as ASCII.
        if (pos + i >= s.size()) return {0xFFFD, i, false};
        const unsigned char b = byte(pos + i);
        const bool fits = i == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
        if (!fits) return {0xFFFD, i, false};
        c = (c << 6) | (b & 0x3F);
    }
    return {c, need + 1, true};
}

// Counts the leading bytes below 0x80, testing whole 8-byte words against the high bits before the
// tail goes byte by byte.
std::size_t ascii_prefix(std::string_view s) {
    constexpr std::uint64_t HIGH = 0x8080808080808080;
    std::size_t i = 0;
    for (std::uint64_t word; i + 8 <= s.size(); i += 8) {
        std::memcpy(&word, s.data() + i, 8);
        if (word & HIGH) return i + static_cast<std::size_t>(std::countr_zero(word & HIGH)) / 8;
    }
    while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
    return i;
}

bool valid(std::string_view s) {
    for (std::size_t i = ascii_prefix(s); i < s.size();) {
        const auto d = decode(s, i);
        if (!d.ok) return false;
        i += d.len;
        // After each multi-byte character, the ASCII run that follows is skipped in bulk.
        i += ascii_prefix(s.substr(i));
    }
    return true;
}

// Chooses 1 to 4 bytes by range: U+FFFD, below 0x10000, becomes EF BF BD.
void append(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string lossy(std::string_view s) {
    // Valid text is copied unchanged.
    if (valid(s)) return std::string(s);
    std::string out;
    out.reserve(s.size() + 8);
    for (std::size_t i = 0; i < s.size();) {
        const auto d = decode(s, i);
        if (d.ok)
            out.append(s.substr(i, d.len));
        else
            append(out, 0xFFFD);
        i += d.len;
    }
    return out;
}

bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

std::string_view trim_start(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto d = decode(s, i);
        // An invalid byte counts as content and stops the trim.
        if (!d.ok || !is_white_space(d.c)) break;
        i += d.len;
    }
    return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
    // An ASCII byte is always a whole character, so ASCII white space comes off the end at once, and
    // a text that then ends in any other ASCII byte needs no walk through its characters.
    auto ascii_space = [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!s.empty() && ascii_space(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    if (s.empty() || static_cast<unsigned char>(s.back()) < 0x80) return s;
    // Walk forward, remembering where the last non-white character ended.
    std::size_t end = 0;
    for (std::size_t i = 0; i < s.size();) {
        const auto d = decode(s, i);
        i += d.len;
        // Invalid bytes also count as content and are kept.
        if (!d.ok || !is_white_space(d.c)) end = i;
    }
    return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

// Splits on runs of Unicode white space, with invalid bytes kept inside fields. Empty or all-blank
// text gives no fields.
std::vector<std::string_view> fields(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t i = 0, start = 0;
    bool in_field = false;
    while (i < text.size()) {
        const auto d = decode(text, i);
        const bool blank = d.ok && is_white_space(d.c);
        if (blank && in_field) out.push_back(text.substr(start, i - start));
        if (!blank && !in_field) start = i;
        in_field = !blank;
        i += d.len;
    }
    if (in_field) out.push_back(text.substr(start));
    return out;
}

// Pieces are trimmed and empty ones dropped, so "a, ,b," gives "a" and "b".
std::vector<std::string> split_list(std::string_view text, char separator) {
    std::vector<std::string> pieces;
    for (;;) {
        const auto at = text.find(separator);
        const auto piece = trim(text.substr(0, at));
        if (!piece.empty()) pieces.emplace_back(piece);
        if (at == std::string_view::npos) break;
        text.remove_prefix(at + 1);
    }
    return pieces;
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    // Only A to Z change; every other byte, UTF-8 included, is copied as is.
    for (char& ch : out)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return out;
}

namespace {

icu::UnicodeString to_icu(std::string_view s) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

std::string from_icu(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

}  // namespace

// The root locale keeps the result independent of the process locale.
std::string lower(std::string_view s) { return from_icu(to_icu(s).toLower(icu::Locale::getRoot())); }

std::string upper(std::string_view s) { return from_icu(to_icu(s).toUpper(icu::Locale::getRoot())); }

bool is_alphanumeric(char32_t c) {
    const auto u = static_cast<UChar32>(c);
    if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return true;
    const auto type = u_charType(u);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// Counts characters as decode splits them, with each invalid sequence counted as one: E2 82 41
// counts 2.
std::size_t length(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++n) i += decode(s, i).len;
    return n;
}

std::string_view prefix_chars(std::string_view s, std::size_t max_chars) {
    std::size_t i = 0;
    // Cuts only at decode boundaries, so a character is never split.
    for (std::size_t n = 0; i < s.size() && n < max_chars; ++n) i += decode(s, i).len;
    return s.substr(0, i);
}

// A final line feed adds no empty line: "a\nb\n" gives "a" and "b", while "\n" gives one empty
// line and empty text gives none.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

bool is_terminal_control(char32_t c) {
    if (c < 0x20) return c != '\n' && c != '\t';
    // C0 controls other than line feed and tab, DEL and the C1 controls, and the bidirectional
    // embedding, override and isolate characters.
    return (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

std::string neutralised(std::string_view s) {
    static constexpr char HEX[] = "0123456789abcdef";
    // Printable ASCII, line feed and tab are copied in runs without decoding.
    auto plain = [](unsigned char b) { return b >= 0x20 ? b < 0x7F : b == '\n' || b == '\t'; };
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        std::size_t run = i;
        while (run < s.size() && plain(static_cast<unsigned char>(s[run]))) ++run;
        out.append(s.substr(i, run - i));
        if ((i = run) >= s.size()) break;
        const auto d = decode(s, i);
        if (!d.ok) {
            append(out, 0xFFFD);
        } else if (d.c == '\r' && i + 1 < s.size() && s[i + 1] == '\n') {
            // a line end written the other way: the line feed alone ends the line the same
        } else if (is_terminal_control(d.c)) {
            out += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4) out += HEX[(d.c >> shift) & 0xF];
        } else {
            out.append(s.substr(i, d.len));
        }
        i += d.len;
    }
    return out;
}

std::string printable(std::string_view s, std::size_t max_chars) {
    std::string line(s);
    for (char& c : line)
        if (c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') c = ' ';
    // Line-breaking and tab controls become spaces first, so the result stays on one line. The cut
    // to max_chars counts characters after escaping, so each escape counts as six.
    return std::string(prefix_chars(neutralised(line), max_chars));
}

int columns(char32_t c) {
    const auto u = static_cast<UChar32>(c);
    const auto type = u_charType(u);
    if (type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK || type == U_FORMAT_CHAR) return 0;
    const auto width = u_getIntPropertyValue(u, UCHAR_EAST_ASIAN_WIDTH);
    // Marks and format characters take no column, East Asian wide and fullwidth take two, and
    // everything else, ambiguous width included, takes one.
    return width == U_EA_WIDE || width == U_EA_FULLWIDTH ? 2 : 1;
}

bool is_mark(char32_t c) {
    const auto type = u_charType(static_cast<UChar32>(c));
    return type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK;
}

}  // namespace kestrow::utf8
