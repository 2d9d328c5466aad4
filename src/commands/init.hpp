// Set the working tree up for recording.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ctx.hpp"
#include "error.hpp"
#include "event.hpp"

namespace kestrow::gitrepo {
class Repo;
}

namespace kestrow::commands::init {

// What `init` was given, one field per argument in help order.
struct Args {
    std::optional<std::string> what, for_whom, tools;
    bool record_ai_sessions = false, no_record_ai_sessions = false, yes = false, no_backfill = false;
};

struct Options {
    std::optional<std::string> what, for_whom, tools;
    bool yes = false;
    bool backfill = true;
    std::optional<bool> record_ai_sessions;  // unset: ask, or the default under `yes`

    static Options from_args(const Args& args);
};

// `.kestrow` with its settings, the exclude line, the three hooks, the device key, the log and the intent;
// then, unless `backfill` is off, the existing history, recorded by `backfill`.
// Records the history the repository already had, as `backfill --yes` does; the command line hands it in.
using Backfill = std::function<Status(Ctx&)>;
Status run(Ctx& ctx, const Options& options, const Backfill& backfill);

// Writes `intent.md` in the `.kestrow` directory over any old one; fails with "writing {path}".
Status write_intent_md(const std::filesystem::path& kestrow_dir, const event::IntentPayload& intent);
// Runs `backfill`; a failure costs one line of output and is swallowed.
Status backfill_history(Ctx& ctx, const Backfill& backfill);

// Fewer than 4 words, or fewer than 20 characters, once trimmed.
bool is_vague_headline(std::string_view text);
// The text trimmed when present.
std::optional<std::string> given(const std::optional<std::string>& text);
// The given text trimmed; else "" under `yes`; else the trimmed answer to the question.
Result<std::string> answer(Ctx& ctx, const std::optional<std::string>& given_text, bool yes, std::string_view question);
// Split at ",", each piece trimmed, empty pieces dropped.
std::vector<std::string> tool_list(std::string_view text);

// The directory git runs this repository's hooks from when `core.hooksPath` sends it somewhere other than
// the repository's own `hooks` directory or kestrow's global hooks; nothing otherwise. Never fails.
std::optional<std::filesystem::path> hooks_run_elsewhere(const gitrepo::Repo& repo);

}  // namespace kestrow::commands::init
