// Pins or unpins a decision.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ctx.hpp"
#include "error.hpp"

namespace kestrow::commands::pin {

// What `pin` was given.
struct Args {
    std::string decision_id;
    bool remove = false;
};

Status run(Ctx& ctx, std::string_view decision_id, bool remove);

}  // namespace kestrow::commands::pin
