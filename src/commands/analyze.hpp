// Detects patterns and notable moments.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli.hpp"
#include "ctx.hpp"
#include "error.hpp"

namespace kestrow::commands::analyze {

Status run(Ctx& ctx, bool json);

}  // namespace kestrow::commands::analyze
