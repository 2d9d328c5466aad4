// Opens the rendered page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli.hpp"
#include "ctx.hpp"
#include "error.hpp"

namespace kestrow::commands::open {

Status run(Ctx& ctx, bool print);

}  // namespace kestrow::commands::open
