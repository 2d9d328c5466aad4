/*
 * Computes SHA-256 digests through libcrypto's EVP interface and renders bytes as lower-case hex.
 * The algorithm is fetched once per process and one digest context is kept per thread; sha256
 * reinitialises that context on every call, feeds each piece in order and finalises it, so a piece
 * is never carried into the next digest. Any libcrypto failure ends in a thrown
 * std::runtime_error. Both hex overloads and hex_digest write through the same nibble loop.
 */
#include "hash.hpp"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

namespace kestrow::hash {

namespace {

constexpr char DIGITS[] = "0123456789abcdef";

// The caller must give room for two characters per byte, high nibble first: the byte 0x3f becomes
// '3' then 'f'.
void hex_into(std::span<const std::uint8_t> bytes, char* out) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out[2 * i] = DIGITS[bytes[i] >> 4];
        out[2 * i + 1] = DIGITS[bytes[i] & 0x0f];
    }
}

[[noreturn]] void cannot_hash() { throw std::runtime_error("libcrypto cannot compute SHA-256"); }

// Fetched once: naming the digest on every call would look it up in the provider tables each time.
const EVP_MD* sha256_md() {
    static const EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    if (!md) cannot_hash();
    return md;
}

struct FreeContext {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// One context per thread, reused by every digest the thread takes: verifying a log hashes once per event.
EVP_MD_CTX* context() {
    thread_local const std::unique_ptr<EVP_MD_CTX, FreeContext> ctx(EVP_MD_CTX_new());
    if (!ctx) cannot_hash();
    return ctx.get();
}

}  // namespace

Digest sha256(std::initializer_list<std::string_view> pieces) {
    const EVP_MD* md = sha256_md();
    EVP_MD_CTX* ctx = context();
    // Reinitialising is what clears the per-thread context of the digest taken before it on this
    // thread.
    if (EVP_DigestInit_ex2(ctx, md, nullptr) != 1) cannot_hash();
    for (const auto piece : pieces)
        if (EVP_DigestUpdate(ctx, piece.data(), piece.size()) != 1) cannot_hash();
    Digest out{};
    unsigned int size = 0;
    // A finished digest of any length other than 32 bytes is treated as a failure too.
    if (EVP_DigestFinal_ex(ctx, out.data(), &size) != 1 || size != out.size()) cannot_hash();
    return out;
}

std::string sha256_hex(std::string_view bytes) { return hex(sha256(bytes)); }

HexDigest hex_digest(const Digest& digest) {
    HexDigest out;
    hex_into(digest, out.digits.data());
    return out;
}

std::string hex(std::span<const std::uint8_t> bytes) {
    std::string out(bytes.size() * 2, '0');
    hex_into(bytes, out.data());
    return out;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string hex(std::string_view bytes) {
    return hex(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace kestrow::hash
