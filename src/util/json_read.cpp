#include "util/json_read.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <system_error>

#include "hash.hpp"
#include "utf8.hpp"

namespace kestrow::util {

namespace {

using nlohmann::json;

// Deeper text is rare and left to the library, whose parser keeps its own stack.
constexpr int max_depth = 256;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The first byte at or after `p` that ends a run of plain string text: a quote, a backslash or a
// control character. Eight bytes are looked at a time; the lowest flagged byte is always a true one.
const char* run_end(const char* p, const char* end) {
    constexpr std::uint64_t ones = 0x0101010101010101;
    constexpr std::uint64_t high = 0x8080808080808080;
    for (std::uint64_t w; end - p >= 8; p += 8) {
        std::memcpy(&w, p, 8);
        const std::uint64_t quote = w ^ (ones * '"');
        const std::uint64_t backslash = w ^ (ones * '\\');
        const std::uint64_t found =
            (((quote - ones) & ~quote) | ((backslash - ones) & ~backslash) | ((w - ones * 0x20) & ~w)) & high;
        if (found) return p + std::countr_zero(found) / 8;
    }
    while (p < end && *p != '"' && *p != '\\' && static_cast<unsigned char>(*p) >= 0x20) ++p;
    return p;
}

// Reads the text the way the library does, giving up (false) on anything it does not take as is.
class Reader {
public:
    explicit Reader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

    bool document(json& out) {
        space();
        if (!value(out, 0)) return false;
        space();
        return p_ == end_;
    }

private:
    const char* p_;
    const char* end_;

    void space() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
    }

    bool at(char c) const { return p_ < end_ && *p_ == c; }

    bool word(std::string_view w) {
        if (static_cast<std::size_t>(end_ - p_) < w.size() || std::memcmp(p_, w.data(), w.size()) != 0) return false;
        p_ += w.size();
        return true;
    }

    bool value(json& out, int depth) {
        if (p_ == end_) return false;
        switch (*p_) {
        case '{': return object(out, depth);
        case '[': return array(out, depth);
        case '"': {
            std::string text;
            if (!string(text)) return false;
            out = std::move(text);
            return true;
        }
        case 't': return word("true") && (out = true, true);
        case 'f': return word("false") && (out = false, true);
        case 'n': return word("null") && (out = nullptr, true);
        default: return number(out);
        }
    }

    bool object(json& out, int depth) {
        if (depth >= max_depth) return false;
        ++p_;
        out = json::object();
        auto& members = out.get_ref<json::object_t&>();
        space();
        if (at('}')) return ++p_, true;
        for (;;) {
            space();
            if (!at('"')) return false;
            std::string key;
            if (!string(key)) return false;
            space();
            if (!at(':')) return false;
            ++p_;
            space();
            // A repeated key takes the later value, as the library's reader does.
            if (!value(members[std::move(key)], depth + 1)) return false;
            space();
            if (at(',')) {
                ++p_;
                continue;
            }
            return at('}') && (++p_, true);
        }
    }

    bool array(json& out, int depth) {
        if (depth >= max_depth) return false;
        ++p_;
        out = json::array();
        auto& items = out.get_ref<json::array_t&>();
        space();
        if (at(']')) return ++p_, true;
        for (;;) {
            space();
            if (!value(items.emplace_back(), depth + 1)) return false;
            space();
            if (at(',')) {
                ++p_;
                continue;
            }
            return at(']') && (++p_, true);
        }
    }

    bool string(std::string& out) {
        ++p_;  // the opening quote
        for (;;) {
            const char* run = run_end(p_, end_);
            const std::string_view text(p_, static_cast<std::size_t>(run - p_));
            if (!utf8::valid(text)) return false;
            out.append(text);
            p_ = run;
            if (p_ == end_) return false;
            const char c = *p_++;
            if (c == '"') return true;
            if (c != '\\' || !escape(out)) return false;  // a control character or a bad escape
        }
    }

    std::optional<char32_t> hex4() {
        if (end_ - p_ < 4) return std::nullopt;
        char32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = hash::hex_digit(*p_++);
            if (digit < 0) return std::nullopt;
            v = (v << 4) | static_cast<char32_t>(digit);
        }
        return v;
    }

    bool escape(std::string& out) {
        if (p_ == end_) return false;
        switch (*p_++) {
        case '"': out += '"'; return true;
        case '\\': out += '\\'; return true;
        case '/': out += '/'; return true;
        case 'b': out += '\b'; return true;
        case 'f': out += '\f'; return true;
        case 'n': out += '\n'; return true;
        case 'r': out += '\r'; return true;
        case 't': out += '\t'; return true;
        case 'u': break;
        default: return false;
        }
        auto c = hex4();
        if (!c || (*c >= 0xDC00 && *c <= 0xDFFF)) return false;  // a low surrogate must follow a high one
        if (*c >= 0xD800 && *c <= 0xDBFF) {
            if (!word("\\u")) return false;
            const auto low = hex4();
            if (!low || *low < 0xDC00 || *low > 0xDFFF) return false;
            *c = 0x10000 + ((*c - 0xD800) << 10) + (*low - 0xDC00);
        }
        utf8::append(out, *c);
        return true;
    }

    bool digits() {
        if (!(p_ < end_ && is_digit(*p_))) return false;
        while (p_ < end_ && is_digit(*p_)) ++p_;
        return true;
    }

    // A number as the library types it: unsigned without a sign, signed with one, floating point
    // with a fraction or an exponent, or when the integer does not fit.
    bool number(json& out) {
        const char* start = p_;
        if (at('-')) ++p_;
        if (at('0')) ++p_;
        else if (!(p_ < end_ && *p_ >= '1' && *p_ <= '9') || !digits()) return false;
        bool integral = true;
        if (at('.')) {
            integral = false;
            ++p_;
            if (!digits()) return false;
        }
        if (at('e') || at('E')) {
            integral = false;
            ++p_;
            if (at('+') || at('-')) ++p_;
            if (!digits()) return false;
        }
        if (integral) {
            if (*start == '-') {
                std::int64_t v = 0;
                if (auto r = std::from_chars(start, p_, v); r.ec == std::errc() && r.ptr == p_) return out = v, true;
            } else {
                std::uint64_t v = 0;
                if (auto r = std::from_chars(start, p_, v); r.ec == std::errc() && r.ptr == p_) return out = v, true;
            }
        }
        // Out of range, in either direction, is the library's to judge.
        double d = 0;
        const auto r = std::from_chars(start, p_, d);
        if (r.ec != std::errc() || r.ptr != p_ || !std::isfinite(d)) return false;
        out = d;
        return true;
    }
};

}  // namespace

std::optional<nlohmann::json> read_json(std::string_view text) {
    // A leading byte-order mark is the library's to skip.
    if (!text.empty() && text.front() != '\xEF') {
        json out;
        if (Reader(text).document(out)) return out;
    }
    auto value = json::parse(text, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

}  // namespace kestrow::util
