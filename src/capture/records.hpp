// The JSON helpers of the readers whose tools write JSON lines: one record per line, its members and times.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "timestamp.hpp"

namespace kestrow::capture {

using timestamp::UtcTime;

// One JSON value parsed from a trimmed line; none for a blank line or anything that is not one JSON value.
std::optional<nlohmann::json> parse_record(std::string_view line);

// Milliseconds since the Unix epoch; none outside the supported date range.
std::optional<UtcTime> from_epoch_millis(std::int64_t ms);

// A record time: RFC 3339 text (any offset), else "%Y-%m-%dT%H:%M:%S%.f" taken as UTC.
std::optional<UtcTime> parse_time(const nlohmann::json& value);

// The member of an object, or nullptr when the value is no object or lacks it.
const nlohmann::json* member(const nlohmann::json& value, std::string_view key);
// The member's text, or nullptr when it is missing or not a text.
const std::string* text_member(const nlohmann::json& value, std::string_view key);

}  // namespace kestrow::capture
