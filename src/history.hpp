// HEAD's first-parent history against the log: how far back a walk goes and what the log lacks.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "error.hpp"

namespace kestrow::gitrepo {
class Repo;
}
namespace kestrow::store {
class Store;
}

namespace kestrow::history {

// How many commits a walk takes at most.
inline constexpr std::size_t WALK_LIMIT = 8001;

// Where a walk stops going back: nowhere, at a commit (taken), or before a local calendar day.
struct StopAtCommit {
    std::string id;
};
using Stop = std::variant<std::monostate, StopAtCommit, std::chrono::year_month_day>;

// HEAD and its first parents up to the stop, oldest first, at most `limit` of them.
Result<std::vector<std::string>> first_parents(const gitrepo::Repo& repo, std::string_view head, const Stop& stop,
                                               std::size_t limit = WALK_LIMIT);

// The walked commits the log does not hold, in their order; a failed check counts as missing.
std::vector<std::string> missing_from(const store::Store& store, const std::vector<std::string>& walked);

// The first-parent chain of HEAD that the log does not hold, oldest first; empty for an unborn HEAD.
Result<std::vector<std::string>> unrecorded(const gitrepo::Repo& repo, const store::Store& store);

}  // namespace kestrow::history
