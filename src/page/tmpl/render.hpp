// Rendering a page context into the project page: the engine set up with the page's escaping and
// filters, the embedded template compiled once per process, and the template context.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "error.hpp"
#include "page/context.hpp"
#include "page/tmpl/engine.hpp"

namespace kestrow::page::tmpl {

// The name the page template is registered under; it ends in ".html", so its output is escaped.
inline constexpr std::string_view PAGE_TEMPLATE = "page.html";

using Built = std::expected<Engine, std::string>;

// An engine with autoescaping through `escape`, the fourteen filters and the given template as the
// page; or the compile error's whole chain as text.
Built build_from(std::string_view source);
// The same with the embedded page template.
Built build();
// Built by the first call of the process and kept; initialised once even across threads.
const Built& engine();

// The page context as one JSON object with `ticks`, `ref_labels`, `ratio_view` and `verdict` added. The
// context's texts move into it, so pass a copy to keep one.
Json template_context(PageContext ctx);

// The page text from the process's engine.
Result<std::string> render(PageContext ctx);
// The page text from a given engine; fails for one that did not build, with the build's failure.
Result<std::string> render_with(const Built& built, PageContext ctx);
// The page text from the process's engine handed to `write` in parts as it is made.
Status render_to(PageContext ctx, const std::function<Status(std::string_view)>& write);

}  // namespace kestrow::page::tmpl
