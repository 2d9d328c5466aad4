/*
 * Checks the seen payload records against the owning records of kestrow::event. The same payloads
 * are stored in a temporary log and read back twice: decoded by all and as stored text by
 * all_unchained. On both roads each seen record must give the same texts as its owning record, and
 * accept or refuse exactly the same inputs. The owned overloads turn a seen record into its owning
 * form by calling text() on each of its texts, so the two can be compared with ==. in_text uses
 * pointer ranges to tell whether a body lies inside an event's stored text.
 */
#include "event/seen.hpp"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "store.hpp"
#include "support/temp_dir.hpp"

namespace kestrow::event::seen {
namespace {

using testing::TempDir;

template <class T>
T ok(Result<T> result) {
    if (!result) throw std::runtime_error(result.error().chain());
    return std::move(*result);
}

std::optional<std::string> owned(const std::optional<Seen>& s) { return s ? std::optional(s->text()) : std::nullopt; }

// Fills the owning commit field by field. Parents and files start empty in the initialiser and are
// filled by the loops. Counts, status and the pause are copied unchanged, and optional texts go
// through the overload above.
event::CommitPayload owned(const CommitPayload& c) {
    event::CommitPayload out{c.sha.text(), c.message.text(),  c.author.text(),      {},
                             {},           c.secs_since_prev, owned(c.committed_at)};
    for (const auto& p : c.parents) out.parents.push_back(p.text());
    for (const auto& f : c.files)
        out.files.push_back({f.path.text(), f.added, f.removed, f.status, owned(f.diff_excerpt)});
    return out;
}

event::AiSessionPayload owned(const AiSessionPayload& s) {
    // s.files and accepted are passed straight into the owning record, so the seen session's files
    // already have a type that the owning record accepts.
    return {s.tool.text(), owned(s.model), s.session_id.text(), owned(s.prompt), owned(s.response_excerpt),
            s.files,       s.accepted};
}

// Whether the view lies in the event's stored text, not in a value decoded for want of it.
bool in_text(const Seen& s, const Event& e) {
    const std::string_view text = e.payload_text;
    // A body lies in the text only when its whole byte range falls inside the buffer of
    // payload_text. A body taken from a decoded copy points elsewhere, and so fails this test.
    return s.body.data() >= text.data() && s.body.data() + s.body.size() <= text.data() + text.size();
}

// The payloads stored in a real log, then read back decoded (`all`) and as their stored text (`all_unchained`).
struct Stored {
    std::vector<Event> decoded, text;
};

// Every payload is appended at one fixed timestamp and with no commit sha. Both read-backs are
// built before the store and TempDir go out of scope at the end of the call.
Stored stored(const std::vector<std::pair<EventKind, Json>>& payloads) {
    TempDir dir;
    auto store = ok(store::Store::open(dir / "log.db"));
    for (const auto& [kind, payload] : payloads) ok(store.append_at("2026-03-10T10:00:00.000Z", kind, {}, payload));
    return {ok(store.all()), ok(store.all_unchained())};
}

// Quotes, backslashes, tabs, newlines, a control character, a negative pause and a trailing
// carriage return make sure the stored text of nearly every field needs escapes.
const event::CommitPayload COMMIT{
    "b\"40",
    "Quote \"it\"\tand \\ back\nbody \u0001",
    "A \\ B",
    {"p\n1", "plain"},
    {{"dir/a \"b\".txt", 2, 1, FileStatus::Renamed, "+x\t1\n-\\old\n"}, {"c.txt", 1, 0, FileStatus::Added, {}}},
    -7,
    "2026-03-09T08:00:00Z\r"};
// Each string field carries an escape, response_excerpt is absent, and there is one file.
const event::AiSessionPayload SESSION{"to\"ol",     "m\bx",           "s\\1", " Say \"hi\"\n\tthen go ",
                                      std::nullopt, {{"a\tb", 3, 1}}, true};

// Every text of a seen record is its payload record's, escapes and all, whether it is seen in the stored text or
// in the decoded value.
TEST(Seen, RecordsGiveTheirPayloadRecordsTextsOnBothRoads) {
    // The third payload is a default-constructed session, which covers empty strings and absent
    // optionals.
    const auto [decoded, text] = stored({{EventKind::Commit, COMMIT.serialize()},
                                         {EventKind::AiSession, SESSION.serialize()},
                                         {EventKind::AiSession, event::AiSessionPayload{}.serialize()}});
    for (const auto* events : {&decoded, &text}) {
        const auto commit = ok((*events)[0].payload_as<CommitPayload>());
        EXPECT_EQ(owned(commit), COMMIT);
        EXPECT_EQ(owned(ok((*events)[1].payload_as<AiSessionPayload>())), SESSION);
        EXPECT_EQ(owned(ok((*events)[2].payload_as<AiSessionPayload>())), event::AiSessionPayload{});
        // Read from the stored text, the texts are seen there, as written.
        if (events == &text) {
            // The stored message contains escapes, so its Seen is marked escaped. Even so, its
            // body and the first file's path still point into the stored text rather than into a
            // decoded copy.
            EXPECT_TRUE(commit.message.escaped);
            EXPECT_TRUE(in_text(commit.message, text[0]));
            EXPECT_TRUE(in_text(commit.files[0].path, text[0]));
        }
    }
}

// A seen record reads exactly when its payload record does: whatever that refuses, the seen one refuses too,
// from the stored text as from the decoded value.
TEST(Seen, RecordsReadExactlyWhenTheirPayloadRecordsRead) {
    struct Case {
        std::string name;
        EventKind kind;
        std::function<void(Json&)> spoil;
        bool reads;
    };
    // Each case spoils one field of a valid payload, and reads says whether the owning
    // deserializer still accepts it. A null committed_at or a missing secs_since_prev is accepted.
    // A null session_id, missing files, an unknown key or a fractional pause is refused.
    const std::vector<Case> cases = {
        {"as written", EventKind::Commit, [](Json&) {}, true},
        {"a null commit time", EventKind::Commit, [](Json& j) { j["committed_at"] = nullptr; }, true},
        {"no pause", EventKind::Commit, [](Json& j) { j.erase("secs_since_prev"); }, true},
        {"an author that is not text", EventKind::Commit, [](Json& j) { j["author"] = 7; }, false},
        {"no sha", EventKind::Commit, [](Json& j) { j.erase("sha"); }, false},
        {"a parent that is not text", EventKind::Commit, [](Json& j) { j["parents"] = {1}; }, false},
        {"an excerpt that is not text", EventKind::Commit, [](Json& j) { j["files"][0]["diff_excerpt"] = 5; }, false},
        {"a file status of no name", EventKind::Commit, [](Json& j) { j["files"][1]["status"] = "gone"; }, false},
        {"a file without added lines", EventKind::Commit, [](Json& j) { j["files"][1].erase("added"); }, false},
        {"negative removed lines", EventKind::Commit, [](Json& j) { j["files"][0]["removed"] = -1; }, false},
        {"a pause that is a fraction", EventKind::Commit, [](Json& j) { j["secs_since_prev"] = 1.5; }, false},
        {"a commit time that is not text", EventKind::Commit, [](Json& j) { j["committed_at"] = false; }, false},
        {"a key of no field", EventKind::Commit, [](Json& j) { j["extra"] = ""; }, false},
        {"as written", EventKind::AiSession, [](Json&) {}, true},
        {"an absent prompt", EventKind::AiSession, [](Json& j) { j.erase("prompt"); }, true},
        {"no files", EventKind::AiSession, [](Json& j) { j.erase("files"); }, false},
        {"a model that is not text", EventKind::AiSession, [](Json& j) { j["model"] = true; }, false},
        {"a null session id", EventKind::AiSession, [](Json& j) { j["session_id"] = nullptr; }, false},
        {"a key of no field", EventKind::AiSession, [](Json& j) { j["x"] = 1; }, false},
    };
    // All the spoiled payloads go into one log in case order, so index i of each read-back matches
    // cases[i].
    std::vector<std::pair<EventKind, Json>> payloads;
    for (const auto& c : cases) {
        Json payload = c.kind == EventKind::Commit ? COMMIT.serialize() : SESSION.serialize();
        c.spoil(payload);
        payloads.emplace_back(c.kind, std::move(payload));
    }
    const auto [decoded, text] = stored(payloads);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        const bool commit = c.kind == EventKind::Commit;
        // The expectation is first checked against the owning deserializer, so the seen reads are
        // measured against what that deserializer actually does.
        EXPECT_EQ(commit ? event::CommitPayload::deserialize(decoded[i].payload).has_value()
                         : event::AiSessionPayload::deserialize(decoded[i].payload).has_value(),
                  c.reads)
            << c.name;
        // decoded[i] takes the road of the decoded value and text[i] the road of the stored text;
        // both must match reads.
        for (const auto* e : {&decoded[i], &text[i]})
            EXPECT_EQ(
                commit ? e->payload_as<CommitPayload>().has_value() : e->payload_as<AiSessionPayload>().has_value(),
                c.reads)
                << c.name << (e == &text[i] ? ", from the text" : ", from the value");
    }
}

}  // namespace
}  // namespace kestrow::event::seen
