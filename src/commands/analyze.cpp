#include "commands/analyze.hpp"

namespace kestrow::commands::analyze {

Status run(Ctx&, bool) { return fail("`kestrow analyze` is not built yet"); }

}  // namespace kestrow::commands::analyze
