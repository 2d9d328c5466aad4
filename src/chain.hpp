// The hash chain: the next event after the last one, and the verification of a whole list of events.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include <fmt/format.h>

#include "event.hpp"

namespace kestrow::chain {

// The prev_hash of the first event and the root of an empty log.
inline constexpr std::string_view ZERO_HASH = "0000000000000000000000000000000000000000000000000000000000000000";

struct Intact {
    std::string head;  // the last event's hash, or ZERO_HASH
    bool operator==(const Intact&) const = default;
};

struct Broken {
    std::string reason;
    std::int64_t seq = 0;
    bool operator==(const Broken&) const = default;
};

using ChainOutcome = std::variant<Intact, Broken>;

struct ChainReport {
    ChainOutcome outcome;
    std::size_t count = 0;  // the events handed to the verification, also when it broke early

    const Intact* intact() const { return std::get_if<Intact>(&outcome); }
    const Broken* broken() const { return std::get_if<Broken>(&outcome); }
    bool operator==(const ChainReport&) const = default;
};

// Checks events one at a time in log order, so a caller can verify without holding every event.
// After the first break it only counts.
class Verifier {
public:
    // `hash_matches()` tells whether the hash over the event's own prev_hash, ts, kind and payload equals
    // `stored_hash`; it is called only when the seq and prev_hash tests pass.
    template <class HashMatches>
    void add(std::int64_t seq, std::string_view prev_hash, std::string_view stored_hash, HashMatches&& hash_matches) {
        ++count_;
        if (broken_) return;
        if (seq != expected_seq_) return fail(seq, fmt::format("expected seq {}, found {}", expected_seq_, seq));
        if (prev_hash != expected_prev_) return fail(expected_seq_, "prev_hash does not match the previous event");
        if (!hash_matches()) return fail(expected_seq_, "hash does not match the event contents");
        expected_prev_.assign(stored_hash);
        ++expected_seq_;
    }
    ChainReport report() const;

private:
    void fail(std::int64_t seq, std::string reason) { broken_ = Broken{std::move(reason), seq}; }

    std::int64_t expected_seq_ = 1;
    std::string expected_prev_{ZERO_HASH};
    std::optional<Broken> broken_;
    std::size_t count_ = 0;
};

// The event after `last` (seq + 1, prev_hash = its hash), or the first event (seq 1, ZERO_HASH).
event::Event next_event(const std::optional<event::Event>& last, std::string id, std::string ts, event::EventKind kind,
                        std::optional<std::string> commit_sha, event::Json payload);

// Checks seq, prev_hash and hash of each event in order; the first failure is the outcome. Never fails.
// Reasons: "expected seq {expected}, found {seq}", "prev_hash does not match the previous event",
// "hash does not match the event contents".
ChainReport verify(std::span<const event::Event> events);

}  // namespace kestrow::chain
