#include "event/canonical.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <nlohmann/json.hpp>

#include "hash.hpp"
#include "utf8.hpp"

namespace kestrow::event {

std::string float_text(double x) {
    if (!std::isfinite(x)) return "null";
    std::string s = fmt::format("{}", x);
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

namespace {

template <class Int>
void append_int(std::string& out, Int n) {
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, n);
    out.append(buf, res.ptr);
}

void append_escaped(std::string& out, std::string_view s) {
    static constexpr char HEX[] = "0123456789abcdef";
    out.push_back('"');
    std::size_t run = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(s.data() + run, i - run);
        run = i + 1;
        out.push_back('\\');
        switch (c) {
            case '"':
                out.push_back('"');
                break;
            case '\\':
                out.push_back('\\');
                break;
            case '\b':
                out.push_back('b');
                break;
            case '\f':
                out.push_back('f');
                break;
            case '\n':
                out.push_back('n');
                break;
            case '\r':
                out.push_back('r');
                break;
            case '\t':
                out.push_back('t');
                break;
            default:
                out.append("u00");
                out.push_back(HEX[c >> 4]);
                out.push_back(HEX[c & 0x0f]);
        }
    }
    out.append(s.data() + run, s.size() - run);
    out.push_back('"');
}

void append_string(std::string& out, std::string_view s) {
    if (utf8::valid(s))
        append_escaped(out, s);
    else
        append_escaped(out, utf8::lossy(s));
}

template <class J>
void canonical_into(const J& value, std::string& out) {
    using nlohmann::detail::value_t;
    switch (value.type()) {
        case value_t::null:
        case value_t::discarded:
            out.append("null");
            return;
        case value_t::boolean:
            out.append(value.template get<bool>() ? "true" : "false");
            return;
        case value_t::number_integer:
            append_int(out, value.template get<std::int64_t>());
            return;
        case value_t::number_unsigned:
            append_int(out, value.template get<std::uint64_t>());
            return;
        case value_t::number_float:
            out.append(float_text(value.template get<double>()));
            return;
        case value_t::string:
            append_string(out, value.template get_ref<const std::string&>());
            return;
        case value_t::binary: {
            out.push_back('[');
            bool first = true;
            for (const auto byte : value.get_binary()) {
                if (!first) out.push_back(',');
                first = false;
                append_int(out, static_cast<unsigned>(byte));
            }
            out.push_back(']');
            return;
        }
        case value_t::array: {
            out.push_back('[');
            bool first = true;
            for (const auto& item : value) {
                if (!first) out.push_back(',');
                first = false;
                canonical_into(item, out);
            }
            out.push_back(']');
            return;
        }
        case value_t::object: {
            // Sorted here whatever order the value keeps: the key's written (valid UTF-8) text decides.
            struct Entry {
                std::string key;
                const J* value;
            };
            std::vector<Entry> entries;
            entries.reserve(value.size());
            for (auto it = value.begin(); it != value.end(); ++it) {
                const std::string& key = it.key();
                entries.push_back({utf8::valid(key) ? key : utf8::lossy(key), &it.value()});
            }
            if (!std::is_sorted(entries.begin(), entries.end(),
                                [](const Entry& a, const Entry& b) { return a.key < b.key; }))
                std::stable_sort(entries.begin(), entries.end(),
                                 [](const Entry& a, const Entry& b) { return a.key < b.key; });
            out.push_back('{');
            bool first = true;
            for (const auto& e : entries) {
                if (!first) out.push_back(',');
                first = false;
                append_escaped(out, e.key);
                out.push_back(':');
                canonical_into(*e.value, out);
            }
            out.push_back('}');
            return;
        }
    }
    out.append("null");
}

}  // namespace

void write_canonical(const Json& value, std::string& out) { canonical_into(value, out); }
void write_canonical(const OrderedJson& value, std::string& out) { canonical_into(value, out); }

std::string canonical(const Json& value) {
    std::string out;
    write_canonical(value, out);
    return out;
}

void make_valid_utf8(Json& value) {
    if (value.is_string()) {
        auto& s = value.get_ref<std::string&>();
        if (!utf8::valid(s)) s = utf8::lossy(s);
    } else if (value.is_array()) {
        for (auto& item : value) make_valid_utf8(item);
    } else if (value.is_object()) {
        bool keys_valid = true;
        for (auto it = value.begin(); it != value.end(); ++it) {
            keys_valid = keys_valid && utf8::valid(it.key());
            make_valid_utf8(it.value());
        }
        if (keys_valid) return;
        Json fixed = Json::object();
        for (auto it = value.begin(); it != value.end(); ++it) fixed[utf8::lossy(it.key())] = std::move(it.value());
        value = std::move(fixed);
    }
}

