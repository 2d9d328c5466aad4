// The command tree: every subcommand's parsed record (each declared beside its command), parsing and dispatch.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "commands/analyze.hpp"
#include "commands/backfill.hpp"
#include "commands/capture.hpp"
#include "commands/config_command.hpp"
#include "commands/doctor.hpp"
#include "commands/export.hpp"
#include "commands/hide.hpp"
#include "commands/hook.hpp"
#include "commands/init.hpp"
#include "commands/log.hpp"
#include "commands/note.hpp"
#include "commands/onboard.hpp"
#include "commands/open.hpp"
#include "commands/pin.hpp"
#include "commands/publish.hpp"
#include "commands/status.hpp"
#include "commands/summarize.hpp"
#include "commands/verify.hpp"
#include "error.hpp"

namespace kestrow {
class Ctx;
}
namespace kestrow::argparse {
struct Command;
}

namespace kestrow::cli {

// The two commands this version only names; every other command's record is in its own header.
namespace model_command {
struct Pull {};
}  // namespace model_command
using ModelCommand = std::variant<model_command::Pull>;
struct AskArgs {
    std::vector<std::string> question;
};

// One variant per subcommand, in help order.
using Command =
    std::variant<commands::init::Args, commands::onboard::Args, commands::note::Args, commands::backfill::Args,
                 commands::hook::Command, commands::status::Args, commands::capture::Args, commands::doctor::Args,
                 commands::open::Args, commands::log::Args, commands::verify::Args, commands::export_::Args,
                 commands::hide::Args, commands::pin::Args, commands::config_command::Args, commands::publish::Args,
                 commands::publish::UnpublishArgs, commands::analyze::Args, commands::summarize::Args,
                 commands::summarize::SummaryCommand, ModelCommand, AskArgs>;

// The whole command tree that `parse` reads and help shows: one row per command in cli.cpp.
const argparse::Command& tree();

// Turns the arguments after the program name into one Command, or an error holding an ExitError
// (code 0 for help and version output, 2 for usage errors). A record that reads an argument id its
// command does not declare is a usage error too.
Result<Command> parse(const std::vector<std::string>& args);

// The words of `note` and `ask` as one text, with one space between each two.
std::string join_words(const std::vector<std::string>& words);

// `backfill --yes`: how `init` records the history, as `dispatch` hands it to it.
Status backfill_history(Ctx& ctx);

// The commands `publish` runs besides its own work, as `dispatch` hands them to it.
commands::publish::Steps publish_steps();

// Calls exactly one handler and returns its result unchanged.
Status dispatch(Command command, Ctx& ctx);

}  // namespace kestrow::cli
