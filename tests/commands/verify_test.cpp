/*
 * Tests `verify`, which reads the event log's hash chain and reports the event count and root
 * hash. An empty log reports zero events with `chain::ZERO_HASH` as its root. To tamper with the
 * log, the test uses the sqlite3 command-line tool to drop the trigger that blocks updates and
 * then rewrite one payload. Verify then exits 1, prints nothing on standard output, and names the
 * first bad sequence number on standard error.
 */
#include "commands/verify.hpp"

#include <gtest/gtest.h>

#include "chain.hpp"
#include "support/recording.hpp"

namespace kestrow::commands::verify {
namespace {

using testing::kestrow;
using testing::RecordingRepo;
using testing::Sandbox;

TEST(CommandsVerify, EmptyLog) {
    Sandbox sandbox;
    RecordingRepo r(sandbox.root() / "repo", std::nullopt);
    r.store();
    auto run = kestrow({"verify"}, sandbox.in(r.path()));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "chain ok\n0 events, root " + std::string(chain::ZERO_HASH) + "\n");
}

TEST(CommandsVerify, IntactAndTamperedLogs) {
    Sandbox sandbox;
    RecordingRepo r(sandbox.root() / "repo");
    auto s = r.store();
    // One append leaves two events, so the repository's log already holds one event of its own.
    ASSERT_TRUE(s.append_payload(std::nullopt, event::Payload(event::DecisionPayload{"keep it small", false, {}})));
    auto root = s.root();
    ASSERT_TRUE(root);

    auto intact = kestrow({"verify"}, sandbox.in(r.path()));
    EXPECT_EQ(intact.status, 0);
    // The reported root equals the store's own `root()` after the append.
    EXPECT_EQ(intact.out, "chain ok\n2 events, root " + *root + "\n");

    // A deliberate edit: the triggers have to go first.
    testing::sh("sqlite3 " + r.log().string() +
                " \"DROP TRIGGER events_no_update; UPDATE events SET payload = "
                "'{\\\"private\\\":false,\\\"text\\\":\\\"keep it big\\\"}' WHERE seq = 2\"");
    // The rewritten payload at seq 2 no longer matches its stored hash.
    auto broken = kestrow({"verify"}, sandbox.in(r.path()));
    EXPECT_EQ(broken.status, 1);
    EXPECT_EQ(broken.out, "");
    EXPECT_EQ(broken.err, "chain broken at seq 2: hash does not match the event contents (2 events read)\n");
}

}  // namespace
}  // namespace kestrow::commands::verify
