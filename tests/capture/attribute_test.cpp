/*
 * Tests the step that sets a captured AI session's written lines against one commit's diff and
 * yields per-file payloads of AI lines and lines a human reworked. The Commit fixture builds a
 * repository with a base commit and a second commit holding every situation the cases need, then
 * reads that second commit's diff. session() wraps path/line pairs into a CapturedSession rooted
 * at the canonical work tree. one() is checked for a single session, and attribute() for a list of
 * captured sessions merged with note payloads that share their tool and session id.
 */
#include "capture/attribute.hpp"

#include <gtest/gtest.h>

#include "capture/files.hpp"
#include "support/git_repo.hpp"

namespace kestrow::event {
// Readable failure messages.
void PrintTo(const AiSessionFile& f, std::ostream* os) {
    *os << "{" << f.path << ", " << f.ai_lines << ", " << f.ai_lines_modified_by_human << "}";
}
}  // namespace kestrow::event

namespace kestrow::capture::attribute {
namespace {

namespace fs = std::filesystem;
using event::AiSessionFile;
using event::AiSessionPayload;
using Lines = std::vector<std::string>;

// One repository whose second commit holds every situation the cases below look at.
struct Commit {
    // Declared first so it is built before git and work, which are initialised from it in
    // declaration order.
    testing::Sandbox sandbox;
    testing::GitRepo git{sandbox.root() / "repo"};
    // Resolved once with fs::canonical; every written path in session() is joined onto this,
    // including the ../ case that must land outside the tree.
    fs::path work = fs::canonical(git.path());
    // Filled in the constructor from the second commit and shared by every case of a test.
    gitrepo::CommitDiff diff;

    // The base commit gives kept.txt, gone.txt and untouched.txt a history, so the second commit
    // can change, delete or leave them alone.
    Commit() {
        git.write("kept.txt", "shared line\nold line\n");
        git.write("gone.txt", "bye\n");
        git.write("untouched.txt", "same\n");
        git.commit("base", "2026-01-05T09:00:00Z");

        git.write("dup.txt", "x\nx\ny\n");
        std::string reworked;
        // new.py is committed with eight indented lines l0..l7 followed by two different lines,
        // while the session later writes l0..l9 without indentation.
        for (int i = 0; i < 8; ++i) reworked += "    l" + std::to_string(i) + "\n";
        git.write("new.py", reworked + "changed8\nchanged9\n");
        git.write("kept.txt", "shared line\nnew line\n");
        fs::remove(git.path() / "gone.txt");
        // A byte that is not valid UTF-8 makes the committed text unreadable as text.
        git.write("bad.txt", "a\nb\n\xff\n");
        // The explicit length keeps the embedded NUL bytes, which would otherwise end the string
        // right after "PNG".
        git.write("image.bin", std::string("PNG\0\0\0data\nmore\n", 17));
        git.write("a.txt", "lower\n");
        // Paired with a.txt so the sort-order case has names whose bytewise order differs from a
        // case-insensitive one.
        git.write("B.txt", "upper\n");
        git.write("blank.txt", "  \n\t\nreal\n");
        const std::string sha = git.commit("work", "2026-01-05T10:00:00Z");
        auto repo = gitrepo::Repo::discover(git.path());
        // Dereferenced without a check: the fixture assumes the freshly made commit always yields
        // a diff.
        diff = *repo->commit_diff(sha);
    }

