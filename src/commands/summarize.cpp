#include "commands/summarize.hpp"

namespace kestrow::commands::summarize {

Status run(Ctx&, std::optional<std::uint32_t>, bool) { return fail("`kestrow summarize` is not built yet"); }
Status edit(Ctx&, std::string_view) { return fail("`kestrow summary edit` is not built yet"); }

}  // namespace kestrow::commands::summarize
