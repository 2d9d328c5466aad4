// The AI sessions behind a commit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli.hpp"
#include "ctx.hpp"
#include "error.hpp"

namespace kestrow::commands::capture {

Status run(Ctx& ctx, const cli::CaptureArgs& args);

}  // namespace kestrow::commands::capture
