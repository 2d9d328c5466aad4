// Detects patterns and notable moments, and records the patterns the log does not hold yet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ctx.hpp"
#include "error.hpp"
#include "event.hpp"

namespace kestrow::store {
class Store;
}

namespace kestrow::commands::analyze {

// What `analyze` was given.
struct Args {
    bool json = false;
};

Status run(Ctx& ctx, bool json);

// The first three commit ids, cut to seven characters.
std::vector<std::string> shas(const event::PatternPayload& pattern);
// The commit a new pattern event names: the pattern's last commit when that is a full 40-digit id.
std::optional<std::string> commit_of(const event::PatternPayload& pattern);

// Appends a pattern event for each detected pattern whose fingerprint the events do not hold yet (the
// stored set is read once, before appending); returns how many were appended. A failed append ends the
// walk; the events appended before it stay.
Result<std::size_t> record_new(store::Store& store, std::span<const event::Event> events,
                               const std::vector<event::PatternPayload>& detected);

}  // namespace kestrow::commands::analyze
