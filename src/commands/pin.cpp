#include "commands/pin.hpp"

namespace kestrow::commands::pin {

Status run(Ctx&, std::string_view, bool) { return fail("`kestrow pin` is not built yet"); }

}  // namespace kestrow::commands::pin
