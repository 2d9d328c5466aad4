#include "commands/open.hpp"

namespace kestrow::commands::open {

Status run(Ctx&, bool) { return fail("`kestrow open` is not built yet"); }

}  // namespace kestrow::commands::open