hash::HexDigest hash_for_text(std::string_view prev_hash, std::string_view ts, EventKind kind,
                              std::string_view canonical_payload) {
    return hash::hex_digest(hash::sha256({prev_hash, "\n", ts, "\n", kind.name(), "\n", canonical_payload}));
}

std::string hash_for(std::string_view prev_hash, std::string_view ts, EventKind kind, const Json& payload) {
    std::string text;
    text.reserve(512);
    write_canonical(payload, text);
    return std::string(hash_for_text(prev_hash, ts, kind, text).view());
}

namespace {

// Printable ASCII other than the quote and the backslash.
constexpr auto PLAIN = [] {
    std::array<bool, 256> t{};
    for (int c = 0x20; c < 0x80; ++c) t[c] = c != '"' && c != '\\';
    return t;
}();

// The first byte of `s` at or after `at` that is not plain (or the end). Sixteen bytes at a time where the
// vector unit is there: a byte below 0x20 or from 0x80 up is, as a signed one, below 0x20.
std::size_t skip_plain(std::string_view s, std::size_t at) {
#if defined(__SSE2__)
    const __m128i space = _mm_set1_epi8(0x20), quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
    for (; at + 16 <= s.size(); at += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + at));
        const __m128i special = _mm_or_si128(_mm_cmplt_epi8(v, space),
                                             _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
        if (const int mask = _mm_movemask_epi8(special))
            return at + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(mask)));
    }
#endif
    // Eight bytes at a time: in the mask of those that need care, the lowest flagged byte is always a true
    // one, so it gives the position at once.
    constexpr std::uint64_t ONES = 0x0101010101010101, HIGH = 0x8080808080808080;
    // Flags bytes below n (n at most 0x80); a borrow can only flag bytes above the first true one.
    const auto below = [](std::uint64_t x, std::uint64_t n) { return (x - ONES * n) & ~x & HIGH; };
    for (std::uint64_t w; at + 8 <= s.size(); at += 8) {
        std::memcpy(&w, s.data() + at, 8);
        const std::uint64_t special =
            (w & HIGH) | below(w, 0x20) | below(w ^ (ONES * '"'), 1) | below(w ^ (ONES * '\\'), 1);
        if (special) return at + static_cast<std::size_t>(std::countr_zero(special)) / 8;
    }
    while (at < s.size() && PLAIN[static_cast<unsigned char>(s[at])]) ++at;
    return at;
}

