/*
 * Tests how an authorship note under refs/notes/ai becomes per-session records. note::parse reads
 * the attestation lines and JSON metadata, and to_sessions groups credited lines by prompt or
 * session key. It spreads a prompt's overridden lines over its files with spread_proportionally
 * and names tools through map_tool. sessions_for_commit reads a commit's note from a real
 * repository and drops paths outside the tree, paths outside the commit and paths the privacy
 * settings redact. It also adds the first Claude prompt from the working tree's transcript. The
 * fixture writes notes with the git CLI, so the code reads what git itself stores.
 */
#include "gitai/sessions.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "gitai/prompt.hpp"
#include "support/git_repo.hpp"

namespace kestrow::gitai {
namespace {

namespace fs = std::filesystem;
using event::AiSessionFile;
using event::AiSessionPayload;
using testing::GitRepo;
using testing::Sandbox;
using testing::write_file;

// Largest 64-bit value, used to push spread_proportionally past 64-bit products and sums.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Each embedded quote closes the quoted span, adds an escaped quote and reopens it, so it's
// becomes 'it'\''s'.
std::string shell_quote(std::string_view text) {
    std::string out = "'";
    for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// A file's text of `n` distinct lines.
std::string numbered_lines(int n, std::string_view stem = "line") {
    std::string text;
    for (int i = 1; i <= n; ++i) text += std::string(stem) + " " + std::to_string(i) + "\n";
    return text;
}

// On a parse failure the test is marked failed with the error chain and a default Note is
// returned, so the comparison that follows still runs.
note::Note parsed(const std::string& text) {
    auto note = note::parse(text);
    EXPECT_TRUE(note) << note.error().chain();
    return note ? std::move(*note) : note::Note{};
}

// Arguments are reordered into AiSessionPayload's field order; the fifth field stays nullopt and
// the last is true in every expected record here.
AiSessionPayload record(std::string tool, std::string id, std::optional<std::string> model,
                        std::vector<AiSessionFile> files, std::optional<std::string> prompt = std::nullopt) {
    return {std::move(tool), std::move(model), std::move(id), std::move(prompt), std::nullopt, std::move(files), true};
}

// The note as the authorship tool writes it: attestations, the separator and pretty-printed JSON
// whose prompt records carry their whole message lists.
const std::string kRealNote = R"(src/app.py
  0a1b2c3d4e5f6a7b 1-12,20
  s_7f3e9a2b1c4d::t_01 13-15
  h_5e6f7a8b9c0d 16-19
"docs/read me.md"
  s_7f3e9a2b1c4d::t_02 1-3
---
{
  "schema_version": "authorship/3.0.0",
  "git_ai_version": "1.0.22",
  "base_commit_sha": "4b825dc642cb6eb9a060e54bf8d69288fbee4904",
  "prompts": {
    "0a1b2c3d4e5f6a7b": {
      "agent_id": {
        "tool": "claude",
        "id": "0b9b4c3e-6a1f-4d3e-9a57-2f1c8e5d7a10",
        "model": "claude-sonnet-4"
      },
      "human_author": "Ada Tester <ada@example.com>",
      "messages": [
        {"type": "user", "text": "add the parser", "timestamp": "2026-01-05T09:58:00Z"},
        {"type": "assistant", "text": "Done: the parser reads the file."}
      ],
      "total_additions": 13,
      "total_deletions": 0,
      "accepted_lines": 13,
      "overriden_lines": 4
    }
  },
  "humans": {
    "h_5e6f7a8b9c0d": {
      "author": "Ada Tester <ada@example.com>"
    }
  },
  "sessions": {
    "s_7f3e9a2b1c4d": {
      "agent_id": {
        "tool": "codex",
        "id": "rollout-2026-01-05",
        "model": "gpt-5"
      },
      "human_author": "Ada Tester <ada@example.com>"
    }
  }
}
)";

// Agent id of the claude prompt in kRealNote, and also the transcript file name write_transcript
// uses, which is how that prompt's text is found.
const std::string kClaudeSession = "0b9b4c3e-6a1f-4d3e-9a57-2f1c8e5d7a10";

TEST(GitaiSessions, SpreadProportionally) {
    struct Case {
        std::uint64_t total;
        std::vector<std::uint64_t> weights, shares;
    };
    // In the last case the weights sum to 2·kMax+1. Each large weight's exact share is half plus
    // about a quarter, and the small one's is just under a half. So the floors are half, half and
    // 0, and the single unit left over goes to the small weight's larger remainder.
    const std::uint64_t half = kMax / 2;  // 2^63 - 1
    // {3,{0,5,5}}: exact shares 0, 1.5 and 1.5 floor to 0, 1 and 1, and the leftover unit goes to
    // the first tied remainder, giving 0, 2, 1. {1,{1,1000}} floors both to 0, and the larger
    // remainder takes the unit. When the total exceeds the sum, as in {7,{2,3}}, each share stops
    // at its weight.
    const Case cases[] = {
        {5, {3, 3, 4}, {2, 1, 2}},  // floors 1, 1, 2; the tied remainders go to the first index
        {2, {1, 1, 1}, {1, 1, 0}},
        {7, {2, 3}, {2, 3}},
        {5, {2, 3}, {2, 3}},
        {0, {4, 4}, {0, 0}},
        {3, {0, 0}, {0, 0}},
        {3, {}, {}},
        {3, {0, 5, 5}, {0, 2, 1}},
        {1, {1, 1000}, {0, 1}},
        {9, {10}, {9}},
        // Products above 64 bits: max * max over 2 * max.
        {kMax, {kMax, kMax}, {half + 1, half}},
        {kMax - 1, {kMax, kMax, kMax}, {(kMax - 1) / 3 + 1, (kMax - 1) / 3 + 1, (kMax - 1) / 3}},
        // The weights' sum itself exceeds 64 bits; the largest remainder is the small weight's.
        {kMax, {kMax, kMax, 1}, {half, half, 1}},
    };
    for (const auto& c : cases) {
        const auto shares = spread_proportionally(c.total, c.weights);
        EXPECT_EQ(shares, c.shares) << c.total << " over " << c.weights.size() << " weights";
    }
}

TEST(GitaiSessions, SpreadNeverExceedsAWeightAndAddsUpBelowTheSum) {
    const std::vector<std::vector<std::uint64_t>> weight_sets = {
        {1, 2, 3, 4, 5}, {7, 7, 7}, {1, 0, 1, 0, 9}, {100, 1, 1, 1}, {13}};
    for (const auto& weights : weight_sets) {
        std::uint64_t sum = 0;
        for (auto w : weights) sum += w;
        // Totals run from 0 to two past the sum, covering both the proportional range and totals
        // too large to place.
        for (std::uint64_t total = 0; total <= sum + 2; ++total) {
            const auto shares = spread_proportionally(total, weights);
            ASSERT_EQ(shares.size(), weights.size());
            std::uint64_t given = 0;
            for (std::size_t i = 0; i < weights.size(); ++i) {
                EXPECT_LE(shares[i], weights[i]);
                given += shares[i];
            }
            // Every unit is placed while the total fits; beyond the sum the excess is dropped,
            // never pushing a share above its weight.
            EXPECT_EQ(given, std::min(total, sum)) << "total " << total;
        }
    }
}

TEST(GitaiSessions, MapTool) {
    // Only the listed known names are renamed; matching is exact and case-sensitive, and any other
    // name, the empty one included, passes through unchanged.
    const std::pair<std::string, std::string> cases[] = {
        {"claude", "claude-code"},
        {"github-copilot", "copilot"},
        {"github-copilot-chat", "copilot"},
        {"claude-code", "claude-code"},
        {"codex", "codex"},
        {"cursor", "cursor"},
        {"other", "other"},
        {"Claude", "Claude"},
        {"", ""},
        {"github-copilo", "github-copilo"},
    };
    for (const auto& [name, tool] : cases) EXPECT_EQ(map_tool(name), tool) << name;
}

TEST(GitaiSessions, ToSessionsBuildsOneRecordPerCreditedKey) {
    struct Case {
        std::string name, attestations, meta;
        std::vector<AiSessionPayload> expected;
    };
    // Prompt p credits 3, 3 and 4 lines, 10 in all.
    const std::string prompt_files = "a.rs\n  p 1-3\nb.rs\n  p 1-3\nc.rs\n  p 1-4\n";
    // 5 overridden lines spread over {3,3,4} as {2,1,2}, while 50 give each file at most its own
    // count. Keys starting "s_" are sessions, and turns like "s_9::t_1" and "s_9::t_2" merge into
    // one record. Keys starting "h_" are human and give nothing, as does a key with no matching
    // prompt or session entry. Without an agent_id the tool is "other" and the key itself is the
    // id.
    const Case cases[] = {
        {"overridden lines spread in proportion",
         prompt_files,
         R"("prompts":{"p":{"agent_id":{"tool":"codex","id":"r1"},"overriden_lines":5}})",
         {record("codex", "r1", std::nullopt, {{"a.rs", 3, 2}, {"b.rs", 3, 1}, {"c.rs", 4, 2}})}},
        {"no file gets more than it owns",
         prompt_files,
         R"("prompts":{"p":{"agent_id":{"tool":"codex","id":"r1"},"overriden_lines":50}})",
         {record("codex", "r1", std::nullopt, {{"a.rs", 3, 3}, {"b.rs", 3, 3}, {"c.rs", 4, 4}})}},
        {"a session key never has reworked lines",
         "a.rs\n  s_1 1-4\n",
         R"("sessions":{"s_1":{"agent_id":{"tool":"cursor","id":"c1","model":"m"},"overriden_lines":3}})",
         {record("cursor", "c1", "m", {{"a.rs", 4, 0}})}},
        {"no agent id: tool other, the key as id",
         "a.rs\n  p 1\n  q 2\n",
         R"("prompts":{"p":{},"q":{"agent_id":null}})",
         {record("other", "p", std::nullopt, {{"a.rs", 1, 0}}), record("other", "q", std::nullopt, {{"a.rs", 1, 0}})}},
        {"agent id fields missing or null",
         "a.rs\n  p 1\n  q 2\n",
         R"("prompts":{"p":{"agent_id":{"tool":null,"id":"x"}},"q":{"agent_id":{"tool":"github-copilot-chat","id":""}}})",
         {record("other", "x", std::nullopt, {{"a.rs", 1, 0}}), record("copilot", "", std::nullopt, {{"a.rs", 1, 0}})}},
        {"turns of one session are one record",
         "a.rs\n  s_9::t_1 1-2\nb.rs\n  s_9::t_2 5\n",
         R"("sessions":{"s_9":{}})",
         {record("other", "s_9", std::nullopt, {{"a.rs", 2, 0}, {"b.rs", 1, 0}})}},
        {"keys without a record and human keys give nothing",
         "a.rs\n  ghost 1\n  s_x 2\n  h_1 3\n  p 4\n",
         R"("prompts":{"p":{"agent_id":{"tool":"claude","id":"abc"}}},"humans":{"h_1":{}},"sessions":{"s_y":{}})",
         {record("claude-code", "abc", std::nullopt, {{"a.rs", 1, 0}})}},
        {"only human keys", "a.rs\n  h_1 1-9\n", R"("humans":{"h_1":{"author":"Ann"}})", {}},
        {"two keys with the same agent stay two records",
         "a.rs\n  p 1\n  q 2-3\n",
         R"("prompts":{"p":{"agent_id":{"tool":"codex","id":"r"}},"q":{"agent_id":{"tool":"codex","id":"r"}}})",
         {record("codex", "r", std::nullopt, {{"a.rs", 1, 0}}), record("codex", "r", std::nullopt, {{"a.rs", 2, 0}})}},
        {"no attestations", "", R"("prompts":{"p":{}})", {}},
    };
    for (const auto& c : cases) {
        // Joins the attestation lines to a metadata object with a fixed schema_version; no
        // expected record in these cases carries a prompt.
        const auto note = parsed(c.attestations + "---\n{\"schema_version\":\"authorship/3.0.0\"," + c.meta + "}");
        EXPECT_EQ(to_sessions(note, std::nullopt), c.expected) << c.name;
    }
}

// A repository whose commits carry notes written by the git CLI.
class GitaiSessionsRepo : public ::testing::Test {
protected:
    // Uses git's -m, which cleans up the message before storing it as the commit's note under
    // refs/notes/ai.
    void add_note(const std::string& commit, const std::string& text) const {
        repo.git("notes --ref=ai add -m " + shell_quote(text) + " " + commit);
    }
    // Byte for byte, past git's message clean-up.
    void add_raw_note(const std::string& commit, const std::string& bytes) const {
        const fs::path file = sandbox.root() / "note.bin";
        write_file(file, bytes);
        std::string blob = repo.git("hash-object -w " + shell_quote(file.string()));
        // hash-object prints the blob id followed by a newline; dropping the newline leaves a bare
        // id for -C.
        blob.pop_back();
        // -C reuses the stored blob as the note, so its bytes are kept exactly.
        repo.git("notes --ref=ai add -C " + blob + " " + commit);
    }
    // dir may be a working tree or a bare mirror. Any error fails the test and yields no records.
    std::vector<AiSessionPayload> sessions_of(const std::string& commit, const fs::path& dir) const {
        auto opened = gitrepo::Repo::discover(dir);
        EXPECT_TRUE(opened) << opened.error().chain();
        auto sessions = sessions_for_commit(*opened, commit);
        EXPECT_TRUE(sessions) << sessions.error().chain();
        return sessions ? *sessions : std::vector<AiSessionPayload>{};
    }
    std::vector<AiSessionPayload> sessions_of(const std::string& commit) const {
        return sessions_of(commit, repo.path());
    }
    // Places the transcript where the default projects directory under the sandbox home holds this
    // repository's Claude sessions, named by kRealNote's claude session id.
    void write_transcript(const std::string& lines) const {
        write_file(
            sandbox.home() / ".claude/projects" / prompt::encode(repo.path().string()) / (kClaudeSession + ".jsonl"),
            lines);
    }

