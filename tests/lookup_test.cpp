/*
 * Tests how an event is found by its id. short_id's cut is checked first. find_event and
 * find_decision then run against a real store in a sandbox, and each way a lookup can end is
 * checked through the matched id or the exact error text. The helper that appends events throws on
 * a store error, so each test reads as a straight run of steps.
 */
#include "lookup.hpp"

#include <gtest/gtest.h>

#include "store.hpp"
#include "support/git_repo.hpp"

namespace kestrow::lookup {
namespace {

using event::EventKind;
using testing::Sandbox;

// Each byte goes through unsigned char because std::toupper on a negative char is undefined. The
// cases use it to show that id tails match in any case while prefixes do not.
std::string upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

event::Event append(store::Store& s, EventKind kind, event::Json payload,
                    std::optional<std::string> sha = std::nullopt) {
    // Each event is stamped with the current time. The optional sha is passed through so that
    // commit events carry one.
    auto e = s.append_at(event::now_ts(), kind, std::move(sha), std::move(payload));
    if (!e) throw std::runtime_error(e.error().chain());
    return *e;
}

// The payload is built from the typed DecisionPayload, so the stored JSON has that type's shape
// rather than a hand-written object.
event::Json decision(const std::string& text) {
    return event::Payload(event::DecisionPayload{text, false, {}}).to_value();
}

bool is_session(const event::Event& e) { return e.kind == EventKind::AiSession; }

TEST(Lookup, ShortIdIsTheLastEightWithoutDashes) {
    EXPECT_EQ(short_id("0190f3a2-7c1d-7abc-9def-0123456789ab"), "456789ab");
    EXPECT_EQ(short_id("ab-cd"), "abcd");
    EXPECT_EQ(short_id(""), "");
}

TEST(Lookup, FindEventByIdPrefixOrTail) {
    Sandbox sandbox;
    auto s = store::Store::open(sandbox.root() / "log.db");
    ASSERT_TRUE(s);
    auto commit = append(*s, EventKind::Commit, event::Json::object(), std::string(40, 'a'));
    auto first = append(*s, EventKind::AiSession, event::Json::object());
    auto second = append(*s, EventKind::AiSession, event::Json::object());
    // The id with its dashes removed. Tails longer than eight characters are cut from this form,
    // for example the last twelve characters.
    const std::string bare = [&] {
        std::string b;
        for (char c : first.id)
            if (c != '-') b += c;
        return b;
    }();

    struct Case {
        const char* what;
        std::string text;
        std::string found;  // the id found, or the error text
    };
    const Case cases[] = {
        {"full id", first.id, first.id},
        {"full id with blanks around it", "  " + first.id + "\n", first.id},
        {"full id of another kind", commit.id, commit.id},
        {"unique prefix", first.id.substr(0, 35), first.id},
        {"short id in capitals", upper(short_id(first.id)), first.id},
        {"longer tail in capitals", upper(bare.substr(bare.size() - 12)), first.id},
        {"seven characters of the tail", short_id(first.id).substr(1),
         "no event with id `" + short_id(first.id).substr(1) + "` in this log"},
        {"prefix in capitals", upper(first.id.substr(0, 35)),
         "no event with id `" + upper(first.id.substr(0, 35)) + "` in this log"},
        {"short id of a commit event", short_id(commit.id),
         "no event with id `" + short_id(commit.id) + "` in this log"},
        {"shared prefix", first.id.substr(0, 4),
         "`" + first.id.substr(0, 4) + "` matches 2 events; give more of the id"},
        {"blank", "  ", "name a event by its id; `kestrow log` lists them"},
    };
    // Only AiSession events pass the filter. Yet the commit's full id is still found, while its
    // short id is reported as absent. The first four characters are shared by the two sessions,
    // which gives the ambiguity error.
    for (const auto& c : cases) {
        auto found = find_event(*s, c.text, "event", is_session);
        EXPECT_EQ(found ? found->id : found.error().chain(), c.found) << c.what;
    }
    (void)second;
}

TEST(Lookup, FindDecisionRefusesOtherKinds) {
    Sandbox sandbox;
    auto s = store::Store::open(sandbox.root() / "log.db");
    ASSERT_TRUE(s);
    auto commit = append(*s, EventKind::Commit, event::Json::object(), std::string(40, 'a'));
    auto d = append(*s, EventKind::Decision, decision("use sqlite"));

    // A short id is matched in capitals here too. A commit's short id is reported as missing,
    // while its full id gets an error naming the kind the event really has.
    EXPECT_EQ(find_decision(*s, upper(short_id(d.id)))->id, d.id);
    EXPECT_EQ(find_decision(*s, short_id(commit.id)).error().chain(),
              "no decision with id `" + short_id(commit.id) + "` in this log");
    EXPECT_EQ(find_decision(*s, commit.id).error().chain(), "event `" + commit.id + "` is a commit, not a decision");
}

}  // namespace
}  // namespace kestrow::lookup
