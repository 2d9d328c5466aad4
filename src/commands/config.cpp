/*
 * Answers the `config` command by failing every time with a not-built message.
 */
#include "commands/config.hpp"

namespace kestrow::commands::config {

Status run(Ctx&, const cli::ConfigCommand&) { return fail("`kestrow config` is not built yet"); }

}  // namespace kestrow::commands::config
