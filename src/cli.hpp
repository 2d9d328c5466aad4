// The command tree: the parsed records of every subcommand, parsing and dispatch.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "error.hpp"

namespace kestrow {
class Ctx;
}
namespace kestrow::argparse {
struct Command;
}

namespace kestrow::cli {

// Parsed records, one field per argument in help order.
struct InitArgs {
    std::optional<std::string> what, for_whom, tools;
    bool record_ai_sessions = false, no_record_ai_sessions = false, yes = false, no_backfill = false;
};
struct OnboardArgs {
    bool project = false, yes = false;
};
struct NoteArgs {
    std::vector<std::string> text;
    bool private_ = false;  // --private
    std::optional<std::string> at, amends;
};
struct BackfillArgs {
    std::optional<std::string> since;
    bool yes = false;
};
struct AutoArgs {
    std::string hook = "post-commit";
};
namespace hook_command {
struct PostCommit {};
struct PostMerge {};
struct PostRewrite {};
struct Auto {
    AutoArgs args;
};
}  // namespace hook_command
using HookCommand = std::variant<hook_command::PostCommit, hook_command::PostMerge, hook_command::PostRewrite,
                                 hook_command::Auto>;
struct StatusArgs {
    bool json = false;
};
struct CaptureArgs {
    std::optional<std::string> commit;
    bool record = false, all = false, json = false;
};
struct DoctorArgs {
    bool fix = false;
};
struct OpenArgs {
    bool print = false;
};
struct LogArgs {
    bool json = false;
};
struct ExportArgs {
    std::optional<std::string> path;
    bool report = false, md = false;
};
struct HideArgs {
    std::string event_id;
};
struct PinArgs {
    std::string decision_id;
    bool remove = false;
};
namespace config_command {
struct Get {
    std::string key;
};
struct Set {
    std::string key, value;
};
struct List {};
}  // namespace config_command
using ConfigCommand = std::variant<config_command::Get, config_command::Set, config_command::List>;
struct ConfigArgs {
    ConfigCommand command;
};
struct PublishArgs {
    bool local = false;
    std::optional<std::string> server;
    bool yes = false;
};
struct UnpublishArgs {
    std::optional<std::string> server;
};
struct AnalyzeArgs {
    bool json = false;
};
struct SummarizeArgs {
    std::optional<std::uint32_t> week;
    bool force = false;
};
namespace summary_command {
struct Edit {
    std::string event_id;
};
}  // namespace summary_command
using SummaryCommand = std::variant<summary_command::Edit>;
namespace model_command {
struct Pull {};
}  // namespace model_command
using ModelCommand = std::variant<model_command::Pull>;
struct AskArgs {
    std::vector<std::string> question;
};
struct VerifyArgs {};

// One variant per subcommand, in help order.
using Command = std::variant<InitArgs, OnboardArgs, NoteArgs, BackfillArgs, HookCommand, StatusArgs, CaptureArgs,
                             DoctorArgs, OpenArgs, LogArgs, VerifyArgs, ExportArgs, HideArgs, PinArgs, ConfigArgs,
                             PublishArgs, UnpublishArgs, AnalyzeArgs, SummarizeArgs, SummaryCommand, ModelCommand,
                             AskArgs>;

// The whole command tree that `parse` reads and help shows: one row per command in cli.cpp.
const argparse::Command& tree();

// Turns the arguments after the program name into one Command, or an error holding an ExitError
// (code 0 for help and version output, 2 for usage errors). A record that reads an argument id its
// command does not declare is a usage error too.
Result<Command> parse(const std::vector<std::string>& args);

// The words of `note` and `ask` as one text, with one space between each two.
std::string join_words(const std::vector<std::string>& words);

// Calls exactly one handler and returns its result unchanged.
Status dispatch(Command command, Ctx& ctx);

}  // namespace kestrow::cli
