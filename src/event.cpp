#include "event.hpp"

#include "timestamp.hpp"
#include "utf8.hpp"

namespace kestrow::event {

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

// Empties every array and object of the value, the deepest first, so that none is left for the library's
// destruction to take apart; below `levels` more levels the library does it.
void take_apart(Json& value, int levels) {
    if (levels == 0) return;
    if (auto* members = value.get_ptr<Json::object_t*>()) {
        for (auto& [key, member] : *members) take_apart(member, levels - 1);
        members->clear();
    } else if (auto* items = value.get_ptr<Json::array_t*>()) {
        for (auto& item : *items) take_apart(item, levels - 1);
        items->clear();
    }
}

}  // namespace

Event::~Event() {
    // Deep enough for every payload this program writes, shallow enough for any stack.
    constexpr int LEVELS = 32;
    take_apart(payload, LEVELS);
}

const Json& Event::payload_value() const {
    if (payload_text.empty()) return payload;
    if (!decoded_) {
        // The store keeps only text that reads as canonical; any other text is read by the general parser,
        // and is null when that refuses it too.
        auto value = read_canonical(payload_text);
        if (!value) value = Json::parse(payload_text, nullptr, false);
        decoded_ = std::make_shared<const Json>(value->is_discarded() ? Json() : std::move(*value));
    }
    return *decoded_;
}

namespace {

// Moves the reader to the value of the payload object's member `key`: true there; false, with `reader.ok()`,
// when the object has no such member.
bool find_member(CanonicalReader& reader, std::string_view key) {
    if (reader.peek() != CanonicalReader::Type::Object || !reader.object_begin()) return false;
    std::string_view member;
    while (reader.object_next(member)) {
        // Keys are in ascending order: past the key, it is not there.
        if (member == key) return true;
        if (key < member || !reader.skip()) return false;
    }
    return false;
}

enum class Trailing { found, absent, unknown };

// Looks for the object's member `key` among its last `members` members, read back from the end of the text
// while each value is plain: a string with no escape, a number, true, false or null, or an array of such strings; keys
// ascend, so a smaller key read means `key` is not there. `value` is the text of a member found. In
// canonical text nothing but those members can end the text this way: every quote passed is the one nearest
// before, none has a backslash before it, and every byte between two of them is checked.
Trailing trailing_member(std::string_view s, std::string_view key, std::string_view& value, int members) {
    constexpr auto npos = std::string_view::npos;
    const auto plain_from = [&](std::size_t close) -> std::size_t {  // the opening quote of a plain string
        if (close == 0) return npos;
        const std::size_t open = s.rfind('"', close - 1);
        if (open == npos || s.substr(open, close - open).find('\\') != npos) return npos;
        return open;
    };
    const auto scalar = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '-'; };
    if (s.size() < 2 || s.back() != '}') return Trailing::unknown;
    for (std::size_t end = s.size() - 1;; --members) {  // `end` is the brace or comma after the member
        if (end < 2 || members == 0) return Trailing::unknown;
        const std::size_t last = end - 1;
        std::size_t start = npos;
        if (s[last] == '"') {
            start = plain_from(last);
        } else if (s[last] == ']') {
            for (std::size_t at = last; at > 0;) {  // at a bracket or comma: the item before it, or the start
                if (s[at - 1] == '[' && at == last) {
                    start = at - 1;
                    break;
                }
                const std::size_t open = s[at - 1] == '"' ? plain_from(at - 1) : npos;
                if (open == npos || open == 0 || (s[open - 1] != ',' && s[open - 1] != '[')) break;
                if (s[open - 1] == '[') {
                    start = open - 1;
                    break;
                }
                at = open - 1;
            }
        } else if (scalar(s[last])) {
            start = last;
            while (start > 0 && scalar(s[start - 1])) --start;
        }
        if (start == npos || start < 4 || s[start - 1] != ':' || s[start - 2] != '"') return Trailing::unknown;
        const std::size_t key_open = plain_from(start - 2);
        if (key_open == npos || key_open == 0) return Trailing::unknown;
        const std::string_view member = s.substr(key_open + 1, start - 2 - key_open - 1);
        const char before = s[key_open - 1];
        if (before != ',' && !(before == '{' && key_open == 1)) return Trailing::unknown;
        if (member == key) {
            value = s.substr(start, last + 1 - start);
            return Trailing::found;
        }
        if (member < key || before == '{') return Trailing::absent;
        end = key_open - 1;
    }
}

const Json* member_of(const Json& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    const auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

}  // namespace

std::optional<std::string_view> Event::payload_string(std::string_view key) const {
    const auto from_value = [&]() -> std::optional<std::string_view> {
        const Json* member = member_of(payload_value(), key);
        if (!member || !member->is_string()) return std::nullopt;
        return std::string_view(member->get_ref<const std::string&>());
    };
    if (payload_text.empty()) return from_value();
    // The last member settles a key at or after it without a scan (a commit's `sha`); a key further in is
    // found faster from the start (a commit's `committed_at`).
    std::string_view value;
    switch (trailing_member(payload_text, key, value, 1)) {
        case Trailing::found:
            if (value.front() != '"') return std::nullopt;
            return value.substr(1, value.size() - 2);
        case Trailing::absent:
            return std::nullopt;
        case Trailing::unknown:
            break;
    }
    CanonicalReader reader(payload_text);
    if (find_member(reader, key)) {
        if (reader.peek() != CanonicalReader::Type::String) return std::nullopt;
        std::string_view body;
        bool escaped = false;
        if (reader.raw_string(body, escaped) && !escaped) return body;
    } else if (reader.ok()) {
        return std::nullopt;
    }
    // An escaped string's text lives only in the decoded value.
    return from_value();
}

