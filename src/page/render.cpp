#include "page/render.hpp"

#include <system_error>

#include "atomic_file.hpp"
#include "page/context.hpp"
#include "page/tmpl/render.hpp"

namespace kestrow::page {

Result<std::filesystem::path> render_local(const std::filesystem::path& root, const std::optional<Published>& published) {
    return render_local(root, TRY(build_context(root, published)));
}

Result<std::filesystem::path> render_local(const std::filesystem::path& root, const PageContext& ctx) {
    const std::string html = TRY(tmpl::render(ctx));
    const auto dir = root / ".kestrow" / "site";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return std::unexpected(Error(ec.message()).context(fmt::format("creating {}", dir.string())));
    const auto path = dir / "index.html";
    TRY_CTX(atomic_file::replace(path, html), fmt::format("writing {}", path.string()));
    return path;
}

}  // namespace kestrow::page