    // recorded=false makes a "cursor" session with writes_recorded unset, the kind attribute()
    // keeps even without files.
    CapturedSession session(std::vector<std::pair<std::string, Lines>> writes, bool recorded = true) const {
        CapturedSession s;
        s.tool = recorded ? "claude-code" : "cursor";
        s.session_id = "s1";
        s.model = "m";
        s.prompt = "p";
        s.writes_recorded = recorded;
        // Each path is joined onto the canonical work tree, so "../elsewhere.txt" points outside
        // it.
        for (auto& [path, lines] : writes) s.writes.push_back({work / path, std::move(lines)});
        return s;
    }
};

// Yields prefix0..prefix(n-1), so numbered("l", 10) is l0 through l9.
Lines numbered(std::string prefix, int n) {
    Lines out;
    for (int i = 0; i < n; ++i) out.push_back(prefix + std::to_string(i));
    return out;
}

TEST(CaptureAttribute, CountsLinesAgainstTheCommit) {
    Commit c;
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, Lines>> writes;
        std::vector<AiSessionFile> files;
    };
    // dup.txt: the commit adds x, x, y and the session wrote x three times, so two x count as AI
    // and the unmatched third as reworked, {2,1}; new.py matches l0..l7 despite indentation and
    // marks l8, l9 reworked, {8,2}; in kept.txt only "new line" was added, and "old line" the
    // commit removed counts as reworked, {1,1}.
    const Case cases[] = {
        {"a line written 3 times, added and committed twice", {{"dup.txt", {"x", "x", "x"}}}, {{"dup.txt", 2, 1}}},
        {"re-indented lines match; changed ones were reworked", {{"new.py", numbered("l", 10)}}, {{"new.py", 8, 2}}},
        {"a line an earlier commit added counts only once it is gone",
         {{"kept.txt", {"shared line", "old line", "new line"}}},
         {{"kept.txt", 1, 1}}},
        {"files the commit deletes or leaves alone, and paths outside the tree, give nothing",
         {{"gone.txt", {"bye"}}, {"untouched.txt", {"same"}}, {"../elsewhere.txt", {"x"}}},
         {}},
        // The committed text of these could not be read: it says nothing about reworked lines.
        {"a committed file that is not UTF-8", {{"bad.txt", {"a", "b", "c"}}}, {{"bad.txt", 2, 0}}},
        {"a binary committed file", {{"image.bin", {"PNG", "more", "other"}}}, {}},
        {"blank written lines never count", {{"blank.txt", {"  ", "\t", "real", ""}}}, {{"blank.txt", 1, 0}}},
        {"files come out sorted bytewise",
         {{"a.txt", {"lower"}}, {"B.txt", {"upper"}}},
         {{"B.txt", 1, 0}, {"a.txt", 1, 0}}},
    };
    // Each case runs one() on a fresh session against the same shared diff.
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const auto payload = one(c.session(k.writes), c.diff, c.work);
        EXPECT_EQ(payload.files, k.files);
        // accepted is expected exactly when the first expected file has at least one AI line, so
        // empty results must give false.
        EXPECT_EQ(payload.accepted, !k.files.empty() && k.files[0].ai_lines > 0);
        EXPECT_EQ(payload.tool, "claude-code");
        EXPECT_EQ(payload.model, "m");
        EXPECT_EQ(payload.prompt, "p");
        // Captured sessions carry no response excerpt through attribution.
        EXPECT_EQ(payload.response_excerpt, std::nullopt);
    }
}

// Three sessions: one whose only write leaves nothing in the commit, one with unrecorded writes,
// and one that wrote a committed line.
TEST(CaptureAttribute, KeepsSessionsWithLinesOrWithoutRecordedWrites) {
    Commit c;
    auto none = c.session({{"untouched.txt", {"same"}}});
    none.session_id = "nothing";
    auto cursor = c.session({}, false);
    cursor.session_id = "c1";
    auto wrote = c.session({{"dup.txt", {"y"}}});
    // The session writing only untouched.txt yields no files and is expected to be dropped; the
    // unrecorded one survives with no files.
    const auto payloads = attribute({none, cursor, wrote}, c.diff, c.work, {});
    ASSERT_EQ(payloads.size(), 2u);
    EXPECT_EQ(payloads[0].session_id, "c1");
    EXPECT_TRUE(payloads[0].files.empty());
    EXPECT_FALSE(payloads[0].accepted);
    EXPECT_EQ(payloads[1].session_id, "s1");
    // dup.txt committed one y and the session wrote one y, giving {1,0}.
    EXPECT_EQ(payloads[1].files, (std::vector<AiSessionFile>{{"dup.txt", 1, 0}}));
}

