// The user's home directory and the environment variables that relocate per-user files.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace kestrow::home {

// HOME when set and not empty, else the current user's entry in the password database.
std::optional<std::filesystem::path> dir();

// The value of an environment variable that relocates a file or directory, used as given;
// an empty value counts as unset.
std::optional<std::filesystem::path> env_path(const char* name);

}  // namespace kestrow::home
