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

}  // namespace kestrow::page
