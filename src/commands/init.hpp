// Set the working tree up for recording.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli.hpp"
#include "ctx.hpp"
#include "error.hpp"

namespace kestrow::commands::init {

struct Options {
    std::optional<std::string> what, for_whom, tools;
    bool yes = false;
    bool backfill = true;
    std::optional<bool> record_ai_sessions;  // unset: ask, or the default under `yes`

    static Options from_args(const cli::InitArgs& args);
};

Status run(Ctx& ctx, const Options& options);

}  // namespace kestrow::commands::init
