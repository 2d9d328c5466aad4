// Publishes the page, and takes it down again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli.hpp"
#include "ctx.hpp"
#include "error.hpp"

namespace kestrow::commands::publish {

Status run(Ctx& ctx, const cli::PublishArgs& args);
Status unpublish(Ctx& ctx, const cli::UnpublishArgs& args);

}  // namespace kestrow::commands::publish
