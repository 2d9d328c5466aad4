// The AI sessions a commit's authorship note credits with lines, as session records for the log.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "event.hpp"
#include "gitai/note.hpp"
#include "gitrepo.hpp"

namespace kestrow::gitai {

inline constexpr std::string_view notes_ref = "refs/notes/ai";

// The sessions of the commit's note under refs/notes/ai, no file credited with more lines than the
// commit adds to it; empty when there is no note or it cannot be used. Fails with "`{}` is not a
// commit id", "reading refs/notes/ai for {}" and the errors of reading the commit's diff.
Result<std::vector<event::AiSessionPayload>> sessions_for_commit(const gitrepo::Repo& repo, std::string_view commit);

// The number of lines a commit adds to each file, by path relative to the working tree.
using LinesAdded = std::map<std::string, std::uint64_t, std::less<>>;

// The lines added per file of a commit's diff.
LinesAdded lines_added(const gitrepo::CommitDiff& diff);

// Whether a note's path can name a file of the working tree: not absolute and without a ".."
// component ("/" and "\" both separate components).
bool stays_in_tree(std::string_view path);

// One record per attribution that has a session or prompt record, in attribution order. Paths
// and prompts that the working tree's `privacy.redact` matches are left out (all of them when a
// pattern does not compile), so are paths that leave the tree, and so is a record left without
// files. With `added`, a file's lines are at most those the commit adds to it (a file it adds
// none to is left out). `workdir` is none for a bare repository (then no settings are read and no
// prompt looked up). The settings are read under `data_root` (the tree holding `.kestrow`), under
// `workdir` when none is given.
std::vector<event::AiSessionPayload> to_sessions(const note::Note& note,
                                                 const std::optional<std::filesystem::path>& workdir,
                                                 const std::optional<std::filesystem::path>& data_root = {},
                                                 const LinesAdded* added = nullptr);

// Shares of `total` in proportion to the weights, none above its weight, adding up to the
// total when it is below the weights' sum (largest remainders first, ties to the lower index).
std::vector<std::uint64_t> spread_proportionally(std::uint64_t total, const std::vector<std::uint64_t>& weights);

// The tool id for the assistant name the note writes: "claude" is "claude-code", any
// "github-copilot..." is "copilot", every other name is kept.
std::string map_tool(std::string_view name);

}  // namespace kestrow::gitai
