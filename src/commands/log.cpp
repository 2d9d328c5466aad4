#include "commands/log.hpp"

namespace kestrow::commands::log {

Status run(Ctx&, bool) { return fail("`kestrow log` is not built yet"); }

}  // namespace kestrow::commands::log
