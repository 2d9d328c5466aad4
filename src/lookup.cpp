/*
 * Resolves the id a person typed to one event: an exact id first, else a unique prefix or dashless
 * tail among the events the filter accepts.
 */
#include "lookup.hpp"

#include <vector>

#include "store.hpp"
#include "utf8.hpp"

namespace kestrow::lookup {
namespace {

std::string without_dashes(std::string_view id) {
    std::string out;
    out.reserve(id.size());
    for (char c : id)
        if (c != '-') out += c;
    return out;
}

}  // namespace

// For example, "ab-cd" gives "abcd" and "1234-5678-9abc" gives "56789abc".
std::string short_id(std::string_view id) {
    std::string bare = without_dashes(id);
    return bare.size() <= 8 ? bare : bare.substr(bare.size() - 8);
}

Result<event::Event> find_event(const store::Store& store, std::string_view id, std::string_view noun,
                                const std::function<bool(const event::Event&)>& accepts) {
    const std::string text(utf8::trim(id));
    if (text.empty()) return fail("name a {} by its id; `kestrow log` lists them", noun);
    // An exact id wins even when the filter would refuse its kind; find_decision checks the kind
    // afterwards.
    if (auto exact = TRY(store.by_id(text))) return std::move(*exact);

    const std::string tail = without_dashes(utf8::ascii_lower(text));
    std::vector<event::Event> matches;
    for (auto& e : TRY(store.all())) {
        if (!accepts(e)) continue;
        // The prefix is compared as typed, with no lowering or dash removal; the tail needs 8
        // characters once dashes are dropped.
        bool by_prefix = e.id.starts_with(text);
        bool by_tail = tail.size() >= 8 && without_dashes(e.id).ends_with(tail);
        if (by_prefix || by_tail) matches.push_back(std::move(e));
    }
    if (matches.size() == 1) return std::move(matches.front());
    if (matches.empty()) return fail("no {} with id `{}` in this log", noun, text);
    // Two or more matches fail with their count rather than choosing one.
    return fail("`{}` matches {} {}s; give more of the id", text, matches.size(), noun);
}

Result<event::Event> find_decision(const store::Store& store, std::string_view id) {
    auto found = TRY(
        find_event(store, id, "decision", [](const event::Event& e) { return e.kind == event::EventKind::Decision; }));
    if (found.kind != event::EventKind::Decision)
        return fail("event `{}` is a {}, not a decision", utf8::trim(id), found.kind);
    return found;
}

}  // namespace kestrow::lookup
