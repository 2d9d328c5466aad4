/*
 * Tests the Cursor capture reader and the Copilot detector. Each Cursor test builds a sandboxed
 * Cursor user directory whose workspaceStorage maps workspace ids to folder URLs, and whose
 * globalStorage holds a SQLite state database with a composerHeaders table. It then asks a reader
 * for all headers, the sessions in a time window, or a count of sessions touching a working tree.
 * Fixture points TMPDIR at a private directory so each test can check that the reader leaves
 * nothing behind there, and it restores the old value on destruction. Db writes rows through the
 * SQLite C API, optionally in WAL mode without automatic checkpoints, so rows can sit only in the
 * write-ahead log while the writer stays open.
 */
#include "capture/cursor.hpp"

#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "capture/copilot.hpp"
#include "support/git_repo.hpp"
#include "support/temp_dir.hpp"
#include "timestamp.hpp"

using nlohmann::json;
namespace fs = std::filesystem;
namespace cursor = kestrow::capture::cursor;
using kestrow::capture::CapturedSession;
using kestrow::capture::Copilot;
using kestrow::capture::Cursor;
using kestrow::capture::UtcTime;
using kestrow::testing::Sandbox;
using kestrow::testing::write_file;

namespace {

using Found = std::pair<std::string, bool>;

// Base Unix second for every time in these tests; at() and ms() express instants as offsets from
// it, so the cases read as small numbers.
constexpr long long t0 = 1767607200;  // 2026-01-05T10:00:00Z

// at(10) is t0 + 10 seconds as a UtcTime; the optional from from_unix is dereferenced unchecked,
// so offsets must stay in a range it accepts.
UtcTime at(long long offset) { return *kestrow::timestamp::from_unix(t0 + offset); }
// The same instant as at(offset) in milliseconds, (t0 + offset) * 1000, the unit the createdAt and
// lastUpdatedAt columns are written in.
long long ms(long long offset) { return (t0 + offset) * 1000; }

// A SQLite database built with the C API; the connection stays open until the value goes.
class Db {
public:
    // Parent directories are created first because sqlite3_open creates the file but not the
    // directories above it. With wal set, wal_autocheckpoint=0 keeps committed rows in the -wal
    // file instead of folding them into the main file, which the write-ahead-log tests depend on.
    explicit Db(const fs::path& path, bool wal = false) {
        fs::create_directories(path.parent_path());
        if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("open");
        if (wal) exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;");
    }
    ~Db() { sqlite3_close(db_); }
    // sqlite3_exec runs every semicolon-separated statement in turn, and the first failure throws
    // with SQLite's own message.
    void exec(const std::string& sql) const {
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db_));
    }
    // The column order here is the order in which header() binds its five parameters.
    void headers_table() const {
        exec(
            "CREATE TABLE composerHeaders (composerId TEXT, workspaceId TEXT, createdAt INTEGER, "
            "lastUpdatedAt INTEGER, value TEXT)");
    }
    // NULL for a missing value.
    void header(const std::optional<std::string>& id, const std::string& workspace, std::optional<long long> created,
                std::optional<long long> updated, const std::optional<std::string>& value) const {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db_, "INSERT INTO composerHeaders VALUES (?, ?, ?, ?, ?)", -1, &st, nullptr);
        // SQLITE_TRANSIENT makes SQLite copy the text at bind time, so the optional's buffer need
        // not outlive the statement.
        auto text = [&](int i, const std::optional<std::string>& v) {
            v ? sqlite3_bind_text(st, i, v->c_str(), -1, SQLITE_TRANSIENT) : sqlite3_bind_null(st, i);
        };
        // An empty optional binds SQL NULL, which is how the tests give a missing createdAt or
        // lastUpdatedAt.
        auto number = [&](int i, std::optional<long long> v) {
            v ? sqlite3_bind_int64(st, i, *v) : sqlite3_bind_null(st, i);
        };
        text(1, id);
        text(2, workspace);
        number(3, created);
        number(4, updated);
        text(5, value);
        // The statement is finalized before rc is checked, so it is released even when the insert
        // fails and throws.
        const int rc = sqlite3_step(st);
        sqlite3_finalize(st);
        if (rc != SQLITE_DONE) throw std::runtime_error("insert");
    }

private:
    // Owned connection, opened in the constructor and closed in the destructor; a copied Db would
    // close the same handle twice.
    sqlite3* db_ = nullptr;
};

