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

// Decodes what follows a backslash in a string into `out`, taking its characters from `next` (none
// at the end of the text).
template <class Next>
bool decode_escape(Next&& next, std::string& out) {
    const std::optional<char> kind = next();
    if (!kind) return false;
    switch (*kind) {
        case '"':
            out += '"';
            return true;
        case '\\':
            out += '\\';
            return true;
        case '/':
            out += '/';
            return true;
        case 'b':
            out += '\b';
            return true;
        case 'f':
            out += '\f';
            return true;
        case 'n':
            out += '\n';
            return true;
        case 'r':
            out += '\r';
            return true;
        case 't':
            out += '\t';
            return true;
        case 'u':
            break;
        default:
            return false;
    }
    const auto hex4 = [&]() -> std::optional<char32_t> {
        char32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            const std::optional<char> c = next();
            const int digit = c ? hash::hex_digit(*c) : -1;
            if (digit < 0) return std::nullopt;
            v = (v << 4) | static_cast<char32_t>(digit);
        }
        return v;
    };
    auto c = hex4();
    if (!c || (*c >= 0xDC00 && *c <= 0xDFFF)) return false;  // a low surrogate must follow a high one
    if (*c >= 0xD800 && *c <= 0xDBFF) {
        if (next() != '\\' || next() != 'u') return false;
        const auto low = hex4();
        if (!low || *low < 0xDC00 || *low > 0xDFFF) return false;
        *c = 0x10000 + ((*c - 0xD800) << 10) + (*low - 0xDC00);
    }
    utf8::append(out, *c);
    return true;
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
            case '{':
                return object(out, depth);
            case '[':
                return array(out, depth);
            case '"': {
                std::string text;
                if (!string(text)) return false;
                out = std::move(text);
                return true;
            }
            case 't':
                return word("true") && (out = true, true);
            case 'f':
                return word("false") && (out = false, true);
            case 'n':
                return word("null") && (out = nullptr, true);
            default:
                return number(out);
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

    bool escape(std::string& out) {
        return decode_escape([&]() -> std::optional<char> { return p_ < end_ ? std::optional(*p_++) : std::nullopt; },
                             out);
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
        if (at('0'))
            ++p_;
        else if (!(p_ < end_ && *p_ >= '1' && *p_ <= '9') || !digits())
            return false;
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

// Checks UTF-8 text handed over in runs that may end inside a character.
class Utf8Check {
public:
    bool run(const char* p, const char* end) {
        while (p < end) {
            if (need_ == 0) {
                for (std::uint64_t w; end - p >= 8; p += 8) {
                    std::memcpy(&w, p, 8);
                    if (w & 0x8080808080808080) break;
                }
                while (p < end && static_cast<unsigned char>(*p) < 0x80) ++p;
                if (p == end) return true;
            }
            if (!byte(static_cast<unsigned char>(*p++))) return false;
        }
        return true;
    }
    // Whether a character is begun and not finished.
    bool inside() const { return need_ > 0; }

private:
    int need_ = 0;                         // continuation bytes still to come
    unsigned char lo_ = 0x80, hi_ = 0xBF;  // the range of the next one (no overlong form, no surrogate)

    bool byte(unsigned char b) {
        if (need_ > 0) {
            if (b < lo_ || b > hi_) return false;
            --need_;
            lo_ = 0x80;
            hi_ = 0xBF;
            return true;
        }
        if (b >= 0xC2 && b <= 0xDF) return lead(1, 0x80, 0xBF);
        if (b == 0xE0) return lead(2, 0xA0, 0xBF);
        if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) return lead(2, 0x80, 0xBF);
        if (b == 0xED) return lead(2, 0x80, 0x9F);
        if (b == 0xF0) return lead(3, 0x90, 0xBF);
        if (b >= 0xF1 && b <= 0xF3) return lead(3, 0x80, 0xBF);
        if (b == 0xF4) return lead(3, 0x80, 0x8F);
        return b < 0x80;
    }
    bool lead(int need, unsigned char lo, unsigned char hi) {
        need_ = need;
        lo_ = lo;
        hi_ = hi;
        return true;
    }
};

