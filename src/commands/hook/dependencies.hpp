// The one-line nudge after a commit that declares new dependencies in a package manifest.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct git_tree;

namespace kestrow::gitrepo {
class Repo;
}

namespace kestrow::commands::hook {

enum class ManifestKind { Json, Toml, GoMod };

// package.json, Cargo.toml or go.mod, by exact file name (the last "/"-separated part of a path).
std::optional<ManifestKind> manifest_kind(std::string_view path);

// "kestrow: added {names}. Write down why: ..." when the commit's manifests declare dependencies its first
// parent did not and the message does not name them all; nothing otherwise, and on any failure.
std::optional<std::string> dependency_prompt(const gitrepo::Repo& repo, std::string_view commit);

// Names declared in `new_text` and not in `old_text`, in order, each once.
std::vector<std::string> added_dependencies(const std::optional<std::string>& old_text, std::string_view new_text,
                                            ManifestKind kind);
// Declared names in order; a text that does not parse gives none.
std::vector<std::string> declared_dependencies(std::string_view text, ManifestKind kind);
// The module path of one trimmed go.mod require entry, unless it is a comment or marked "// indirect".
std::optional<std::string> go_require(std::string_view line);
// The UTF-8 text of the blob at `path` in `tree`; nothing when absent, not a blob or not UTF-8.
std::optional<std::string> blob_text(const gitrepo::Repo& repo, const git_tree* tree, std::string_view path);

}  // namespace kestrow::commands::hook
