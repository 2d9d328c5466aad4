// Introduction, tool checks and set-up offers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli.hpp"
#include "ctx.hpp"
#include "error.hpp"

namespace kestrow::commands::onboard {

Status run(Ctx& ctx, bool project, bool yes);

}  // namespace kestrow::commands::onboard
