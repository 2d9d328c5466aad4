// A path as messages show it: its bytes, with what is not UTF-8 replaced.
#pragma once

#include <filesystem>
#include <string>

namespace kestrow::util {

std::string shown(const std::filesystem::path& path);

}  // namespace kestrow::util
