// Recomputes the hash chain and prints the root.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli.hpp"
#include "ctx.hpp"
#include "error.hpp"

namespace kestrow::commands::verify {

Status run(Ctx& ctx);

}  // namespace kestrow::commands::verify
