// UTC instants and their text forms: RFC 3339 in, "…Z" text out.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace kestrow::timestamp {

// Nanosecond precision covers roughly the years 1678 to 2262; conversions outside that range give nothing.
using UtcTime = std::chrono::sys_time<std::chrono::nanoseconds>;

UtcTime now();

// RFC 3339: "T" or "t" between date and time, 1 to 9 fraction digits, "Z", "z" or a ±hh:mm offset.
// The result is the same instant in UTC. Leap seconds (":60") are refused.
std::optional<UtcTime> parse_rfc3339(std::string_view text);

// RFC 3339, else "%Y-%m-%dT%H:%M:%S" with an optional fraction of 1 to 9 digits and no offset, taken as UTC.
std::optional<UtcTime> parse_lenient(std::string_view text);

// "%Y-%m-%dT%H:%M:%SZ", the fraction dropped (floored).
std::string format_utc_seconds(UtcTime t);
// "%Y-%m-%dT%H:%M:%S.mmmZ", milliseconds cut, not rounded.
std::string format_utc_millis(UtcTime t);
// "%Y-%m-%d" of the UTC date.
std::string format_utc_date(UtcTime t);

// Range-checked: nothing when the instant does not fit UtcTime. Never overflows, INT64_MIN/MAX included.
std::optional<UtcTime> from_unix(std::int64_t secs);
std::optional<UtcTime> from_unix_millis(std::int64_t millis);
// A file time (`st_mtim`, say) to the nanosecond; none outside the range.
std::optional<UtcTime> from_timespec(const std::timespec& t);

// Whole seconds since the epoch, floored (so -0.5 s gives -1).
std::int64_t to_unix(UtcTime t);
std::int64_t to_unix_millis(UtcTime t);

// "%Y-%m-%dT%H:%M:%SZ" straight from Unix seconds, for years 0000 to 9999; nothing outside them.
// Independent of UtcTime's narrower range, so any commit time git can store that has a four-digit year
// formats.
std::optional<std::string> format_unix_seconds(std::int64_t secs);

}  // namespace kestrow::timestamp
