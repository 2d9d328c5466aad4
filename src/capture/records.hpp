// The JSON helpers of the readers whose tools write JSON lines: one record per line, its members and times.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "timestamp.hpp"
#include "util/json_read.hpp"

namespace kestrow::capture {

using timestamp::UtcTime;

// One JSON value parsed from a trimmed line; none for a blank line or anything that is not one JSON value.
std::optional<nlohmann::json> parse_record(std::string_view line);

// A line longer than `max_line_bytes` keeps at most about this much of what its pick names.
inline constexpr std::size_t max_kept_bytes = std::size_t{8} << 20;

// How `for_each_record` reads the lines of a file.
struct RecordLines {
    // What a line too long to parse whole is read for; none passes such a line over.
    const util::Pick* pick = nullptr;
    // Whether a line (trimmed) is worth parsing; none parses each. Lines too long are not asked.
    std::function<bool(std::string_view)> wanted = {};
};

// Hands the record of each line (the callback's argument, none for a blank line, a line passed
// over or one that is not one JSON value) to the callback until it returns false; lines that are
// not valid UTF-8 are skipped. Only the lines that begin in [from, to) are read (see LineFile);
// false when a read error ended the reading. A line up to `max_line_bytes` is parsed whole, a
// longer one read for its pick without being held.
bool for_each_record(const std::filesystem::path& path, std::uint64_t from, std::uint64_t to, const RecordLines& how,
                     const std::function<bool(const nlohmann::json*)>& callback);
// The same over the whole file.
void for_each_record(const std::filesystem::path& path, const RecordLines& how,
                     const std::function<bool(const nlohmann::json*)>& callback);

// Milliseconds since the Unix epoch; none outside the supported date range.
std::optional<UtcTime> from_epoch_millis(std::int64_t ms);

// A record time: RFC 3339 text (any offset), else "%Y-%m-%dT%H:%M:%S%.f" taken as UTC.
std::optional<UtcTime> parse_time(const nlohmann::json& value);

// The member of an object, or nullptr when the value is no object or lacks it.
const nlohmann::json* member(const nlohmann::json& value, std::string_view key);
// The member's text, or nullptr when it is missing or not a text.
const std::string* text_member(const nlohmann::json& value, std::string_view key);

}  // namespace kestrow::capture
