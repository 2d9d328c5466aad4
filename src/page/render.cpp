/*
 * Renders the project page into `.kestrow/site/index.html`, streaming the template's output into
 * an atomic replacement of the file. `is_stale` reports whether that file is older than the newest
 * event in the log.
 */
#include "page/render.hpp"

#include <sys/stat.h>

#include <system_error>

#include "atomic_file.hpp"
#include "page/context.hpp"
#include "page/tmpl/render.hpp"
#include "store.hpp"
#include "timestamp.hpp"

namespace kestrow::page {

Result<std::filesystem::path> render_local(const std::filesystem::path& root,
                                           const std::optional<Published>& published) {
    // Builds the context with the current time and details kept; a failed build is returned as it
    // is.
    return render_local(root, TRY(build_context(root, published)));
}

Result<std::filesystem::path> render_local(const std::filesystem::path& root, PageContext ctx) {
    const auto dir = root / ".kestrow" / "site";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return std::unexpected(Error(ec.message()).context(fmt::format("creating {}", dir.string())));
    const auto path = dir / "index.html";
    // The page goes to the file as it is rendered (it grows with the log); a failed render leaves the old
    // page and fails as it is, a failed write with the file named.
    std::optional<Error> rendering;
    auto written = atomic_file::replace_by(path, [&](const atomic_file::Write& write) -> Status {
        // Stays true only while every write succeeds, so a render error caused by a failed write
        // is not mistaken for a template error.
        bool wrote = true;
        auto rendered = tmpl::render_to(std::move(ctx), [&](std::string_view bytes) -> Status {
            auto s = write(bytes);
            wrote = wrote && s.has_value();
            return s;
        });
        if (!rendered && wrote) rendering = rendered.error();
        return rendered;
    });
    // A template error is returned without the file's name, and the old page is left in place.
    if (rendering) return std::unexpected(std::move(*rendering));
    TRY_CTX(written, fmt::format("writing {}", path.string()));
    return path;
}

bool is_stale(const std::filesystem::path& workdir) {
    const auto dir = workdir / ".kestrow";
    struct stat st {};
    // With no page on disk, or a log that cannot be opened or holds no events, nothing counts as
    // stale.
    if (::stat((dir / "site" / "index.html").c_str(), &st) != 0) return false;
    auto store = store::Store::open_read_only(dir / "log.db");
    if (!store) return false;
    auto last = store->last();
    if (!last || !*last) return false;
    auto newest = timestamp::parse_rfc3339((*last)->ts);
    if (!newest) return false;
    const auto modified = timestamp::from_timespec(st.st_mtim);
    // A page written at exactly the newest event's time is not stale.
    return modified && *modified < *newest;
}

}  // namespace kestrow::page
