// Checks the set-up and repairs what is safe to repair.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli.hpp"
#include "ctx.hpp"
#include "error.hpp"

namespace kestrow::commands::doctor {

Status run(Ctx& ctx, bool fix);

}  // namespace kestrow::commands::doctor
