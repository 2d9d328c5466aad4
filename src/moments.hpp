// Notable moments for the project page: AI-written code reworked soon after, a decision followed by a
// commit that opens a new directory, and a long pause followed by a large commit.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "event.hpp"
#include "patterns.hpp"

namespace kestrow::moments {

enum class MomentKind { FixAfterAi, DirectionChange, Stall };

// The stored name: "fix_after_ai", "direction_change", "stall".
std::string_view name(MomentKind kind);

struct Moment {
    std::string title;  // no final full stop
    MomentKind kind = MomentKind::FixAfterAi;
    std::string body;               // three or four sentences
    std::vector<std::string> refs;  // event ids; the last is the event the moment ends with
    bool generated = false;

    // {"body", "generated", "kind", "refs", "title"} (keys sorted).
    event::Json to_json() const;
    bool operator==(const Moment&) const = default;
};

void to_json(event::Json& j, const Moment& m);
// The same keys in the same order, for the page context.
void to_json(event::OrderedJson& j, const Moment& m);

// Every candidate: fix-after-AI moments in pattern order, direction changes in log order, then stall
// moments from the longest pause to the shortest. `patterns` are those `patterns::detect` found in `events`.
std::vector<Moment> candidates(std::span<const event::Event> events,
                               const std::vector<event::PatternPayload>& patterns);
// The same with the commit view of those events (`patterns::commits`) at hand.
std::vector<Moment> candidates(std::span<const event::Event> events, const std::vector<patterns::Commit>& view,
                               const std::vector<event::PatternPayload>& patterns);

// At most five, in order, one per (kind, last ref).
std::vector<Moment> pick(const std::vector<Moment>& moments);
// `pick(candidates(events, view, patterns))`, without writing out the moments it would drop.
std::vector<Moment> pick(std::span<const event::Event> events, const std::vector<patterns::Commit>& view,
                         const std::vector<event::PatternPayload>& patterns);

// The three rules over the commit view.
std::vector<Moment> fix_after_ai_moments(const std::vector<patterns::Commit>& view,
                                         const std::vector<event::PatternPayload>& patterns);
std::vector<Moment> direction_changes(std::span<const event::Event> events, const std::vector<patterns::Commit>& view);
std::vector<Moment> stall_moments(const std::vector<patterns::Commit>& view,
                                  const std::vector<event::PatternPayload>& patterns);

}  // namespace kestrow::moments