bool Event::payload_strings(std::string_view key, std::vector<std::string_view>& out) const {
    const std::size_t from = out.size();
    const auto from_value = [&] {
        const Json* member = member_of(payload_value(), key);
        if (!member || !member->is_array()) return false;
        for (const auto& item : *member) {
            if (!item.is_string()) return out.resize(from), false;
            out.push_back(item.get_ref<const std::string&>());
        }
        return true;
    };
    if (payload_text.empty()) return from_value();
    // The last members settle a key near the end without a scan past what comes before (a commit's
    // `parents`, before its `secs_since_prev` and `sha`, after its file list).
    std::string_view value;
    constexpr int LAST_MEMBERS = 4;
    switch (trailing_member(payload_text, key, value, LAST_MEMBERS)) {
        case Trailing::found:
            if (value.front() != '[') return false;
            // Plain strings, each after the bracket or a comma.
            for (std::size_t at = 1; value[at] == '"';) {
                const std::size_t close = value.find('"', at + 1);
                out.push_back(value.substr(at + 1, close - at - 1));
                at = close + 2;
                if (value[close + 1] == ']') break;
            }
            return true;
        case Trailing::absent:
            return false;
        case Trailing::unknown:
            break;
    }
    CanonicalReader reader(payload_text);
    if (!find_member(reader, key)) return reader.ok() ? false : from_value();
    if (reader.peek() != CanonicalReader::Type::Array || !reader.array_begin()) return false;
    bool in_place = true;
    while (in_place && reader.array_next()) {
        if (reader.peek() != CanonicalReader::Type::String) return out.resize(from), false;
        std::string_view body;
        bool escaped = false;
        in_place = reader.raw_string(body, escaped) && !escaped;
        if (in_place) out.push_back(body);
    }
    if (in_place && reader.ok()) return true;
    // An escaped item's text lives only in the decoded value.
    out.resize(from);
    return from_value();
}

void Event::set_payload(Json value) {
    payload = std::move(value);
    payload_text.clear();
    decoded_.reset();
}

void Event::release_payload() {
    payload = nullptr;
    std::string().swap(payload_text);
    decoded_.reset();
}

bool Event::operator==(const Event& other) const {
    return seq == other.seq && id == other.id && ts == other.ts && kind == other.kind &&
           commit_sha == other.commit_sha && payload_value() == other.payload_value() && prev_hash == other.prev_hash &&
           hash == other.hash;
}

std::string Event::title() const {
    const Json& value = payload_value();
    const auto str = [&](const char* key, std::string_view fallback) {
        return string_key(value, key).value_or(std::string(fallback));
    };
    switch (kind) {
        case EventKind::Intent:
            return string_key(value, "what").value_or("intent recorded");
        case EventKind::Commit:
            return first_line(str("message", ""));
        case EventKind::AiSession:
            return fmt::format("{}: {}", str("tool", "ai"), first_line(str("prompt", "(prompt not recorded)")));
        case EventKind::Decision: {
            std::string out = str("text", "");
            if (bool_key(value, "private").value_or(false)) out += " (private)";
            if (const auto amends = string_key(value, "amends")) out += fmt::format(" (amends {})", *amends);
            return out;
        }
        case EventKind::Pattern:
            return fmt::format("{}: {}", str("pattern", "pattern"), str("detail", ""));
        case EventKind::Summary:
            return "week of " + str("week_start", "");
        case EventKind::Hide:
            return "hid " + str("target_id", "");
        case EventKind::Pin:
            return fmt::format("{} {}", bool_key(value, "pinned").value_or(true) ? "pinned" : "unpinned",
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
    out["commit_sha"] = or_null(commit_sha);
    out["payload"] = OrderedJson(payload_value());
    out["prev_hash"] = prev_hash;
    out["hash"] = hash;
    return out;
}

void to_json(OrderedJson& j, const Event& e) { j = e.to_json(); }

std::string_view effective_ts(const Event& e) {
    if (e.kind == EventKind::Commit)
        if (auto at = e.payload_string("committed_at"); at && !at->empty()) return *at;
    return e.ts;
}

std::string_view first_line_view(std::string_view text) {
    std::string_view line = text.substr(0, text.find('\n'));
    if (line.size() < text.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    return utf8::trim(line);
}

std::string first_line(std::string_view text) { return std::string(first_line_view(text)); }

std::string now_ts() { return timestamp::format_utc_millis(timestamp::now()); }

std::optional<std::string> ts_from_unix(std::int64_t secs) { return timestamp::format_unix_seconds(secs); }

}  // namespace kestrow::event
