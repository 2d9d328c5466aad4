// Weekly summaries, and editing one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli.hpp"
#include "ctx.hpp"
#include "error.hpp"

namespace kestrow::commands::summarize {

Status run(Ctx& ctx, std::optional<std::uint32_t> week, bool force);
Status edit(Ctx& ctx, std::string_view event_id);

}  // namespace kestrow::commands::summarize
