// Prints the recorded events.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli.hpp"
#include "ctx.hpp"
#include "error.hpp"

namespace kestrow::commands::log {

Status run(Ctx& ctx, bool json);

}  // namespace kestrow::commands::log
