#include "commands/note.hpp"

namespace kestrow::commands::note {

Status run(Ctx&, std::string_view, bool, const std::optional<std::string>&, const std::optional<std::string>&) { return fail("`kestrow note` is not built yet"); }

}  // namespace kestrow::commands::note
