#include "capture/records.hpp"

#include "util/json_read.hpp"

namespace kestrow::capture {

// ---------------------------------------------------------------------------------------------
// Times

std::optional<UtcTime> from_epoch_millis(std::int64_t ms) { return timestamp::from_unix_millis(ms); }

std::optional<UtcTime> parse_time(const nlohmann::json& value) {
    if (!value.is_string()) return std::nullopt;
    return timestamp::parse_lenient(value.get_ref<const std::string&>());
}

// ---------------------------------------------------------------------------------------------
// Records

std::optional<nlohmann::json> parse_record(std::string_view line) {
    if (line.empty()) return std::nullopt;
    return util::read_json(line);
}

const nlohmann::json* member(const nlohmann::json& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

const std::string* text_member(const nlohmann::json& value, std::string_view key) {
    const auto* m = member(value, key);
    return m && m->is_string() ? &m->get_ref<const std::string&>() : nullptr;
}

}  // namespace kestrow::capture
