#include "commands/open.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "child.hpp"
#include "gitrepo.hpp"
#include "page/render.hpp"
#include "utf8.hpp"
#include "util/shown.hpp"

namespace kestrow::commands::open {

Status run(Ctx& ctx, bool print) {
    auto repo = TRY(gitrepo::Repo::discover(ctx.cwd));
    // A linked worktree's log and page live in the main working tree, where the hooks record.
    const auto dir = TRY(repo.kestrow_dir());
    const auto root = dir.parent_path();
    struct stat st {};
    if (::stat((dir / "log.db").c_str(), &st) != 0)
        return fail("there is no kestrow log in {} — run `kestrow init` first, then commit something.",
                    util::shown(root));

    const auto page = dir / "site" / "index.html";
    // Rendered without publication facts: the next refresh or `publish` puts them back.
    if (::stat(page.c_str(), &st) != 0 || page::is_stale(root)) TRY(page::render_local(root, std::nullopt));
    const std::string shown = util::shown(page);
    if (print) return ctx.say(shown);

    std::vector<std::string> argv{"xdg-open"};
    if (auto opener = child::env_command("KESTROW_OPENER")) argv = child::words(*opener);
    argv.push_back(page.string());
    TRY(ctx.output.flush());
    const int status = TRY_CTX(child::run(argv), fmt::format("running `{}` to open {}", argv[0], shown));
    if (status != 0) return fail("`{}` could not open {}. Open it by hand: {}", argv[0], shown, shown);
    return ctx.say(fmt::format("opened {}", shown));
}

}  // namespace kestrow::commands::open
