#include "commands/status.hpp"

namespace kestrow::commands::status {

Status run(Ctx&, bool) { return fail("`kestrow status` is not built yet"); }

}  // namespace kestrow::commands::status
