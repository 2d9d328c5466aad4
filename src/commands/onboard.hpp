// The first-run tour: what kestrow records, the tools it needs, the AI assistants it reads, the
// global hooks, the assistant's skill file, and setting the current repository up.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ctx.hpp"
#include "error.hpp"

namespace kestrow::commands::onboard {

// What `onboard` was given.
struct Args {
    bool project = false, yes = false;
};

// Sets the repository up as `init` does, history included; `yes` takes every default without asking. The
// command line hands it in.
using SetUp = std::function<Status(Ctx&, bool yes)>;
Status run(Ctx& ctx, bool project, bool yes, const SetUp& set_up);

// The AI assistant block; session counts and the AI-session state only with a working tree.
Status ai_tools(Ctx& ctx, const std::optional<std::filesystem::path>& workdir);
// Reports the global hooks when they are on; otherwise, without a flag, offers to turn them on.
Status offer_global_hooks(Ctx& ctx, bool project, bool yes);
// Installs the skill file and says what happened; a failed installation is only reported.
Status claude_skill(Ctx& ctx);
Status outside_a_repo(Ctx& ctx);

// Whether the Unicode banner suits this output: a terminal, TERM not "dumb", and the first
// non-empty of LC_ALL, LC_CTYPE and LANG naming UTF-8.
bool unicode_banner(bool is_terminal);

// The command the global hooks run: `kestrow` when it is on PATH, else the running program's
// absolute path when it lives outside every working tree (a program built inside one repository
// must not be baked into every repository's hooks), else `kestrow`.
std::string global_hook_command(const std::optional<std::filesystem::path>& exe);

}  // namespace kestrow::commands::onboard
