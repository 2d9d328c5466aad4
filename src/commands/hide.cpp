#include "commands/hide.hpp"

namespace kestrow::commands::hide {

Status run(Ctx&, std::string_view) { return fail("`kestrow hide` is not built yet"); }

}  // namespace kestrow::commands::hide
