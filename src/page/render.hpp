// The local project page: `.kestrow/site/index.html`, rendered from the log.
#pragma once

#include <filesystem>
#include <optional>

#include "error.hpp"
#include "page/context.hpp"

namespace kestrow::page {

// Builds the context, renders it and replaces `.kestrow/site/index.html` under root whole (through a
// temporary file renamed over it), so concurrent renders and readers never see half a page. Returns the
// page's path; nothing is written when building or rendering fails.
Result<std::filesystem::path> render_local(const std::filesystem::path& root,
                                           const std::optional<Published>& published);
// The same for a context the caller has built; its texts move into the page, so pass a copy to keep one.
Result<std::filesystem::path> render_local(const std::filesystem::path& root, PageContext ctx);

// Whether the page file is older than the newest event of the log (to the nanosecond). Never fails:
// when it cannot tell, the page counts as fresh. The log is only read.
bool is_stale(const std::filesystem::path& workdir);

}  // namespace kestrow::page
