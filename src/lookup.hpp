// An event of the log found by the id a person typed, as `note --amends`, `hide` and `pin` take it.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "error.hpp"
#include "event.hpp"

namespace kestrow::store {
class Store;
}

namespace kestrow::lookup {

// An event by its full id (any kind), by a unique prefix of the id as typed, or by a unique tail of at least
// 8 characters of the id without dashes, in any letter case. `noun` names what is looked for in the
// messages; `accepts` says which events a prefix or tail may match.
Result<event::Event> find_event(const store::Store& store, std::string_view id, std::string_view noun,
                                const std::function<bool(const event::Event&)>& accepts);

// find_event over `decision` events; an exact id of another kind fails.
Result<event::Event> find_decision(const store::Store& store, std::string_view id);

// The id without dashes, last 8 characters.
std::string short_id(std::string_view id);

}  // namespace kestrow::lookup