// A Cursor user directory with workspaces, a working tree and a private TMPDIR to watch for copies.
struct Fixture {
    Sandbox sandbox;
    // Root of the Cursor user directory the reader under test is expected to search.
    fs::path user = sandbox.cursor_home();
    // The space in "my proj" forces the tree's file URL to carry %20, so matching a workspace to
    // the tree needs percent-decoding.
    fs::path tree = sandbox.root() / "my proj";
    fs::path tmp = sandbox.root() / "tmp";
    // Where the reader is expected to find the global state database, as Detect confirms through
    // cursor::global_db().
    fs::path db_path = user / "globalStorage" / "state.vscdb";

    // The process's TMPDIR before the fixture, empty when it was unset, so the destructor can tell
    // restoring from unsetting.
    std::optional<std::string> saved_tmpdir;

    Fixture() {
        fs::create_directories(tree / "sub");
        fs::create_directories(tmp);
        if (const char* v = getenv("TMPDIR")) saved_tmpdir = v;
        // Replaces TMPDIR for the whole process; tmp_is_empty later proves the reader removed any
        // copy it made there.
        setenv("TMPDIR", tmp.c_str(), 1);
    }
    ~Fixture() {
        // The next test's temp dirs must not land in this one's, which is about to go.
        saved_tmpdir ? setenv("TMPDIR", saved_tmpdir->c_str(), 1) : unsetenv("TMPDIR");
    }

    // Writes workspaceStorage/<id>/workspace.json with the raw text given, so tests can also store
    // broken or oddly shaped JSON.
    void workspace(const std::string& id, const std::string& json_text) const {
        write_file(user / "workspaceStorage" / id / "workspace.json", json_text);
    }
    // The single-folder form {"folder": url} that most tests use.
    void folder(const std::string& id, const std::string& url) const { workspace(id, json{{"folder", url}}.dump()); }

    // True when nothing is left in the private TMPDIR after the reader returns.
    bool tmp_is_empty() const { return fs::is_empty(tmp); }
};

TEST(CaptureCursor, FileUrlToPath) {
    struct Case {
        std::string url;
        std::optional<fs::path> path;
    };
    const std::vector<Case> cases = {
        {"file:///home/u/my%20proj", "/home/u/my proj"},
        {"file:///a/100%zz", "/a/100%zz"},
        {"file:///a/%4", "/a/%4"},
        {"file:///caf%C3%A9", "/café"},
        {"file:///bad%FF", "/bad\xEF\xBF\xBD"},
        {"file://host/share", "host/share"},
        {"file://", std::nullopt},
        {"vscode-remote://ssh-remote+h/home/u", std::nullopt},
        {"/home/u", std::nullopt},
    };
    // Streaming the URL names the failing case in the message.
    for (const auto& c : cases) EXPECT_EQ(cursor::file_url_to_path(c.url), c.path) << c.url;
}