TEST(CaptureAttribute, MergesNoteSessions) {
    Commit c;
    auto captured = c.session({{"dup.txt", {"x", "x", "x"}}});
    // Cleared so the merge must take the prompt from the note with the same tool and id.
    captured.prompt.reset();

    // Fields in order: tool, model, session id, prompt, response excerpt, files, accepted.
    AiSessionPayload twin{
        "claude-code", "other-model", "s1", "note prompt", std::nullopt, {{"new.py", 5, 0}, {"dup.txt", 1, 4}}, false};
    AiSessionPayload lone{"git-ai", "g", "n1", std::nullopt, std::nullopt, {{"z.txt", 1, 0}}, false};
    AiSessionPayload lone_again{"git-ai", std::nullopt, "n1", "late", std::nullopt, {{"A.txt", 2, 0}, {"z.txt", 0, 3}},
                                true};

    // dup.txt meets as captured {2,1} and note {1,4}, each count taking the larger value, so
    // {2,4}; new.py exists only in the note and is kept as is.
    const auto payloads = attribute({captured}, c.diff, c.work, {twin, lone, lone_again});
    ASSERT_EQ(payloads.size(), 2u);
    const auto& merged = payloads[0];
    EXPECT_EQ(merged.model, "m");             // the captured model is kept
    EXPECT_EQ(merged.prompt, "note prompt");  // a missing prompt is filled from the note
    EXPECT_TRUE(merged.accepted);
    EXPECT_EQ(merged.files, (std::vector<AiSessionFile>{{"dup.txt", 2, 4}, {"new.py", 5, 0}}));

    // The second note session of the same id adds up with the first one.
    const auto& note = payloads[1];
    EXPECT_EQ(note.tool, "git-ai");
    EXPECT_EQ(note.model, "g");
    EXPECT_EQ(note.prompt, "late");
    EXPECT_TRUE(note.accepted);
    // Within one note session the counts add: z.txt {1,0} plus {0,3} is {1,3}; the model stays "g"
    // since the later record has none, and the later prompt fills the empty one.
    EXPECT_EQ(note.files, (std::vector<AiSessionFile>{{"A.txt", 2, 0}, {"z.txt", 1, 3}}));
}

// Lines owned by different keys of a note never overlap: the records of one session add up per
// file, and only meeting a captured session takes the larger value.
TEST(CaptureAttribute, NoteRecordsOfOneSessionAddUp) {
    // Only c.session() of the last case needs the repository; the other cases run on notes alone.
    Commit c;
    // A note payload with no model or prompt and accepted set, as note records arrive.
    auto note = [](std::string tool, std::string id, std::vector<AiSessionFile> files) {
        return AiSessionPayload{std::move(tool), std::nullopt,     std::move(id), std::nullopt,
                                std::nullopt,    std::move(files), true};
    };
    struct Case {
        std::string name;
        std::vector<CapturedSession> captured;
        std::vector<AiSessionPayload> notes;
        std::vector<std::vector<AiSessionFile>> files;  // per resulting payload
    };
    // Sums per file: 10+10 and 1+2 give {20,3}; in the last case notes add to {5,0} and the
    // captured session gives {2,1}, so the larger values {5,1} are expected.
    const Case cases[] = {
        {"two keys of one session in one file",
         {},
         {note("codex", "r", {{"a.rs", 10, 1}}), note("codex", "r", {{"a.rs", 10, 2}})},
         {{{"a.rs", 20, 3}}}},
        {"two keys of one session in two files",
         {},
         {note("codex", "r", {{"b.rs", 4, 0}}), note("codex", "r", {{"a.rs", 6, 0}})},
         {{{"a.rs", 6, 0}, {"b.rs", 4, 0}}}},
        {"the same id from two tools stays two sessions",
         {},
         {note("codex", "r", {{"a.rs", 1, 0}}), note("cursor", "r", {{"a.rs", 1, 0}})},
         {{{"a.rs", 1, 0}}, {{"a.rs", 1, 0}}}},
        {"the sum meets the captured session by the larger value",
         {c.session({{"dup.txt", {"x", "x", "x"}}})},
         {note("claude-code", "s1", {{"dup.txt", 3, 0}}), note("claude-code", "s1", {{"dup.txt", 2, 0}})},
         {{{"dup.txt", 5, 1}}}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const auto payloads = attribute(k.captured, c.diff, c.work, k.notes);
        // The count of payloads shows whether same-id notes from different tools stayed apart.
        ASSERT_EQ(payloads.size(), k.files.size());
        for (std::size_t i = 0; i < payloads.size(); ++i) EXPECT_EQ(payloads[i].files, k.files[i]);
    }
}

}  // namespace
}  // namespace kestrow::capture::attribute
