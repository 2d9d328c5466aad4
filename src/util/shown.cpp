/*
 * Turns a path's native string into displayable text through utf8::lossy.
 */
#include "util/shown.hpp"

#include "utf8.hpp"

namespace kestrow::util {

std::string shown(const std::filesystem::path& path) { return utf8::lossy(path.native()); }

}  // namespace kestrow::util
