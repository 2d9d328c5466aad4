#include "commands/note.hpp"

#include <gtest/gtest.h>

#include "store.hpp"
#include "support/recording.hpp"
#include "utf8.hpp"

namespace kestrow::commands::note {
namespace {

using event::EventKind;
using testing::kestrow;
using testing::RecordingRepo;
using testing::Sandbox;

std::string upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

event::Event append(store::Store& s, EventKind kind, event::Json payload,
                    std::optional<std::string> sha = std::nullopt) {
    auto e = s.append_at(event::now_ts(), kind, std::move(sha), std::move(payload));
    if (!e) throw std::runtime_error(e.error().chain());
    return *e;
}

event::Json decision(const std::string& text) {
    return event::Payload(event::DecisionPayload{text, false, {}}).to_value();
}

bool is_session(const event::Event& e) { return e.kind == EventKind::AiSession; }

TEST(CommandsNote, ShortIdIsTheLastEightWithoutDashes) {
    EXPECT_EQ(short_id("0190f3a2-7c1d-7abc-9def-0123456789ab"), "456789ab");
    EXPECT_EQ(short_id("ab-cd"), "abcd");
    EXPECT_EQ(short_id(""), "");
}

TEST(CommandsNote, FindEventByIdPrefixOrTail) {
    Sandbox sandbox;
    auto s = store::Store::open(sandbox.root() / "log.db");
    ASSERT_TRUE(s);
    auto commit = append(*s, EventKind::Commit, event::Json::object(), std::string(40, 'a'));
    auto first = append(*s, EventKind::AiSession, event::Json::object());
    auto second = append(*s, EventKind::AiSession, event::Json::object());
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
    for (const auto& c : cases) {
        auto found = find_event(*s, c.text, "event", is_session);
        EXPECT_EQ(found ? found->id : found.error().chain(), c.found) << c.what;
    }
    (void)second;
}

TEST(CommandsNote, FindDecisionRefusesOtherKinds) {
    Sandbox sandbox;
    auto s = store::Store::open(sandbox.root() / "log.db");
    ASSERT_TRUE(s);
    auto commit = append(*s, EventKind::Commit, event::Json::object(), std::string(40, 'a'));
    auto d = append(*s, EventKind::Decision, decision("use sqlite"));

    EXPECT_EQ(find_decision(*s, upper(short_id(d.id)))->id, d.id);
    EXPECT_EQ(find_decision(*s, short_id(commit.id)).error().chain(),
              "no decision with id `" + short_id(commit.id) + "` in this log");
    EXPECT_EQ(find_decision(*s, commit.id).error().chain(),
              "event `" + commit.id + "` is a commit, not a decision");
}

TEST(CommandsNote, NoteTiesTheDecisionToACommit) {
    Sandbox sandbox;
    RecordingRepo r(sandbox.root() / "repo");
    const auto first = r.commit("one");
    r.git("branch earlier");
    const auto head = r.commit("two");
    const auto in = sandbox.in(r.path());

    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string out;
        std::optional<std::string> sha;
        bool is_private;
    };
    const Case cases[] = {
        {"at HEAD",
         {"note", "Use", "SQLite", "for", "the", "log"},
         "noted at " + head.substr(0, 7) + "\n",
         head,
         false},
        {"private",
         {"note", "--private", "Keep it local"},
         "noted at " + head.substr(0, 7) + " (private, never published)\n",
         head,
         true},
        {"at a branch",
         {"note", "--at", "earlier", "Went back"},
         "noted at " + first.substr(0, 7) + "\n",
         first,
         false},
        {"at HEAD~1",
         {"note", "--at", "HEAD~1", "Also back"},
         "noted at " + first.substr(0, 7) + "\n",
         first,
         false},
    };
    for (const auto& c : cases) {
        auto run = kestrow(c.args, in);
        EXPECT_EQ(run.status, 0) << c.what << run.err;
        EXPECT_EQ(run.out, c.out) << c.what;
        auto stored = r.events().back();
        EXPECT_EQ(stored.kind, EventKind::Decision) << c.what;
        EXPECT_EQ(stored.commit_sha, c.sha) << c.what;
        auto payload = stored.payload_as<event::DecisionPayload>();
        ASSERT_TRUE(payload) << c.what;
        EXPECT_EQ(payload->private_, c.is_private) << c.what;
        EXPECT_EQ(payload->amends, std::nullopt) << c.what;
    }
    EXPECT_EQ(r.events_of(EventKind::Decision)[0].payload["text"], "Use SQLite for the log");
}

TEST(CommandsNote, NoteFailures) {
    Sandbox sandbox;
    RecordingRepo r(sandbox.root() / "repo");
    r.commit("one");
    const auto tree = r.git("rev-parse HEAD^{tree}").substr(0, 40);
    const auto count = r.events().size();

    struct Case {
        const char* what;
        std::filesystem::path cwd;
        std::vector<std::string> args;
        std::string err_start;
    };
    const Case cases[] = {
        // Nothing is opened before the sentence is checked, so this fails the same outside a repository.
        {"blank sentence",
         sandbox.root(),
         {"note", " ", "\t"},
         "kestrow: a note needs a sentence: kestrow note \"why you did it that way\"\n"},
        {"no commit",
         r.path(),
         {"note", "--at", "nope", "x"},
         "kestrow: no commit `nope` in this repository: "},
        {"not a commit", r.path(), {"note", "--at", tree, "x"}, "kestrow: `" + tree + "` is not a commit\n"},
        {"unknown amends",
         r.path(),
         {"note", "--amends", "deadbeef", "x"},
         "kestrow: no decision with id `deadbeef` in this log\n"},
    };
    for (const auto& c : cases) {
        auto run = kestrow(c.args, sandbox.in(c.cwd));
        EXPECT_EQ(run.status, 1) << c.what;
        EXPECT_EQ(run.out, "") << c.what;
        EXPECT_TRUE(run.err.starts_with(c.err_start)) << c.what << ": " << run.err;
    }
    EXPECT_EQ(r.events().size(), count);
}

TEST(CommandsNote, AmendsAndUnbornHead) {
    Sandbox sandbox;
    RecordingRepo r(sandbox.root() / "repo");
    // HEAD is unborn: the decision has no commit.
    auto first = kestrow({"note", "Start", "small"}, sandbox.in(r.path()));
    EXPECT_EQ(first.out, "noted\n") << first.err;
    auto original = r.events().back();
    EXPECT_EQ(original.commit_sha, std::nullopt);

    const auto head = r.commit("one");
    auto amended =
        kestrow({"note", "--amends", upper(short_id(original.id)), "Start", "smaller"}, sandbox.in(r.path()));
    EXPECT_EQ(amended.out, "amended at " + head.substr(0, 7) + "\n") << amended.err;
    EXPECT_EQ(r.events().back().payload_as<event::DecisionPayload>()->amends, original.id);
}

}  // namespace
}  // namespace kestrow::commands::note
