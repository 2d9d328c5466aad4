#include "keys.hpp"

#include "home.hpp"

namespace kestrow::keys {

Result<std::filesystem::path> config_dir() {
    if (auto dir = home::env_path("KESTROW_CONFIG_DIR")) return *dir;
    auto home = home::dir();
    if (!home) return fail("cannot find your home directory");
    return *home / ".config" / "kestrow";
}

}  // namespace kestrow::keys
