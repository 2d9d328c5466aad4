// `kestrow config get|set|list`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli.hpp"
#include "ctx.hpp"
#include "error.hpp"

namespace kestrow::commands::config {

// The definition shown ignores both arguments and always returns a failure saying the command is
// not built.
Status run(Ctx& ctx, const cli::ConfigCommand& command);

}  // namespace kestrow::commands::config
