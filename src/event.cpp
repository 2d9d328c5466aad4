#include "event.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <limits>
#include <span>

#include "hash.hpp"
#include "timestamp.hpp"
#include "utf8.hpp"

namespace kestrow::event {

// ---- kinds ----

namespace {
constexpr std::array<std::string_view, 8> KIND_NAMES = {"intent",  "commit",  "ai_session", "decision",
                                                        "pattern", "summary", "hide",       "pin"};
}  // namespace

std::string UnknownEventKind::message() const { return fmt::format("unknown event kind `{}`", name); }

std::string_view EventKind::name() const { return KIND_NAMES[value_]; }

std::expected<EventKind, UnknownEventKind> EventKind::from_str(std::string_view text) {
    for (std::size_t i = 0; i < KIND_NAMES.size(); ++i)
        if (KIND_NAMES[i] == text) return EventKind(static_cast<Value>(i));
    return std::unexpected(UnknownEventKind{std::string(text)});
}

Result<EventKind> EventKind::parse(std::string_view text) {
    auto kind = from_str(text);
    if (!kind) return std::unexpected(kind.error().to_error());
    return *kind;
}

std::ostream& operator<<(std::ostream& os, EventKind kind) { return os << kind.name(); }
void to_json(Json& j, EventKind kind) { j = kind.name(); }
void to_json(OrderedJson& j, EventKind kind) { j = kind.name(); }

// ---- canonical text ----

namespace {

// Shortest text that reads back as the same double, with a fraction digit when there is no exponent.
std::string float_text(double x) {
    if (!std::isfinite(x)) return "null";
    std::string s = fmt::format("{}", x);
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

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
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '\b': out.push_back('b'); break;
        case '\f': out.push_back('f'); break;
        case '\n': out.push_back('n'); break;
        case '\r': out.push_back('r'); break;
        case '\t': out.push_back('t'); break;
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
    case value_t::discarded: out.append("null"); return;
    case value_t::boolean: out.append(value.template get<bool>() ? "true" : "false"); return;
    case value_t::number_integer: append_int(out, value.template get<std::int64_t>()); return;
    case value_t::number_unsigned: append_int(out, value.template get<std::uint64_t>()); return;
    case value_t::number_float: out.append(float_text(value.template get<double>())); return;
    case value_t::string: append_string(out, value.template get_ref<const std::string&>()); return;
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
        for (auto it = value.begin(); it != value.end(); ++it)
            fixed[utf8::lossy(it.key())] = std::move(it.value());
        value = std::move(fixed);
    }
}

std::string hash_for_text(std::string_view prev_hash, std::string_view ts, EventKind kind,
                          std::string_view canonical_payload) {
    hash::Sha256 sha;
    sha.update(prev_hash).update("\n").update(ts).update("\n").update(kind.name()).update("\n");
    return sha.update(canonical_payload).finish_hex();
}

std::string hash_for(std::string_view prev_hash, std::string_view ts, EventKind kind, const Json& payload) {
    std::string text;
    text.reserve(512);
    write_canonical(payload, text);
    return hash_for_text(prev_hash, ts, kind, text);
}

namespace {

// A recursive-descent recogniser of exactly the canonical text.
class CanonicalScanner {
public:
    explicit CanonicalScanner(std::string_view s) : s_(s) {}

    bool whole() { return value(0) && pos_ == s_.size(); }

private:
    static constexpr int MAX_DEPTH = 256;
    // Printable ASCII other than the quote and the backslash.
    static constexpr auto PLAIN = [] {
        std::array<bool, 256> t{};
        for (int c = 0x20; c < 0x80; ++c) t[c] = c != '"' && c != '\\';
        return t;
    }();

    bool value(int depth) {
        if (pos_ >= s_.size()) return false;
        switch (s_[pos_]) {
        case 'n': return word("null");
        case 't': return word("true");
        case 'f': return word("false");
        case '"': return string(nullptr);
        case '[': return depth < MAX_DEPTH && array(depth + 1);
        case '{': return depth < MAX_DEPTH && object(depth + 1);
        default: return integer();
        }
    }

    bool word(std::string_view w) {
        if (s_.substr(pos_, w.size()) != w) return false;
        pos_ += w.size();
        return true;
    }