TEST(CaptureCursor, WorkspacesOfTheTree) {
    Fixture f;
    // Spelled by hand so the space is percent-encoded; the reader must decode %20 before it can
    // compare with f.tree.
    const std::string tree_url = "file://" + f.tree.parent_path().string() + "/my%20proj";
    f.folder("w-tree", tree_url);
    f.folder("w-sub", tree_url + "/sub");
    // "a%zz" stays literal after decoding and is still a path under the tree, so w-percent counts.
    f.folder("w-percent", tree_url + "/a%zz");
    f.folder("w-parent", "file://" + f.tree.parent_path().string());
    // Shares the tree's text as a prefix but names a different directory, so matching must stop at
    // path components.
    f.folder("w-sibling", tree_url + "-other");
    f.folder("w-remote", "vscode-remote://ssh-remote+h" + f.tree.string());
    // The multi-root form with a "workspace" key, a non-string folder and broken JSON are each
    // skipped, as is the plain file beside the workspace directories.
    f.workspace("w-multi", R"({"workspace": "file:///x.code-workspace"})");
    f.workspace("w-number", R"({"folder": 5})");
    f.workspace("w-broken", "{");
    write_file(f.user / "workspaceStorage" / "a-file", "not a directory");

    // Ids come back sorted, and only workspaces at or below the tree count: for the sub directory
    // only w-sub qualifies, not the one opened on the tree itself.
    EXPECT_EQ(cursor::workspace_ids(f.tree), (std::vector<std::string>{"w-percent", "w-sub", "w-tree"}));
    EXPECT_EQ(cursor::workspace_ids(f.tree / "sub"), (std::vector<std::string>{"w-sub"}));
}

TEST(CaptureCursor, HeadersFromACopiedDatabase) {
    Fixture f;
    f.folder("ws", "file://" + f.tree.string());
    f.folder("ws-other", "file://" + f.sandbox.root().string() + "/elsewhere");
    Db db(f.db_path);
    db.headers_table();
    // modelConfig.modelName is trimmed to "gpt-x", the empty name stays an empty title rather than
    // none, and totalLinesAdded 12 becomes lines_added_hint.
    db.header("b", "ws", ms(10), ms(20),
              json{{"modelConfig", {{"modelName", " gpt-x "}}}, {"name", ""}, {"totalLinesAdded", 12}}.dump());
    // Updated at 5 but created at 10, so ended is expected to be raised to started; with no
    // modelConfig, the top-level modelName "top" is used.
    db.header("a", "ws", ms(10), ms(5), json{{"modelName", "top"}, {"name", "Fix it"}}.dump());  // ends at creation
    db.header("c", "ws", ms(30), ms(40), json{{"modelConfig", {{"modelName", 5}}}, {"modelName", "top"}}.dump());
    // A whitespace-only model gives no model, a negative line count gives no hint, and a NULL
    // lastUpdatedAt makes ended equal the creation time, 50.
    db.header("d", "ws", ms(50), std::nullopt, json{{"modelName", "  "}, {"totalLinesAdded", -3}}.dump());
    // A value that is not JSON still yields a session, just without model, title or hint.
    db.header("e", "ws", ms(60), ms(70), "not json");
    // The lone byte \xE9 is not valid UTF-8, so the title is expected to carry the replacement
    // character in its place.
    db.header("e2", "ws", ms(60), ms(70), "{\"name\": \"caf\xE9\"}");
    // A NULL composerId still yields a session with an empty id; created last, at 80, it comes
    // last.
    db.header(std::nullopt, "ws", ms(80), ms(80), std::nullopt);
    // This row and the next belong to another workspace and to an empty workspace id, so both are
    // left out: nine rows give seven headers.
    db.header("f", "ws-other", ms(10), ms(20), "{}");
    db.header("g", "", ms(10), ms(20), "{}");

    // Order follows creation time, and a comes before b although b was inserted first; both were
    // created at 10.
    const auto headers = Cursor().headers(f.tree);
    EXPECT_TRUE(f.tmp_is_empty());
    ASSERT_EQ(headers.size(), 7u);
    std::vector<std::string> ids;
    // Each header names the tool as cursor and carries no prompt and no writes.
    for (const auto& h : headers) {
        ids.push_back(h.session_id);
        EXPECT_EQ(h.tool, "cursor");
        EXPECT_FALSE(h.writes_recorded);
        EXPECT_FALSE(h.prompt);
        EXPECT_EQ(h.prompt_count, 0u);
        EXPECT_TRUE(h.writes.empty());
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "c", "d", "e", "e2", ""}));

    const CapturedSession& a = headers[0];
    EXPECT_EQ(a.started, at(10));
    EXPECT_EQ(a.ended, at(10));
    EXPECT_EQ(a.model, "top");
    EXPECT_EQ(a.title, "Fix it");
    const CapturedSession& b = headers[1];
    EXPECT_EQ(b.ended, at(20));
    EXPECT_EQ(b.model, "gpt-x");
    EXPECT_EQ(b.title, "");
    EXPECT_EQ(b.lines_added_hint, 12u);
    EXPECT_FALSE(headers[2].model);  // a "modelName" of the wrong type in "modelConfig" decides
    EXPECT_FALSE(headers[3].model);
    EXPECT_FALSE(headers[3].lines_added_hint);
    EXPECT_EQ(headers[3].ended, at(50));
    EXPECT_FALSE(headers[4].model);
    EXPECT_FALSE(headers[4].title);
    EXPECT_FALSE(headers[4].lines_added_hint);
    EXPECT_EQ(headers[5].title, "caf\uFFFD");
}

