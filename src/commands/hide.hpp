// Hides one AI session from the page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ctx.hpp"
#include "error.hpp"

namespace kestrow::commands::hide {

// What `hide` was given.
struct Args {
    std::string event_id;
};

Status run(Ctx& ctx, std::string_view event_id);

}  // namespace kestrow::commands::hide
