// SHA-256 and lower-case hex through libsodium.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kestrow::hash {

// Initialises libsodium once per process (thread-safe; later calls are free). Returns false when it cannot
// be initialised, which only happens when the system has no random source.
bool init_sodium();

using Digest = std::array<std::uint8_t, 32>;

Digest sha256(std::string_view bytes);
std::string sha256_hex(std::string_view bytes);

// Lower-case hexadecimal, two digits per byte.
std::string hex(std::span<const std::uint8_t> bytes);
std::string hex(std::string_view bytes);

// An incremental SHA-256, for hashing several pieces without joining them first.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    Sha256& update(std::string_view bytes);
    Digest finish();
    std::string finish_hex();

private:
    alignas(16) std::array<std::uint8_t, 128> state_;  // holds a crypto_hash_sha256_state
};

}  // namespace kestrow::hash
