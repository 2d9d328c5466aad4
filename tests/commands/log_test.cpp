/*
 * Tests the `log` command end to end by running the kestrow binary against sandboxed repositories
 * and comparing its output, error text and exit status. Events go in through the store's append_at
 * with fixed timestamps, or straight into the events table with the sqlite3 shell when a test
 * needs rows the store would not write, such as a large seq or a payload nested too deep. The text
 * form is checked column by column, and the --json form is checked key by key and against the
 * events' own pretty-printed JSON. The last tests bound peak memory on a long log and require a
 * clean error for an unparsable payload.
 */
#include "commands/log.hpp"

#include <gtest/gtest.h>

#include "lookup.hpp"
#include "support/recording.hpp"

namespace kestrow::commands::log {
namespace {

using event::EventKind;
using testing::kestrow;
using testing::RecordingRepo;
using testing::Sandbox;

TEST(CommandsLog, EmptyLog) {
    Sandbox sandbox;
    // The second argument here is std::nullopt, and the log then holds no events, whereas the
    // one-argument repos below start with an intent row ("a test project").
    RecordingRepo r(sandbox.root() / "repo", std::nullopt);
    // store() is called only for its effect: afterwards `log` reports an empty log rather than the
    // missing-log error of the next test.
    r.store();
    EXPECT_EQ(kestrow({"log"}, sandbox.in(r.path())).out, "nothing recorded yet\n");
    EXPECT_EQ(kestrow({"log", "--json"}, sandbox.in(r.path())).out, "[]\n");
}

TEST(CommandsLog, MissingLogCreatesNothing) {
    Sandbox sandbox;
    testing::GitRepo plain(sandbox.root() / "plain");
    auto run = kestrow({"log"}, sandbox.in(plain.path()));
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.err.starts_with("kestrow: no kestrow log in this repository yet")) << run.err;
    // A failing read must not leave a .kestrow directory behind.
    EXPECT_FALSE(std::filesystem::exists(plain.path() / ".kestrow"));
}

TEST(CommandsLog, AlignedLines) {
    Sandbox sandbox;
    RecordingRepo r(sandbox.root() / "repo");
    const std::string sha = "0123456789abcdef0123456789abcdef01234567";
    auto s = r.store();
    ASSERT_TRUE(
        s.append_at("2026-03-01T10:00:00.000Z", EventKind::Commit, sha, {{"message", "Fix the parser\r\n\nbody"}}));
    ASSERT_TRUE(s.append_at("2026-03-01T10:00:01.000Z", EventKind::AiSession, sha,
                            {{"tool", "claude-code"}, {"prompt", "fix it"}}));
    ASSERT_TRUE(s.append_at("2026-03-01T10:00:02.000Z", EventKind::Pattern, std::nullopt,
                            {{"pattern", "retry"}, {"detail", "three tries"}}));
    auto events = r.events();

    auto run = kestrow({"log"}, sandbox.in(r.path()));
    ASSERT_EQ(run.status, 0) << run.err;
    // Ids are generated, so the expected text takes each one's short form from the stored events
    // instead of a literal.
    auto id = [&](int i) { return lookup::short_id(events[i].id); };
    // Layout: seq right-aligned to width 4, two spaces, short id, two spaces, timestamp, two
    // spaces, then the kind padded to 10 plus a space. After that comes the 7-character sha and
    // two spaces when there is a commit, or one space when there is not. So "pattern" (7 letters)
    // gets 5 spaces before its text. The text depends on the kind: the commit message's first
    // line, "tool: prompt", "pattern: detail".
    const std::string expected = "   1  " + id(0) + "  " + events[0].ts + "  intent      a test project\n" + "   2  " +
                                 id(1) + "  2026-03-01T10:00:00.000Z  commit     0123456  Fix the parser\n" + "   3  " +
                                 id(2) + "  2026-03-01T10:00:01.000Z  ai_session 0123456  claude-code: fix it\n" +
                                 "   4  " + id(3) + "  2026-03-01T10:00:02.000Z  pattern     retry: three tries\n";
    EXPECT_EQ(run.out, expected);
}

TEST(CommandsLog, WideSequenceNumbersAreNotCut) {
    Sandbox sandbox;
    RecordingRepo r(sandbox.root() / "repo");
    // The chain does not matter to `log`: a row with a large seq goes in through the sqlite3 shell.
    testing::sh("sqlite3 " + r.log().string() +
                " \"INSERT INTO events VALUES (12345, '0190f3a2-7c1d-7abc-9def-0123456789ab', "
                "'2026-03-01T10:00:00.000Z', 'summary', NULL, '{\\\"week_start\\\":\\\"2026-02-23\\\"}', "
                "'x', 'y')\"");
    auto run = kestrow({"log"}, sandbox.in(r.path()));
    // The leading newline makes the row start a line, so 12345 is printed whole instead of being
    // held to the 4-wide column. The short id shown is the id's last eight characters, and a
    // summary reads "week of" its week_start.
    EXPECT_NE(run.out.find("\n12345  456789ab  2026-03-01T10:00:00.000Z  summary     week of 2026-02-23\n"),
              std::string::npos)
        << run.out;
}

TEST(CommandsLog, JsonKeepsTheEventKeyOrder) {
    Sandbox sandbox;
    RecordingRepo r(sandbox.root() / "repo");
    auto run = kestrow({"log", "--json"}, sandbox.in(r.path()));
    ASSERT_EQ(run.status, 0) << run.err;
    // ordered_json keeps keys in the order they were printed, so the key list below checks the
    // output order and not a sorted one.
    auto parsed = nlohmann::ordered_json::parse(run.out);
    ASSERT_EQ(parsed.size(), 1u);
    std::vector<std::string> keys;
    for (const auto& [k, v] : parsed[0].items()) keys.push_back(k);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"seq", "id", "ts", "kind", "commit_sha", "payload", "prev_hash", "hash"}));
    EXPECT_TRUE(parsed[0]["commit_sha"].is_null());
    EXPECT_EQ(parsed[0]["payload"]["what"], "a test project");
    // Two-space indentation, with seq printed as a number.
    EXPECT_TRUE(run.out.starts_with("[\n  {\n    \"seq\": 1,")) << run.out;
    EXPECT_TRUE(run.out.ends_with("}\n]\n"));
}

