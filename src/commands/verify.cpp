#include "commands/verify.hpp"

namespace kestrow::commands::verify {

Status run(Ctx&) { return fail("`kestrow verify` is not built yet"); }

}  // namespace kestrow::commands::verify
