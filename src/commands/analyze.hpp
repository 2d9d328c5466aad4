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

#include "cli.hpp"
#include "ctx.hpp"
#include "error.hpp"
#include "event.hpp"

namespace kestrow::store {
class Store;
}

namespace kestrow::commands::analyze {

Status run(Ctx& ctx, bool json);

// "{kind} {commits}", the commits sorted and joined by spaces: one pattern, whatever order or detail.
std::string fingerprint(const event::PatternPayload& pattern);
// The fingerprints of the pattern events among the events (unreadable payloads skipped).
std::set<std::string> recorded(std::span<const event::Event> events);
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
