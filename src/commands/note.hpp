// Appends a one-sentence decision.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli.hpp"
#include "ctx.hpp"
#include "error.hpp"

namespace kestrow::commands::note {

Status run(Ctx& ctx, std::string_view text, bool is_private, const std::optional<std::string>& at,
           const std::optional<std::string>& amends);

}  // namespace kestrow::commands::note
