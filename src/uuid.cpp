/*
 * Makes and checks version 7 UUID strings. v7 reads the system clock in milliseconds and ten bytes
 * from libsodium and hands them to v7_from, which packs them into sixteen bytes, forces the
 * version and variant bits and hyphenates the hex. is_v7 checks the same layout from the text
 * side.
 */
#include "uuid.hpp"

#include <chrono>

#include <sodium.h>

#include "hash.hpp"
#include "util/sodium.hpp"

namespace kestrow::uuid {

std::string v7_from(std::uint64_t unix_millis, const std::array<std::uint8_t, 10>& random) {
    std::array<std::uint8_t, 16> b{};
    // Only the low 48 bits reach the id, most significant byte first: 0x0102030405 gives 00 01 02
    // 03 04 05.
    for (int i = 0; i < 6; ++i) b[i] = static_cast<std::uint8_t>(unix_millis >> (8 * (5 - i)));
    for (int i = 0; i < 10; ++i) b[6 + i] = random[i];
    b[6] = static_cast<std::uint8_t>(0x70 | (b[6] & 0x0f));  // version 7
    b[8] = static_cast<std::uint8_t>(0x80 | (b[8] & 0x3f));  // variant 10
    const std::string h = hash::hex(b);
    // The 16 bytes give 32 hex digits, cut into groups of 8-4-4-4-12 with hyphens at offsets 8,
    // 13, 18 and 23.
    return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

std::string v7() {
    util::sodium_ready();
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    std::array<std::uint8_t, 10> random{};
    randombytes_buf(random.data(), random.size());
    return v7_from(static_cast<std::uint64_t>(millis), random);
}

bool is_v7(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    // Offset 14 is the version digit; offset 19 starts the fourth group, whose top two bits 10
    // allow only 8, 9, a or b.
    return text[14] == '7' && (text[19] == '8' || text[19] == '9' || text[19] == 'a' || text[19] == 'b');
}

}  // namespace kestrow::uuid
