// Technology labels read from the working tree's manifests: package.json (the root, apps/*, packages/*),
// go.mod and Cargo.toml (the root and one level below).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kestrow::stack {

// At most eight labels in table order, each once; anything unreadable is skipped.
std::vector<std::string> detect(const std::filesystem::path& root);

}  // namespace kestrow::stack
