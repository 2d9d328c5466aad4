#include "commands/log.hpp"

#include "lookup.hpp"
#include "store.hpp"

namespace kestrow::commands::log {

// "{seq:>4}  {short}  {ts}  {kind:<10}{ sha7}  {title}"
std::string line_for(const event::Event& e) {
    std::string sha = e.commit_sha ? " " + e.commit_sha->substr(0, 7) : "";
    return fmt::format("{:>4}  {}  {}  {:<10}{}  {}", e.seq, lookup::short_id(e.id), e.ts, e.kind.name(), sha,
                       e.title());
}

namespace {

// One event as it stands inside the pretty-printed array: indented one level further.
Result<std::string> json_element(const event::Event& e) {
    std::string text;
    try {
        text = e.to_json().dump(2, ' ', false, event::OrderedJson::error_handler_t::replace);
    } catch (const std::exception& ex) {
        return std::unexpected(Error(ex.what()).context("rendering events as JSON"));
    }
    std::string out = "  ";
    out.reserve(text.size() + text.size() / 8);
    for (char c : text) {
        out.push_back(c);
        if (c == '\n') out.append("  ");
    }
    return out;
}

// The same text as the whole list pretty-printed at once, written event by event: the comma after an
// element is known only when the next one arrives.
Status write_json(Ctx& ctx, const store::Store& store) {
    std::optional<std::string> pending;
    TRY(store.each([&](const event::Event& e) -> Status {
        auto element = TRY(json_element(e));
        if (pending)
            TRY(ctx.say(*pending + ","));
        else
            TRY(ctx.say("["));
        pending = std::move(element);
        return {};
    }));
    if (!pending) return ctx.say("[]");
    TRY(ctx.say(*pending));
    return ctx.say("]");
}

}  // namespace

Status run(Ctx& ctx, bool json) {
    auto store = TRY(ctx.open_store());
    if (json) return write_json(ctx, store);
    bool any = false;
    TRY(store.each([&](const event::Event& e) {
        any = true;
        return ctx.say(line_for(e));
    }));
    if (!any) return ctx.say("nothing recorded yet");
    return {};
}

}  // namespace kestrow::commands::log
