// The entries git runs from its hooks. Each always succeeds: a problem is one "kestrow: " line on
// standard error, so git never fails because of kestrow.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli.hpp"
#include "ctx.hpp"
#include "error.hpp"

namespace kestrow::gitrepo {
class Repo;
}

namespace kestrow::record {
class Recorder;
}

namespace kestrow::commands::hook {

Status post_commit(Ctx& ctx);
Status post_merge(Ctx& ctx);
// Reads git's "{old} {new}" lines from the context's input.
Status post_rewrite(Ctx& ctx);
// `hook auto`: called by the global hooks with the hook's name.
Status auto_(Ctx& ctx, std::string_view hook);

// Records HEAD of the repository containing `dir`; a tree without a log or an unborn HEAD is left alone.
Status record_head(const std::filesystem::path& dir);
// Records each new id in turn like a new commit, then refreshes once.
Status record_rewritten(const std::filesystem::path& dir, const std::vector<std::string>& ids);
// The new ids of git's post-rewrite lines, each once, in input order.
std::vector<std::string> read_rewrite_pairs(LineReader& input);
// What follows a recording; `force` when a `commit` event was appended in this run.
Status finish(const gitrepo::Repo& repo, record::Recorder& recorder, bool force);

}  // namespace kestrow::commands::hook