    Sandbox sandbox;
    // Declared after sandbox, so the sandbox is constructed before the repository is created
    // inside its root.
    GitRepo repo{sandbox.root() / "repo"};
};

TEST_F(GitaiSessionsRepo, NoNotesNoteOrUsableNoteGivesNothing) {
    repo.write("a.txt", "one\n");
    const std::string first = repo.commit("first");
    EXPECT_TRUE(sessions_of(first).empty());  // no refs/notes/ai at all

    repo.write("a.txt", "two\n");
    const std::string second = repo.commit("second");
    // Key "k" has neither the "s_" nor the "h_" prefix and has a prompt entry, so it yields one
    // record.
    add_note(first, "a.txt\n  k 1\n---\n{\"schema_version\":\"authorship/3.0.0\",\"prompts\":{\"k\":{}}}");
    EXPECT_EQ(sessions_of(first).size(), 1u);
    EXPECT_TRUE(sessions_of(second).empty());  // a commit without a note

    struct Case {
        std::string name, note;
    };
    // Each note is unusable in its own way, a line number of 0 among them. Each gives no records
    // rather than an error, because sessions_of also fails the test on an error.
    const Case broken[] = {
        {"no separator", "a.rs\n  k 1\n{\"schema_version\":\"x\",\"prompts\":{\"k\":{}}}"},
        {"no schema_version", "a.rs\n  k 1\n---\n{\"prompts\":{\"k\":{}}}"},
        {"impossible range", "a.rs\n  k 0\n---\n{\"schema_version\":\"x\",\"prompts\":{\"k\":{}}}"},
        {"not UTF-8", "a\xFF.rs\n  k 1\n---\n{\"schema_version\":\"x\",\"prompts\":{\"k\":{}}}"},
    };
    for (const auto& c : broken) {
        repo.write("a.txt", c.name);
        const std::string commit = repo.commit(c.name);
        // Written raw so git does not reshape the bytes, the non-UTF-8 one included.
        add_raw_note(commit, c.note);
        EXPECT_TRUE(sessions_of(commit).empty()) << c.name;
    }
}

TEST_F(GitaiSessionsRepo, CommitIdsThatAreNoObjectIdFail) {
    repo.write("a.txt", "one\n");
    repo.commit("first");
    auto opened = gitrepo::Repo::discover(repo.path());
    ASSERT_TRUE(opened);
    // A revision name such as HEAD is not resolved, and 41 hex digits are too many; the error's
    // first text quotes the id in backticks.
    for (const std::string& id : std::vector<std::string>{"xyz", "HEAD", "", std::string(41, 'a')}) {
        auto sessions = sessions_for_commit(*opened, id);
        ASSERT_FALSE(sessions) << id;
        EXPECT_EQ(sessions.error().texts().front(), "`" + id + "` is not a commit id") << id;
    }
    // A well-formed id of no object simply has no note.
    auto none = sessions_for_commit(*opened, std::string(40, 'e'));
    ASSERT_TRUE(none) << none.error().chain();
    EXPECT_TRUE(none->empty());
}

TEST_F(GitaiSessionsRepo, RealNoteBecomesSessionRecordsWithTheClaudePrompt) {
    repo.write("src/app.py", numbered_lines(20));
    repo.write("docs/read me.md", numbered_lines(3));
    const std::string commit = repo.commit("add the app");
    add_note(commit, kRealNote);
    write_transcript(R"({"type":"summary","summary":"x"})"
                     "\n"
                     R"({"type":"user","isMeta":true,"message":{"content":"<local-command>"}})"
                     "\n"
                     R"({"type":"user","message":{"role":"user","content":"  add   the parser  "}})"
                     "\n");
    const std::vector<AiSessionPayload> expected = {
        record("claude-code", kClaudeSession, "claude-sonnet-4", {{"src/app.py", 13, 4}}, "add the parser"),
        record("codex", "rollout-2026-01-05", "gpt-5", {{"docs/read me.md", 3, 0}, {"src/app.py", 3, 0}}),
    };
    EXPECT_EQ(sessions_of(commit), expected);

    // A prompt the settings refuse is left out; the rest of the record stays.
    write_file(repo.path() / ".kestrow/config.toml", "[privacy]\nredact = [\"parser\"]\n");
    auto refused = expected;
    refused[0].prompt.reset();
    EXPECT_EQ(sessions_of(commit), refused);

    // Settings that do not load filter nothing.
    write_file(repo.path() / ".kestrow/config.toml", "[privacy]\nunknown = 1\n");
    EXPECT_EQ(sessions_of(commit), expected);

    // A bare mirror has no working tree: same records, no prompt.
    const fs::path bare = sandbox.root() / "bare.git";
    // --mirror copies every ref, refs/notes/ai included, so the commit and its note are there; the
    // mirror is cloned after the last settings write.
    testing::sh("git clone -q --mirror " + shell_quote(repo.path().string()) + " " + shell_quote(bare.string()));
    EXPECT_EQ(sessions_of(commit, bare), refused);
}

TEST_F(GitaiSessionsRepo, EmptyAttestationSectionGivesNoSessions) {
    repo.write("a.txt", "one\n");
    const std::string commit = repo.commit("first");
    // Only the separator and the metadata, with empty prompts and sessions; with no attestation
    // lines, nothing is credited.
    add_raw_note(commit,
                 "---\n{\n  \"schema_version\": \"authorship/3.0.0\",\n  \"prompts\": {},\n  \"sessions\": {}\n}\n");
    EXPECT_TRUE(sessions_of(commit).empty());
}

// privacy.redact keeps a path's lines out of the log whether they come from a session file or a note.
TEST_F(GitaiSessionsRepo, RedactedNotePathsAreLeftOut) {
    repo.write("src/app.py", numbered_lines(9));
    repo.write("secret/keys.py", numbered_lines(4));
    repo.write("secret/only.py", numbered_lines(2));
    const std::string commit = repo.commit("add the app");
    add_note(
        commit,
        "secret/keys.py\n  p 1-4\nsrc/app.py\n  p 5-8\n  s_1 9\nsecret/only.py\n  s_2 1-2\n---\n"
        R"({"schema_version":"authorship/3.0.0",)"
        R"("prompts":{"p":{"agent_id":{"tool":"claude","id":")" +
            kClaudeSession +
            R"("},"overriden_lines":4}},)"
            R"("sessions":{"s_1":{"agent_id":{"tool":"codex","id":"r1"}},"s_2":{"agent_id":{"tool":"codex","id":"r2"}}}})");
    write_transcript(R"({"type":"user","message":{"content":"rotate the keys"}})"
                     "\n");
    struct Case {
        std::string name, settings;
        std::vector<AiSessionPayload> expected;
    };
    // Prompt p credits 4 lines of keys.py and 4 of app.py, so its 4 overridden lines spread as 2
    // and 2. The s_1 line in app.py and s_2's two lines each form a codex record. No model
    // appears, because no agent_id here names one.
    const Case cases[] = {
        {"no patterns",
         "",
         {record("claude-code", kClaudeSession, std::nullopt, {{"secret/keys.py", 4, 2}, {"src/app.py", 4, 2}},
                 "rotate the keys"),
          record("codex", "r1", std::nullopt, {{"src/app.py", 1, 0}}),
          record("codex", "r2", std::nullopt, {{"secret/only.py", 2, 0}})}},
        // The shares stay as the note gives them; a record left without files is left out.
        {"a matching pattern",
         "[privacy]\nredact = [\"^secret/\"]\n",
         {record("claude-code", kClaudeSession, std::nullopt, {{"src/app.py", 4, 2}}, "rotate the keys"),
          record("codex", "r1", std::nullopt, {{"src/app.py", 1, 0}})}},
        {"a pattern that does not compile blocks every path and prompt", "[privacy]\nredact = [\"(\"]\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Rewritten before each case; an empty file means no patterns.
        write_file(repo.path() / ".kestrow/config.toml", c.settings);
        EXPECT_EQ(sessions_of(commit), c.expected);
    }
}

