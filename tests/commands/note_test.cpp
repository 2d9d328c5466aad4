/*
 * Tests the `note` command, which records a decision event, by running the kestrow binary in a
 * sandbox and reading the stored events back. Table-driven cases cover where the decision is tied
 * (HEAD, a branch, HEAD~1) and the private flag, plus failures that must print nothing to stdout
 * and leave the event count unchanged. A last test notes a decision before any commit, then amends
 * it by its short id written in upper case.
 */
#include "commands/note.hpp"

#include <gtest/gtest.h>

#include "lookup.hpp"
#include "store.hpp"
#include "support/recording.hpp"
#include "utf8.hpp"

namespace kestrow::commands::note {
namespace {

using event::EventKind;
using testing::kestrow;
using testing::RecordingRepo;
using testing::Sandbox;

// Bytes go through unsigned char because std::toupper is undefined for negative values other than
// EOF; only ASCII letters change.
std::string upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

TEST(CommandsNote, NoteTiesTheDecisionToACommit) {
    Sandbox sandbox;
    RecordingRepo r(sandbox.root() / "repo");
    const auto first = r.commit("one");
    // The branch `earlier` stays on the first commit after HEAD moves on to the second.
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
        {"at HEAD~1", {"note", "--at", "HEAD~1", "Also back"}, "noted at " + first.substr(0, 7) + "\n", first, false},
    };
    // The cases run in order against one repository, and each checks the newest event, so each
    // successful run must have appended exactly one.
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
        // None of these cases passes --amends.
        EXPECT_EQ(payload->amends, std::nullopt) << c.what;
    }
    // The words after `note` are joined with single spaces into the stored text.
    EXPECT_EQ(r.events_of(EventKind::Decision)[0].payload["text"], "Use SQLite for the log");
}

TEST(CommandsNote, NoteFailures) {
    Sandbox sandbox;
    RecordingRepo r(sandbox.root() / "repo");
    r.commit("one");
    // rev-parse prints the tree id with a newline; the first 40 characters keep the hex id, which
    // names a tree and not a commit.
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
        {"no commit", r.path(), {"note", "--at", "nope", "x"}, "kestrow: no commit `nope` in this repository: "},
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
    // None of the failures appended an event.
    EXPECT_EQ(r.events().size(), count);
}

TEST(CommandsNote, AmendsAndUnbornHead) {
    Sandbox sandbox;
    RecordingRepo r(sandbox.root() / "repo");
    // HEAD is unborn: the decision has no commit.
    auto first = kestrow({"note", "Start", "small"}, sandbox.in(r.path()));
    // With no commit to name, the reply has no "at <sha>".
    EXPECT_EQ(first.out, "noted\n") << first.err;
    auto original = r.events().back();
    EXPECT_EQ(original.commit_sha, std::nullopt);

    const auto head = r.commit("one");
    auto amended =
        kestrow({"note", "--amends", upper(lookup::short_id(original.id)), "Start", "smaller"}, sandbox.in(r.path()));
    EXPECT_EQ(amended.out, "amended at " + head.substr(0, 7) + "\n") << amended.err;
    // The new decision refers to the full id of the one it amends.
    EXPECT_EQ(r.events().back().payload_as<event::DecisionPayload>()->amends, original.id);
}

}  // namespace
}  // namespace kestrow::commands::note
