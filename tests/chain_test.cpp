/*
 * Tests the hash chain of events. next_event numbers each event one past the previous one, links
 * it through prev_hash, and hashes its contents. verify walks a list of events and reports either
 * the first break or, when the chain is intact, the head hash together with the count of events.
 * The fixed digests pin the hashing, so any change to what is hashed or how it is encoded shows up
 * here.
 */
#include "chain.hpp"

#include <functional>

#include <gtest/gtest.h>

namespace kestrow::chain {
namespace {

using event::Event;
using event::EventKind;
using event::Json;

TEST(Chain, NextEventLinksToTheLastOne) {
    const Json intent = Json::parse(R"({"for_whom":"me","record_ai_sessions":false,"tools":["git"],"what":"a tool"})");
    // With no previous event, the chain starts at seq 1 and links to ZERO_HASH.
    const Event first =
        next_event(std::nullopt, "id-1", "2026-01-02T03:04:05.678Z", EventKind::Intent, std::nullopt, intent);
    EXPECT_EQ(first.seq, 1);
    EXPECT_EQ(first.prev_hash, ZERO_HASH);
    // A fixed digest: any change to which fields enter the hash, or how they are serialized,
    // changes it.
    EXPECT_EQ(first.hash, "bd7442e19bae307ec2d331a58752c0ada614b87674e98ebbcfcec9da33c54a86");
    EXPECT_EQ(first.id, "id-1");
    EXPECT_EQ(first.payload, intent);

    const Event second = next_event(first, "id-2", "2026-01-02T03:05:00.000Z", EventKind::Decision, "c0ffee",
                                    event::DecisionPayload{"keep the log in SQLite", false, {}}.serialize());
    EXPECT_EQ(second.seq, 2);
    EXPECT_EQ(second.prev_hash, first.hash);
    EXPECT_EQ(second.hash, "5634c0b624dfff6479b61d72f3fff157cb818a5c11b7a7cfab6aa0702f41c3d6");
    EXPECT_EQ(second.commit_sha, "c0ffee");

    // seq and prev_hash come from the previous event's stored fields and are not recomputed: seq
    // 41 gives 42, and the stored text is linked as is.
    Event forty_one = first;
    forty_one.seq = 41;
    forty_one.hash = "stored-hash";
    const Event next = next_event(forty_one, "id", "ts", EventKind::Pin, std::nullopt, Json::object());
    EXPECT_EQ(next.seq, 42);
    EXPECT_EQ(next.prev_hash, "stored-hash");
}

// Builds n linked Decision events; i fills the seconds digit of each timestamp, so n must stay
// below 10 for the times to stay well formed.
std::vector<Event> sample_chain(int n) {
    std::vector<Event> events;
    std::optional<Event> last;
    for (int i = 0; i < n; ++i) {
        last = next_event(last, "id-" + std::to_string(i), "2026-01-02T03:04:0" + std::to_string(i) + ".000Z",
                          EventKind::Decision, std::nullopt,
                          event::DecisionPayload{"d" + std::to_string(i), false, {}}.serialize());
        events.push_back(*last);
    }
    return events;
}

TEST(Chain, VerifyFindsTheFirstBreak) {
    struct Case {
        const char* name;
        std::function<void(std::vector<Event>&)> tamper;
        ChainOutcome outcome;  // Intact's head is checked separately
    };
    // id, commit_sha and payload key order leave the hash unchanged, so those rows stay intact; a
    // break gives its message and the stored seq of the first bad event.
    const Case cases[] = {
        {"untouched", [](auto&) {}, Intact{}},
        {"changed id", [](auto& es) { es[1].id = "other"; }, Intact{}},
        {"changed commit", [](auto& es) { es[1].commit_sha = "abc"; }, Intact{}},
        {"re-ordered payload keys", [](auto& es) { es[1].payload = Json::parse(R"({"text":"d1","private":false})"); },
         Intact{}},
        {"seq gap", [](auto& es) { es[1].seq = 3; }, Broken{"expected seq 2, found 3", 3}},
        {"wrong first prev_hash", [](auto& es) { es[0].prev_hash = std::string(64, 'f'); },
         Broken{"prev_hash does not match the previous event", 1}},
        {"changed payload", [](auto& es) { es[1].payload["text"] = "other"; },
         Broken{"hash does not match the event contents", 2}},
        {"changed time", [](auto& es) { es[2].ts = "2026-01-02T03:04:09.000Z"; },
         Broken{"hash does not match the event contents", 3}},
        {"changed kind", [](auto& es) { es[0].kind = EventKind::Pin; },
         Broken{"hash does not match the event contents", 1}},
        {"changed hash", [](auto& es) { es[1].hash = std::string(64, 'a'); },
         Broken{"hash does not match the event contents", 2}},
        {"removed event", [](auto& es) { es.erase(es.begin() + 1); }, Broken{"expected seq 2, found 3", 3}},
        {"removed and renumbered", [](auto& es) { es.erase(es.begin() + 1), es[1].seq = 2; },
         Broken{"prev_hash does not match the previous event", 2}},
    };
    // Removing and renumbering keeps seq continuous, but the new second event still links to the
    // hash of the removed one.
    for (const auto& c : cases) {
        auto events = sample_chain(3);
        c.tamper(events);
        const auto report = verify(events);
        // count is the number of events given, even when the chain breaks early.
        EXPECT_EQ(report.count, events.size()) << c.name;
        if (std::holds_alternative<Intact>(c.outcome)) {
            ASSERT_TRUE(report.intact()) << c.name;
            EXPECT_EQ(report.intact()->head, events.back().hash) << c.name;
        } else {
            EXPECT_EQ(report.outcome, c.outcome) << c.name;
        }
    }
}

TEST(Chain, VerifyOfNoEventsIsIntactAtZero) {
    // An empty list is intact, with ZERO_HASH as its head and zero events.
    EXPECT_EQ(verify({}), (ChainReport{Intact{std::string(ZERO_HASH)}, 0}));
    auto events = sample_chain(1);
    // The first event must have seq 1; the break is reported at once, though the event after it
    // links correctly.
    events[0].seq = 3;
    events.push_back(sample_chain(2)[1]);
    EXPECT_EQ(verify(events), (ChainReport{Broken{"expected seq 1, found 3", 3}, 2}));
}

}  // namespace
}  // namespace kestrow::chain
