#include "commands/backfill.hpp"

namespace kestrow::commands::backfill {

Status run(Ctx&, const cli::BackfillArgs&) { return fail("`kestrow backfill` is not built yet"); }

}  // namespace kestrow::commands::backfill