    // Decimal integers that the parser keeps as 64-bit integers: no "-0", no leading zeros, in range.
    bool integer() {
        const bool negative = s_[pos_] == '-';
        if (negative) ++pos_;
        const std::size_t start = pos_;
        std::uint64_t n = 0;
        while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') {
            if (__builtin_mul_overflow(n, 10u, &n) || __builtin_add_overflow(n, unsigned(s_[pos_] - '0'), &n))
                return false;
            ++pos_;
        }
        const std::size_t digits = pos_ - start;
        if (digits == 0 || (digits > 1 && s_[start] == '0')) return false;
        if (negative && (n == 0 || n > std::uint64_t{1} << 63)) return false;
        // A fraction or exponent makes it a float, written differently.
        return pos_ == s_.size() || (s_[pos_] != '.' && s_[pos_] != 'e' && s_[pos_] != 'E');
    }

    // With `raw` set, also gives the key's text and fails when it holds an escape.
    bool string(std::string_view* raw) {
        ++pos_;  // the opening quote
        const std::size_t start = pos_;
        bool escaped = false;
        bool ascii = true;
        while (pos_ < s_.size()) {
            // Most bytes are plain printable ASCII: skip them in one tight loop.
            while (pos_ < s_.size() && PLAIN[static_cast<unsigned char>(s_[pos_])]) ++pos_;
            if (pos_ >= s_.size()) break;
            const auto c = static_cast<unsigned char>(s_[pos_]);
            if (c == '"') break;
            if (c < 0x20) return false;
            if (c >= 0x80) ascii = false;
            if (c == '\\') {
                if (!escape()) return false;
                escaped = true;
                continue;
            }
            ++pos_;
        }
        if (pos_ >= s_.size()) return false;
        const std::string_view body = s_.substr(start, pos_ - start);
        ++pos_;  // the closing quote
        if (!ascii && !utf8::valid(body)) return false;
        if (raw) {
            if (escaped) return false;
            *raw = body;
        }
        return true;
    }

    // Only the escapes write_canonical makes.
    bool escape() {
        if (pos_ + 1 >= s_.size()) return false;
        const char e = s_[pos_ + 1];
        if (e == '"' || e == '\\' || e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't') {
            pos_ += 2;
            return true;
        }
        if (e != 'u' || pos_ + 6 > s_.size() || s_[pos_ + 2] != '0' || s_[pos_ + 3] != '0') return false;
        const char hi = s_[pos_ + 4];
        const char lo = s_[pos_ + 5];
        const auto hex = [](char c) {
            return (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
        };
        if ((hi != '0' && hi != '1') || hex(lo) < 0) return false;
        const int code = hex(hi) * 16 + hex(lo);
        if (code == '\b' || code == '\f' || code == '\n' || code == '\r' || code == '\t') return false;
        pos_ += 6;
        return true;
    }

    bool array(int depth) {
        ++pos_;
        if (pos_ < s_.size() && s_[pos_] == ']') return ++pos_, true;
        while (true) {
            if (!value(depth)) return false;
            if (pos_ >= s_.size()) return false;
            if (s_[pos_] == ']') return ++pos_, true;
            if (s_[pos_++] != ',') return false;
        }
    }

    // Keys strictly ascending bytewise (which also refuses repeated keys).
    bool object(int depth) {
        ++pos_;
        if (pos_ < s_.size() && s_[pos_] == '}') return ++pos_, true;
        std::string_view previous;
        bool first = true;
        while (true) {
            std::string_view key;
            if (pos_ >= s_.size() || s_[pos_] != '"' || !string(&key)) return false;
            if (!first && !(previous < key)) return false;
            previous = key;
            first = false;
            if (pos_ >= s_.size() || s_[pos_++] != ':') return false;
            if (!value(depth)) return false;
            if (pos_ >= s_.size()) return false;
            if (s_[pos_] == '}') return ++pos_, true;
            if (s_[pos_++] != ',') return false;
        }
    }

    std::string_view s_;
    std::size_t pos_ = 0;
};

}  // namespace

bool is_canonical(std::string_view text) { return CanonicalScanner(text).whole(); }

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

// ---- decoding ----

namespace {

std::string quote_text(std::string_view raw) {
    const std::string s = utf8::lossy(raw);
    std::string out = "\"";
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7f)
                out += fmt::format("\\u{{{:x}}}", c);
            else
                out.push_back(ch);
        }
    }
    return out + "\"";
}

