// SHA-256 (through libcrypto, which uses the CPU's SHA instructions where there are any) and lower-case hex.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace kestrow::hash {

using Digest = std::array<std::uint8_t, 32>;

// The digest of the pieces one after another, as if they were joined first. Throws std::runtime_error only
// when libcrypto itself cannot hash (no SHA-256 provider, memory running out).
Digest sha256(std::initializer_list<std::string_view> pieces);
inline Digest sha256(std::string_view bytes) { return sha256({bytes}); }
std::string sha256_hex(std::string_view bytes);

// The 64 hex digits of a digest, held without allocating.
struct HexDigest {
    std::array<char, 64> digits;
    std::string_view view() const { return {digits.data(), digits.size()}; }
    bool operator==(std::string_view other) const { return view() == other; }
};
HexDigest hex_digest(const Digest& digest);

// Lower-case hexadecimal, two digits per byte.
std::string hex(std::span<const std::uint8_t> bytes);
std::string hex(std::string_view bytes);
// The value of one hexadecimal digit of either case, or -1 for any other character.
int hex_digit(char c);

// A hash-table hasher for ids whose characters are already spread (commit ids, the random end of event
// ids): their two ends are mixed instead of every byte. Tables of every commit of the log use it.
struct IdHash {
    std::size_t operator()(std::string_view id) const noexcept {
        if (id.size() < 16) return std::hash<std::string_view>{}(id);
        std::uint64_t head, tail;
        std::memcpy(&head, id.data(), sizeof head);
        std::memcpy(&tail, id.data() + id.size() - sizeof tail, sizeof tail);
        return static_cast<std::size_t>((head * 0x9e3779b97f4a7c15) ^ (tail * 0xc2b2ae3d27d4eb4f) ^ id.size());
    }
};

}  // namespace kestrow::hash
