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

std::string Event::title() const {
    const auto str = [&](const char* key, std::string_view fallback) {
        return string_key(payload, key).value_or(std::string(fallback));
    };
    switch (kind) {
        case EventKind::Intent:
            return string_key(payload, "what").value_or("intent recorded");
        case EventKind::Commit:
            return first_line(str("message", ""));
        case EventKind::AiSession:
            return fmt::format("{}: {}", str("tool", "ai"), first_line(str("prompt", "(prompt not recorded)")));
        case EventKind::Decision: {
            std::string out = str("text", "");
            if (bool_key(payload, "private").value_or(false)) out += " (private)";
            if (const auto amends = string_key(payload, "amends")) out += fmt::format(" (amends {})", *amends);
            return out;
        }
        case EventKind::Pattern:
            return fmt::format("{}: {}", str("pattern", "pattern"), str("detail", ""));
        case EventKind::Summary:
            return "week of " + str("week_start", "");
        case EventKind::Hide:
            return "hid " + str("target_id", "");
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
    out["commit_sha"] = or_null(commit_sha);
    out["payload"] = OrderedJson(payload);
    out["prev_hash"] = prev_hash;
    out["hash"] = hash;
    return out;
}

void to_json(OrderedJson& j, const Event& e) { j = e.to_json(); }

std::string_view first_line_view(std::string_view text) {
    std::string_view line = text.substr(0, text.find('\n'));
    if (line.size() < text.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    return utf8::trim(line);
}

std::string first_line(std::string_view text) { return std::string(first_line_view(text)); }

std::string now_ts() { return timestamp::format_utc_millis(timestamp::now()); }

std::optional<std::string> ts_from_unix(std::int64_t secs) { return timestamp::format_unix_seconds(secs); }

}  // namespace kestrow::event