// Drops a character that a cut left unfinished at the end of a text that was valid before.
void drop_unfinished(std::string& s) {
    std::size_t i = s.size();
    while (i > 0 && (static_cast<unsigned char>(s[i - 1]) & 0xC0) == 0x80) --i;
    if (i == 0) return;
    const auto lead = static_cast<unsigned char>(s[i - 1]);
    const std::size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (s.size() - (i - 1) < len) s.resize(i - 1);
}

// The streaming reader behind `pick_json`: the same grammar as `Reader`, over pieces, keeping only
// what the pick names and counting what it keeps.
class Picker {
public:
    Picker(const std::function<std::string_view()>& next, std::size_t budget) : next_(next), budget_(budget) {}

    bool document(const Pick& pick, json& out) {
        space();
        if (!value(&pick, &out, 0)) return false;
        space();
        return !more();
    }

private:
    // What a kept value costs besides its text: about one node of the tree.
    static constexpr std::size_t node_bytes = 48;
    // A key longer than this is no name a pick lists; it is only checked.
    static constexpr std::size_t key_bytes = 256;
    // Longer than any number the library reads back the same.
    static constexpr std::size_t number_bytes = 4096;

    const std::function<std::string_view()>& next_;
    std::size_t budget_;
    const char* p_ = nullptr;
    const char* end_ = nullptr;
    bool done_ = false;

