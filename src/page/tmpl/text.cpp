#include "page/tmpl/text.hpp"

#include <array>
#include <chrono>
#include <cstring>
#include <iterator>
#include <optional>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "timestamp.hpp"
#include "utf8.hpp"

namespace kestrow::page::tmpl {

namespace {

using std::chrono::sys_days;

std::optional<timestamp::UtcTime> parse_date(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    int parts[3] = {0, 0, 0};
    const std::size_t starts[3] = {0, 5, 8}, lens[3] = {4, 2, 2};
    for (int p = 0; p < 3; ++p)
        for (std::size_t i = starts[p]; i < starts[p] + lens[p]; ++i) {
            if (text[i] < '0' || text[i] > '9') return std::nullopt;
            parts[p] = parts[p] * 10 + (text[i] - '0');
        }
    const std::chrono::year_month_day ymd{std::chrono::year(parts[0]), std::chrono::month(parts[1]),
                                          std::chrono::day(parts[2])};
    if (!ymd.ok()) return std::nullopt;
    // A day past what a time holds (about 292 years either side of 1970) is no date, as for a full time.
    return timestamp::from_unix(sys_days(ymd).time_since_epoch().count() * std::int64_t{86400});
}

constexpr std::string_view MONTHS[] = {"January", "February", "March",     "April",   "May",      "June",
                                       "July",    "August",   "September", "October", "November", "December"};

// The text of a date pattern made in place and appended to the output in a few pieces, not a byte at a time.
class Piecewise {
public:
    explicit Piecewise(std::string& out) : out_(out) {}
    Piecewise(const Piecewise&) = delete;
    Piecewise& operator=(const Piecewise&) = delete;
    ~Piecewise() { flush(); }

    // Each call adds at most MOST bytes; the room for them is made first.
    void put(char c) {
        room();
        held_[n_++] = c;
    }
    void put(std::string_view s) {
        room();
        std::memcpy(held_ + n_, s.data(), s.size());
        n_ += s.size();
    }
    void two(unsigned v) {
        room();
        held_[n_++] = static_cast<char>('0' + v / 10 % 10);
        held_[n_++] = static_cast<char>('0' + v % 10);
    }
    void decimal(std::int64_t v) {
        room();
        if (v < 0) held_[n_++] = '-';
        auto u = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
        char digits[20];
        char* p = std::end(digits);
        do {
            *--p = static_cast<char>('0' + u % 10);
            u /= 10;
        } while (u != 0);
        const auto size = static_cast<std::size_t>(std::end(digits) - p);
        std::memcpy(held_ + n_, p, size);
        n_ += size;
    }

private:
    static constexpr std::size_t MOST = 21, SIZE = 128;
    void room() {
        if (n_ + MOST > SIZE) flush();
    }
    void flush() {
        out_.append(held_, n_);
        n_ = 0;
    }
    std::string& out_;
    char held_[SIZE];
    std::size_t n_ = 0;
};

}  // namespace

void fmt_to(std::string& out, std::string_view text, std::string_view pattern) {
    auto t = timestamp::parse_rfc3339(text);
    if (!t) t = parse_date(text);
    if (!t) return;
    const auto day = std::chrono::floor<std::chrono::days>(*t);
    const std::chrono::year_month_day ymd{day};
    const std::chrono::hh_mm_ss hms{std::chrono::floor<std::chrono::seconds>(*t - day)};
    const unsigned d = static_cast<unsigned>(ymd.day());
    const unsigned m = static_cast<unsigned>(ymd.month());
    Piecewise w(out);
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%' || i + 1 >= pattern.size()) {
            w.put(pattern[i]);
            continue;
        }
        char c = pattern[++i];
        if (c == '-' && i + 1 < pattern.size() && pattern[i + 1] == 'd') {
            ++i;
            w.decimal(d);
            continue;
        }
        switch (c) {
            case 'Y':
                w.decimal(static_cast<int>(ymd.year()));
                break;
            case 'm':
                w.two(m);
                break;
            case 'd':
                w.two(d);
                break;
            case 'e':
                if (d < 10) w.put(' ');
                w.decimal(d);
                break;
            case 'b':
                w.put(MONTHS[m - 1].substr(0, 3));
                break;
            case 'B':
                w.put(MONTHS[m - 1]);
                break;
            case 'H':
                w.two(static_cast<unsigned>(hms.hours().count()));
                break;
            case 'M':
                w.two(static_cast<unsigned>(hms.minutes().count()));
                break;
            case 'S':
                w.two(static_cast<unsigned>(hms.seconds().count()));
                break;
            case '%':
                w.put('%');
                break;
            default:
                w.put('%');
                w.put(c);
        }
    }
}

std::string fmt(std::string_view text, std::string_view pattern) {
    std::string out;
    fmt_to(out, text, pattern);
    return out;
}

