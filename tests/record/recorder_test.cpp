/*
 * Tests the commit recorder. It picks the time window in which assistant sessions are looked for,
 * appends commit and ai_session events to the repository's event log, and decides whether sessions
 * are recorded at all. Each test builds a sandboxed git repository with a log and fake assistant
 * homes, makes commits, runs the recorder and reads the events back. Opened keeps one recorder for
 * several calls, while record reopens the repository and recorder on each call. Intent events in
 * the log switch session recording on or off, and the newest one decides.
 */
#include "record/recorder.hpp"

#include <gtest/gtest.h>

#include "capture/files.hpp"
#include "support/assistant_homes.hpp"
#include "support/recording.hpp"
#include "utf8.hpp"

namespace kestrow::record {
namespace {

using namespace std::chrono_literals;
using event::EventKind;
using testing::ClaudeSession;
using testing::RecordingRepo;
using testing::Sandbox;

// The parse result is dereferenced without a check, so only well-formed literals may be passed.
UtcTime at(std::string_view rfc3339) { return *timestamp::parse_rfc3339(rfc3339); }
std::int64_t unix_of(std::string_view rfc3339) { return timestamp::to_unix(at(rfc3339)); }

gitrepo::Repo discover(const std::filesystem::path& dir) {
    auto repo = gitrepo::Repo::discover(dir);
    // Setup failures become exceptions, because helpers that return a value cannot use the ASSERT
    // macros to stop the test.
    if (!repo) throw std::runtime_error(repo.error().chain());
    return std::move(*repo);
}

Recorder open_recorder(const gitrepo::Repo& repo) {
    auto recorder = Recorder::open(repo);
    // Recorder::open gives a result holding an optional. An error fails the outer check, and a
    // tree without a log leaves the inner one empty; both count as failure here.
    if (!recorder || !*recorder) throw std::runtime_error("no recorder");
    return std::move(**recorder);
}

// A repository and a recorder on it, which must not outlive it.
struct Opened {
    // repo is declared before recorder, so it is initialised first and the recorder is opened on a
    // fully built repository.
    explicit Opened(const RecordingRepo& r) : repo(discover(r.path())), recorder(open_recorder(repo)) {}
    gitrepo::Repo repo;
    Recorder recorder;
};

// Opens the recorder afresh for each call, as each hook run does.
Result<bool> record(const RecordingRepo& r, std::string_view sha, bool backfill = false) {
    auto repo = gitrepo::Repo::discover(r.path());
    if (!repo) return std::unexpected(repo.error());
    auto recorder = TRY(Recorder::open(*repo));
    // The boolean tells whether anything was appended; it is false when the commit is already in
    // the log.
    return recorder->record(sha, backfill);
}

void append_commit_event(const RecordingRepo& r, const std::string& ts, event::Json payload,
                         const std::string& sha = "0000000000000000000000000000000000000001") {
    // append_at stores the event under the caller's timestamp, which lets tests place an earlier
    // commit in the past or in the future.
    ASSERT_TRUE(r.store().append_at(ts, EventKind::Commit, sha, std::move(payload)));
}

// The cases fix the rule start = min(max(previous or floor, now − 24h), commit − 5 min), with now
// used for a commit time that cannot be represented. For example, a previous commit at 10:00 and a
// commit at 11:59 give min(10:00, 11:54) = 10:00. A previous commit one minute ago and a commit
// thirty seconds ago give min(11:59, 11:54:30) = 11:54:30.
TEST(Recorder, WindowStart) {
    const UtcTime now = at("2026-03-10T12:00:00Z");
    struct Case {
        const char* what;
        std::optional<UtcTime> previous;
        std::int64_t committed_at;
        UtcTime start;
    };
    const Case cases[] = {
        {"first commit, made now: one day back", std::nullopt, unix_of("2026-03-10T11:59:00Z"),
         at("2026-03-09T12:00:00Z")},
        {"commit weeks old: five minutes before it", at("2026-03-10T11:00:00Z"), unix_of("2026-02-01T08:00:00Z"),
         at("2026-02-01T07:55:00Z")},
        {"previous two hours ago: from the previous", at("2026-03-10T10:00:00Z"), unix_of("2026-03-10T11:59:00Z"),
         at("2026-03-10T10:00:00Z")},
        {"previous three days ago: the floor", at("2026-03-07T12:00:00Z"), unix_of("2026-03-10T11:59:00Z"),
         at("2026-03-09T12:00:00Z")},
        {"previous a minute ago: never later than five minutes before the commit", at("2026-03-10T11:59:00Z"),
         unix_of("2026-03-10T11:59:30Z"), at("2026-03-10T11:54:30Z")},
        {"commit time out of range: now stands in", std::nullopt, INT64_MAX, at("2026-03-09T12:00:00Z")},
        {"commit time out of range, recent previous", at("2026-03-10T11:58:00Z"), INT64_MAX,
         at("2026-03-10T11:55:00Z")},
    };
    for (const auto& c : cases) {
        // window_start_at takes now as a parameter, so results are exact and do not depend on the
        // clock.
        EXPECT_EQ(Recorder::window_start_at(c.previous, c.committed_at, now), c.start) << c.what;
    }
}

TEST(Recorder, CommitEventTimePrefersCommittedAt) {
    auto event_with = [](event::Json payload) {
        event::Event e;
        e.ts = "2026-03-10T12:00:00.000Z";
        e.payload = std::move(payload);
        return e;
    };
    // A parsable committed_at wins over the event's own ts.
    EXPECT_EQ(commit_event_time(event_with({{"committed_at", "2026-01-01T00:00:00Z"}})), at("2026-01-01T00:00:00Z"));
    // An empty string, a null and a missing key all fall back to ts, while an unparsable
    // committed_at gives nullopt and does not fall back.
    EXPECT_EQ(commit_event_time(event_with({{"committed_at", ""}})), at("2026-03-10T12:00:00Z"));
    EXPECT_EQ(commit_event_time(event_with({{"committed_at", nullptr}})), at("2026-03-10T12:00:00Z"));
    EXPECT_EQ(commit_event_time(event_with(event::Json::object())), at("2026-03-10T12:00:00Z"));
    EXPECT_EQ(commit_event_time(event_with({{"committed_at", "last tuesday"}})), std::nullopt);
}

TEST(Recorder, OpenLeavesATreeWithoutALogAlone) {
    Sandbox sandbox;
    testing::GitRepo plain(sandbox.root() / "plain");
    auto repo = gitrepo::Repo::discover(plain.path());
    ASSERT_TRUE(repo);
    auto recorder = Recorder::open(*repo);
    ASSERT_TRUE(recorder);
    // Opening succeeds, but the optional is empty and no .kestrow directory is created as a side
    // effect.
    EXPECT_FALSE(recorder->has_value());
    EXPECT_FALSE(std::filesystem::exists(plain.path() / ".kestrow"));
}

TEST(Recorder, RecordsTheCommitAndTheSessionThatWroteItsLines) {
    Sandbox sandbox;
    RecordingRepo r(sandbox.root() / "repo");
    const auto file = std::filesystem::canonical(r.path()) / "hello.txt";
    testing::write_claude_session(sandbox.claude_home(),
                                  {.id = "sess-1", .project = r.path(), .writes = {{file, {"hello", "world"}}}});
    // The session wrote two of these lines and the third is written by hand, so the commit counts
    // three added lines while the session is credited with two.
    r.write("hello.txt", "hello\nworld\nby hand\n");
    // The commit touches this file but the session does not, so the commit lists two files and the
    // session lists one.
    r.write("notes.md", "unrelated\n");
    const std::string sha = r.commit("Add greeting\n\nlonger body", "2026-12-15T10:00:00Z");

    Opened opened(r);
    auto& recorder = opened.recorder;
    // RecordingRepo writes an intent that turns session recording on unless told otherwise.
    ASSERT_TRUE(recorder.record_ai_sessions);
    auto appended = recorder.record(sha, false);
    ASSERT_TRUE(appended) << appended.error().chain();
    EXPECT_TRUE(*appended);

    auto events = r.events();
    // The intent from setup comes first, then the commit event, then the session linked to it.
    ASSERT_EQ(events.size(), 3u);  // intent, commit, ai_session
    const auto& commit = events[1];
    EXPECT_EQ(commit.kind, EventKind::Commit);
    EXPECT_EQ(commit.commit_sha, sha);
    auto payload = commit.payload_as<event::CommitPayload>();
    ASSERT_TRUE(payload) << payload.error().chain();
    EXPECT_EQ(payload->sha, sha);
    // The stored message ends with the newline git keeps after the body.
    EXPECT_EQ(payload->message, "Add greeting\n\nlonger body\n");
    EXPECT_EQ(payload->author, "Ada Tester <ada@example.com>");
    EXPECT_TRUE(payload->parents.empty());
    EXPECT_EQ(payload->committed_at, "2026-12-15T10:00:00Z");
    // There is no earlier commit event, so there is no gap to measure.
    EXPECT_EQ(payload->secs_since_prev, std::nullopt);
    ASSERT_EQ(payload->files.size(), 2u);
    EXPECT_EQ(payload->files[0].path, "hello.txt");
    EXPECT_EQ(payload->files[0].added, 3u);

    const auto& session = events[2];
    EXPECT_EQ(session.kind, EventKind::AiSession);
    EXPECT_EQ(session.commit_sha, sha);
    auto ai = session.payload_as<event::AiSessionPayload>();
    ASSERT_TRUE(ai) << ai.error().chain();
    EXPECT_EQ(ai->tool, "claude-code");
    EXPECT_EQ(ai->session_id, "sess-1");
    EXPECT_EQ(ai->prompt, "add the greeting");
    EXPECT_TRUE(ai->accepted);
    ASSERT_EQ(ai->files.size(), 1u);
    EXPECT_EQ(ai->files[0], (event::AiSessionFile{"hello.txt", 2, 0}));
}

// Sessions are left out in three cases: there is no intent, the intent is false, or backfill is
// set, even when the intent is true.
TEST(Recorder, SessionsAreLeftOutWhenTheIntentSaysNoOrInBackfill) {
    Sandbox sandbox;
    struct Case {
        const char* what;
        std::optional<bool> intent;
        bool backfill;
    };
    const Case cases[] = {
        {"no intent", std::nullopt, false},
        {"intent says no", false, false},
        {"backfill", true, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Each case gets its own repository and session project so that earlier cases cannot leak
        // sessions into later ones.
        RecordingRepo r(sandbox.root() / ("repo" + std::to_string(n++)), c.intent);
        const auto file = std::filesystem::canonical(r.path()) / "a.txt";
        testing::write_claude_session(sandbox.claude_home(),
                                      {.id = "s" + std::to_string(n), .project = r.path(), .writes = {{file, {"x1"}}}},
                                      "-repo" + std::to_string(n));
        r.write("a.txt", "x1\n");
        const auto first = r.commit("one", "2026-12-15T10:00:00Z");
        // Each record call reopens the recorder, as a hook run would, so the second commit sees
        // the first only through the log.
        ASSERT_TRUE(record(r, first, c.backfill)) << c.what;
        r.write("a.txt", "x1\nx2\n");
        const auto second = r.commit("two", "2026-12-15T10:05:00Z");
        ASSERT_TRUE(record(r, second, c.backfill)) << c.what;

        EXPECT_TRUE(r.events_of(EventKind::AiSession).empty()) << c.what;
        auto commits = r.events_of(EventKind::Commit);
        ASSERT_EQ(commits.size(), 2u) << c.what;
        auto payload = commits[1].payload_as<event::CommitPayload>();
        ASSERT_TRUE(payload);
        // Backfilled commits carry no gap; a hook-recorded second commit does.
        EXPECT_EQ(payload->secs_since_prev.has_value(), !c.backfill) << c.what;
    }
}

TEST(Recorder, RecordingTwiceAppendsNothingWhateverFormTheIdTakes) {
    Sandbox sandbox;
    RecordingRepo r(sandbox.root() / "repo");
    const auto file = std::filesystem::canonical(r.path()) / "a.txt";
    testing::write_claude_session(sandbox.claude_home(),
                                  {.id = "sess-2", .project = r.path(), .writes = {{file, {"alpha"}}}});
    r.write("a.txt", "alpha\n");
    const std::string sha = r.commit("one", "2026-12-15T10:00:00Z");
    // This is a ten-character prefix of the lower-cased id, whatever the variable's name says.
    const std::string upper_short = utf8::ascii_lower(sha).substr(0, 10);
    std::string capitals = sha;
    for (auto& c : capitals) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

    // First recorded through an abbreviated id in capitals: everything points at the full lower-case id.
    auto first = record(r, capitals.substr(0, 12));
    ASSERT_TRUE(first) << first.error().chain();
    EXPECT_TRUE(*first);
    for (const auto& e : r.events()) {
        if (e.kind != EventKind::Intent) {
            EXPECT_EQ(e.commit_sha, sha) << e.kind;
        }
    }
    ASSERT_EQ(r.events_of(EventKind::AiSession).size(), 1u);

    // Full, upper-case and short forms all resolve to the same commit, which is already logged, so
    // each call returns false.
    for (const std::string& again : {sha, capitals, upper_short}) {
        auto second = record(r, again);
        ASSERT_TRUE(second) << second.error().chain();
        EXPECT_FALSE(*second) << again;
    }
    // Only the intent, the commit and the session remain; nothing was appended twice.
    EXPECT_EQ(r.events().size(), 3u);
}

TEST(Recorder, RecordFailsForAnIdThatNamesNoCommit) {
    Sandbox sandbox;
    RecordingRepo r(sandbox.root() / "repo");
    r.commit("one");
    // Ids that are not hex are rejected with a "bad sha" error before any lookup.
    auto bad = record(r, "not-hex");
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().chain().starts_with("bad sha not-hex")) << bad.error().chain();
    // A well-formed forty-digit id that matches no commit gives a "no commit" error instead.
    auto missing = record(r, "1234567812345678123456781234567812345678");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().chain().starts_with("no commit 1234567812345678123456781234567812345678"))
        << missing.error().chain();
    // Failed calls leave only the setup intent in the log.
    EXPECT_EQ(r.events().size(), 1u);
}

TEST(Recorder, SecondsSincePreviousCommit) {
    Sandbox sandbox;
    struct Case {
        const char* what;
        std::optional<std::string> previous_ts;  // none: no previous commit event
        std::optional<std::int64_t> lo, hi;      // expected range; none: null
    };
    // A previous event ninety seconds back should give about 90 s; the upper bound of 120 allows
    // for the time the test itself takes.
    const auto past = timestamp::format_utc_millis(timestamp::now() - 90s);
    // A previous event an hour in the future would give a negative gap, which the recorder clamps
    // to zero.
    const auto future = timestamp::format_utc_millis(timestamp::now() + 3600s);
    const Case cases[] = {
        {"first commit", std::nullopt, std::nullopt, std::nullopt},
        {"recorded 90 s after the previous", past, 90, 120},
        {"the clock went back", future, 0, 0},
    };
    int n = 0;
    for (const auto& c : cases) {
        RecordingRepo r(sandbox.root() / ("repo" + std::to_string(n++)));
        // The empty committed_at makes commit_event_time fall back to the event's ts, so the gap
        // is measured from the placed timestamp.
        if (c.previous_ts) append_commit_event(r, *c.previous_ts, {{"committed_at", ""}});
        const auto sha = r.commit("one");
        auto appended = record(r, sha);
        ASSERT_TRUE(appended) << c.what << ": " << appended.error().chain();
        auto payload = r.events_of(EventKind::Commit).back().payload_as<event::CommitPayload>();
        ASSERT_TRUE(payload);
        if (!c.lo) {
            EXPECT_EQ(payload->secs_since_prev, std::nullopt) << c.what;
        } else {
            ASSERT_TRUE(payload->secs_since_prev) << c.what;
            EXPECT_GE(*payload->secs_since_prev, *c.lo) << c.what;
            EXPECT_LE(*payload->secs_since_prev, *c.hi) << c.what;
        }
    }
}

TEST(Recorder, AnUnreadablePreviousTimestampFailsAllButBackfill) {
    Sandbox sandbox;
    RecordingRepo r(sandbox.root() / "repo");
    // The ts cannot be parsed and there is no committed_at to fall back on, so the previous
    // commit's time is unknown.
    append_commit_event(r, "yesterday-ish", event::Json::object());
    const auto sha = r.commit("one");

    auto failed = record(r, sha);
    ASSERT_FALSE(failed);
    // The bad event is the second in the log, after the setup intent, and nothing is appended when
    // it is met.
    EXPECT_EQ(failed.error().chain(), "event 2 has an unreadable timestamp");
    EXPECT_EQ(r.events().size(), 2u);

    // Backfilled commits carry no gap, so the unreadable previous time is never needed and the
    // commit is recorded.
    auto backfilled = record(r, sha, true);
    ASSERT_TRUE(backfilled) << backfilled.error().chain();
    EXPECT_TRUE(*backfilled);
    EXPECT_EQ(r.events().size(), 3u);
}

TEST(Recorder, WindowForACommitInAndOutOfTheLog) {
    Sandbox sandbox;
    // Session recording is off here; window_for needs only the commits and the log.
    RecordingRepo r(sandbox.root() / "repo", false);
    // The time is floored to whole seconds because commit times keep only seconds, so the expected
    // bounds compare exactly.
    const auto t0 = std::chrono::floor<std::chrono::seconds>(timestamp::now()) - 2h;
    auto text = [](UtcTime t) { return timestamp::format_utc_seconds(t); };
    const auto first = r.commit("one", text(t0));
    const auto second = r.commit("two", text(t0 + 3600s));
    const auto third = r.commit("three", text(t0 + 7000s));
    // Each of the first two commits is logged one minute after it was made, which gives its window
    // end.
    append_commit_event(r, timestamp::format_utc_millis(t0 + 60s), {{"committed_at", text(t0)}}, first);
    append_commit_event(r, timestamp::format_utc_millis(t0 + 3660s), {{"committed_at", text(t0 + 3600s)}}, second);

    Opened opened(r);
    auto& recorder = opened.recorder;
    // The first recorded commit has no previous one: the window reaches back one day.
    auto before = timestamp::now();
    // With no previous, start is min(now − 24h, commit − 5 min), and the commit is two hours old,
    // so now − 24h wins; before and after bracket now.
    auto w1 = recorder.window_for(first);
    auto after = timestamp::now();
    ASSERT_TRUE(w1) << w1.error().chain();
    EXPECT_EQ(w1->end, t0 + 60s);
    EXPECT_GE(w1->start, before - 24h);
    EXPECT_LE(w1->start, after - 24h);

    // A recorded commit ends at its recording and starts at the one before (found by an abbreviated id).
    auto w2 = recorder.window_for(second.substr(0, 9));
    ASSERT_TRUE(w2) << w2.error().chain();
    EXPECT_EQ(w2->start, t0);
    EXPECT_EQ(w2->end, t0 + 3660s);

    // A commit not in the log starts at the last recorded commit and ends now.
    before = timestamp::now();
    // Start is min(max(t0 + 3600 s, now − 24h), t0 + 6700 s) = t0 + 3600 s; the end is read at
    // call time because there is no recording.
    auto w3 = recorder.window_for(third);
    ASSERT_TRUE(w3) << w3.error().chain();
    EXPECT_EQ(w3->start, t0 + 3600s);
    EXPECT_GE(w3->end, before);
    EXPECT_LE(w3->end, timestamp::now());

    // An id that names no commit gives an error, not a default window.
    EXPECT_FALSE(recorder.window_for("1234567812345678123456781234567812345678"));
}

TEST(Recorder, RecordsAiSessionsFollowsTheNewestIntent) {
    Sandbox sandbox;
    struct Case {
        const char* what;
        std::vector<event::Json> intents;
        bool expected;
    };
    // The last field of IntentPayload carries the on/off choice that records_ai_sessions reads.
    auto intent = [](bool on) { return event::Payload(event::IntentPayload{"w", "f", {}, on}).to_value(); };
    const Case cases[] = {
        {"no intent", {}, false},
        {"yes", {intent(true)}, true},
        {"no", {intent(false)}, false},
        {"newest wins", {intent(false), intent(true)}, true},
        {"undecodable", {intent(true), {{"what", "w"}, {"record_ai_sessions", true}}}, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        // The store is opened on its own, with no git repository, so records_ai_sessions depends
        // only on the log.
        auto s = store::Store::open(sandbox.root() / ("log" + std::to_string(n++)) / "log.db");
        ASSERT_TRUE(s);
        for (const auto& p : c.intents) ASSERT_TRUE(s->append_at(event::now_ts(), EventKind::Intent, std::nullopt, p));
        auto on = records_ai_sessions(*s);
        ASSERT_TRUE(on);
        EXPECT_EQ(*on, c.expected) << c.what;
    }
}

TEST(Recorder, AiSessionStateGivesOneOfFiveReasons) {
    Sandbox sandbox;
    testing::GitRepo bare_tree(sandbox.root() / "nolog");
    // The checks run in order: first a log must exist, then the intent, then the assistant homes,
    // then the sessions.
    EXPECT_EQ(ai_session_state(bare_tree.path()).reason, "not recording (no kestrow log here — run `kestrow init`)");

    RecordingRepo said_no(sandbox.root() / "no", false);
    auto no = ai_session_state(said_no.path());
    EXPECT_FALSE(no.on);
    EXPECT_EQ(no.reason,
              "not recording (you said no at `kestrow init`; `kestrow init --record-ai-sessions` turns it on)");

    RecordingRepo r(sandbox.root() / "yes");
    auto none = ai_session_state(r.path());
    EXPECT_TRUE(none.on);
    EXPECT_EQ(none.reason, "recording, but no AI tool on this machine keeps a log kestrow can read");

    // An existing projects directory counts as an assistant log that can be read, even while it is
    // empty.
    std::filesystem::create_directories(sandbox.claude_home() / "projects");
    EXPECT_EQ(ai_session_state(r.path()).reason, "recording (no sessions have touched this repository yet)");

    // A session on this project counts even though it wrote nothing.
    testing::write_claude_session(sandbox.claude_home(), {.id = "s", .project = r.path(), .writes = {}});
    EXPECT_EQ(ai_session_state(r.path()).reason, "recording");
}

// Assistant files untouched since before the window are passed over unread; recording the same
// commits once with the homes as they are and once with every file freshly touched (so nothing is
// passed over) gives byte-identical sessions.
TEST(Recorder, PassingOverOldAssistantFilesRecordsTheSameSessions) {
    Sandbox sandbox;
    RecordingRepo repo(sandbox.root() / "repo");
    const std::filesystem::path tree = std::filesystem::canonical(repo.path());
    std::vector<std::string> ai_lines;
    // Commit c holds the first 2c of these lines plus one line by hand, so each commit adds two AI
    // lines.
    for (int k = 0; k < 6; ++k) ai_lines.push_back("export const timed_" + std::to_string(k) + " = true;");
    const auto now = timestamp::now();
    // Hundreds of old sessions in other project dirs give the pass-over plenty to skip, and
    // recent_here = 3 yields three sessions per commit.
    testing::HomeShape small;
    small.old_sessions = 200;
    small.project_dirs = 5;
    small.old_transcript_bytes = 4'000;
    small.recent_here = 3;
    small.recent_elsewhere = 3;
    small.recent_transcript_bytes = 40'000;
    small.rollouts = 30;
    small.rollouts_here = 5;
    small.rollout_bytes = 8'000;
    small.cursor_db_bytes = 2'000'000;
    testing::build_assistant_homes(small, sandbox.root(), tree, ai_lines, now);

    std::vector<std::string> commits;
    for (int c = 1; c <= 3; ++c) {
        std::string text;
        for (int k = 0; k < 2 * c; ++k) text += ai_lines[static_cast<std::size_t>(k)] + "\n";
        repo.write("src/ai.js", text + "// by hand " + std::to_string(c) + "\n");
        commits.push_back(repo.commit("step " + std::to_string(c)));
    }
    auto record_all = [&] {
        auto opened = gitrepo::Repo::discover(tree);
        EXPECT_TRUE(opened);
        auto recorder = Recorder::open(*opened);
        EXPECT_TRUE(recorder && *recorder);
        // record_sessions appends again for commits already seen, so each pass compares only the
        // events it added itself.
        const std::size_t before = repo.events_of(EventKind::AiSession).size();
        for (const auto& sha : commits) {
            // The window starts fifteen minutes before the homes were built, so files last written
            // earlier are the ones passed over.
            auto appended = (*recorder)->record_sessions(sha, now - 15min, timestamp::now());
            EXPECT_TRUE(appended) << appended.error().chain();
        }
        std::vector<std::string> payloads;
        const auto events = repo.events_of(EventKind::AiSession);
        for (std::size_t i = before; i < events.size(); ++i)
            payloads.push_back(events[i].commit_sha.value_or("") + " " + events[i].payload.dump());
        return payloads;
    };
    const auto passed_over = record_all();
    // Every file's mtime is set to now, so the second pass finds nothing old enough to skip and
    // reads everything.
    for (const char* home : {"claude", "codex", "cursor"})
        for (const auto& entry : std::filesystem::recursive_directory_iterator(sandbox.root() / home))
            std::filesystem::last_write_time(entry.path(), std::filesystem::file_time_type::clock::now());
    const auto all_read = record_all();
    EXPECT_EQ(passed_over.size(), 9u);  // the three sessions of this repository in each commit
    // Both commit ids and payload text must match exactly, so skipping a file must not lose or
    // change any session.
    EXPECT_EQ(passed_over, all_read);
}

}  // namespace
}  // namespace kestrow::record
