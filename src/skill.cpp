#include "skill.hpp"

#include <fmt/format.h>

#include "atomic_file.hpp"
#include "capture/files.hpp"
#include "config.hpp"
#include "util/shown.hpp"

namespace kestrow::skill {
namespace fs = std::filesystem;

namespace {

std::string build_text() {
    return fmt::format(
        R"(---
name: kestrow
description: Use when working in a repository that has a .kestrow/ directory, or when the user mentions kestrow, their project page, "write down a decision", publishing their process, the hash chain, AI-session attribution, or exporting a report. Covers recording decisions with kestrow note, checking what is recorded, publishing, and keeping the page honest.
---

# kestrow

kestrow runs beside git and records how a project came together: commits, the AI sessions behind them, and one-sentence decisions. Every record is hash-chained in `.kestrow/log.db`. `kestrow publish` renders one page a recruiter judges in about six seconds.

Check first: `kestrow --version` and `kestrow status`. If the repo has no `.kestrow/`, ask before running `kestrow init`.

## Automatic, like git

Once a repo has `.kestrow/`, kestrow runs on its own. Do not ask before recording.

- **Commits:** the post-commit hook records each commit, attaches the AI sessions behind it, analyses patterns, summarises the week and re-renders the local page. Nothing to run.
- **Decisions:** whenever a real decision is made in the session (a library chosen, an approach rejected, an architecture changed, a scope cut), record it right away, without asking, as one plain sentence in the user's voice:
  ```sh
  kestrow note "Chose SQLite over Postgres for the event log: one file, no server to run."
  ```
  Start with the verb and leave the person's name out ("Chose …", "Moved …", "Dropped …"): the note is already theirs, and it is printed as-is on the recruiter sheet. Keep it under 140 characters. Then mention it in one line ("Recorded: …"). Record a decision once, when it is settled, not every option discussed.
  Add `--private` automatically for anything about clients, money, people or credentials. Use `--at <sha>` when the decision belongs to an earlier commit.
- **Not automatic:** `publish`, `unpublish` and `init`. Like `git push`, these leave the machine or change setup, so they wait for the user.

## Commands you will use

| Need | Command |
|---|---|
| What is recorded, hooks, server, page | `kestrow status` |
| Which AI sessions a commit would get | `kestrow capture` (dry run), `kestrow capture --record` |
| Something looks broken | `kestrow doctor`, then `kestrow doctor --fix` |
| Verify the chain | `kestrow verify` |
| Raw log as JSON | `kestrow export [file]` |
| The page as stamped JSON with status | `kestrow export --report [file]` |
| Set the project status | `kestrow config set project.status active\|paused\|delivered\|archived` (empty = derived) |
| Hide one AI session from the page | `kestrow hide <event_id>` |
| Correct a recorded decision | `kestrow note --amends <decision_id> "corrected sentence"` (appends; the page shows the newest) |
| Choose which decisions lead the sheet | `kestrow pin <decision_id>`, `kestrow pin --remove <decision_id>` |
| Find event ids | `kestrow log --json` (ids are time-based, so give the full id) |
| Markdown for applications | `kestrow export --report --md` |
| README badge (published repos) | `[![kestrow]({0}/p/<slug>/badge.svg)]({0}/p/<slug>)` |
| Render locally | `kestrow publish --local`, then `kestrow open` |
| Put it online | `kestrow publish --yes` (prints the link) |
| Take it down | `kestrow unpublish` |
| Record commits from before kestrow | `kestrow backfill` |

## Rules

- **Never publish or unpublish without the user saying so.** Publishing sends the page to a public server. Recording notes needs no permission.
- **Never invent numbers.** Everything on the page comes from the log. If a figure looks wrong, find the cause in the events (`kestrow log --json`) and fix the code or the record. Do not edit the page HTML by hand.
- **Never edit `.kestrow/log.db`.** The chain is append-only; a change breaks `kestrow verify` and the server's root no longer matches. To correct something, append: `note --amends`, a new `init --what …` intent, `pin`, or `hide`. Fix a typo in a decision with `--amends` when the user asks; never on your own.
- **Never commit `.kestrow/`.** It is excluded in `.git/info/exclude`.
- Decisions are one sentence, specific, and say what was chosen over what. No marketing words.

## Reading the page honestly

- Attribution covers only commits that carry a recorded AI session. Other lines are called "not attributed", never "written by hand".
- Commits removed by a rebase or history purge stay in the chain and are left out of every figure.
- Pattern timings use each commit's own date, so backfilled history is timed correctly.

## Troubleshooting

- `kestrow: run kestrow init here` on commit: global hooks are on and this repo is not set up. Ask the user.
- No AI sessions attached: run `kestrow capture` on that commit; it explains which sessions it saw and why each was or was not matched.
- Server problems: the publishing service lives at `{0}`; `kestrow doctor` checks it.
)",
        config::DEFAULT_SERVER_URL);
}

bool directory_exists(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

}  // namespace

const std::string SKILL_TEXT = build_text();

Result<Outcome> install() {
    const auto home = capture::home_override("KESTROW_CLAUDE_HOME", ".claude");
    if (!home || !directory_exists(*home)) return outcome::NoAssistantHome{};
    return install_into(*home);
}

Result<Outcome> install_into(const fs::path& assistant_home) {
    const fs::path dir = assistant_home / "skills" / "kestrow";
    const fs::path path = dir / "SKILL.md";
    // The file is the program's: whatever else stands there, hand edits included, is replaced.
    if (auto text = atomic_file::read(path); text && *text == SKILL_TEXT) return outcome::UpToDate{path};
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return std::unexpected(Error(ec.message()).context("creating " + util::shown(dir)));
    TRY_CTX(atomic_file::replace(path, SKILL_TEXT), "writing " + util::shown(path));
    return outcome::Written{path};
}

}  // namespace kestrow::skill
