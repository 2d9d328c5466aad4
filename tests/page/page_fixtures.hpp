// Project pages rendered from the embedded template by the page's engine and filters, from contexts made here:
// an empty project, a small unpublished one, and a published one of 200 records over 10 weeks.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "page/tmpl/engine.hpp"

namespace kestrow::page {

struct Fixture {
    std::string name;
    std::filesystem::path page;  // the rendered index.html
    std::string commit_id;       // a commit's event id on the timeline (empty for the empty log)
    std::string session_id;      // a visible AI session's event id (empty for the empty log)
};

// The template context of a project with nothing recorded, named "tern".
tmpl::Json empty_context();
// A project of `entries` timeline entries over `weeks` weeks (commits, sessions, a hidden one, decisions),
// with its derived values; `ids` receives a commit's and a session's id.
tmpl::Json project_context(int entries, int weeks, bool published, Fixture* ids = nullptr);
// The page for a context; throws when the template does not compile or render.
std::string render_template(const tmpl::Json& context);

// Renders the page named "empty", "small" or "big" into `dir`.
Fixture browser_fixture(const std::filesystem::path& dir, const std::string& name);

// The page of a real log (chained in memory, built into a context and rendered like `render_local`) of
// `commits` commits from 21 May 2025 to 16 Dec 2026: all but the last ten backfilled, those ten recorded by the
// hook with an AI session each; decisions, weekly summaries and a headline, one of each carrying a word too long
// for any column. Written as `dir`/`name`.html.
Fixture long_history_fixture(const std::filesystem::path& dir, const std::string& name, int commits);

}  // namespace kestrow::page
