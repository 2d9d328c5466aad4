// Weekly summaries, and editing one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "ctx.hpp"
#include "error.hpp"

namespace kestrow::commands::summarize {

// What `summarize` and `summary edit` were given.
struct Args {
    std::optional<std::uint32_t> week;
    bool force = false;
};
struct Edit {
    std::string event_id;
};
using SummaryCommand = std::variant<Edit>;

Status run(Ctx& ctx, std::optional<std::uint32_t> week, bool force);
Status edit(Ctx& ctx, std::string_view event_id);

}  // namespace kestrow::commands::summarize
