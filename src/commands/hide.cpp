/*
 * Appends a hide event for one AI session, so the page leaves that session out while the chain
 * keeps it. The session is looked up by id, every event in the log is scanned for an earlier hide
 * with the same target, and a new event is appended only when none is found, tied to the session's
 * own commit.
 */
#include "commands/hide.hpp"

#include <algorithm>

#include "lookup.hpp"
#include "store.hpp"

namespace kestrow::commands::hide {

Status run(Ctx& ctx, std::string_view event_id) {
    auto store = TRY(ctx.open_store());
    auto session = TRY(lookup::find_event(store, event_id, "event",
                                          [](const event::Event& e) { return e.kind == event::EventKind::AiSession; }));
    if (session.kind != event::EventKind::AiSession)
        return fail("only ai_session events can be hidden; event `{}` is a {}", event_id, session.kind);

    auto events = TRY(store.all());
    // Any earlier hide aimed at this session makes a second one pointless; a hide event whose
    // payload does not decode is passed over here instead of failing the command.
    bool hidden = std::any_of(events.begin(), events.end(), [&](const event::Event& e) {
        if (e.kind != event::EventKind::Hide) return false;
        auto payload = e.payload_as<event::HidePayload>();
        return payload && payload->target_id == session.id;
    });
    if (hidden) return ctx.say("already hidden. Nothing was recorded; the page already leaves this session out.");

    event::HidePayload payload{.target_kind = "ai_session", .target_id = session.id};
    TRY(store.append_at(event::now_ts(), event::EventKind::Hide, session.commit_sha,
                        event::Payload(std::move(payload)).to_value()));
    return ctx.say("hidden. The session stays in the chain; the page will say one session is hidden.");
}

}  // namespace kestrow::commands::hide
