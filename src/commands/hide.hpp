// Hides one AI session from the page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli.hpp"
#include "ctx.hpp"
#include "error.hpp"

namespace kestrow::commands::hide {

Status run(Ctx& ctx, std::string_view event_id);

}  // namespace kestrow::commands::hide
