// UUID version 7 (RFC 9562): 48-bit Unix milliseconds, then random bits from libsodium.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrow::uuid {

// A new id in its 36-character hyphenated lower-case form.
std::string v7();

// The id made from the given milliseconds and random bytes (the version and variant bits are overwritten).
std::string v7_from(std::uint64_t unix_millis, const std::array<std::uint8_t, 10>& random);

// Whether the text is a hyphenated lower-case UUID of version 7 with the RFC 9562 variant.
bool is_v7(std::string_view text);

}  // namespace kestrow::uuid
