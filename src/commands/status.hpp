// What is recorded and how the repository is set up.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli.hpp"
#include "ctx.hpp"
#include "error.hpp"

namespace kestrow::commands::status {

Status run(Ctx& ctx, bool json);

}  // namespace kestrow::commands::status