// A lower-case hexadecimal digit's value, or -1.
int hex(char c) { return (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1; }

// Only the escapes write_canonical makes; `pos` is at the backslash and goes past the escape.
bool escape(std::string_view s, std::size_t& pos) {
    if (pos + 1 >= s.size()) return false;
    const char e = s[pos + 1];
    if (e == '"' || e == '\\' || e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't') {
        pos += 2;
        return true;
    }
    if (e != 'u' || pos + 6 > s.size() || s[pos + 2] != '0' || s[pos + 3] != '0') return false;
    const char hi = s[pos + 4];
    const char lo = s[pos + 5];
    if ((hi != '0' && hi != '1') || hex(lo) < 0) return false;
    const int code = hex(hi) * 16 + hex(lo);
    if (code == '\b' || code == '\f' || code == '\n' || code == '\r' || code == '\t') return false;
    pos += 6;
    return true;
}

// A canonical string at `pos` (its opening quote): its body as written, and whether it holds escapes.
// `pos` goes past the closing quote.
bool scan_string(std::string_view s, std::size_t& pos, std::string_view& body, bool& escaped) {
    const std::size_t start = pos + 1;
    std::size_t at = start;
    escaped = false;
    bool ascii = true;
    while (true) {
        at = skip_plain(s, at);
        if (at >= s.size()) return false;
        const auto c = static_cast<unsigned char>(s[at]);
        if (c == '"') break;
        if (c < 0x20) return false;
        if (c == '\\') {
            if (!escape(s, at)) return false;
            escaped = true;
            continue;
        }
        ascii = false;  // checked as UTF-8 below, with the whole body
        while (at < s.size() && static_cast<unsigned char>(s[at]) >= 0x80) ++at;
    }
    body = s.substr(start, at - start);
    pos = at + 1;
    return ascii || utf8::valid(body);
}

// The text of a string body whose escapes `escape` accepted, never longer than the body, appended to
// `text`: the plain runs between escapes are copied whole.
void unescape_to(std::string& text, std::string_view body) {
    const std::size_t start = text.size();
    text.resize_and_overwrite(start + body.size(), [body, start](char* const whole, std::size_t) {
        char* const begin = whole + start;
        char* out = begin;
        for (std::size_t at = 0;;) {
            const std::size_t slash = std::min(body.find('\\', at), body.size());
            out = std::copy(body.data() + at, body.data() + slash, out);
            if (slash == body.size()) break;
            const char e = body[slash + 1];
            at = slash + 2;
            switch (e) {
                case 'b':
                    *out++ = '\b';
                    break;
                case 'f':
                    *out++ = '\f';
                    break;
                case 'n':
                    *out++ = '\n';
                    break;
                case 'r':
                    *out++ = '\r';
                    break;
                case 't':
                    *out++ = '\t';
                    break;
                case 'u':  // \u00xx: a control character
                    *out++ = static_cast<char>(hex(body[slash + 4]) * 16 + hex(body[slash + 5]));
                    at = slash + 6;
                    break;
                default:
                    *out++ = e;  // the quote or the backslash
            }
        }
        return start + static_cast<std::size_t>(out - begin);
    });
}

void unescape(std::string_view body, std::string& text) {
    text.clear();
    unescape_to(text, body);
}

// Decimal integers that the parser keeps as 64-bit integers: no "-0", no leading zeros, in range; the
// magnitude and the sign. A fraction or exponent makes it a float, which is not canonical.
bool scan_integer(std::string_view s, std::size_t& pos, std::uint64_t& n, bool& negative) {
    negative = pos < s.size() && s[pos] == '-';
    if (negative) ++pos;
    const std::size_t start = pos;
    n = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
        if (__builtin_mul_overflow(n, 10u, &n) || __builtin_add_overflow(n, unsigned(s[pos] - '0'), &n)) return false;
        ++pos;
    }
    const std::size_t digits = pos - start;
    if (digits == 0 || (digits > 1 && s[start] == '0')) return false;
    if (negative && (n == 0 || n > std::uint64_t{1} << 63)) return false;
    return !(pos < s.size() && (s[pos] == '.' || s[pos] == 'e' || s[pos] == 'E'));
}

// A recursive-descent recogniser of exactly the canonical text.
class CanonicalScanner {
public:
    explicit CanonicalScanner(std::string_view s) : s_(s) {}

    // With `out` set, the value read is built there as the scan goes (only worth keeping when it succeeds).
    bool whole(Json* out = nullptr) { return value(0, out) && pos_ == s_.size(); }

private:
    static constexpr int MAX_DEPTH = 256;

    bool value(int depth, Json* out) {
        if (pos_ >= s_.size()) return false;
        switch (s_[pos_]) {
            case 'n':
                return word("null");  // a built value starts as null
            case 't':
                return word("true") && (!out || (*out = true, true));
            case 'f':
                return word("false") && (!out || (*out = false, true));
            case '"':
                return string(nullptr, out);
            case '[':
                return depth < MAX_DEPTH && array(depth + 1, out);
            case '{':
                return depth < MAX_DEPTH && object(depth + 1, out);
            default:
                return integer(out);
        }
    }

    bool word(std::string_view w) {
        if (s_.substr(pos_, w.size()) != w) return false;
        pos_ += w.size();
        return true;
    }

    // Built as the general parser does: unsigned when not negative.
    bool integer(Json* out) {
        std::uint64_t n = 0;
        bool negative = false;
        if (!scan_integer(s_, pos_, n, negative)) return false;
        if (out) {
            if (negative)
                *out = static_cast<std::int64_t>(0 - n);  // wraps to the negative value, -2^63 included
            else
                *out = n;
        }
        return true;
    }

    // With `raw` set, also gives the key's text and fails when it holds an escape; with `out` set, the
    // string read.
    bool string(std::string_view* raw, Json* out) {
        std::string_view body;
        bool escaped = false;
        if (!scan_string(s_, pos_, body, escaped)) return false;
        if (raw) {
            if (escaped) return false;
            *raw = body;
        }
        if (out) {
            if (escaped) {
                std::string text;
                unescape(body, text);
                *out = std::move(text);
            } else {
                *out = std::string(body);
            }
        }
        return true;
    }

