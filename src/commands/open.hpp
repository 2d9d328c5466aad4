// Opens the rendered page.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ctx.hpp"
#include "error.hpp"

namespace kestrow::commands::open {

// What `open` was given.
struct Args {
    bool print = false;
};

Status run(Ctx& ctx, bool print);

}  // namespace kestrow::commands::open
