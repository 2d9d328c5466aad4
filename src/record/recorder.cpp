/*
 * Records commits into kestrow's event log and, when the author opted in, the AI sessions
 * attributed to them. `Recorder::open` yields nothing when the repository's data root has no log;
 * otherwise it loads the store, the config, the redaction filter and the opt-in, which is read
 * from the newest `Intent` event. `record` resolves the commit, skips one already stored and
 * appends a `Commit` event. It then optionally appends `AiSession` events found in a time window.
 * That window starts at the previous commit, or a day ago if earlier, and always at least five
 * minutes before the commit. `window_for` rebuilds the same kind of window for a commit already in
 * the log, and `ai_session_state` turns the log and the capture adapters' reports into a status
 * line.
 */
#include "record/recorder.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <vector>

#include "capture/adapter.hpp"
#include "capture/attribute.hpp"
#include "gitai/sessions.hpp"
#include "utf8.hpp"
#include "util/fd.hpp"

namespace kestrow::record {
namespace {

using std::chrono::seconds;

// `DAY` limits how far back a window reaches by default; `BEFORE_COMMIT` makes it open at least
// five minutes before the commit itself.
constexpr seconds DAY{86400};
constexpr seconds BEFORE_COMMIT{300};

// The newest `commit` event's time, for the start of the window; none without one.
Result<std::optional<UtcTime>> previous_commit_time(const store::Store& store) {
    // The time comes from `commit_event_time`: the payload's `committed_at`, else the event's own
    // timestamp.
    auto last = TRY(store.last_of_kind(event::EventKind::Commit));
    if (!last) return std::optional<UtcTime>{};
    return commit_event_time(*last);
}

}  // namespace

// The result of `write_all` is not checked.
void print_error(std::string_view line) {
    std::string text = utf8::neutralised(line);
    text += '\n';
    util::write_all(STDERR_FILENO, text);  // nowhere left to report a failure to
}

std::filesystem::path log_path(const std::filesystem::path& workdir) { return workdir / ".kestrow" / "log.db"; }

// Any `stat` failure, not only a missing file, counts as having no log.
bool has_log(const std::filesystem::path& workdir) {
    struct stat st;
    return ::stat(log_path(workdir).c_str(), &st) == 0;
}

// Existence is checked under the data root, but the store, config and filter are opened from
// `kestrow_dir`.
Result<std::optional<Recorder>> Recorder::open(const gitrepo::Repo& repo) {
    TRY(repo.workdir());
    // A linked worktree records into the log of the repository's main working tree.
    const auto root = TRY(repo.data_root());
    if (!has_log(root)) return std::optional<Recorder>{};
    const auto dir = TRY(repo.kestrow_dir());
    auto store = TRY(store::Store::open(dir / "log.db"));
    auto config = TRY(config::Config::load(dir / "config.toml"));
    auto filter = TRY(gitrepo::ExcerptFilter::make(config.privacy.redact));
    bool ai = TRY(records_ai_sessions(store));
    return std::optional<Recorder>(Recorder(std::move(store), std::move(config), std::move(filter), repo, ai));
}

// For example, "ABC123" is tried with `resolve_commit` first, while "main" or a 41-character text
// goes straight to `commit_meta`. A hex id that `resolve_commit` rejects also falls through to
// `commit_meta`.
Result<std::string> Recorder::resolve(std::string_view commit) const {
    // Only object ids, full or abbreviated and in any case; a branch name is no commit id here.
    bool hex = !commit.empty() && commit.size() <= 40 && std::all_of(commit.begin(), commit.end(), [](char c) {
        return std::isxdigit(static_cast<unsigned char>(c));
    });
    if (hex) {
        auto resolved = repo_->resolve_commit(commit);
        if (resolved) return *resolved;
    }
    // The metadata read names the failure ("bad sha …", "no commit …").
    auto meta = TRY(repo_->commit_meta(commit));
    return meta.sha;
}

// Returns false, appending nothing, when the resolved sha is already stored; returns true once the
// commit event is written. A backfill records no gap and captures no sessions.
Result<bool> Recorder::record(std::string_view commit, bool backfill) {
    const std::string sha = TRY(resolve(commit));
    if (TRY(store.has_commit(sha))) return false;

    const bool capture = !backfill && record_ai_sessions;
    auto meta = TRY(repo_->commit_meta(sha));
    auto files = TRY(repo_->file_changes(sha, filter));
    // Taken once, so the event's timestamp and the gap to the previous commit use the same
    // instant.
    const std::string now = event::now_ts();

    std::optional<std::int64_t> secs_since_prev;
    if (!backfill) secs_since_prev = TRY(seconds_since_previous_commit(store, now));

    // Read before the append at 618; read afterwards, it would find this commit itself and the
    // window would start at its own time.
    auto previous = TRY(previous_commit_time(store));
    UtcTime start = window_start_from(previous, meta.committed_at);

    event::CommitPayload payload{
        .sha = meta.sha,
        .message = meta.message,
        .author = meta.author,
        .parents = meta.parents,
        .files = std::move(files),
        .secs_since_prev = secs_since_prev,
        .committed_at = event::ts_from_unix(meta.committed_at),
    };
    TRY(store.append_at(now, event::EventKind::Commit, meta.sha, event::Payload(std::move(payload)).to_value()));

    // A session failure is only printed: the commit event is already stored and `record` still
    // reports success.
    if (capture) {
        UtcTime end = timestamp::now();
        auto appended = record_sessions(sha, start, end);
        if (!appended)
            print_error(
                fmt::format("kestrow: could not read the AI sessions for {}: {}", sha, appended.error().chain()));
    }
    return true;
}

// Each session is its own event with its own timestamp. A failing append stops the loop, and the
// sessions already appended stay in the log.
Result<std::size_t> Recorder::record_sessions(std::string_view commit, UtcTime start, UtcTime end) {
    const std::string sha = TRY(resolve(commit));
    auto found = TRY(attribution(sha, start, end));
    std::size_t appended = 0;
    for (auto& payload : found.payloads) {
        TRY(store.append_at(event::now_ts(), event::EventKind::AiSession, sha,
                            event::Payload(std::move(payload)).to_value()));
        ++appended;
    }
    return appended;
}

Result<Attribution> Recorder::attribution(std::string_view sha, UtcTime start, UtcTime end) const {
    return attribution(sha, start, end, capture::adapters());
}

Result<Attribution> Recorder::attribution(std::string_view sha, UtcTime start, UtcTime end,
                                          const std::vector<std::unique_ptr<capture::Adapter>>& adapters) const {
    // `sessions` are returned even when nothing is attributed. When neither collected nor `gitai`
    // sessions exist, the diff is never read.
    Attribution out;
    out.sessions = capture::collect(*repo_, config, start, end, adapters);
    std::vector<event::AiSessionPayload> noted;
    if (auto n = gitai::sessions_for_commit(*repo_, sha)) noted = std::move(*n);
    if (out.sessions.empty() && noted.empty()) return out;

    auto diff = TRY(repo_->commit_diff(sha));
    auto workdir = TRY(repo_->workdir());
    out.payloads = capture::attribute::attribute(out.sessions, diff, workdir, noted);
    return out;
}

// Commits are kept in store order, which `window_at` relies on to find the previous one.
Result<Window> Recorder::window_for(std::string_view commit) const {
    auto meta = TRY(repo_->commit_meta(TRY(resolve(commit))));
    auto events = TRY(store.all());
    std::vector<const event::Event*> commits;
    for (const auto& e : events)
        if (e.kind == event::EventKind::Commit) commits.push_back(&e);
    return window_among(commits, meta.sha, meta.committed_at);
}

// When no event matches, `found` is the end and `at` equals the size, so `window_at` uses the last
// stored commit as previous and ends the window now.
Window Recorder::window_among(const std::vector<const event::Event*>& commits, std::string_view sha,
                              std::int64_t committed_at) {
    // Compared with the repository's full id, so an abbreviated or capitalised id finds its event.
    auto found =
        std::find_if(commits.begin(), commits.end(), [&](const event::Event* e) { return e->commit_sha == sha; });
    return window_at(commits, static_cast<std::size_t>(found - commits.begin()), committed_at);
}

// The window ends at the time the commit was recorded, which is the event's `ts`, or now when that
// is unreadable.
Window Recorder::window_at(const std::vector<const event::Event*>& commits, std::size_t at, std::int64_t committed_at) {
    const event::Event* previous = nullptr;
    UtcTime end = timestamp::now();
    if (at < commits.size()) {
        if (at > 0) previous = commits[at - 1];
        if (auto t = timestamp::parse_rfc3339(commits[at]->ts)) end = *t;
    } else if (!commits.empty()) {
        previous = commits.back();
    }
    std::optional<UtcTime> previous_time;
    if (previous) previous_time = commit_event_time(*previous);
    return Window{window_start_from(previous_time, committed_at), end};
}

UtcTime Recorder::window_start_from(std::optional<UtcTime> previous, std::int64_t committed_at) {
    return window_start_at(previous, committed_at, timestamp::now());
}

// The result is the earlier of (commit − 5 min) and (the previous commit or now − 1 day, whichever
// is later). With now T, commit T−1h and previous T−3h, it is T−3h. With previous T−30h, it is
// T−24h. With the commit itself at T−48h, it is T−48h05m. An unreadable commit time counts as now.
UtcTime Recorder::window_start_at(std::optional<UtcTime> previous, std::int64_t committed_at, UtcTime now) {
    const UtcTime floor = now - DAY;
    const UtcTime commit = timestamp::from_unix(committed_at).value_or(now);
    const UtcTime early = commit - BEFORE_COMMIT;
    const UtcTime bound = previous && *previous > floor ? *previous : floor;
    return early < bound ? early : bound;
}

// Only the newest `Intent` counts; no intent, or a payload that does not read as one, means off.
Result<bool> records_ai_sessions(const store::Store& store) {
    auto intent = TRY(store.last_of_kind(event::EventKind::Intent));
    if (!intent) return false;
    auto payload = intent->payload_as<event::IntentPayload>();
    return payload && payload->record_ai_sessions;
}

// A negative gap, from a clock set back, is reported as 0: a previous event at 12:00:05 and now
// 12:00:00 give 0.
Result<std::optional<std::int64_t>> seconds_since_previous_commit(const store::Store& store, std::string_view now) {
    auto last = TRY(store.last_of_kind(event::EventKind::Commit));
    if (!last) return std::optional<std::int64_t>{};
    auto previous = timestamp::parse_rfc3339(last->ts);
    if (!previous) return fail("event {} has an unreadable timestamp", last->seq);
    auto current = timestamp::parse_rfc3339(now);
    if (!current) return fail("bad timestamp");
    auto secs = std::chrono::duration_cast<seconds>(*current - *previous).count();  // truncates toward zero
    return std::optional<std::int64_t>(std::max<std::int64_t>(secs, 0));
}

// An empty `committed_at` falls back to the event timestamp just as a missing one does.
std::optional<UtcTime> commit_event_time(const event::Event& event) {
    const auto committed = event.payload_string("committed_at");
    return timestamp::parse_rfc3339(committed && !committed->empty() ? *committed : event.ts);
}

AiSessionState ai_session_state(const std::filesystem::path& workdir) {
    return ai_session_state(workdir, capture::adapters());
}

// When discovery or the data root fails, the given directory is treated as the root. A store that
// cannot be opened or read counts as "said no". After that, a session touching this repository
// beats a tool that merely has a log.
AiSessionState ai_session_state(const std::filesystem::path& workdir,
                                const std::vector<std::unique_ptr<capture::Adapter>>& adapters) {
    std::filesystem::path root = workdir;
    if (auto repo = gitrepo::Repo::discover(workdir))
        if (auto found = repo->data_root()) root = std::move(*found);
    if (!has_log(root)) return {false, "not recording (no kestrow log here — run `kestrow init`)"};
    auto store = store::Store::open(log_path(root));
    auto on = store ? records_ai_sessions(*store) : Result<bool>(false);
    if (!on || !*on)
        return {false,
                "not recording (you said no at `kestrow init`; `kestrow init --record-ai-sessions` turns it on)"};
    auto reports = capture::report(workdir, adapters);
    if (std::any_of(reports.begin(), reports.end(), [](const auto& r) { return r.touching.value_or(0) > 0; }))
        return {true, "recording"};
    if (std::any_of(reports.begin(), reports.end(), [](const auto& r) { return r.found; }))
        return {true, "recording (no sessions have touched this repository yet)"};
    return {true, "recording, but no AI tool on this machine keeps a log kestrow can read"};
}

}  // namespace kestrow::record