    bool array(int depth, Json* out) {
        ++pos_;
        Json::array_t* items = out ? &(*out = Json::array()).get_ref<Json::array_t&>() : nullptr;
        if (pos_ < s_.size() && s_[pos_] == ']') return ++pos_, true;
        while (true) {
            if (!value(depth, items ? &items->emplace_back() : nullptr)) return false;
            if (pos_ >= s_.size()) return false;
            if (s_[pos_] == ']') return ++pos_, true;
            if (s_[pos_++] != ',') return false;
        }
    }

    // Keys strictly ascending bytewise (which also refuses repeated keys).
    bool object(int depth, Json* out) {
        ++pos_;
        Json::object_t* members = out ? &(*out = Json::object()).get_ref<Json::object_t&>() : nullptr;
        if (pos_ < s_.size() && s_[pos_] == '}') return ++pos_, true;
        std::string_view previous;
        bool first = true;
        while (true) {
            std::string_view key;
            if (pos_ >= s_.size() || s_[pos_] != '"' || !string(&key, nullptr)) return false;
            if (!first && !(previous < key)) return false;
            previous = key;
            first = false;
            if (pos_ >= s_.size() || s_[pos_++] != ':') return false;
            // Keys come in ascending order, so each goes at the end.
            Json* member = members ? &members->emplace_hint(members->end(), key, nullptr)->second : nullptr;
            if (!value(depth, member)) return false;
            if (pos_ >= s_.size()) return false;
            if (s_[pos_] == '}') return ++pos_, true;
            if (s_[pos_++] != ',') return false;
        }
    }

    std::string_view s_;
    std::size_t pos_ = 0;
};

}  // namespace

// ---- CanonicalReader ----

CanonicalReader::Type CanonicalReader::peek() const {
    if (bad_ || pos_ >= s_.size()) return Type::Other;
    switch (s_[pos_]) {
        case 'n':
            return Type::Null;
        case 't':
        case 'f':
            return Type::Boolean;
        case '"':
            return Type::String;
        case '[':
            return Type::Array;
        case '{':
            return Type::Object;
        default:
            return (s_[pos_] == '-' || (s_[pos_] >= '0' && s_[pos_] <= '9')) ? Type::Integer : Type::Other;
    }
}

bool CanonicalReader::refuse() {
    bad_ = true;
    return false;
}

bool CanonicalReader::word(std::string_view w) {
    if (bad_ || s_.substr(pos_, w.size()) != w) return refuse();
    pos_ += w.size();
    return true;
}

bool CanonicalReader::null() { return word("null"); }

bool CanonicalReader::boolean(bool& out) {
    if (peek() != Type::Boolean) return refuse();
    out = s_[pos_] == 't';
    return word(out ? "true" : "false");
}

bool CanonicalReader::integer(std::uint64_t& magnitude, bool& negative) {
    if (peek() != Type::Integer || !scan_integer(s_, pos_, magnitude, negative)) return refuse();
    return true;
}

void append_unescaped(std::string& out, std::string_view body) { unescape_to(out, body); }

bool CanonicalReader::string(std::string& out) {
    std::string_view body;
    bool escaped = false;
    if (!raw_string(body, escaped)) return false;
    if (escaped)
        unescape(body, out);
    else
        out.assign(body);
    return true;
}

bool CanonicalReader::open(char bracket) {
    if (bad_ || pos_ >= s_.size() || s_[pos_] != bracket || depth_ == MAX_DEPTH) return refuse();
    ++pos_;
    first_[depth_] = true;
    ++depth_;
    return true;
}

// Whether another item or member follows at the innermost level: past the opening bracket or a comma.
bool CanonicalReader::more(char close) {
    if (bad_ || depth_ == 0 || pos_ >= s_.size()) return refuse();
    const std::size_t level = depth_ - 1;
    if (s_[pos_] == close) {
        ++pos_;
        --depth_;
        return false;
    }
    if (!first_[level] && s_[pos_++] != ',') return refuse();
    first_[level] = false;
    return true;
}

bool CanonicalReader::array_begin() { return open('['); }
bool CanonicalReader::array_next() { return more(']'); }
bool CanonicalReader::object_begin() { return open('{'); }

