/*
 * Carries out git's post-commit, post-merge and post-rewrite hooks. Each entry finds the
 * repository, opens a recorder, records one or more commits and then refreshes the page once
 * through finish. The public entries wrap their work in report, so a failure becomes one line on
 * standard error while the hook returns success. auto_ is the entry for the global hooks: when the
 * tree has no log it sets up recording quietly if the global settings allow it, then dispatches on
 * the hook's name.
 */
#include "commands/hook.hpp"
#include "commands/refresh.hpp"

#include <algorithm>
#include <cctype>

#include "commands/hook/dependencies.hpp"
#include "gitrepo.hpp"
#include "global.hpp"
#include "record/recorder.hpp"
#include "utf8.hpp"

namespace kestrow::commands::hook {
namespace {

// "kestrow: could not {what}: {error}" on standard error; the entry itself still succeeds.
Status report(std::string_view what, const Status& status) {
    if (!status) record::print_error(fmt::format("kestrow: could not {}: {}", what, status.error().chain()));
    return {};
}

}  // namespace

// All input is gathered before splitting, so the UTF-8 check covers the whole text: one invalid
// byte anywhere gives no ids at all. An empty inner value ends the input.
std::vector<std::string> read_rewrite_pairs(LineReader& input) {
    std::vector<std::string> ids;
    std::string text;
    for (;;) {
        auto line = input.read_line();
        if (!line) return ids;  // not reported: the hook just has nothing to record
        if (!*line) break;
        text += **line;
    }
    if (!utf8::valid(text)) return ids;

    std::string_view rest = text;
    while (!rest.empty()) {
        auto nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);

        auto parts = utf8::fields(line);
        // A line needs a second field that is a full object id; shorter or malformed lines are
        // skipped, and a new id seen twice is kept once, at its first place.
        if (parts.size() < 2 || !gitrepo::is_full_id(parts[1])) continue;
        if (std::find(ids.begin(), ids.end(), parts[1]) == ids.end()) ids.emplace_back(parts[1]);
    }
    return ids;
}

Status finish(const gitrepo::Repo& repo, record::Recorder& recorder, bool force) {
    auto root = TRY(repo.workdir());
    // The refresh runs even when nothing was appended; a failed refresh is only printed, so a
    // recorded commit still counts as done.
    auto refreshed = refresh::refresh(root, recorder.store, recorder.config, force);
    if (!refreshed)
        record::print_error(
            fmt::format("kestrow: recorded the commit, but could not refresh the page: {}", refreshed.error().chain()));
    return {};
}

Status record_head(const std::filesystem::path& dir) {
    auto repo = TRY(gitrepo::Repo::discover(dir));
    auto recorder = TRY(record::Recorder::open(repo));
    if (!recorder) return {};
    auto head = TRY(repo.head_sha());
    if (!head) return {};
    bool appended = TRY(recorder->record(*head, false));
    auto finished = finish(repo, *recorder, appended);
    // The dependency nudge is only checked for a commit appended in this run, so a rerun on an
    // already recorded HEAD stays quiet; it is printed after the refresh.
    if (appended) {
        if (auto prompt = dependency_prompt(repo, *head)) record::print_error(*prompt);
    }
    return finished;
}

Status record_rewritten(const std::filesystem::path& dir, const std::vector<std::string>& ids) {
    if (ids.empty()) return {};
    auto repo = TRY(gitrepo::Repo::discover(dir));
    auto recorder = TRY(record::Recorder::open(repo));
    if (!recorder) return {};
    bool any = false;
    // The record call comes before `|| any` so that every id is recorded; with the operands
    // swapped, the ids after the first append would be skipped.
    for (const auto& id : ids) any = TRY(recorder->record(id, false)) || any;
    return finish(repo, *recorder, any);
}

Status post_commit(Ctx& ctx) { return report("record this commit", record_head(ctx.cwd)); }

Status post_merge(Ctx& ctx) { return report("record this merge", record_head(ctx.cwd)); }

namespace {

// Nothing on standard input (an earlier hook in the same file read it all) still leaves the rewritten
// HEAD to record, as post-commit would.
Status record_rewrite(const std::filesystem::path& dir, LineReader& input) {
    auto ids = read_rewrite_pairs(input);
    if (ids.empty()) return record_head(dir);
    return record_rewritten(dir, ids);
}

}  // namespace

Status post_rewrite(Ctx& ctx) { return report("record these rewritten commits", record_rewrite(ctx.cwd, ctx.input)); }

Status auto_(Ctx& ctx, std::string_view hook, const SetUp& set_up) {
    auto repo = gitrepo::Repo::discover(ctx.cwd);
    if (!repo || repo->is_bare()) return {};
    auto workdir = repo->data_root();
    if (!workdir) return {};

    if (!record::has_log(*workdir)) {
        auto global = global::GlobalConfig::load();
        // Without a log, auto_init decides between setting up now and, at most, a one-line hint.
        if (!global.auto_init) {
            if (global::should_hint(*workdir))
                record::print_error("kestrow: run `kestrow init` here to record this project");
            return {};
        }
        // Set up without questions and without a word on the terminal: every question takes its default.
        StringReader no_input;
        NullWriter discard;
        Ctx quiet(ctx.cwd, no_input, discard);
        if (auto done = set_up(quiet, global.record_ai_sessions); !done) return report("record this commit", done);
        record::print_error(fmt::format("kestrow: recording {} from now on", utf8::lossy(workdir->string())));
    }

    if (hook == "post-rewrite") return report("record this commit", record_rewrite(ctx.cwd, ctx.input));
    return report("record this commit", record_head(ctx.cwd));
}

}  // namespace kestrow::commands::hook
