#include "commands/open.hpp"

#include <sys/stat.h>

#include "store.hpp"
#include "timestamp.hpp"

namespace kestrow::commands::open {

bool page_is_stale(const std::filesystem::path& workdir) {
    const auto dir = workdir / ".kestrow";
    struct stat st{};
    if (::stat((dir / "site" / "index.html").c_str(), &st) != 0) return false;
    auto store = store::Store::open_read_only(dir / "log.db");
    if (!store) return false;
    auto last = store->last();
    if (!last || !*last) return false;
    auto newest = timestamp::parse_rfc3339((*last)->ts);
    if (!newest) return false;
    const timestamp::UtcTime modified(std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec));
    return modified < *newest;
}

Status run(Ctx&, bool) { return fail("`kestrow open` is not built yet"); }

}  // namespace kestrow::commands::open
