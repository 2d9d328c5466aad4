#include "hash.hpp"

#include <sodium.h>

namespace kestrow::hash {

static_assert(sizeof(crypto_hash_sha256_state) <= 128);

bool init_sodium() {
    // A function-local static: initialised once, safely across threads.
    static const bool ok = sodium_init() >= 0;
    return ok;
}

Digest sha256(std::string_view bytes) {
    Digest out{};
    crypto_hash_sha256(out.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return out;
}

std::string sha256_hex(std::string_view bytes) { return hex(sha256(bytes)); }

std::string hex(std::span<const std::uint8_t> bytes) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out(bytes.size() * 2, '0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out[2 * i] = DIGITS[bytes[i] >> 4];
        out[2 * i + 1] = DIGITS[bytes[i] & 0x0f];
    }
    return out;
}

std::string hex(std::string_view bytes) {
    return hex(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

namespace {
crypto_hash_sha256_state* state_of(std::array<std::uint8_t, 128>& raw) {
    return reinterpret_cast<crypto_hash_sha256_state*>(raw.data());
}
}  // namespace

Sha256::Sha256() { crypto_hash_sha256_init(state_of(state_)); }

Sha256::~Sha256() { sodium_memzero(state_.data(), state_.size()); }

Sha256& Sha256::update(std::string_view bytes) {
    crypto_hash_sha256_update(state_of(state_), reinterpret_cast<const unsigned char*>(bytes.data()),
                              bytes.size());
    return *this;
}

Digest Sha256::finish() {
    Digest out{};
    crypto_hash_sha256_final(state_of(state_), out.data());
    return out;
}

std::string Sha256::finish_hex() { return hex(finish()); }

}  // namespace kestrow::hash