    // Whether a byte is there to look at, fetching the next piece when this one is used up.
    bool more() {
        while (p_ == end_) {
            if (done_) return false;
            const std::string_view piece = next_();
            if (piece.empty()) {
                done_ = true;
                return false;
            }
            p_ = piece.data();
            end_ = piece.data() + piece.size();
        }
        return true;
    }
    bool at(char c) { return more() && *p_ == c; }
    void space() {
        while (more() && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
    }
    bool word(std::string_view w) {
        for (const char c : w) {
            if (!at(c)) return false;
            ++p_;
        }
        return true;
    }
    // A limit that a text kept whole reaches only by spending more than the budget.
    std::size_t over_budget() const { return budget_ == SIZE_MAX ? budget_ : budget_ + 1; }
    bool spend(std::size_t n) {
        if (n > budget_) return false;
        budget_ -= n;
        return true;
    }

    // `shape` none keeps the value whole; `out` none only checks it.
    bool value(const Pick* pick, json* out, int depth) {
        if (!more() || (out && !spend(node_bytes))) return false;
        const Pick* shape = pick && !pick->whole ? pick : nullptr;
        switch (*p_) {
            case '{':
                return object(shape, out, depth);
            case '[':
                return array(shape, out, depth);
            case '"': {
                std::string text;
                bool cut = false;
                if (!string(out ? &text : nullptr, shape ? shape->text_bytes : over_budget(), cut)) return false;
                if (out) *out = std::move(text);
                return true;
            }
            case 't':
                return word("true") && (!out || (*out = true, true));
            case 'f':
                return word("false") && (!out || (*out = false, true));
            case 'n':
                return word("null") && (!out || (*out = nullptr, true));
            default:
                return number(out);
        }
    }

    bool object(const Pick* shape, json* out, int depth) {
        if (depth >= max_depth) return false;
        ++p_;
        json::object_t* members = nullptr;
        if (out) members = &(*out = json::object()).get_ref<json::object_t&>();
        space();
        if (at('}')) return ++p_, true;
        for (;;) {
            space();
            if (!at('"')) return false;
            std::string key;
            bool cut = false;
            // A key kept with its whole value counts; one only compared with the pick's names does not.
            if (!string(out ? &key : nullptr, shape ? key_bytes : over_budget(), cut)) return false;
            space();
            if (!at(':')) return false;
            ++p_;
            space();
            const Pick* child = nullptr;
            json* slot = nullptr;
            if (out && shape) {
                for (const auto& m : shape->members)
                    if (!cut && m.name == key) {
                        child = &m.pick;
                        break;
                    }
                if (child)
                    slot = &(*members)[std::move(key)];
                else
                    budget_ += key.size();  // only compared
            } else if (out) {
                slot = &(*members)[std::move(key)];
            }
            // A repeated key takes the later value, as the library's reader does.
            if (slot) *slot = nullptr;
            if (!value(child, slot, depth + 1)) return false;
            space();
            if (at(',')) {
                ++p_;
                continue;
            }
            return at('}') && (++p_, true);
        }
    }

    bool array(const Pick* shape, json* out, int depth) {
        if (depth >= max_depth) return false;
        ++p_;
        json::array_t* items = nullptr;
        if (out && (!shape || !shape->items.empty()))
            items = &(*out = json::array()).get_ref<json::array_t&>();
        else if (out)
            *out = json::array();
        const Pick* item = shape && !shape->items.empty() ? &shape->items.front() : nullptr;
        space();
        if (at(']')) return ++p_, true;
        for (;;) {
            space();
            if (!value(item, items ? &items->emplace_back() : nullptr, depth + 1)) return false;
            space();
            if (at(',')) {
                ++p_;
                continue;
            }
            return at(']') && (++p_, true);
        }
    }

    // Keeps at most `limit` bytes of the text in `out` (when given), cut on a character boundary.
    bool keep(std::string* out, std::string_view text, std::size_t limit, bool& cut) {
        if (!out || cut) return true;
        const std::size_t room = limit > out->size() ? limit - out->size() : 0;
        if (text.size() > room) {
            text = text.substr(0, room);
            cut = true;
        }
        if (!spend(text.size())) return false;
        out->append(text);
        return true;
    }

    bool string(std::string* out, std::size_t limit, bool& cut) {
        ++p_;  // the opening quote
        Utf8Check check;
        for (;;) {
            if (!more()) return false;
            const char* run = run_end(p_, end_);
            if (!check.run(p_, run) || !keep(out, std::string_view(p_, static_cast<std::size_t>(run - p_)), limit, cut))
                return false;
            p_ = run;
            if (p_ == end_) continue;  // the run goes on in the next piece
            if (check.inside()) return false;
            const char c = *p_++;
            if (c == '"') {
                if (out && cut) drop_unfinished(*out);
                return true;
            }
            std::string decoded;
            if (c != '\\' || !escape(decoded) || !keep(out, decoded, limit, cut)) return false;
        }
    }

    bool escape(std::string& out) {
        return decode_escape([&]() -> std::optional<char> { return more() ? std::optional(*p_++) : std::nullopt; },
                             out);
    }

    // The number's characters gathered, then read as `read_json` reads a number alone.
    bool number(json* out) {
        std::string text;
        while (more() && (is_digit(*p_) || *p_ == '-' || *p_ == '+' || *p_ == '.' || *p_ == 'e' || *p_ == 'E')) {
            if (text.size() == number_bytes) return false;
            text += *p_++;
        }
        auto v = text.empty() ? std::nullopt : read_json(text);
        if (!v || !v->is_number()) return false;
        if (out) *out = std::move(*v);
        return true;
    }
};

}  // namespace

Pick Pick::fields(std::vector<Member> members) {
    Pick pick;
    pick.whole = false;
    pick.members = std::move(members);
    return pick;
}

Pick Pick::text(std::size_t bytes) {
    Pick pick;
    pick.whole = false;
    pick.text_bytes = bytes;
    return pick;
}

std::optional<nlohmann::json> pick_json(const std::function<std::string_view()>& next, const Pick& pick,
                                        std::size_t budget) {
    json out;
    if (!Picker(next, budget).document(pick, out)) return std::nullopt;
    return out;
}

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