TEST(CommandsLog, JsonIsTheWholeListPrettyPrinted) {
    Sandbox sandbox;
    RecordingRepo r(sandbox.root() / "repo");
    auto s = r.store();
    ASSERT_TRUE(s.append_at("2026-03-01T10:00:00.000Z", EventKind::Commit, "0123456789abcdef0123456789abcdef01234567",
                            {{"message", "two\nlines \"quoted\" é"},
                             {"files", nlohmann::json::array()},
                             {"nested", {{"a", {1, 2, {{"b", nlohmann::json::object()}}}}}}}));
    ASSERT_TRUE(s.append_at("2026-03-01T10:00:01.000Z", EventKind::Decision, std::nullopt,
                            {{"text", "keep it"}, {"private", false}}));
    // The expected text is built with the same dump_pretty from the stored events, so escapes, the
    // non-ASCII letter, empty arrays and objects and the nesting must all come out exactly as
    // stored, with a trailing newline.
    auto list = event::OrderedJson::array();
    for (const auto& e : r.events()) list.push_back(e.to_json());
    auto run = kestrow({"log", "--json"}, sandbox.in(r.path()));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, event::dump_pretty(list) + "\n");
}

// Rows put in with the sqlite3 shell: `count` commit events after the intent, chained or not.
void insert_rows(const RecordingRepo& r, int count, const std::string& payload) {
    testing::RunOptions o;
    // The recursive CTE counts i from 2 to count + 1, so count 1 gives one row with seq 2. Every
    // row points its prev_hash at the intent's hash but stores the literal hash 'h'.
    o.input = "WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(count + 1) +
              ") INSERT INTO events SELECT i, 'id-' || i, '2026-03-01T10:00:00.000Z', 'commit', "
              "'0123456789abcdef0123456789abcdef01234567', '" +
              payload + "', (SELECT hash FROM events WHERE seq = 1), 'h' FROM n;\n";
    // The SQL is fed to the shell on standard input.
    testing::sh("sqlite3 " + r.log().string(), o);
}

TEST(CommandsLog, MemoryStaysFlatOnALongLog) {
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer holds freed memory back in its quarantine, so the peak says nothing here.
    GTEST_SKIP() << "peak memory is not meaningful under AddressSanitizer";
#endif
    Sandbox sandbox;
    RecordingRepo small(sandbox.root() / "small"), big(sandbox.root() / "big");
    // Each payload is roughly 400 bytes, mostly the 300-character excerpt, so 50,000 rows hold
    // about 20 MB of payload text.
    const std::string payload =
        R"({"message":"a commit message of some length","files":[{"path":"src/a.cpp","added":3,"removed":1,"excerpt":")" +
        std::string(300, 'x') + R"("}]})";
    insert_rows(small, 1, payload);
    insert_rows(big, 50000, payload);
    auto peak_kib = [&](const RecordingRepo& r, const std::string& args) {
        // With -f %M, GNU time writes the peak resident size in KiB to stderr. `2>&1 >/dev/null`
        // sends that to the pipe and drops kestrow's stdout, and tail keeps the last line.
        auto out =
            testing::sh("/usr/bin/time -f %M " + testing::kestrow_bin() + " " + args + " 2>&1 >/dev/null | tail -n 1",
                        sandbox.in(r.path()));
        return std::stol(out);
    };
    for (const std::string args : {"log", "log --json"}) {
        const long base = peak_kib(small, args);
        const long long_log = peak_kib(big, args);
        // The growth from 1 row to 50,000 must stay under 16 MiB, which is less than the roughly
        // 20 MB of payload text in the long log.
        EXPECT_LT(long_log - base, 16 * 1024) << args << ": " << base << " KiB, then " << long_log << " KiB";
    }
}

TEST(CommandsLog, PayloadNestedTooDeepIsAnErrorNotACrash) {
    Sandbox sandbox;
    RecordingRepo r(sandbox.root() / "repo");
    // 50,000 open brackets then 50,000 closing ones: a valid JSON array nested far past the 512
    // levels named in the expected error.
    insert_rows(r, 1, std::string(50000, '[') + std::string(50000, ']'));
    for (const auto& args : {std::vector<std::string>{"log"}, std::vector<std::string>{"log", "--json"}}) {
        auto run = kestrow(args, sandbox.in(r.path()));
        EXPECT_EQ(run.status, 1) << args.size();
        EXPECT_EQ(run.err, "kestrow: event 2 has an unreadable payload: it nests deeper than 512 levels\n");
    }
    // verify also fails at seq 2, but on the hash: insert_rows stored 'h', which does not match
    // the contents.
    auto verified = kestrow({"verify"}, sandbox.in(r.path()));
    EXPECT_EQ(verified.status, 1);
    EXPECT_EQ(verified.out, "");
    EXPECT_EQ(verified.err, "chain broken at seq 2: hash does not match the event contents (2 events read)\n");
}

}  // namespace
}  // namespace kestrow::commands::log