// How a decoding error names the value it refused.
std::string found(const Json& v) {
    switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", float_text(v.get<double>()));
    case Json::value_t::string: return "string " + quote_text(v.get_ref<const std::string&>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::binary: return "byte array";
    case Json::value_t::discarded: break;
    }
    return "unit";
}

std::unexpected<Error> invalid_type(const Json& v, std::string_view expected) {
    return fail("invalid type: {}, expected {}", found(v), expected);
}

Result<std::string> read_string(const Json& v) {
    if (!v.is_string()) return invalid_type(v, "a string");
    return v.get<std::string>();
}

Result<bool> read_bool(const Json& v) {
    if (!v.is_boolean()) return invalid_type(v, "a boolean");
    return v.get<bool>();
}

Result<std::uint64_t> read_u64(const Json& v) {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer()) {
        const auto n = v.get<std::int64_t>();
        if (n < 0) return fail("invalid value: integer `{}`, expected u64", n);
        return static_cast<std::uint64_t>(n);
    }
    return invalid_type(v, "u64");
}

Result<std::int64_t> read_i64(const Json& v) {
    if (v.is_number_unsigned()) {
        const auto n = v.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return fail("invalid value: integer `{}`, expected i64", n);
        return static_cast<std::int64_t>(n);
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    return invalid_type(v, "i64");
}

// "`a` or `b`", or "one of `a`, `b`, `c`".
std::string expected_keys(std::span<const std::string_view> keys) {
    if (keys.size() == 1) return fmt::format("`{}`", keys[0]);
    if (keys.size() == 2) return fmt::format("`{}` or `{}`", keys[0], keys[1]);
    std::string out = "one of ";
    for (std::size_t i = 0; i < keys.size(); ++i) out += fmt::format("{}`{}`", i ? ", " : "", keys[i]);
    return out;
}

template <class E, std::size_t N>
Result<E> read_enum(const Json& v, const std::array<std::string_view, N>& names) {
    const auto lookup = [&](const std::string& key) -> Result<E> {
        for (std::size_t i = 0; i < N; ++i)
            if (names[i] == key) return static_cast<E>(i);
        return fail("unknown variant `{}`, expected {}", utf8::lossy(key), expected_keys(names));
    };
    if (v.is_string()) return lookup(v.get_ref<const std::string&>());
    if (v.is_object()) {
        if (v.size() != 1) return fail("invalid value: map, expected map with a single key");
        const E e = TRY(lookup(v.begin().key()));
        if (!v.begin().value().is_null()) return invalid_type(v.begin().value(), "unit");
        return e;
    }
    return invalid_type(v, "string or map");
}

constexpr std::array<std::string_view, 4> FILE_STATUS_NAMES = {"added", "modified", "deleted", "renamed"};
constexpr std::array<std::string_view, 4> PATTERN_KIND_NAMES = {"revert", "retry", "fix_after_ai", "stall"};

template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};

// Decodes one value by its field type.
template <class M>
Result<M> read(const Json& v) {
    if constexpr (std::is_same_v<M, std::string>) {
        return read_string(v);
    } else if constexpr (std::is_same_v<M, bool>) {
        return read_bool(v);
    } else if constexpr (std::is_same_v<M, std::uint64_t>) {
        return read_u64(v);
    } else if constexpr (std::is_same_v<M, std::int64_t>) {
        return read_i64(v);
    } else if constexpr (std::is_same_v<M, FileStatus>) {
        return deserialize_file_status(v);
    } else if constexpr (std::is_same_v<M, PatternKind>) {
        return deserialize_pattern_kind(v);
    } else if constexpr (is_vector<M>::value) {
        if (!v.is_array()) return invalid_type(v, "a sequence");
        M out;
        out.reserve(v.size());
        for (const auto& item : v) out.push_back(TRY(read<typename M::value_type>(item)));
        return out;
    } else {
        return M::deserialize(v);
    }
}

template <class T>
struct Field {
    std::string_view key;
    bool required;
    std::function<Status(const Json&, T&)> read;
};

template <class T, class M>
Field<T> required_field(std::string_view key, M T::*member) {
    return {key, true, [member](const Json& v, T& out) -> Status {
                out.*member = TRY(read<M>(v));
                return {};
            }};
}