// sessions keeps the rows whose span meets the window at(0) to at(3600), both ends included;
// touching counts the tree's sessions.
TEST(CaptureCursor, WindowAndTouching) {
    Fixture f;
    f.folder("ws", "file://" + f.tree.string());
    Db db(f.db_path);
    db.headers_table();
    db.header("epoch", "ws", std::nullopt, ms(100), "{}");  // created at the Unix epoch, updated in the window
    db.header("before", "ws", ms(-7200), ms(-1), "{}");
    db.header("inside", "ws", ms(0), ms(0), "{}");
    db.header("after", "ws", ms(3601), ms(3700), "{}");
    db.header("edge", "ws", ms(3600), ms(3600), "{}");

    // before ends one second ahead of the window and after starts one second past it, so both are
    // out, while edge at exactly 3600 is in.
    std::vector<std::string> ids;
    for (const auto& s : Cursor().sessions(f.tree, at(0), at(3600))) ids.push_back(s.session_id);
    EXPECT_EQ(ids, (std::vector<std::string>{"epoch", "inside", "edge"}));
    // A NULL createdAt is read as 0, so the session starts at the Unix epoch itself rather than at
    // the window's start.
    EXPECT_EQ(Cursor().sessions(f.tree, at(0), at(3600))[0].started, *kestrow::timestamp::from_unix(0));
    // All five rows count even though the one-second window overlaps only epoch and inside, so
    // touching does not filter by the window.
    EXPECT_EQ(Cursor().touching(f.tree, at(0), at(1)), 5u);
    EXPECT_EQ(Cursor().touching(f.tree / "sub", at(0), at(1)), 0u);  // a workspace on a parent does not count
    EXPECT_TRUE(f.tmp_is_empty());
}

// The writer stays open with autocheckpoint off, so the rows exist only in the -wal file, and the
// reader must read through it.
TEST(CaptureCursor, ReadsThroughTheWriteAheadLogOfAnOpenWriter) {
    Fixture f;
    f.folder("ws", "file://" + f.tree.string());
    Db writer(f.db_path, true);
    writer.headers_table();
    writer.header("w1", "ws", ms(1), ms(2), R"({"name":"live"})");
    writer.header("w2", "ws", ms(3), ms(4), "{}");
    // These asserts confirm the rows really sit in a live, uncheckpointed log before the read.
    ASSERT_TRUE(fs::exists(f.db_path.string() + "-wal"));
    ASSERT_TRUE(fs::exists(f.db_path.string() + "-shm"));

    const Cursor reader;
    auto headers = reader.headers(f.tree);
    ASSERT_EQ(headers.size(), 2u);
    EXPECT_EQ(headers[0].title, "live");
    EXPECT_TRUE(f.tmp_is_empty());
    // no lock was left on the live database
    writer.header("w3", "ws", ms(5), ms(6), "{}");
    // The same reader now sees the third row, so a change to the database files makes it read
    // afresh.
    EXPECT_EQ(reader.headers(f.tree).size(), 3u);
    EXPECT_TRUE(f.tmp_is_empty());
}

// A run asks for the sessions and then counts those touching the tree: its one reader copies the
// database for the first question only, and again once its files changed. Another reader keeps nothing
// of it.
TEST(CaptureCursor, TheDatabaseIsCopiedOncePerRunUntilItChanges) {
    Fixture f;
    f.folder("ws", "file://" + f.tree.string());
    Db writer(f.db_path, true);
    writer.headers_table();
    writer.header("a", "ws", ms(0), ms(10), "{}");
    writer.header("b", "ws", ms(20), ms(30), "{}");
    const Cursor reader;
    // The first question takes the copy this reader then keeps for later questions.
    ASSERT_EQ(reader.sessions(f.tree, at(0), at(3600)).size(), 2u);
    // With nowhere to copy to, only the copy already taken answers.
    setenv("TMPDIR", (f.sandbox.root() / "missing").c_str(), 1);
    // Answered from the copy taken by sessions: both rows count.
    EXPECT_EQ(reader.touching(f.tree, at(0), at(1)), 2u);
    EXPECT_EQ(reader.headers(f.tree).size(), 2u);
    EXPECT_EQ(Cursor().touching(f.tree, at(0), at(1)), 0u);  // a reader of its own copies, which fails here
    // The new row lands in the -wal file, which the reader treats as a change.
    writer.header("c", "ws", ms(40), ms(50), "{}");
    EXPECT_EQ(reader.touching(f.tree, at(0), at(1)), 0u);  // changed: copied again, which fails here
    setenv("TMPDIR", f.tmp.c_str(), 1);
    EXPECT_EQ(reader.touching(f.tree, at(0), at(1)), 0u);  // a failed copy is not tried again either
    writer.header("d", "ws", ms(60), ms(70), "{}");
    // The files changed again, so with TMPDIR restored the reader copies afresh and counts a, b, c
    // and d.
    EXPECT_EQ(reader.touching(f.tree, at(0), at(1)), 4u);
    EXPECT_TRUE(f.tmp_is_empty());
}

