// A project's recorded history at any size, for the benchmarks and for comparing what two builds make of
// the same log: a repository written by `git fast-import`, and beside it a log whose commit events name
// its commits, with AI sessions, amends (the amended commit kept under a ref of its own), reverts, runs of
// retries, fixes after AI, long pauses, decisions (one private, one amended, one pinned) and a hidden
// session. The log is written in one transaction; nothing in it depends on the clock but the times
// derived from `end` (the last commit's time).
#pragma once

#include <cstdint>
#include <filesystem>

#include "support.hpp"

namespace kestrow::bench {

struct HistoryShape {
    int commits = 1'000;
    // Unix seconds of the last commit; the others come before it.
    std::int64_t end = 0;
};

struct HistoryMade {
    std::int64_t events = 0;
    std::int64_t commits = 0;
};

// Initialises `repo` (which must not exist), imports the commits and writes `.kestrow/log.db` (an intent
// first) and an empty `.kestrow/config.toml`; `.kestrow/` is excluded from git.
HistoryMade make_history(const Runner& runner, const std::filesystem::path& repo, const HistoryShape& shape);

// The number of commits that gives about `events` events.
int commits_for_events(std::int64_t events);

}  // namespace kestrow::bench
