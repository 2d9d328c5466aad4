/*
 * Builds and checks the sha256-linked event chain. `next_event` links a new event to the last one
 * through seq and prev_hash and hashes prev_hash, ts, kind and payload, so id and commit_sha are
 * not covered. `verify` feeds every event to `Verifier`, handing it a lazy hash check.
 */
#include "chain.hpp"

namespace kestrow::chain {

event::Event next_event(const std::optional<event::Event>& last, std::string id, std::string ts, event::EventKind kind,
                        std::optional<std::string> commit_sha, event::Json payload) {
    event::Event e;
    e.seq = last ? last->seq + 1 : 1;
    e.prev_hash = last ? last->hash : std::string(ZERO_HASH);
    // Runs after `prev_hash` is set and before `ts` and `payload` are moved, and it relies on that
    // order.
    e.hash = event::hash_for(e.prev_hash, ts, kind, payload);
    e.id = std::move(id);
    e.ts = std::move(ts);
    e.kind = kind;
    e.commit_sha = std::move(commit_sha);
    e.payload = std::move(payload);
    return e;
}

ChainReport Verifier::report() const {
    // `count_` includes events added after the break.
    if (broken_) return ChainReport{*broken_, count_};
    return ChainReport{Intact{expected_prev_}, count_};
}

ChainReport verify(std::span<const event::Event> events) {
    Verifier verifier;
    // The lambda recomputes the hash only if the seq and prev_hash checks pass.
    for (const auto& e : events)
        verifier.add(e.seq, e.prev_hash, e.hash,
                     [&] { return event::hash_for(e.prev_hash, e.ts, e.kind, e.payload) == e.hash; });
    return verifier.report();
}

}  // namespace kestrow::chain