namespace {

// The first byte at or after `at` that is one of `Wanted`, or the end; sixteen bytes at a
// time where the vector unit is there.
template <char... Wanted>
std::size_t find_any(std::string_view s, std::size_t at) {
#if defined(__SSE2__)
    for (; at + 16 <= s.size(); at += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + at));
        const __m128i hits = [&] {
            __m128i any = _mm_setzero_si128();
            ((any = _mm_or_si128(any, _mm_cmpeq_epi8(v, _mm_set1_epi8(Wanted)))), ...);
            return any;
        }();
        if (const int mask = _mm_movemask_epi8(hits))
            return at + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(mask)));
    }
#endif
    while (at < s.size() && ((s[at] != Wanted) && ...)) ++at;
    return at;
}

// Past the closing quote of the string whose opening quote is at `at`, in a text known to be JSON; npos when
// the text ends first. Only quotes stop the search: one after an odd run of backslashes is escaped.
std::size_t past_string(std::string_view s, std::size_t at) {
    const std::size_t body = at + 1;
    for (at = body;; ++at) {
        at = find_any<'"'>(s, at);
        if (at >= s.size()) return std::string_view::npos;
        std::size_t slashes = 0;
        while (at - slashes > body && s[at - slashes - 1] == '\\') ++slashes;
        if (slashes % 2 == 0) return at + 1;
    }
}

}  // namespace

// Keys are never escaped in the checked text: a key ends at the first quote.
bool CanonicalReader::object_next(std::string_view& key) {
    if (!more('}')) return false;
    if (pos_ >= s_.size() || s_[pos_] != '"') return refuse();
    const std::size_t at = find_any<'"', '\\'>(s_, pos_ + 1);
    if (at >= s_.size() || s_[at] != '"') return refuse();
    key = s_.substr(pos_ + 1, at - pos_ - 1);
    pos_ = at + 1;
    if (pos_ >= s_.size() || s_[pos_++] != ':') return refuse();
    return true;
}

// The text was checked when it was read, so a string is only looked through for its closing quote and
// whether it holds an escape.
bool CanonicalReader::raw_string(std::string_view& body, bool& escaped) {
    if (peek() != Type::String) return refuse();
    escaped = false;
    std::size_t at = pos_ + 1;
    for (;;) {
        at = find_any<'"', '\\'>(s_, at);
        if (at >= s_.size()) return refuse();
        if (s_[at] == '"') break;
        escaped = true;
        at += 2;
    }
    body = s_.substr(pos_ + 1, at - pos_ - 1);
    pos_ = at + 1;
    return true;
}

// The text was checked when it was read from the log, so a value left unread is only looked through for
// where it ends: a string for its closing quote, an array or object for the bracket that closes it, past
// the strings inside.
bool CanonicalReader::skip_string() {
    const std::size_t end = past_string(s_, pos_);
    if (end == std::string_view::npos) return refuse();
    pos_ = end;
    return true;
}

bool CanonicalReader::skip_nested() {
    std::size_t depth = 0;
    for (std::size_t at = pos_; (at = find_any<'"', '[', ']', '{', '}'>(s_, at)) < s_.size();) {
        const char c = s_[at];
        if (c == '"') {
            if ((at = past_string(s_, at)) == std::string_view::npos) break;
            continue;
        }
        if (c == '[' || c == '{') {
            ++depth;
        } else if (--depth == 0) {
            pos_ = at + 1;
            return true;
        }
        ++at;
    }
    return refuse();
}

bool CanonicalReader::skip() {
    switch (peek()) {
        case Type::Null:
            return null();
        case Type::Boolean: {
            bool b = false;
            return boolean(b);
        }
        case Type::Integer: {
            std::uint64_t n = 0;
            bool negative = false;
            return integer(n, negative);
        }
        case Type::String:
            return skip_string();
        case Type::Array:
        case Type::Object:
            return skip_nested();
        case Type::Other:
            break;
    }
    return refuse();
}

bool CanonicalReader::done() const { return !bad_ && depth_ == 0 && pos_ == s_.size(); }

bool is_canonical(std::string_view text) { return CanonicalScanner(text).whole(); }

std::optional<Json> read_canonical(std::string_view text) {
    Json value;
    if (!CanonicalScanner(text).whole(&value)) return std::nullopt;
    return value;
}

std::string dump_pretty(const OrderedJson& value) {
    try {
        return value.dump(2, ' ', false, OrderedJson::error_handler_t::replace);
    } catch (...) {
        return "null";  // only reachable when memory runs out
    }
}

std::string dump_pretty(const Json& value) {
    try {
        return value.dump(2, ' ', false, Json::error_handler_t::replace);
    } catch (...) {
        return "null";
    }
}

}  // namespace kestrow::event
