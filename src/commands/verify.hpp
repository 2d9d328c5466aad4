// Recomputes the hash chain and prints the root.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ctx.hpp"
#include "error.hpp"

namespace kestrow::commands::verify {

// `verify` takes no arguments.
struct Args {};

Status run(Ctx& ctx);

}  // namespace kestrow::commands::verify
