// Records the commits that predate the log.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli.hpp"
#include "ctx.hpp"
#include "error.hpp"

namespace kestrow::commands::backfill {

Status run(Ctx& ctx, const cli::BackfillArgs& args);

}  // namespace kestrow::commands::backfill