// Absent when the key is missing or null.
template <class T, class M>
Field<T> optional_field(std::string_view key, std::optional<M> T::*member) {
    return {key, false, [member](const Json& v, T& out) -> Status {
                if (v.is_null())
                    out.*member = std::nullopt;
                else
                    out.*member = TRY(read<M>(v));
                return {};
            }};
}

// Keys in ascending byte order; an unknown key or a bad value stops at once; then the first missing required
// key in declaration order.
template <class T, std::size_t N>
Result<T> read_record(const Json& value, std::string_view name, const std::array<Field<T>, N>& fields) {
    if (!value.is_object()) return invalid_type(value, fmt::format("struct {}", name));
    T out{};
    std::array<bool, N> seen{};
    for (auto it = value.begin(); it != value.end(); ++it) {
        std::size_t i = 0;
        while (i < N && fields[i].key != it.key()) ++i;
        if (i == N) {
            std::array<std::string_view, N> keys;
            for (std::size_t k = 0; k < N; ++k) keys[k] = fields[k].key;
            return fail("unknown field `{}`, expected {}", utf8::lossy(it.key()), expected_keys(keys));
        }
        TRY(fields[i].read(it.value(), out));
        seen[i] = true;
    }
    for (std::size_t i = 0; i < N; ++i)
        if (fields[i].required && !seen[i]) return fail("missing field `{}`", fields[i].key);
    return out;
}

template <class T>
Json json_list(const std::vector<T>& items) {
    Json out = Json::array();
    for (const auto& item : items) {
        if constexpr (std::is_same_v<T, std::string>)
            out.push_back(item);
        else
            out.push_back(item.serialize());
    }
    return out;
}

Json or_null(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

}  // namespace

// ---- enumerations ----

std::string_view name(FileStatus status) { return FILE_STATUS_NAMES[static_cast<std::size_t>(status)]; }
std::string_view name(PatternKind kind) { return PATTERN_KIND_NAMES[static_cast<std::size_t>(kind)]; }

std::optional<FileStatus> file_status_from_name(std::string_view n) {
    for (std::size_t i = 0; i < FILE_STATUS_NAMES.size(); ++i)
        if (FILE_STATUS_NAMES[i] == n) return static_cast<FileStatus>(i);
    return std::nullopt;
}

std::optional<PatternKind> pattern_kind_from_name(std::string_view n) {
    for (std::size_t i = 0; i < PATTERN_KIND_NAMES.size(); ++i)
        if (PATTERN_KIND_NAMES[i] == n) return static_cast<PatternKind>(i);
    return std::nullopt;
}

Json serialize(FileStatus status) { return name(status); }
Json serialize(PatternKind kind) { return name(kind); }

Result<FileStatus> deserialize_file_status(const Json& value) {
    return read_enum<FileStatus>(value, FILE_STATUS_NAMES);
}

Result<PatternKind> deserialize_pattern_kind(const Json& value) {
    return read_enum<PatternKind>(value, PATTERN_KIND_NAMES);
}

// ---- records ----

Json IntentPayload::serialize() const {
    return Json{
        {"what", what}, {"for_whom", for_whom}, {"tools", tools}, {"record_ai_sessions", record_ai_sessions}};
}

OrderedJson IntentPayload::to_ordered_json() const {
    OrderedJson out = OrderedJson::object();
    out["what"] = what;
    out["for_whom"] = for_whom;
    out["tools"] = tools;
    out["record_ai_sessions"] = record_ai_sessions;
    return out;
}

Result<IntentPayload> IntentPayload::deserialize(const Json& value) {
    using T = IntentPayload;
    static const std::array<Field<T>, 4> fields = {
        required_field("what", &T::what), required_field("for_whom", &T::for_whom),
        required_field("tools", &T::tools), required_field("record_ai_sessions", &T::record_ai_sessions)};
    return read_record(value, "IntentPayload", fields);
}

Json CommitFile::serialize() const {
    Json out{{"path", path}, {"added", added}, {"removed", removed}, {"status", event::serialize(status)}};
    if (diff_excerpt) out["diff_excerpt"] = *diff_excerpt;
    return out;
}

Result<CommitFile> CommitFile::deserialize(const Json& value) {
    using T = CommitFile;
    static const std::array<Field<T>, 5> fields = {
        required_field("path", &T::path), required_field("added", &T::added),
        required_field("removed", &T::removed), required_field("status", &T::status),
        optional_field("diff_excerpt", &T::diff_excerpt)};
    return read_record(value, "CommitFile", fields);
}

