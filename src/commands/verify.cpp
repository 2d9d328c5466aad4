/*
 * Has the store recompute its hash chain, then fails with exit code 1 naming the first broken
 * sequence number, or prints the event count and head.
 */
#include "commands/verify.hpp"

#include "store.hpp"

namespace kestrow::commands::verify {

Status run(Ctx& ctx) {
    auto store = TRY(ctx.open_store());
    auto report = TRY(store.verify());
    if (const auto* broken = report.broken()) {
        return fail(ExitError::make(
            1, fmt::format("chain broken at seq {}: {} ({} events read)", broken->seq, broken->reason, report.count)));
    }
    TRY(ctx.say("chain ok"));
    return ctx.say(fmt::format("{} events, root {}", report.count, report.intact()->head));
}

}  // namespace kestrow::commands::verify
