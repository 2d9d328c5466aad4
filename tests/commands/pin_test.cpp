/*
 * Drives `kestrow pin` against a recording repository, checking each message and how many Pin
 * events land in the log. Decisions are appended straight through the store, each public or
 * private, and each either standalone or amending an earlier one. pin runs the binary with the
 * given arguments. pins counts Pin events, showing when a command recorded nothing.
 */
#include "commands/pin.hpp"

#include <gtest/gtest.h>

#include "support/recording.hpp"

namespace kestrow::commands::pin {
namespace {

using event::EventKind;
using testing::kestrow;
using testing::RecordingRepo;
using testing::Sandbox;

class CommandsPin : public ::testing::Test {
protected:
    Sandbox sandbox;
    RecordingRepo repo{sandbox.root() / "repo"};

    // Appends a decision, optionally amending another, and returns its id.
    std::string decide(const std::string& text, bool is_private = false, const std::string& amends = {}) {
        // amends starts empty and is set only for a non-empty id, so an empty string never becomes
        // an amendment target.
        event::DecisionPayload payload{.text = text, .private_ = is_private, .amends = std::nullopt};
        if (!amends.empty()) payload.amends = amends;
        auto e = repo.store().append_at(event::now_ts(), EventKind::Decision, std::nullopt,
                                        event::Payload(std::move(payload)).to_value());
        EXPECT_TRUE(e);
        return e->id;
    }

    testing::RunResult pin(std::vector<std::string> args) {
        args.insert(args.begin(), "pin");
        return kestrow(args, sandbox.in(repo.path()));
    }

    // Counts pins and unpins alike: one pin plus one unpin leaves two Pin events.
    std::size_t pins() const { return repo.events_of(EventKind::Pin).size(); }
};

TEST_F(CommandsPin, PinsOnceAndUnpinsOnce) {
    const auto id = decide("Chose SQLite over a server database.");
    auto first = pin({id});
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.out, "pinned. It now leads the printed sheet and the page headline.\n");
    const auto stored = repo.events().back();
    EXPECT_EQ(stored.kind, EventKind::Pin);
    // The payload holds just the target id and the pinned flag.
    EXPECT_EQ(stored.payload, (event::Json{{"target_id", id}, {"pinned", true}}));

    // Repeating a pin, or an unpin, records nothing and says so; the counts below confirm it.
    EXPECT_EQ(pin({id}).out, "already pinned. Nothing was recorded.\n");
    EXPECT_EQ(pins(), 1u);
    EXPECT_EQ(pin({"--remove", id}).out, "unpinned. The decision goes back to its place in time order.\n");
    EXPECT_EQ(pin({"--remove", id}).out, "not pinned. Nothing was recorded.\n");
    EXPECT_EQ(pins(), 2u);

    const auto never = decide("Dropped the plugin system.");
    // Unpinning a decision that was never pinned exits 0 with the same message, not an error.
    auto unpin = pin({"--remove", never});
    EXPECT_EQ(unpin.status, 0);
    EXPECT_EQ(unpin.out, "not pinned. Nothing was recorded.\n");
    EXPECT_EQ(pins(), 2u);
}

// The pin belongs to the whole amendment chain: after pinning the amendment, pinning the head is
// already done. The stored target stays the id given.
TEST_F(CommandsPin, PinsTheWholeAmendmentChain) {
    const auto head = decide("Chose Postgres.");
    const auto amendment = decide("Chose SQLite over Postgres.", false, head);
    EXPECT_EQ(pin({amendment}).out, "pinned. It now leads the printed sheet and the page headline.\n");
    EXPECT_EQ(repo.events().back().payload["target_id"], amendment);
    EXPECT_EQ(pin({head}).out, "already pinned. Nothing was recorded.\n");
    EXPECT_EQ(pins(), 1u);
}

// The head is public, but its chain ends in a private amendment, so the chain counts as private
// and pinning is refused.
TEST_F(CommandsPin, PrivateDecisionsAreNeverPinned) {
    const auto head = decide("Chose the cheaper plan.");
    decide("Chose the cheaper plan for the client.", true, head);
    auto refused = pin({head});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "kestrow: decision `" + head +
                               "` is private; a private decision is never on the page, so it cannot be pinned\n");
    EXPECT_EQ(pins(), 0u);

    // One pinned before it became private can still be unpinned.
    const auto other = decide("Moved the queue into the same process.");
    ASSERT_EQ(pin({other}).status, 0);
    // The chain turns private only after the pin, and --remove still works.
    decide("Moved the queue in-process for a client.", true, other);
    EXPECT_EQ(pin({"--remove", other}).out, "unpinned. The decision goes back to its place in time order.\n");

    auto commit =
        repo.store().append_at(event::now_ts(), EventKind::Commit, std::string(40, 'a'), event::Json::object());
    auto wrong = pin({commit->id});
    EXPECT_EQ(wrong.status, 1);
    EXPECT_NE(wrong.err.find("is a commit, not a decision"), std::string::npos) << wrong.err;
}

}  // namespace
}  // namespace kestrow::commands::pin
