/*
 * Exercises Store, an append-only SQLite event log whose rows are linked into a hash chain.
 * Opening the store creates any missing directories and the schema. append_at and append_payload
 * give each event its seq, prev_hash and hash, and the readers (all, last, by_id, root, verify and
 * others) decode the rows back into events. Several tests go around the Store through the sqlite3
 * shell or the C API to tamper with rows, add triggers or bulk-insert rows. They then reopen the
 * log and check what Store reports. open_ok and ok turn a failed Result into a test failure or an
 * exception.
 */
#include "store.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <map>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "timestamp.hpp"
#include "uuid.hpp"

namespace kestrow::store {
namespace {

using event::EventKind;
using event::Json;
using testing::TempDir;

// The keys are in sorted order and compact, so INTENT.dump() equals the text stored in the payload
// column, as the check on the payload column shows.
const Json INTENT = Json::parse(R"({"for_whom":"me","record_ai_sessions":false,"tools":["git"],"what":"a tool"})");

Store open_ok(const std::filesystem::path& path) {
    auto store = Store::open(path);
    // The failure is recorded along with the full error chain, so the test output says why the
    // open failed.
    if (!store) ADD_FAILURE() << store.error().chain();
    return std::move(*store);
}

template <class T>
T ok(Result<T> result) {
    // Throwing stops the test body at the first failed call, and gtest reports it as an uncaught
    // exception.
    if (!result) throw std::runtime_error(result.error().chain());
    return std::move(*result);
}

// Runs SQL through the sqlite3 shell, as any other client of the file would.
testing::RunResult sqlite(const std::filesystem::path& db, const std::string& sql) {
    // The result's status, out and err fields let tests check both success and the shell's error
    // text.
    return testing::run({"sqlite3", db.string(), sql});
}

TEST(Store, EmptyLogInANewDirectory) {
    TempDir dir;
    // a/b/.kestrow does not exist yet, so this also checks that open creates nested directories.
    const auto path = dir / "a/b/.kestrow/log.db";
    const Store store = open_ok(path);
    EXPECT_TRUE(std::filesystem::is_regular_file(path));
    EXPECT_EQ(store.path(), path);
    EXPECT_EQ(ok(store.count()), 0);
    EXPECT_TRUE(ok(store.all()).empty());
    EXPECT_EQ(ok(store.last()), std::nullopt);
    EXPECT_EQ(ok(store.last_of_kind(EventKind::Commit)), std::nullopt);
    EXPECT_EQ(ok(store.root()), chain::ZERO_HASH);
    // An empty log verifies as intact, with the zero hash as its head and a count of 0.
    EXPECT_EQ(ok(store.verify()), (chain::ChainReport{chain::Intact{std::string(chain::ZERO_HASH)}, 0}));
    EXPECT_TRUE(ok(store.recorded_commits()).empty());
    // The file must be in write-ahead-log journal mode.
    EXPECT_EQ(sqlite(path, "PRAGMA journal_mode").out, "wal\n");
}

TEST(Store, AppendsLinksAndReadsBackAfterReopening) {
    TempDir dir;
    const auto path = dir / "log.db";
    event::Event first, second;
    {
        Store store = open_ok(path);
        first = ok(store.append_at("2026-01-02T03:04:05.678Z", EventKind::Intent, std::nullopt, INTENT));
        second = ok(store.append_at("2026-01-02T03:05:00.000Z", EventKind::Decision, "c0ffee",
                                    Json::parse(R"({"text":"keep the log in SQLite","private":false})")));
    }
    EXPECT_EQ(first.seq, 1);
    EXPECT_EQ(first.prev_hash, chain::ZERO_HASH);
    // The fixed hashes pin down how an event is canonicalised and hashed. Any change to either
    // makes these checks fail.
    EXPECT_EQ(first.hash, "bd7442e19bae307ec2d331a58752c0ada614b87674e98ebbcfcec9da33c54a86");
    EXPECT_TRUE(uuid::is_v7(first.id)) << first.id;
    EXPECT_EQ(second.seq, 2);
    EXPECT_EQ(second.prev_hash, first.hash);
    EXPECT_EQ(second.hash, "5634c0b624dfff6479b61d72f3fff157cb818a5c11b7a7cfab6aa0702f41c3d6");

    // Reopening runs the schema again and keeps rows, indexes and triggers.
    const auto schema_before = sqlite(path, "SELECT sql FROM sqlite_master ORDER BY name").out;
    const Store store = open_ok(path);
    EXPECT_EQ(sqlite(path, "SELECT sql FROM sqlite_master ORDER BY name").out, schema_before);
    EXPECT_EQ(ok(store.all()), (std::vector{first, second}));
    EXPECT_EQ(ok(store.last()), second);
    EXPECT_EQ(ok(store.root()), second.hash);
    EXPECT_EQ(ok(store.by_id(first.id)), first);
    EXPECT_EQ(ok(store.all())[0].commit_sha, std::nullopt);
    // A nullopt commit is stored as SQL NULL, so the IS NULL column reads 1.
    EXPECT_EQ(sqlite(path, "SELECT seq, commit_sha IS NULL, payload FROM events WHERE seq = 1").out,
              "1|1|" + INTENT.dump() + "\n");
    EXPECT_EQ(ok(store.verify()), (chain::ChainReport{chain::Intact{second.hash}, 2}));
}

TEST(Store, UnchainedReadKeepsEverythingButTheLinks) {
    TempDir dir;
    Store store = open_ok(dir / "log.db");
    // On an empty log all_unchained returns an empty list, not an error.
    EXPECT_TRUE(ok(store.all_unchained()).empty());
    for (int i = 0; i < 3; ++i)
        ok(store.append_at(fmt::format("2026-01-02T03:0{}:00.000Z", i), EventKind::Decision, "c0ffee",
                           Json::parse(fmt::format(R"({{"text":"decision {}","private":false}})", i))));
    auto expected = ok(store.all());
    // The expected unchained form has every prev_hash empty and every hash empty except the last
    // one, which must equal root().
    for (auto& e : expected) e.prev_hash.clear();
    for (std::size_t i = 0; i + 1 < expected.size(); ++i) expected[i].hash.clear();
    EXPECT_EQ(expected.back().hash, ok(store.root()));
    EXPECT_EQ(ok(store.all_unchained()), expected);
}

TEST(Store, LookupsByKindCommitAndId) {
    TempDir dir;
    Store store = open_ok(dir / "log.db");
    // The two "aaa" commits test that recorded_commits lists each sha once, in the order first
    // seen, and that last_of_kind returns the later one.
    const auto a = ok(store.append_payload("aaa", event::CommitPayload{"aaa", "m", "x", {}, {}, {}, {}}));
    ok(store.append_payload("bbb", event::CommitPayload{"bbb", "m", "x", {}, {}, {}, {}}));
    ok(store.append_payload("aaa", event::CommitPayload{"aaa", "again", "x", {}, {}, {}, {}}));
    EXPECT_FALSE(ok(store.has_ai_sessions("aaa")));
    const auto session = ok(store.append_payload("aaa", event::AiSessionPayload{"codex", {}, "s", {}, {}, {}, true}));
    const auto note = ok(store.append_payload(std::nullopt, event::DecisionPayload{"why", false, {}}));

    EXPECT_EQ(a.kind, EventKind::Commit);
    // A length of 24 matches the YYYY-MM-DDTHH:MM:SS.mmmZ form that append_payload stamps.
    EXPECT_EQ(a.ts.size(), 24u);
    EXPECT_TRUE(timestamp::parse_rfc3339(a.ts)) << a.ts;
    EXPECT_EQ(ok(store.recorded_commits()), (std::vector<std::string>{"aaa", "bbb"}));
    EXPECT_TRUE(ok(store.has_commit("aaa")));
    // has_commit needs an exact sha; a prefix does not match.
    EXPECT_FALSE(ok(store.has_commit("aa")));
    EXPECT_TRUE(ok(store.has_ai_sessions("aaa")));
    EXPECT_FALSE(ok(store.has_ai_sessions("bbb")));
    EXPECT_EQ(ok(store.last_of_kind(EventKind::Commit))->payload["message"], "again");
    EXPECT_EQ(ok(store.last_of_kind(EventKind::AiSession)), session);
    EXPECT_EQ(ok(store.last_of_kind(EventKind::Pin)), std::nullopt);
    EXPECT_EQ(ok(store.last()), note);
    // Five events: three commits, one AI session and one decision.
    EXPECT_EQ(ok(store.count()), 5);
    EXPECT_EQ(ok(store.by_id(session.id)), session);
    // by_id also matches only the exact id: an 8-character prefix and an upper-cased copy both
    // miss.
    EXPECT_EQ(ok(store.by_id(session.id.substr(0, 8))), std::nullopt);
    std::string upper = session.id;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(ok(store.by_id(upper)), std::nullopt);
    // Bound, never spliced: a quote in an argument is just a character.
    EXPECT_FALSE(ok(store.has_commit("' OR 1=1 --")));
}

// Each error chain reads "<step> <path>: <cause>", so the message says which step failed and on
// which path.
TEST(Store, OpenFailuresNameWhatFailed) {
    TempDir dir;
    // 4096 bytes of 'x' is not an SQLite file. Opening it succeeds, and the error comes at the
    // prepare step.
    testing::write_file(dir / "notadb", std::string(4096, 'x'));
    testing::write_file(dir / "file", "x");
    std::filesystem::create_directories(dir / "adir");
    struct Case {
        std::filesystem::path path;
        std::string error;
    };
    const Case cases[] = {
        {dir / "notadb", "preparing " + (dir / "notadb").string() + ": file is not a database"},
        {dir / "file/sub/log.db", "creating " + (dir / "file/sub").string() + ": Not a directory"},
        {dir / "adir", "opening " + (dir / "adir").string() + ": unable to open database file"},
        {dir.path() / std::string("nul\0.db", 7),
         "opening " + (dir.path() / std::string("nul\0.db", 7)).string() + ": the path holds a NUL byte"},
    };
    for (const auto& c : cases) {
        const auto store = Store::open(c.path);
        ASSERT_FALSE(store) << c.path;
        EXPECT_EQ(store.error().chain(), c.error);
    }
}

// The triggers live in the database file, so they stop any client, not only Store. The single row
// must survive all three statements.
TEST(Store, TriggersRefuseUpdateAndDeleteFromAnyClient) {
    TempDir dir;
    const auto path = dir / "log.db";
    Store store = open_ok(path);
    const auto e = ok(store.append_at("2026-01-02T03:04:05.678Z", EventKind::Intent, std::nullopt, INTENT));
    for (const char* sql : {"UPDATE events SET ts = 'x'", "DELETE FROM events", "UPDATE events SET kind = 'pin'"}) {
        const auto r = sqlite(path, sql);
        EXPECT_NE(r.status, 0) << sql;
        EXPECT_NE(r.err.find("kestrow: events is append-only"), std::string::npos) << sql << ": " << r.err;
    }
    EXPECT_EQ(ok(store.all()), std::vector{e});
}

// Edits a row behind the triggers' back, as a deliberate tamperer would.
void tamper(const std::filesystem::path& db, const std::string& set, int seq) {
    const auto r = sqlite(
        db, "DROP TRIGGER events_no_update; UPDATE events SET " + set + " WHERE seq = " + std::to_string(seq) + ";");
    ASSERT_EQ(r.status, 0) << r.err;
}

// The cases show what the hash covers. A re-spaced payload and a changed id both leave the chain
// intact, so the hash is taken over the canonical payload and not the id. A changed payload or
// timestamp breaks the chain at event 1. A capitalised kind, a truncated payload or a blob in a
// text column make reading fail. The blob errors give column positions: commit_sha is at index 4
// and hash at index 7.
TEST(Store, TamperedRows) {
    const auto spaced = R"({ "what" : "a tool", "tools": ["git"], "record_ai_sessions": false, "for_whom": "me" })";
    struct Case {
        const char* name;
        std::string set;
        std::string all_error;  // empty: reading works
        std::optional<chain::Broken> broken;
    };
    const Case cases[] = {
        {"re-spaced payload", std::string("payload = '") + spaced + "'", "", std::nullopt},
        {"changed payload",
         R"(payload = '{"for_whom":"you","record_ai_sessions":false,"tools":["git"],"what":"a tool"}')", "",
         chain::Broken{"hash does not match the event contents", 1}},
        {"changed time", "ts = '2026-01-02T03:04:05.679Z'", "",
         chain::Broken{"hash does not match the event contents", 1}},
        {"changed id", "id = 'forged'", "", std::nullopt},
        {"edited kind", "kind = 'Intent'", "event 1 has an unknown kind: unknown event kind `Intent`", std::nullopt},
        {"unreadable payload", "payload = '{\"what\":'", "event 1 has an unreadable payload: ", std::nullopt},
        {"blob hash", "hash = X'41'", "invalid column type Blob at index: 7, name: hash", std::nullopt},
        {"blob commit", "commit_sha = X'61'", "invalid column type Blob at index: 4, name: commit_sha", std::nullopt},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const auto path = dir / "log.db";
        {
            Store store = open_ok(path);
            ok(store.append_at("2026-01-02T03:04:05.678Z", EventKind::Intent, std::nullopt, INTENT));
            ok(store.append_at("2026-01-02T03:05:00.000Z", EventKind::Decision, std::nullopt,
                               Json::parse(R"({"text":"keep the log in SQLite","private":false})")));
        }
        tamper(path, c.set, 1);
        const Store store = open_ok(path);
        const auto all = store.all();
        // Counting by kind reads no payload, so of these only an unknown kind fails it, as it fails `all`.
        const auto by_kind = store.count_by_kind();
        // Only the unknown-kind case fails count_by_kind. Blob columns and bad payloads still
        // count, because that query reads neither.
        if (c.all_error.starts_with("event 1 has an unknown kind")) {
            ASSERT_FALSE(by_kind) << c.name;
            EXPECT_EQ(by_kind.error().chain(), all.error().chain()) << c.name;
        } else {
            ASSERT_TRUE(by_kind) << c.name << ": " << by_kind.error().chain();
            EXPECT_EQ(*by_kind, (std::map<std::string, std::uint64_t>{{"decision", 1}, {"intent", 1}})) << c.name;
        }
        if (!c.all_error.empty()) {
            ASSERT_FALSE(all) << c.name;
            EXPECT_TRUE(all.error().chain().starts_with(c.all_error)) << c.name << ": " << all.error().chain();
            // root and verify fail with exactly the same error as all.
            EXPECT_EQ(store.root().error().chain(), all.error().chain()) << c.name;
            EXPECT_EQ(store.verify().error().chain(), all.error().chain()) << c.name;
            // Only the rows a query reads are decoded.
            EXPECT_EQ(ok(store.last())->seq, 2) << c.name;
            continue;
        }
        ASSERT_TRUE(all) << c.name << ": " << all.error().chain();
        const auto report = ok(store.verify());
        // A broken chain is still a report, not an error, and it counts every row.
        EXPECT_EQ(report.count, 2u);
        if (c.broken) {
            EXPECT_EQ(report.outcome, chain::ChainOutcome(*c.broken)) << c.name;
        } else {
            EXPECT_TRUE(report.intact()) << c.name;
        }
    }
}

// Verification reads rows without building every event; it must still refuse what `all` refuses, also after
// the chain has broken.
TEST(Store, VerifyDecodesEveryRowAfterABreak) {
    TempDir dir;
    const auto path = dir / "log.db";
    {
        Store store = open_ok(path);
        for (int i = 0; i < 3; ++i) ok(store.append_payload(std::nullopt, event::PinPayload{"x", true}));
    }
    // The first tamper breaks the chain at event 1. The second then shows that an unreadable
    // payload at event 3 still turns verify into an error.
    tamper(path, R"(payload = '{"pinned":false,"target_id":"x"}')", 1);
    EXPECT_EQ(ok(open_ok(path).verify()).outcome,
              chain::ChainOutcome(chain::Broken{"hash does not match the event contents", 1}));
    tamper(path, "payload = '{'", 3);
    EXPECT_TRUE(open_ok(path).verify().error().chain().starts_with("event 3 has an unreadable payload: "));
}

// Writes `n` chained pin events in one transaction (appending them one by one would wait for the disk n times).
void write_pins(const std::filesystem::path& path, int n) {
    { open_ok(path); }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
    ASSERT_EQ(
        sqlite3_prepare_v2(db, "INSERT INTO events VALUES (?1, ?2, ?3, 'pin', NULL, ?4, ?5, ?6)", -1, &stmt, nullptr),
        SQLITE_OK);
    std::optional<event::Event> last;
    for (int i = 0; i < n; ++i) {
        // chain::next_event links each event to the previous one, so the rows form a valid chain
        // that Store can verify.
        last = chain::next_event(last, uuid::v7(), "2026-01-02T03:04:05.678Z", EventKind::Pin, std::nullopt,
                                 event::PinPayload{"x" + std::to_string(i), true}.serialize());
        const std::string payload = event::canonical(last->payload);
        // Parameters 2 to 6 take id, ts, payload, prev_hash and hash, matching the column order
        // seq, id, ts, kind, commit_sha, payload, prev_hash, hash.
        const std::string* texts[] = {&last->id, &last->ts, &payload, &last->prev_hash, &last->hash};
        sqlite3_bind_int64(stmt, 1, last->seq);
        // SQLITE_TRANSIENT makes SQLite copy each text, because `payload` and `last` are replaced
        // on the next pass.
        for (int t = 0; t < 5; ++t) sqlite3_bind_text(stmt, t + 2, texts[t]->c_str(), -1, SQLITE_TRANSIENT);
        ASSERT_EQ(sqlite3_step(stmt), SQLITE_DONE);
        // The reset lets the same prepared statement insert the next row.
        sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    ASSERT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

// A long log is read and hashed a part at a time, on two threads: what verification reports must still be
// the first fault in log order, wherever the parts begin.
TEST(Store, VerifyReportsTheFirstFaultInLogOrderOfALongLog) {
    TempDir dir;
    const auto path = dir / "log.db";
    // 9,000 rows are enough for verification to read and hash them in several parts.
    write_pins(path, 9'000);
    const auto intact = ok(open_ok(path).verify());
    ASSERT_TRUE(intact.intact());
    EXPECT_EQ(intact.intact()->head, ok(open_ok(path).last())->hash);
    EXPECT_EQ(intact.count, 9'000u);

    tamper(path, R"(payload = '{"pinned":false,"target_id":"x"}')", 5'000);
    // The report still counts all 9,000 rows after the break at 5,000.
    EXPECT_EQ(ok(open_ok(path).verify()),
              (chain::ChainReport{chain::Broken{"hash does not match the event contents", 5'000}, 9'000}));
    // A row that cannot be read ends the reading; a payload that cannot be parsed before it still comes first.
    tamper(path, "kind = 'Intent'", 4'600);
    EXPECT_TRUE(open_ok(path).verify().error().chain().starts_with("event 4600 has an unknown kind"));
    // After these steps the faults are at 4,500 (payload), 4,600 (kind) and 5,000 (hash). The
    // earliest one, 4,500, is what must be reported.
    tamper(path, "payload = '{'", 4'500);
    EXPECT_TRUE(open_ok(path).verify().error().chain().starts_with("event 4500 has an unreadable payload: "));
}

TEST(Store, InvalidUtf8IsStoredAsReplacementCharacters) {
    TempDir dir;
    const auto path = dir / "log.db";
    Store store = open_ok(path);
    // "\xC3 " is a lead byte without its continuation byte, and "\xFF" never occurs in UTF-8. Each
    // one becomes a single U+FFFD.
    const Json payload = {{"text", "caf\xC3 \xFF"}, {"private", false}, {"k\x80", {"x\xE2\x82"}}};
    const auto e = ok(store.append_at(event::now_ts(), EventKind::Decision, "sha\xFF", payload));
    EXPECT_EQ(e.payload["text"], "caf\xEF\xBF\xBD \xEF\xBF\xBD");
    EXPECT_EQ(e.commit_sha, "sha\xEF\xBF\xBD");
    EXPECT_EQ(ok(store.all()), std::vector{e});
    EXPECT_TRUE(ok(store.verify()).intact());
    // The CAST comparison confirms that the payload is stored as TEXT, not as a blob.
    EXPECT_EQ(sqlite(path, "SELECT count(*) FROM events WHERE payload = CAST(payload AS TEXT)").out, "1\n");
}

TEST(Store, FailedAppendLeavesTheLogAsItWas) {
    TempDir dir;
    const auto path = dir / "log.db";
    Store store = open_ok(path);
    const auto first = ok(store.append_at(event::now_ts(), EventKind::Intent, std::nullopt, INTENT));
    ASSERT_EQ(
        sqlite(path, "CREATE TRIGGER no_insert BEFORE INSERT ON events BEGIN SELECT RAISE(ABORT, 'disk full'); END;")
            .status,
        0);
    const auto failed = store.append_at(event::now_ts(), EventKind::Pin, std::nullopt, Json::object());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().chain(), "appending event: disk full");
    EXPECT_EQ(ok(store.all()), std::vector{first});
    // The failed append left no transaction open behind it.
    ASSERT_EQ(sqlite(path, "DROP TRIGGER no_insert").status, 0);
    // seq 2 shows that the failed attempt used up no sequence number. The earlier DROP succeeding
    // shows that no write lock was left held.
    EXPECT_EQ(ok(store.append_at(event::now_ts(), EventKind::Pin, std::nullopt, Json::object())).seq, 2);
}

// Hooks of parallel commits append from separate processes at the same moment; none may lose its event.
TEST(Store, ConcurrentAppendsFromEightProcesses) {
    constexpr int PROCESSES = 8;
    constexpr int APPENDS = 50;
    TempDir dir;
    const auto path = dir / ".kestrow/log.db";
    // The log and its schema exist before any fork, so the children only open and append.
    open_ok(path);

    int gate[2];
    // The gate is a pipe. Each child blocks reading it until the parent closes both ends, and then
    // all children get EOF at about the same moment.
    ASSERT_EQ(pipe(gate), 0);
    std::vector<pid_t> children;
    for (int p = 0; p < PROCESSES; ++p) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(gate[1]);
            char c;
            (void)!read(gate[0], &c, 1);  // returns at EOF, when the parent opens the gate
            // Each child opens its own Store after the fork instead of sharing a connection from
            // the parent.
            auto store = Store::open(path);
            int failures = store ? 0 : 1;
            for (int i = 0; store && i < APPENDS; ++i) {
                const auto e = store->append_payload(std::nullopt,
                                                     event::DecisionPayload{fmt::format("p{} #{}", p, i), false, {}});
                if (!e) {
                    fmt::print(stderr, "process {}: {}\n", p, e.error().chain());
                    ++failures;
                }
            }
            // _exit skips atexit handlers and gtest teardown in the child. The exit code alone
            // reports success.
            _exit(failures == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    close(gate[0]);
    close(gate[1]);
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    const Store store = open_ok(path);
    const auto events = ok(store.all());
    ASSERT_EQ(events.size(), std::size_t{PROCESSES * APPENDS});
    // The seq values must run from 1 to 400 with no gaps or repeats, so no append was lost or
    // given a duplicate seq.
    for (std::size_t i = 0; i < events.size(); ++i) EXPECT_EQ(events[i].seq, static_cast<std::int64_t>(i + 1));
    const auto report = ok(store.verify());
    EXPECT_TRUE(report.intact()) << std::get<chain::Broken>(report.outcome).reason;
    EXPECT_EQ(report.count, std::size_t{PROCESSES * APPENDS});
}

}  // namespace
}  // namespace kestrow::store
