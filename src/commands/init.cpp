#include "commands/init.hpp"

namespace kestrow::commands::init {

Options Options::from_args(const cli::InitArgs& args) {
    Options o;
    o.what = args.what;
    o.for_whom = args.for_whom;
    o.tools = args.tools;
    o.yes = args.yes;
    o.backfill = !args.no_backfill;
    if (args.no_record_ai_sessions)
        o.record_ai_sessions = false;
    else if (args.record_ai_sessions)
        o.record_ai_sessions = true;
    return o;
}

Status run(Ctx&, const Options&) { return fail("`kestrow init` is not built yet"); }

}  // namespace kestrow::commands::init
