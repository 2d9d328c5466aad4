// `kestrow config get|set|list`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "ctx.hpp"
#include "error.hpp"

namespace kestrow::commands::config_command {

// `config get`, `config set` and `config list`.
struct Get {
    std::string key;
};
struct Set {
    std::string key, value;
};
struct List {};
using Command = std::variant<Get, Set, List>;
struct Args {
    Command command;
};

Status run(Ctx& ctx, const Command& command);

}  // namespace kestrow::commands::config_command
