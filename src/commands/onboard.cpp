#include "commands/onboard.hpp"

namespace kestrow::commands::onboard {

Status run(Ctx&, bool, bool) { return fail("`kestrow onboard` is not built yet"); }

}  // namespace kestrow::commands::onboard
