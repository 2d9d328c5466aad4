#include "commands/hook.hpp"

namespace kestrow::commands::hook {

Status post_commit(Ctx&) { return fail("`kestrow hook post-commit` is not built yet"); }
Status post_merge(Ctx&) { return fail("`kestrow hook post-merge` is not built yet"); }
Status post_rewrite(Ctx&) { return fail("`kestrow hook post-rewrite` is not built yet"); }
Status auto_(Ctx&, std::string_view) { return fail("`kestrow hook auto` is not built yet"); }

}  // namespace kestrow::commands::hook
