// The per-user configuration directory, and this machine's signing key.
#pragma once

#include <filesystem>

#include "error.hpp"

namespace kestrow::keys {

// KESTROW_CONFIG_DIR when set and not empty, else `.config/kestrow` under the home directory.
// Creates nothing; fails with "cannot find your home directory".
Result<std::filesystem::path> config_dir();

}  // namespace kestrow::keys