// One run builds one set of readers and passes it to every question it asks: the report after the
// sessions answers from the copy already taken.
TEST(CaptureCursor, OneSetOfReadersCopiesOnceForTheWholeRun) {
    Fixture f;
    f.folder("ws", "file://" + f.tree.string());
    Db writer(f.db_path, true);
    writer.headers_table();
    writer.header("a", "ws", ms(0), ms(10), "{}");
    // The cursor entry's touching count, or none when no report is named cursor.
    auto cursor_count = [&](const std::vector<kestrow::capture::ToolReport>& reports) {
        for (const auto& r : reports)
            if (r.name == "cursor") return r.touching;
        return std::optional<std::size_t>();
    };
    // One set of readers, built once and passed to each report, so the Cursor reader in it keeps
    // its copy across reports.
    const auto readers = kestrow::capture::adapters();
    EXPECT_EQ(cursor_count(kestrow::capture::report(f.tree, readers)), 1u);
    setenv("TMPDIR", (f.sandbox.root() / "missing").c_str(), 1);
    // TMPDIR now points at a directory that does not exist, yet the shared set still answers 1
    // from its earlier copy.
    EXPECT_EQ(cursor_count(kestrow::capture::report(f.tree, readers)), 1u);
    EXPECT_EQ(cursor_count(kestrow::capture::report(f.tree)), 0u);  // a set of its own copies again
    // Restored so the final check looks at the fixture's own temporary directory.
    setenv("TMPDIR", f.tmp.c_str(), 1);
    EXPECT_TRUE(f.tmp_is_empty());
}

TEST(CaptureCursor, LinkedSiblingsAreNotFollowed) {
    // The rows live only in another database's write-ahead log; the state database's "-wal" and
    // "-shm" are links to that log. Followed, they would show the rows.
    Fixture f;
    f.folder("ws", "file://" + f.tree.string());
    const fs::path other = f.sandbox.root() / "other" / "state.vscdb";
    Db writer(other, true);
    writer.headers_table();
    writer.header("x", "ws", ms(1), ms(1), "{}");
    fs::create_directories(f.db_path.parent_path());
    // The main file is copied alone; what the writer holds only in its log, row x among it, is not
    // in the copy.
    fs::copy_file(other, f.db_path);
    fs::create_symlink(other.string() + "-wal", f.db_path.string() + "-wal");
    fs::create_symlink(other.string() + "-shm", f.db_path.string() + "-shm");
    // Empty, so the reader ignored the -wal and -shm links rather than reading the other
    // database's log through them.
    EXPECT_TRUE(Cursor().headers(f.tree).empty());
    EXPECT_TRUE(f.tmp_is_empty());
}

// Each broken state must give empty headers and a zero count, and leave nothing in TMPDIR, rather
// than throw.
TEST(CaptureCursor, FailuresGiveNothingAndLeaveNoCopy) {
    struct Case {
        const char* name;
        std::function<void(const Fixture&)> setup;
    };
    const std::vector<Case> cases = {
        {"no database", [](const Fixture&) {}},
        {"not a database", [](const Fixture& f) { write_file(f.db_path, std::string(4096, 'x')); }},
        {"no headers table", [](const Fixture& f) { Db(f.db_path).exec("CREATE TABLE other (x)"); }},
        {"a column missing",
         [](const Fixture& f) {
             Db db(f.db_path);
             // lastUpdatedAt is left out, so reading the headers table fails.
             db.exec("CREATE TABLE composerHeaders (composerId TEXT, workspaceId TEXT, createdAt INTEGER, value)");
             db.exec("INSERT INTO composerHeaders VALUES ('x', 'ws', 1, '{}')");
         }},
        {"the database is a symbolic link",
         [](const Fixture& f) {
             const fs::path real = f.sandbox.root() / "real.vscdb";
             Db db(real);
             db.headers_table();
             db.header("x", "ws", ms(1), ms(1), "{}");
             fs::create_directories(f.db_path.parent_path());
             // Refused although the link's target is a valid database holding row x.
             fs::create_symlink(real, f.db_path);
         }},
        {"the database is a directory", [](const Fixture& f) { fs::create_directories(f.db_path); }},
    };
    // A fresh fixture per case, so no case's files leak into the next.
    for (const auto& c : cases) {
        Fixture f;
        f.folder("ws", "file://" + f.tree.string());
        c.setup(f);
        EXPECT_TRUE(Cursor().headers(f.tree).empty()) << c.name;
        EXPECT_EQ(Cursor().touching(f.tree, at(0), at(1)), 0u) << c.name;
        EXPECT_TRUE(f.tmp_is_empty()) << c.name;
    }
}

