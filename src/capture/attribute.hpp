// Attribution: how many of the lines AI sessions wrote ended up in a commit, and how many of
// them a human changed before committing. Lines are compared by their trimmed text, wherever
// they stand, so re-indented lines still match.
#pragma once

#include <filesystem>
#include <vector>

#include "capture/adapter.hpp"
#include "event.hpp"
#include "gitrepo.hpp"

namespace kestrow::capture::attribute {

// One session against the commit: a file per write the commit changes, with its two counters.
event::AiSessionPayload one(const CapturedSession& session, const gitrepo::CommitDiff& diff,
                            const std::filesystem::path& workdir);

// The payloads to append, in order: captured sessions with attributed lines (or from a tool that
// records no writes), note sessions merged into their twin by (tool, session id) or appended.
std::vector<event::AiSessionPayload> attribute(const std::vector<CapturedSession>& sessions,
                                               const gitrepo::CommitDiff& diff, const std::filesystem::path& workdir,
                                               const std::vector<event::AiSessionPayload>& notes);

// Merges files by path, each counter the larger of the two; the result sorted by path, stable.
void merge_files(std::vector<event::AiSessionFile>& into, const std::vector<event::AiSessionFile>& from);

}  // namespace kestrow::capture::attribute
