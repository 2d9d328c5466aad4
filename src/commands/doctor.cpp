#include "commands/doctor.hpp"

namespace kestrow::commands::doctor {

Status run(Ctx&, bool) { return fail("`kestrow doctor` is not built yet"); }

}  // namespace kestrow::commands::doctor
