// Prints the recorded events.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ctx.hpp"
#include "error.hpp"
#include "event.hpp"

namespace kestrow::commands::log {

// What `log` was given.
struct Args {
    bool json = false;
};

Status run(Ctx& ctx, bool json);

// One aligned line of the text listing.
std::string line_for(const event::Event& e);

}  // namespace kestrow::commands::log
