// Reading JSON text that other programs wrote (assistants' records, megabytes of tool output) into
// nlohmann values, faster than the library's own parser and with exactly its result.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kestrow::util {

// What `nlohmann::json::parse(text, nullptr, false)` gives, with none for the discarded value:
// the same value, number types and all. Plain text (the common case) is read in runs rather than
// character by character; anything unusual (a byte-order mark, a number the quick road cannot
// convert, nesting past a few hundred levels, or any error) is handed to the library as it is.
std::optional<nlohmann::json> read_json(std::string_view text);

}  // namespace kestrow::util
