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

#include "cli.hpp"
#include "ctx.hpp"
#include "error.hpp"

namespace kestrow::gitrepo {
class Repo;
}
namespace kestrow::store {
class Store;
}

namespace kestrow::commands::backfill {

// A walk takes at most `walk` commits; one run records at most the newest `batch` missing ones.
// Tests pass smaller ones, so that the cut shows on a short history.
struct Limits {
    std::size_t walk = 8001;
    std::size_t batch = 2000;
};

// Where a walk stops going back: nowhere, at a commit (taken), or before a local calendar day.
struct StopAtCommit {
    std::string id;
};
using Stop = std::variant<std::monostate, StopAtCommit, std::chrono::year_month_day>;

Status run(Ctx& ctx, const cli::BackfillArgs& args, const Limits& limits = {});

// The first-parent chain of HEAD that the log does not hold, oldest first; empty for an unborn HEAD.
Result<std::vector<std::string>> unrecorded(const gitrepo::Repo& repo, const store::Store& store);

// HEAD and its first parents up to the stop, oldest first, at most `limit` of them.
Result<std::vector<std::string>> first_parents(const gitrepo::Repo& repo, std::string_view head,
                                               const Stop& stop, std::size_t limit = Limits{}.walk);

// The first 7 characters of a commit id.
std::string short_(std::string_view id);

// The `--since` text as a stop: blank gives none, "%Y-%m-%d" a day, anything else a revision.
Result<Stop> parse_since(const gitrepo::Repo& repo, const std::optional<std::string>& since);

}  // namespace kestrow::commands::backfill
