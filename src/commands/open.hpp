// Opens the rendered page.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cli.hpp"
#include "ctx.hpp"
#include "error.hpp"

namespace kestrow::commands::open {

Status run(Ctx& ctx, bool print);

// Whether the page file is older than the newest event of the log (to the nanosecond). Never fails:
// when it cannot tell, the page counts as fresh. The log is only read.
bool page_is_stale(const std::filesystem::path& workdir);

}  // namespace kestrow::commands::open
