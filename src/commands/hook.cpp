#include "commands/hook.hpp"
#include "commands/refresh.hpp"

#include <algorithm>
#include <cctype>

#include "commands/hook/background.hpp"
#include "commands/hook/dependencies.hpp"
#include "commands/hook/recorder.hpp"
#include "gitrepo.hpp"
#include "global.hpp"
#include "store.hpp"
#include "utf8.hpp"

namespace kestrow::commands::hook {
namespace {

// "kestrow: could not {what}: {error}" on standard error; the entry itself still succeeds.
Status report(std::string_view what, const Status& status) {
    if (!status) print_error(fmt::format("kestrow: could not {}: {}", what, status.error().chain()));
    return {};
}

}  // namespace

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
        if (parts.size() < 2 || !gitrepo::is_full_id(parts[1])) continue;
        if (std::find(ids.begin(), ids.end(), parts[1]) == ids.end()) ids.emplace_back(parts[1]);
    }
    return ids;
}

Status finish(const gitrepo::Repo& repo, Recorder& recorder, bool force) {
    auto root = TRY(repo.workdir());
    auto refreshed = refresh::refresh(root, recorder.store, recorder.config, force);
    if (!refreshed)
        print_error(fmt::format("kestrow: recorded the commit, but could not refresh the page: {}",
                                refreshed.error().chain()));
    return {};
}

namespace {

// The log a hook run records into; none when the tree has none, and then nothing (no lock file either) is
// created there.
Result<std::optional<std::filesystem::path>> log_of(const gitrepo::Repo& repo) {
    TRY(repo.workdir());
    if (!has_log(TRY(repo.data_root()))) return std::optional<std::filesystem::path>{};
    return std::optional<std::filesystem::path>(TRY(repo.kestrow_dir()) / "log.db");
}

// The log's recording lock, taken before anything is recorded.
Result<std::optional<store::RecordingLock>> recording_lock(const gitrepo::Repo& repo) {
    auto db = TRY(log_of(repo));
    if (!db) return std::optional<store::RecordingLock>{};
    return std::optional<store::RecordingLock>(store::RecordingLock::take(*db));
}

}  // namespace

// The `commit` event and the dependency prompt are done when git goes on; the commit's AI sessions and the
// page follow in the background, under the recording lock, so whatever reads the log afterwards waits for
// them.
Status record_head(const std::filesystem::path& dir) {
    auto repo = TRY(gitrepo::Repo::discover(dir));
    auto lock = TRY(recording_lock(repo));
    if (!lock) return {};
    std::optional<Appended> appended;
    bool sessions = false;
    {
        auto recorder = TRY(Recorder::open(repo, *lock));
        if (!recorder) return {};
        auto head = TRY(repo.head_sha());
        if (!head) return {};
        appended = TRY(recorder->append_commit(*head, false));
        sessions = appended && recorder->record_ai_sessions;
        std::move(recorder->store).close_for_reopening();  // the child opens it again
    }  // the log is closed before the child is made
    // Said before git goes on, so that it stands beside git's own output rather than after the shell's
    // next prompt.
    if (appended) {
        if (auto prompt = dependency_prompt(repo, appended->sha)) print_error(*prompt);
    }

    go_on_in_background();
    std::vector<std::unique_ptr<capture::Adapter>> readers;
    if (sessions) readers = Recorder::prepared_readers();  // listing while the log is opened again
    auto recorder = TRY(Recorder::open(repo, *lock));
    if (!recorder) return {};
    if (appended) {
        if (readers.empty() && recorder->record_ai_sessions) readers = Recorder::prepared_readers();
        recorder->record_sessions_of(*appended, readers);
    }
    return finish(repo, *recorder, appended.has_value());
}

Status record_rewritten(const std::filesystem::path& dir, const std::vector<std::string>& ids) {
    if (ids.empty()) return {};
    auto repo = TRY(gitrepo::Repo::discover(dir));
    // An amend runs post-commit first: git goes on without waiting for that run's background work, and
    // the child queues behind it. Everything after that goes on in the background, since a rebase
    // records its commits one by one.
    auto db = TRY(log_of(repo));
    if (!db) return {};
    auto lock = store::RecordingLock::take_or_queue(*db);
    go_on_in_background();
    lock.wait();
    auto recorder = TRY(Recorder::open(repo, lock));
    if (!recorder) return {};
    bool any = false;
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

    if (!has_log(*workdir)) {
        auto global = global::GlobalConfig::load();
        if (!global.auto_init) {
            if (global::should_hint(*workdir))
                print_error("kestrow: run `kestrow init` here to record this project");
            return {};
        }
        // Set up without questions and without a word on the terminal: every question takes its default.
        StringReader no_input;
        NullWriter discard;
        Ctx quiet(ctx.cwd, no_input, discard);
        if (auto done = set_up(quiet, global.record_ai_sessions); !done) return report("record this commit", done);
        print_error(fmt::format("kestrow: recording {} from now on", utf8::lossy(workdir->string())));
    }

    if (hook == "post-rewrite") return report("record this commit", record_rewrite(ctx.cwd, ctx.input));
    return report("record this commit", record_head(ctx.cwd));
}

}  // namespace kestrow::commands::hook
