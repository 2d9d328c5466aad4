#include "commands/publish.hpp"

namespace kestrow::commands::publish {

Status run(Ctx&, const cli::PublishArgs&) { return fail("`kestrow publish` is not built yet"); }
Status unpublish(Ctx&, const cli::UnpublishArgs&) { return fail("`kestrow unpublish` is not built yet"); }

}  // namespace kestrow::commands::publish
