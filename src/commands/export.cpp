#include "commands/export.hpp"

namespace kestrow::commands::export_ {

Status run(Ctx&, const std::optional<std::string>&, bool, bool) { return fail("`kestrow export` is not built yet"); }

}  // namespace kestrow::commands::export_
