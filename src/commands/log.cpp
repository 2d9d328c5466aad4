#include "commands/log.hpp"

#include "commands/note.hpp"
#include "store.hpp"

namespace kestrow::commands::log {

// "{seq:>4}  {short}  {ts}  {kind:<10}{ sha7}  {title}"
std::string line_for(const event::Event& e) {
    std::string sha = e.commit_sha ? " " + e.commit_sha->substr(0, 7) : "";
    return fmt::format("{:>4}  {}  {}  {:<10}{}  {}", e.seq, note::short_id(e.id), e.ts, e.kind.name(), sha,
                       e.title());
}

Status run(Ctx& ctx, bool json) {
    auto store = TRY(ctx.open_store());
    auto events = TRY(store.all());
    if (json) {
        auto list = event::OrderedJson::array();
        for (const auto& e : events) list.push_back(e.to_json());
        return ctx.say(event::dump_pretty(list));
    }
    if (events.empty()) return ctx.say("nothing recorded yet");
    for (const auto& e : events) TRY(ctx.say(line_for(e)));
    return {};
}

}  // namespace kestrow::commands::log