// A cloned repository's note is another's word: it names no path outside the working tree, and
// credits no file with more lines than the commit adds to it.
TEST_F(GitaiSessionsRepo, NotePathsStayInTheTreeAndCountsWithinTheCommit) {
    repo.write("a.txt", numbered_lines(100));
    repo.write("b.txt", numbered_lines(10));
    const std::string first = repo.commit("first");
    repo.write("b.txt", numbered_lines(10) + numbered_lines(3, "more"));
    const std::string second = repo.commit("second adds three lines to b.txt");
    // The overridden count is far above any file's lines, so every share is capped at that file's
    // credited lines and shows the clamping directly.
    const std::string meta = R"({"schema_version":"authorship/3.0.0",)"
                             R"("prompts":{"p":{"agent_id":{"tool":"codex","id":"r1"},"overriden_lines":4294967294}}})";
    struct Case {
        std::string name, commit, attestations;
        std::vector<AiSessionFile> files;  // of the one record, none when there is none
    };
    // Paths leaving the tree, absolute paths and paths using backslash separators are dropped. A
    // credited range is cut to the lines the commit adds to that file, and a file the commit does
    // not change is dropped. For example, a.txt's huge range shrinks to the 100 lines the first
    // commit adds, and b.txt's 1-13 in the second commit shrinks to 3.
    const Case cases[] = {
        {"a path climbing out of the tree", first, "../../etc/passwd\n  p 1-5\na.txt\n  p 1-2\n", {{"a.txt", 2, 2}}},
        {"an absolute path", first, "/etc/shadow\n  p 1-5\na.txt\n  p 1\n", {{"a.txt", 1, 1}}},
        {"a \"..\" inside the path", first, "a/../../x.txt\n  p 1\na.txt\n  p 1\n", {{"a.txt", 1, 1}}},
        {"backslashes separate too",
         first,
         "..\\x.txt\n  p 1\n\"\\\\etc\\\\x\"\n  p 1\na.txt\n  p 1\n",
         {{"a.txt", 1, 1}}},
        {"only paths outside the tree", first, "/etc/shadow\n  p 1-3\n../x\n  p 1\n", {}},
        {"a name that merely begins with dots stays", first, "..a.txt\n  p 1\na.txt\n  p 1\n", {{"a.txt", 1, 1}}},
        {"more lines than the file has",
         first,
         "a.txt\n  p 1-4294967294\nb.txt\n  p 1-4\n",
         {{"a.txt", 100, 100}, {"b.txt", 4, 4}}},
        {"more lines than the commit adds", second, "b.txt\n  p 1-13\n", {{"b.txt", 3, 3}}},
        {"a file the commit does not touch", second, "a.txt\n  p 1-5\nb.txt\n  p 1\n", {{"b.txt", 1, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string commit = c.commit;
        // Removes the previous case's note first, since git notes add refuses a commit that
        // already has one.
        repo.git("notes --ref=ai remove --ignore-missing " + commit);
        add_raw_note(commit, c.attestations + "---\n" + meta);
        std::vector<AiSessionPayload> expected;
        // A case with no files expects no record at all.
        if (!c.files.empty()) expected.push_back(record("codex", "r1", std::nullopt, c.files));
        EXPECT_EQ(sessions_of(commit), expected);
    }
}

}  // namespace
}  // namespace kestrow::gitai