Json CommitPayload::serialize() const {
    Json out{{"sha", sha},
             {"message", message},
             {"author", author},
             {"parents", parents},
             {"files", json_list(files)},
             {"secs_since_prev", secs_since_prev ? Json(*secs_since_prev) : Json(nullptr)}};
    if (committed_at) out["committed_at"] = *committed_at;
    return out;
}

Result<CommitPayload> CommitPayload::deserialize(const Json& value) {
    using T = CommitPayload;
    static const std::array<Field<T>, 7> fields = {required_field("sha", &T::sha),
                                                   required_field("message", &T::message),
                                                   required_field("author", &T::author),
                                                   required_field("parents", &T::parents),
                                                   required_field("files", &T::files),
                                                   optional_field("secs_since_prev", &T::secs_since_prev),
                                                   optional_field("committed_at", &T::committed_at)};
    return read_record(value, "CommitPayload", fields);
}

Json AiSessionFile::serialize() const {
    return Json{
        {"path", path}, {"ai_lines", ai_lines}, {"ai_lines_modified_by_human", ai_lines_modified_by_human}};
}

Result<AiSessionFile> AiSessionFile::deserialize(const Json& value) {
    using T = AiSessionFile;
    static const std::array<Field<T>, 3> fields = {
        required_field("path", &T::path), required_field("ai_lines", &T::ai_lines),
        required_field("ai_lines_modified_by_human", &T::ai_lines_modified_by_human)};
    return read_record(value, "AiSessionFile", fields);
}

Json AiSessionPayload::serialize() const {
    return Json{{"tool", tool},
                {"model", or_null(model)},
                {"session_id", session_id},
                {"prompt", or_null(prompt)},
                {"response_excerpt", or_null(response_excerpt)},
                {"files", json_list(files)},
                {"accepted", accepted}};
}

Result<AiSessionPayload> AiSessionPayload::deserialize(const Json& value) {
    using T = AiSessionPayload;
    static const std::array<Field<T>, 7> fields = {required_field("tool", &T::tool),
                                                   optional_field("model", &T::model),
                                                   required_field("session_id", &T::session_id),
                                                   optional_field("prompt", &T::prompt),
                                                   optional_field("response_excerpt", &T::response_excerpt),
                                                   required_field("files", &T::files),
                                                   required_field("accepted", &T::accepted)};
    return read_record(value, "AiSessionPayload", fields);
}

Json DecisionPayload::serialize() const {
    Json out{{"text", text}, {"private", private_}};
    if (amends) out["amends"] = *amends;
    return out;
}

Result<DecisionPayload> DecisionPayload::deserialize(const Json& value) {
    using T = DecisionPayload;
    static const std::array<Field<T>, 3> fields = {required_field("text", &T::text),
                                                   required_field("private", &T::private_),
                                                   optional_field("amends", &T::amends)};
    return read_record(value, "DecisionPayload", fields);
}

Json PatternPayload::serialize() const {
    return Json{{"pattern", event::serialize(pattern)}, {"commits", commits}, {"detail", detail}};
}

Result<PatternPayload> PatternPayload::deserialize(const Json& value) {
    using T = PatternPayload;
    static const std::array<Field<T>, 3> fields = {required_field("pattern", &T::pattern),
                                                   required_field("commits", &T::commits),
                                                   required_field("detail", &T::detail)};
    return read_record(value, "PatternPayload", fields);
}

Json SummaryPayload::serialize() const {
    return Json{{"week_start", week_start},
                {"week_end", week_end},
                {"text", text},
                {"generated_by", generated_by},
                {"edited", edited}};
}

Result<SummaryPayload> SummaryPayload::deserialize(const Json& value) {
    using T = SummaryPayload;
    static const std::array<Field<T>, 5> fields = {
        required_field("week_start", &T::week_start), required_field("week_end", &T::week_end),
        required_field("text", &T::text), required_field("generated_by", &T::generated_by),
        required_field("edited", &T::edited)};
    return read_record(value, "SummaryPayload", fields);
}

Json HidePayload::serialize() const { return Json{{"target_kind", target_kind}, {"target_id", target_id}}; }

