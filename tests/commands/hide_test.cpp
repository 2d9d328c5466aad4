/*
 * Drives the `hide` command through the kestrow() runner against a RecordingRepo whose store is
 * seeded directly with append_at. A successful hide appends one Hide event that carries the
 * target's commit sha and a payload naming the target kind and id. Hiding the same session again
 * still exits 0 but appends nothing. Each refusal exits 1 with one error line, empty stdout and an
 * unchanged log.
 */
#include "commands/hide.hpp"

#include <gtest/gtest.h>

#include "lookup.hpp"
#include "support/recording.hpp"

namespace kestrow::commands::hide {
namespace {

using event::EventKind;
using testing::kestrow;
using testing::RecordingRepo;
using testing::Sandbox;

TEST(CommandsHide, HidesASessionOnce) {
    Sandbox sandbox;
    RecordingRepo r(sandbox.root() / "repo");
    const std::string sha(40, 'c');
    auto s = r.store();
    auto commit = s.append_at(event::now_ts(), EventKind::Commit, sha, event::Json::object());
    auto session = s.append_at(event::now_ts(), EventKind::AiSession, sha, event::Json::object());
    // A second session on the same commit, so the payload's target_id shows that the hide chose
    // `session` by its id and not by the commit they share.
    auto other = s.append_at(event::now_ts(), EventKind::AiSession, sha, event::Json::object());
    ASSERT_TRUE(commit && session && other);
    const auto in = sandbox.in(r.path());

    // This call passes the short id and the second call passes the full id, so both forms must
    // resolve to the same event.
    auto hidden = kestrow({"hide", lookup::short_id(session->id)}, in);
    EXPECT_EQ(hidden.status, 0) << hidden.err;
    EXPECT_EQ(hidden.out, "hidden. The session stays in the chain; the page will say one session is hidden.\n");
    auto hide = r.events().back();
    EXPECT_EQ(hide.kind, EventKind::Hide);
    EXPECT_EQ(hide.commit_sha, sha);
    EXPECT_EQ(hide.payload, (event::Json{{"target_kind", "ai_session"}, {"target_id", session->id}}));

    auto again = kestrow({"hide", session->id}, in);
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, "already hidden. Nothing was recorded; the page already leaves this session out.\n");
    // Five is one event the repo already holds (the count of four in the next test bears this
    // out), three seeded events and the single Hide, so the repeat appended nothing.
    EXPECT_EQ(r.events().size(), 5u);
}

TEST(CommandsHide, RefusesEverythingButASession) {
    Sandbox sandbox;
    RecordingRepo r(sandbox.root() / "repo");
    auto s = r.store();
    auto commit = s.append_at(event::now_ts(), EventKind::Commit, std::string(40, 'c'), event::Json::object());
    auto a = s.append_at(event::now_ts(), EventKind::AiSession, std::nullopt, event::Json::object());
    auto b = s.append_at(event::now_ts(), EventKind::AiSession, std::nullopt, event::Json::object());
    ASSERT_TRUE(commit && a && b);
    const auto in = sandbox.in(r.path());
    // The ambiguity case relies on `a` and `b` sharing this four-character prefix; the expected
    // error counts two matching events.
    const auto shared = a->id.substr(0, 4);

    struct Case {
        std::string id;
        std::string err;
    };
    // The commit's short id is reported as unknown, its full id gets past the lookup to the kind
    // check, which names the kind as "commit", and the prefix shared by both sessions asks for
    // more of the id.
    const Case cases[] = {
        {lookup::short_id(commit->id),
         "kestrow: no event with id `" + lookup::short_id(commit->id) + "` in this log\n"},
        {commit->id, "kestrow: only ai_session events can be hidden; event `" + commit->id + "` is a commit\n"},
        {shared, "kestrow: `" + shared + "` matches 2 events; give more of the id\n"},
    };
    for (const auto& c : cases) {
        auto run = kestrow({"hide", c.id}, in);
        EXPECT_EQ(run.status, 1) << c.id;
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.out, "");
    }
    // Still only the preexisting event plus the three seeded ones: none of the failed runs
    // appended anything.
    EXPECT_EQ(r.events().size(), 4u);
}

}  // namespace
}  // namespace kestrow::commands::hide
