#include "commands/capture.hpp"

namespace kestrow::commands::capture {

Status run(Ctx&, const cli::CaptureArgs&) { return fail("`kestrow capture` is not built yet"); }

}  // namespace kestrow::commands::capture
