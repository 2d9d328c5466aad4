// Appends a one-sentence decision.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ctx.hpp"
#include "error.hpp"
#include "event.hpp"

namespace kestrow::commands::note {

// What `note` was given.
struct Args {
    std::vector<std::string> text;
    bool private_ = false;  // --private
    std::optional<std::string> at, amends;
};

Status run(Ctx& ctx, std::string_view text, bool is_private, const std::optional<std::string>& at,
           const std::optional<std::string>& amends);

}  // namespace kestrow::commands::note