Result<HidePayload> HidePayload::deserialize(const Json& value) {
    using T = HidePayload;
    static const std::array<Field<T>, 2> fields = {required_field("target_kind", &T::target_kind),
                                                   required_field("target_id", &T::target_id)};
    return read_record(value, "HidePayload", fields);
}

Json PinPayload::serialize() const { return Json{{"target_id", target_id}, {"pinned", pinned}}; }

Result<PinPayload> PinPayload::deserialize(const Json& value) {
    using T = PinPayload;
    static const std::array<Field<T>, 2> fields = {required_field("target_id", &T::target_id),
                                                   required_field("pinned", &T::pinned)};
    return read_record(value, "PinPayload", fields);
}

void to_json(Json& j, FileStatus v) { j = serialize(v); }
void to_json(Json& j, PatternKind v) { j = serialize(v); }
void to_json(Json& j, const IntentPayload& v) { j = v.serialize(); }
void to_json(Json& j, const CommitFile& v) { j = v.serialize(); }
void to_json(Json& j, const CommitPayload& v) { j = v.serialize(); }
void to_json(Json& j, const AiSessionFile& v) { j = v.serialize(); }
void to_json(Json& j, const AiSessionPayload& v) { j = v.serialize(); }
void to_json(Json& j, const DecisionPayload& v) { j = v.serialize(); }
void to_json(Json& j, const PatternPayload& v) { j = v.serialize(); }
void to_json(Json& j, const SummaryPayload& v) { j = v.serialize(); }
void to_json(Json& j, const HidePayload& v) { j = v.serialize(); }
void to_json(Json& j, const PinPayload& v) { j = v.serialize(); }

Json Payload::to_value() const {
    return std::visit([](const auto& record) { return record.serialize(); },
                      static_cast<const PayloadVariant&>(*this));
}

// ---- the event ----

namespace {

// Lenient key reads for titles: a missing key or another type gives nothing.
std::optional<std::string> string_key(const Json& payload, const char* key) {
    if (!payload.is_object()) return std::nullopt;
    const auto it = payload.find(key);
    if (it == payload.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<bool> bool_key(const Json& payload, const char* key) {
    if (!payload.is_object()) return std::nullopt;
    const auto it = payload.find(key);
    if (it == payload.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

}  // namespace

std::string Event::title() const {
    const auto str = [&](const char* key, std::string_view fallback) {
        return string_key(payload, key).value_or(std::string(fallback));
    };
    switch (kind) {
    case EventKind::Intent: return string_key(payload, "what").value_or("intent recorded");
    case EventKind::Commit: return first_line(str("message", ""));
    case EventKind::AiSession:
        return fmt::format("{}: {}", str("tool", "ai"), first_line(str("prompt", "(prompt not recorded)")));
    case EventKind::Decision: {
        std::string out = str("text", "");
        if (bool_key(payload, "private").value_or(false)) out += " (private)";
        if (const auto amends = string_key(payload, "amends")) out += fmt::format(" (amends {})", *amends);
        return out;
    }
    case EventKind::Pattern: return fmt::format("{}: {}", str("pattern", "pattern"), str("detail", ""));
    case EventKind::Summary: return "week of " + str("week_start", "");
    case EventKind::Hide: return "hid " + str("target_id", "");
    case EventKind::Pin:
        return fmt::format("{} {}", bool_key(payload, "pinned").value_or(true) ? "pinned" : "unpinned",
                           str("target_id", ""));
    }
    return {};
}

OrderedJson Event::to_json() const {
    OrderedJson out = OrderedJson::object();
    out["seq"] = seq;
    out["id"] = id;
    out["ts"] = ts;
    out["kind"] = kind.name();
    out["commit_sha"] = commit_sha ? OrderedJson(*commit_sha) : OrderedJson(nullptr);
    out["payload"] = OrderedJson(payload);
    out["prev_hash"] = prev_hash;
    out["hash"] = hash;
    return out;
}

void to_json(OrderedJson& j, const Event& e) { j = e.to_json(); }

std::string first_line(std::string_view text) {
    std::string_view line = text.substr(0, text.find('\n'));
    if (line.size() < text.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    return std::string(utf8::trim(line));
}

std::string now_ts() { return timestamp::format_utc_millis(timestamp::now()); }

std::optional<std::string> ts_from_unix(std::int64_t secs) { return timestamp::format_unix_seconds(secs); }

}  // namespace kestrow::event
