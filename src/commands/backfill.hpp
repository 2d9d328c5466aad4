// Records the commits that predate the log: HEAD's first-parent history, oldest first, without AI sessions.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ctx.hpp"
#include "error.hpp"
#include "history.hpp"

namespace kestrow::gitrepo {
class Repo;
}

namespace kestrow::commands::backfill {

// What `backfill` was given.
struct Args {
    std::optional<std::string> since;
    bool yes = false;
};

// A walk takes at most `walk` commits; one run records at most the newest `batch` missing ones.
// Tests pass smaller ones, so that the cut shows on a short history.
struct Limits {
    std::size_t walk = history::WALK_LIMIT;
    std::size_t batch = 2000;
};

using history::Stop;
using history::StopAtCommit;

Status run(Ctx& ctx, const Args& args, const Limits& limits = {});

// The first 7 characters of a commit id.
std::string short_(std::string_view id);

// The `--since` text as a stop: blank gives none, "%Y-%m-%d" a day, anything else a revision.
Result<Stop> parse_since(const gitrepo::Repo& repo, const std::optional<std::string>& since);

}  // namespace kestrow::commands::backfill