std::string num(std::uint64_t n) {
    const std::string digits = std::to_string(n);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

std::string cut_words(std::string_view text, std::size_t n) {
    const std::string_view t = utf8::trim(text);
    if (utf8::length(t) <= n) return std::string(t);
    std::string_view head = utf8::prefix_chars(t, n);
    if (const std::size_t space = head.rfind(' '); space != std::string_view::npos) head = head.substr(0, space);
    while (!head.empty() && std::string_view(":;,.").find(head.back()) != std::string_view::npos) head.remove_suffix(1);
    return std::string(head) + "\u2026";
}

namespace {

// Bytes escape_to must look at: the five that become entities, the controls it drops and 0xC2, which
// leads the two-byte C1 controls; with LINES the line feed too, where a diff's line ends.
template <bool LINES>
constexpr std::array<bool, 256> ATTENTION = [] {
    std::array<bool, 256> t{};
    for (int b = 0; b < 0x20; ++b) t[b] = b != '\t' && b != '\n' && b != '\f' && b != '\r';
    for (unsigned char b : {'"', '&', '\'', '<', '>'}) t[b] = true;
    t[0x7F] = true;
    t[0xC2] = true;
    t['\n'] = LINES;
    return t;
}();

// The first byte from p on that ATTENTION marks, or end. Sixteen bytes at a time where SSE2 is there; the
// last few of a text at least that long are looked at in the sixteen that end it.
template <bool LINES>
const char* next_attention(const char* const begin, const char* p, const char* const end) {
#ifdef __SSE2__
    const auto hits_at = [](const char* at) {
        const auto byte = [](char c) { return _mm_set1_epi8(c); };
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const auto eq = [&](char c) { return _mm_cmpeq_epi8(v, byte(c)); };
        // Setting a bit first makes one comparison find two bytes: 0x0C and 0x0D, 0x26 and 0x27, 0x3C and 0x3E.
        const auto eq_with = [&](char bits, char c) { return _mm_cmpeq_epi8(_mm_or_si128(v, byte(bits)), byte(c)); };
        __m128i white = _mm_or_si128(eq('\t'), eq_with(0x01, '\r'));
        if constexpr (!LINES) white = _mm_or_si128(white, eq('\n'));
        const __m128i c1f = byte(0x1F);
        const __m128i control = _mm_andnot_si128(white, _mm_cmpeq_epi8(_mm_max_epu8(v, c1f), c1f));
        const __m128i marks = _mm_or_si128(_mm_or_si128(eq('"'), eq_with(0x01, '\'')),
                                           _mm_or_si128(eq_with(0x02, '>'), _mm_or_si128(eq('\x7F'), eq('\xC2'))));
        return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(control, marks)));
    };
    for (; end - p >= 16; p += 16)
        if (const unsigned hits = hits_at(p); hits != 0) return p + __builtin_ctz(hits);
    if (p < end && end - begin >= 16) {
        const unsigned hits = hits_at(end - 16) >> (16 - (end - p));
        return hits != 0 ? p + __builtin_ctz(hits) : end;
    }
#else
    (void)begin;
#endif
    while (p < end && !ATTENTION<LINES>[static_cast<unsigned char>(*p)]) ++p;
    return p;
}

// Writes what the byte at p, one ATTENTION<false> marks, becomes; returns where the text goes on.
const char* escape_one(std::string& out, const char* p, const char* const end) {
    const auto b = static_cast<unsigned char>(*p++);
    switch (b) {
        case '"':
            out += "&quot;";
            break;
        case '&':
            out += "&amp;";
            break;
        case '\'':
            out += "&#x27;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case 0xC2:
            // C1 controls (U+0080-U+009F) are left out; any other character from 0xC2 stays.
            if (p < end && static_cast<unsigned char>(*p) >= 0x80 && static_cast<unsigned char>(*p) <= 0x9F)
                ++p;
            else
                out += static_cast<char>(b);
            break;
        default:
            // The controls HTML does not allow in a document are left out.
            break;
    }
    return p;
}

}  // namespace

void escape_to(std::string& out, std::string_view text) {
    const char* const begin = text.data();
    const char* p = begin;
    const char* const end = p + text.size();
    while (p < end) {
        // The plain run up to the next byte that needs a look goes over whole.
        const char* run = p;
        p = next_attention<false>(begin, p, end);
        append(out, {run, static_cast<std::size_t>(p - run)});
        if (p == end) break;
        p = escape_one(out, p, end);
    }
}

void diff_html_to(std::string& out, std::string_view text) {
    const char* const begin = text.data();
    const char* p = begin;
    const char* const end = p + text.size();
    if (p == end) return;
    // A line's span and, for every line but the first, the end of the one before it: pieces of one size each,
    // so each is copied without a call.
    static constexpr std::string_view OPEN[] = {"</span>\n<span class=\"add\">", "</span>\n<span class=\"del\">",
                                                "</span>\n<span class=\"ctx\">"};
    constexpr std::size_t CLOSE = 8;  // "</span>\n"
    static_assert(OPEN[0].size() == OPEN[1].size() && OPEN[1].size() == OPEN[2].size());
    const auto open = [&](std::size_t from) {
        const std::string_view piece = OPEN[*p == '+' ? 0 : *p == '-' ? 1 : 2];
        append(out, {piece.data() + from, OPEN[0].size() - from});
    };
    open(CLOSE);
    for (;;) {
        const char* run = p;
        p = next_attention<true>(begin, p, end);
        if (p < end && *p != '\n') {
            append(out, {run, static_cast<std::size_t>(p - run)});
            p = escape_one(out, p, end);
            continue;
        }
        // A line ends: without the carriage return before its line feed or at the end of the text.
        const char* kept = p > run && p[-1] == '\r' ? p - 1 : p;
        append(out, {run, static_cast<std::size_t>(kept - run)});
        if (p == end || ++p == end) {
            append(out, OPEN[0].substr(0, CLOSE - 1));
            return;
        }
        open(0);
    }
}

std::string escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    escape_to(out, text);
    return out;
}

}  // namespace kestrow::page::tmpl
