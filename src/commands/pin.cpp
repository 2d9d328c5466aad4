/*
 * Records a pin or unpin event for a decision after checking it against the amendment-resolved
 * log. run maps the named decision to the head of its chain through root_of. It refuses to pin
 * when that head's decision is private or unreadable. It compares the head against
 * page::pinned_order, so a repeated request appends nothing.
 */
#include "commands/pin.hpp"

#include <algorithm>

#include "lookup.hpp"
#include "page/views.hpp"
#include "store.hpp"

namespace kestrow::commands::pin {

namespace {

// The decision heading the chain, as the page shows it: its latest amendment's payload.
std::optional<event::DecisionPayload> shown_decision(const page::Resolved& resolved, const std::string& head) {
    // Takes the first Decision event whose id equals head; a payload that fails to parse gives
    // nullopt, which run treats like a private decision.
    for (const auto& e : resolved.events) {
        if (e.kind != event::EventKind::Decision || e.id != head) continue;
        auto payload = e.payload_as<event::DecisionPayload>();
        if (!payload) return std::nullopt;
        return *payload;
    }
    return std::nullopt;
}

}  // namespace

Status run(Ctx& ctx, std::string_view decision_id, bool remove) {
    auto store = TRY(ctx.open_store());
    const auto named = TRY(lookup::find_decision(store, decision_id));
    const auto resolved = page::resolve_amendments(TRY(store.all()));

    const auto root = resolved.root_of.find(named.id);
    // An id absent from root_of is its own head, so a decision that was never amended is checked
    // under its own id.
    const std::string head = root != resolved.root_of.end() ? root->second : named.id;
    if (!remove) {
        const auto current = shown_decision(resolved, head);
        if (!current || current->private_)
            return fail("decision `{}` is private; a private decision is never on the page, so it cannot be pinned",
                        named.id);
    }

    const auto pinned = page::pinned_order(resolved.events, resolved.root_of);
    const bool is_pinned = std::find(pinned.begin(), pinned.end(), head) != pinned.end();
    if (!remove && is_pinned) return ctx.say("already pinned. Nothing was recorded.");
    if (remove && !is_pinned) return ctx.say("not pinned. Nothing was recorded.");

    // The event targets the id the user named, not the head, and pinned is false when removing.
    event::PinPayload payload{.target_id = named.id, .pinned = !remove};
    TRY(store.append_at(event::now_ts(), event::EventKind::Pin, named.commit_sha,
                        event::Payload(std::move(payload)).to_value()));
    return ctx.say(remove ? "unpinned. The decision goes back to its place in time order."
                          : "pinned. It now leads the printed sheet and the page headline.");
}

}  // namespace kestrow::commands::pin