TEST(CaptureCursor, Detect) {
    Fixture f;
    EXPECT_EQ(Cursor().name(), "cursor");
    // Before the state database exists, detection reports false with a reason.
    EXPECT_EQ(Cursor().detect(), Found("no Cursor storage found, so nothing to read", false));
    // Creating the database, even with an empty header table, is enough for detection to report
    // true.
    Db db(f.db_path);
    db.headers_table();
    EXPECT_EQ(Cursor().detect(),
              Found("Cursor keeps conversation bodies encrypted; kestrow records that a session happened", true));
    EXPECT_EQ(cursor::global_db(), f.db_path);
    // With KESTROW_CURSOR_HOME unset or set to an empty string, user_dir falls back to
    // .config/Cursor/User under the sandbox home.
    unsetenv("KESTROW_CURSOR_HOME");
    EXPECT_EQ(cursor::user_dir(), f.sandbox.home() / ".config/Cursor/User");
    setenv("KESTROW_CURSOR_HOME", "", 1);
    EXPECT_EQ(cursor::user_dir(), f.sandbox.home() / ".config/Cursor/User");
}

TEST(CaptureCopilot, Detect) {
    struct Case {
        const char* name;
        std::vector<std::string> dirs;  // created under the sandbox root
        std::optional<std::string> found;
        std::vector<std::string> files = {};
    };
    const std::vector<Case> cases = {
        {"nothing", {}, std::nullopt},
        {"its own session folder",
         {"copilot/session-state", "home/.config/Code/User/workspaceStorage/a/chatSessions"},
         "copilot/session-state"},
        {"editor folders when the home has no session-state",
         {"copilot", "home/.config/Code/User/workspaceStorage/b/chatSessions",
          "home/.config/Code/User/workspaceStorage/a/chatSessions", "home/.config/Code/User/workspaceStorage/0"},
         "home/.config/Code/User/workspaceStorage/a/chatSessions"},
        {"a chatSessions file is no folder",
         {},
         std::nullopt,
         {"home/.config/Code/User/workspaceStorage/a/chatSessions"}},
    };
    for (const auto& c : cases) {
        Sandbox sandbox;
        // Clears whatever the sandbox placed at its Copilot home, so each case's listed
        // directories alone decide.
        fs::remove_all(sandbox.copilot_home());
        // The third case finds a's chatSessions ahead of b's, although b was created first, and
        // skips workspace 0, which has none.
        for (const auto& d : c.dirs) fs::create_directories(sandbox.root() / d);
        for (const auto& file : c.files) write_file(sandbox.root() / file, "");
        auto found = kestrow::capture::copilot::found_at();
        if (c.found) {
            const auto path = sandbox.root() / *c.found;
            EXPECT_EQ(found, path) << c.name;
            EXPECT_EQ(Copilot().detect(), Found("not supported yet (" + path.string() + " is there)", true)) << c.name;
        } else {
            EXPECT_FALSE(found) << c.name;
            EXPECT_EQ(Copilot().detect(), Found("not installed", false)) << c.name;
        }
        // Copilot yields no sessions and a zero count whether or not its storage was found.
        EXPECT_TRUE(Copilot().sessions(sandbox.root(), at(0), at(1)).empty());
        EXPECT_EQ(Copilot().touching(sandbox.root(), at(0), at(1)), 0u);
    }
}

TEST(CaptureCopilot, DefaultHome) {
    Sandbox sandbox;
    // With KESTROW_COPILOT_HOME unset, found_at looks for .copilot/session-state under the home
    // and finds nothing until that directory exists.
    unsetenv("KESTROW_COPILOT_HOME");
    EXPECT_FALSE(kestrow::capture::copilot::found_at());
    fs::create_directories(sandbox.home() / ".copilot/session-state");
    EXPECT_EQ(kestrow::capture::copilot::found_at(), sandbox.home() / ".copilot/session-state");
}

}  // namespace
