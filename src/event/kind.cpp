/*
 * Maps each EventKind to its stored name through one table indexed by the enumerator's value, and
 * back by a linear search of that table. Printing, formatting and JSON conversion all go through
 * name().
 */
#include "event/kind.hpp"

#include <nlohmann/json.hpp>

namespace kestrow::event {
namespace {

// Must stay in the order of EventKind::Value: name() indexes by value_, and from_str casts a table
// position back to a Value, so reordering either side changes stored names.
constexpr std::array<std::string_view, 8> KIND_NAMES = {"intent",  "commit",  "ai_session", "decision",
                                                        "pattern", "summary", "hide",       "pin"};

}  // namespace

std::string UnknownEventKind::message() const { return fmt::format("unknown event kind `{}`", name); }

std::string_view EventKind::name() const { return KIND_NAMES[value_]; }

std::expected<EventKind, UnknownEventKind> EventKind::from_str(std::string_view text) {
    for (std::size_t i = 0; i < KIND_NAMES.size(); ++i)
        if (KIND_NAMES[i] == text) return EventKind(static_cast<Value>(i));
    return std::unexpected(UnknownEventKind{std::string(text)});
}

Result<EventKind> EventKind::parse(std::string_view text) {
    auto kind = from_str(text);
    if (!kind) return std::unexpected(kind.error().to_error());
    return *kind;
}

std::ostream& operator<<(std::ostream& os, EventKind kind) { return os << kind.name(); }
void to_json(Json& j, EventKind kind) { j = kind.name(); }
void to_json(OrderedJson& j, EventKind kind) { j = kind.name(); }

}  // namespace kestrow::event
