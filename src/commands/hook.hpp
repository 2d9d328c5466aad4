// The entries git runs from its hooks; each always succeeds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli.hpp"
#include "ctx.hpp"
#include "error.hpp"

namespace kestrow::commands::hook {

Status post_commit(Ctx& ctx);
Status post_merge(Ctx& ctx);
Status post_rewrite(Ctx& ctx);
// `hook auto`: called by the global hooks with the hook's name.
Status auto_(Ctx& ctx, std::string_view hook);

}  // namespace kestrow::commands::hook
