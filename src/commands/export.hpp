// Writes the log or the report as JSON or Markdown.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli.hpp"
#include "ctx.hpp"
#include "error.hpp"

namespace kestrow::commands::export_ {

Status run(Ctx& ctx, const std::optional<std::string>& path, bool report, bool md);

}  // namespace kestrow::commands::export_
