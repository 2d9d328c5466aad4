// The per-user configuration directory, and this machine's signing key.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "error.hpp"

namespace kestrow::keys {

// KESTROW_CONFIG_DIR when set and not empty, else `.config/kestrow` under the home directory.
// Creates nothing; fails with "cannot find your home directory".
Result<std::filesystem::path> config_dir();

// This machine's Ed25519 signing key, kept as `device.key` (the seed in hex) in the configuration directory
// and shared by every repository of the user. The seed leaves the process only through that file.
class DeviceKey {
public:
    using Seed = std::array<std::uint8_t, 32>;
    using PublicKey = std::array<std::uint8_t, 32>;

    // Reads and decodes the key file; never creates one.
    static Result<DeviceKey> load();
    // Loads the key file, or creates it once even when several processes race to do so.
    static Result<DeviceKey> load_or_create();
    static DeviceKey from_seed(const Seed& seed);

    DeviceKey(const DeviceKey& other);
    DeviceKey& operator=(const DeviceKey& other);
    ~DeviceKey();

    // The 32 verifying-key bytes; `public_hex` is them as 64 lowercase hex digits.
    std::string public_hex() const;
    // The 64-byte signature of the message bytes as 128 lowercase hex digits.
    std::string sign_hex(std::string_view message) const;

private:
    DeviceKey() = default;
    std::array<std::uint8_t, 64> secret_{};  // seed followed by the public key, as the signer wants it
    PublicKey public_{};
};

// Sets the file's mode to 0600; fails with "restricting {path}".
Status restrict_file(const std::filesystem::path& path);

}  // namespace kestrow::keys
