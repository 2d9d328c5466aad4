/*
 * Tests the reader that turns Claude Code's history.jsonl and per-project transcripts into
 * CapturedSession values for one working tree and a one-hour window. Fixture pairs a fresh sandbox
 * with a ClaudeHome writer and a canonical work directory, and calls ClaudeCode().sessions() or
 * touching() over that window. The table-driven edge cases build a new Fixture, run setup, then
 * check the sessions read. Later tests cover a transcript in the current shape, feeding sessions
 * to attribute::one against a real commit, detect() with the projects-directory environment
 * override, merge_max, chunked reading of a long history, and multi-megabyte lines.
 */
#include "capture/claude.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "capture/attribute.hpp"
#include "capture/claude_fixture.hpp"
#include "capture/files.hpp"
#include "support/git_repo.hpp"

namespace kestrow::capture {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::ClaudeHome;
using testing::fixture_start;
using testing::iso;

// One hour in seconds, the window length the fixture header describes.
constexpr long long window = 3600;

// Members are initialised in declaration order, so sandbox exists before claude reads its Claude
// home path.
struct Fixture {
    testing::Sandbox sandbox;
    fs::path work;
    ClaudeHome claude{sandbox.claude_home()};

    Fixture() {
        fs::create_directories(sandbox.root() / "work");
        // canonical() needs an existing path, so the directory is created first; history entries
        // and write paths all use this resolved form.
        work = fs::canonical(sandbox.root() / "work");
    }
    std::vector<CapturedSession> sessions() const {
        // The window is [fixture_start, fixture_start + 3600]; the edge cases show both ends are
        // inclusive.
        return ClaudeCode().sessions(work, testing::at(fixture_start), testing::at(fixture_start + window));
    }
    std::size_t touching() const {
        return ClaudeCode().touching(work, testing::at(fixture_start), testing::at(fixture_start + window));
    }
    // One history entry in the window and the transcript `records` for session s1.
    void one_session(const std::vector<json>& records, long long mtime = fixture_start + 60) const {
        claude.history({ClaudeHome::entry(10, "s1", work)});
        claude.transcript("p", "s1", records, mtime);
    }
};

// Keeps the reader's order, so comparisons also check the order of sessions.
std::vector<std::string> ids(const std::vector<CapturedSession>& sessions) {
    std::vector<std::string> out;
    for (const auto& s : sessions) out.push_back(s.session_id);
    return out;
}

std::vector<std::string> lines_of(const std::vector<CapturedSession>& sessions) {
    // A sentinel line instead of indexing, so a wrong shape shows as a failed comparison rather
    // than an out-of-range access.
    if (sessions.size() != 1 || sessions[0].writes.size() != 1) return {"<not exactly one write>"};
    return sessions[0].writes[0].lines;
}

// The timestamp is 20 s into the window unless another offset is given; nullopt leaves the record
// untimed.
json record(const std::string& type, json fields = json::object(), std::optional<long long> offset = 20) {
    fields["type"] = type;
    if (offset) fields["timestamp"] = iso(*offset);
    return fields;
}

// Like ClaudeHome::wrote but takes any toolUseResult body, so cases can combine content,
// replacement text and structured patches.
json patch_write(const fs::path& path, json result, std::optional<long long> offset = 30) {
    result["filePath"] = path.string();
    json r = {{"type", "user"}, {"message", {{"content", json::array()}}}, {"toolUseResult", result}};
    if (offset) r["timestamp"] = iso(*offset);
    return r;
}

// Filler records for the worktree scan: blank, unparsable and plain records all count as lines.
std::vector<json> filler(std::size_t n) {
    // The pattern cycles empty line, broken JSON, empty object; the header writes strings raw, so
    // the first two land in the file as they are.
    std::vector<json> out;
    for (std::size_t i = 0; i < n; ++i)
        out.push_back(i % 3 == 0 ? json("") : i % 3 == 1 ? json("{not json") : json::object());
    return out;
}

// The nested worktreeSession form; one later case also uses a flat originalCwd field.
json worktree_state(const fs::path& dir) {
    return {{"type", "worktree-state"}, {"worktreeSession", {{"originalCwd", dir.string()}, {"branch", "wt"}}}};
}

// Static because setup and check share only the Fixture, and the check must restore the directory
// setup changed.
fs::path& saved_cwd() {
    static fs::path saved;
    return saved;
}

struct Case {
    std::string name;
    std::function<void(const Fixture&)> setup;
    std::function<void(const Fixture&, const std::vector<CapturedSession>&)> check;
};

TEST(CaptureClaude, EdgeCases) {
    const Case cases[] = {
        {"a history entry at exactly the window end counts",
         [](const Fixture& f) {
             // Offset 3600 lands exactly on the window end and is expected to count.
             f.claude.history({ClaudeHome::entry(window, "s1", f.work)});
             f.claude.transcript("p", "s1", {});
         },
         [](const Fixture&, const auto& s) { EXPECT_EQ(ids(s), std::vector<std::string>{"s1"}); }},
        {"entries a millisecond after the end hide a session whose transcript is in the window",
         [](const Fixture& f) {
             json late = ClaudeHome::entry(window, "s1", f.work);
             // History timestamps are in milliseconds, so adding one puts the only entry just past
             // the end and the session is dropped despite its in-window write.
             late["timestamp"] = late["timestamp"].get<long long>() + 1;
             f.claude.history({late});
             f.claude.transcript("p", "s1", {ClaudeHome::wrote(f.work / "a.txt", "x\n")});
         },
         [](const Fixture&, const auto& s) { EXPECT_TRUE(s.empty()); }},
        {"slash commands are neither prompts nor counted",
         [](const Fixture& f) {
             // Only the path-like text is expected as the prompt, with its double space collapsed,
             // and the test expects two of these entries counted.
             f.claude.history({ClaudeHome::entry(1, "s1", f.work, "/clear"),
                               ClaudeHome::entry(2, "s1", f.work, "   /model opus"),
                               ClaudeHome::entry(3, "s1", f.work, "/fix the failing test"),
                               ClaudeHome::entry(4, "s1", f.work, std::nullopt),
                               ClaudeHome::entry(5, "s1", f.work, "/path/to/file  please"),
                               ClaudeHome::entry(6, "s1", f.work, "/")});
             f.claude.transcript("p", "s1", {});
         },
         [](const Fixture&, const auto& s) {
             ASSERT_EQ(s.size(), 1u);
             EXPECT_EQ(s[0].prompt, "/path/to/file please");
             EXPECT_EQ(s[0].prompt_count, 2u);
         }},
        {"a blank display is counted without a prompt; the next prompt is collapsed",
         [](const Fixture& f) {
             // The whitespace-only display counts but gives no prompt, so the second entry becomes
             // the prompt with its whitespace collapsed; all three count.
             f.claude.history({ClaudeHome::entry(1, "s1", f.work, "   "),
                               ClaudeHome::entry(2, "s1", f.work, "  fix\n\tthe   bug "),
                               ClaudeHome::entry(3, "s1", f.work, "second")});
             f.claude.transcript("p", "s1", {});
         },
         [](const Fixture&, const auto& s) {
             ASSERT_EQ(s.size(), 1u);
             EXPECT_EQ(s[0].prompt, "fix the bug");
             EXPECT_EQ(s[0].prompt_count, 3u);
         }},
        {"session ids that are no plain file name drop the session",
         [](const Fixture& f) {
             // "../x" and ".hidden" must be refused as ids; "abc-123_x.y" with dashes, underscore
             // and a dot is accepted.
             f.claude.history({ClaudeHome::entry(1, "../x", f.work), ClaudeHome::entry(2, ".hidden", f.work),
                               ClaudeHome::entry(3, "abc-123_x.y", f.work)});
             // Files where an unchecked id would lead.
             f.claude.file(f.claude.projects() / "x.jsonl", {});
             f.claude.transcript("p", ".hidden", {});
             f.claude.transcript("p", "abc-123_x.y", {});
         },
         [](const Fixture&, const auto& s) { EXPECT_EQ(ids(s), std::vector<std::string>{"abc-123_x.y"}); }},
        {"a transcript modified 119 s before the start is read, one of 121 s is not",
         [](const Fixture& f) {
             f.claude.history({ClaudeHome::entry(1, "fresh", f.work), ClaudeHome::entry(2, "stale", f.work)});
             // The transcript modification times bracket the cutoff: 119 s before the start is
             // read, 121 s is not.
             f.claude.transcript("p", "fresh", {}, fixture_start - 119);
             f.claude.transcript("p", "stale", {}, fixture_start - 121);
         },
         [](const Fixture&, const auto& s) { EXPECT_EQ(ids(s), std::vector<std::string>{"fresh"}); }},
        {"a worktree-state record on line 500 folds another project's session in",
         [](const Fixture& f) {
             f.claude.history({ClaudeHome::entry(1, "s1", "/elsewhere/project")});
             auto records = filler(499);
             records.push_back(worktree_state(f.work / "sub"));
             f.claude.transcript("p", "s1", records);
         },
         [](const Fixture& f, const auto& s) {
             EXPECT_EQ(ids(s), std::vector<std::string>{"s1"});
             // Folding the session in does not make it count for touching(), since its history
             // project lies elsewhere.
             EXPECT_EQ(f.touching(), 0u);
         }},
        {"history lines and worktree records spelled with escapes are read like any other",
         [](const Fixture& f) {
             // Raw JSON strings are written as they stand, so the escaped id, the spaces around
             // the colon and the escaped type reach the reader unchanged; the escaped id is
             // expected to come out as s1.
             const std::string when = std::to_string((fixture_start + 1) * 1000);
             f.claude.history(
                 {json(R"({"timestamp":)" + when + R"(,"sessionId":"s\u0031","project":"/elsewhere/p"})"),
                  json(R"({"timestamp":)" + when + R"(, "sessionId" : "s2","project":")" + f.work.string() + R"("})")});
             f.claude.transcript(
                 "p", "s1", {json(R"({"type":"worktree\u002dstate","originalCwd":")" + f.work.string() + R"("})")});
             f.claude.transcript("p", "s2", {});
         },
         [](const Fixture&, const auto& s) {
             EXPECT_EQ(ids(s), (std::vector<std::string>{"s1", "s2"}));
         }},
        {"the same record on line 501 does not",
         [](const Fixture& f) {
             f.claude.history({ClaudeHome::entry(1, "s1", "/elsewhere/project")});
             auto records = filler(500);
             records.push_back(worktree_state(f.work));
             f.claude.transcript("p", "s1", records);
         },
         [](const Fixture&, const auto& s) { EXPECT_TRUE(s.empty()); }},
        {"a line that is not UTF-8 does not count toward the 500",
         [](const Fixture& f) {
             f.claude.history({ClaudeHome::entry(1, "s1", "/elsewhere/project")});
             auto records = filler(499);
             // The undecodable line in front makes the record the 501st physical line; it is still
             // found, so that line is not counted. The record also uses the flat originalCwd form.
             records.insert(records.begin(), json("\xff\xfe not text"));
             records.push_back({{"type", "worktree-state"}, {"originalCwd", f.work.string()}});
             f.claude.transcript("p", "s1", records);
         },
         [](const Fixture&, const auto& s) { EXPECT_EQ(ids(s), std::vector<std::string>{"s1"}); }},
        {"the last custom title wins over any AI title",
         [](const Fixture& f) {
             // The last custom title is given under "title" with padding and is expected trimmed
             // to "B", ahead of the AI title.
             f.one_session({record("custom-title", {{"customTitle", "A"}}), record("ai-title", {{"aiTitle", "C"}}),
                            record("custom-title", {{"title", " B "}})});
         },
         [](const Fixture&, const auto& s) {
             ASSERT_EQ(s.size(), 1u);
             EXPECT_EQ(s[0].title, "B");
         }},
        {"the first AI title stays",
         [](const Fixture& f) {
             // A blank AI title does not hold the slot; "C", under the "title" key, is the first
             // real one and "D" does not replace it.
             f.one_session({record("ai-title", {{"aiTitle", "  "}}), record("ai-title", {{"title", "C"}}),
                            record("ai-title", {{"aiTitle", "D"}})});
         },
         [](const Fixture&, const auto& s) {
             ASSERT_EQ(s.size(), 1u);
             EXPECT_EQ(s[0].title, "C");
         }},
        {"the lines-added hint keeps its last non-negative integer",
         [](const Fixture& f) {
             // Of 4, 7, -3 and 2.5, the negative and the fractional values are skipped, leaving 7.
             f.one_session(
                 {record("cost-state", {{"totalLinesAdded", 4}}), record("cost-state", {{"totalLinesAdded", 7}}),
                  record("cost-state", {{"totalLinesAdded", -3}}), record("cost-state", {{"totalLinesAdded", 2.5}})});
         },
         [](const Fixture&, const auto& s) {
             ASSERT_EQ(s.size(), 1u);
             EXPECT_EQ(s[0].lines_added_hint, 7u);
         }},
        {"synthetic replies never count toward the model",
         [](const Fixture& f) {
             json synthetic = record("assistant", {{"message", {{"model", "<synthetic>"}}}});
             // The synthetic model appears twice and the real one once, yet the real one is
             // expected.
             f.one_session({synthetic, synthetic, record("assistant", {{"message", {{"model", "claude-opus-4-5"}}}})});
         },
         [](const Fixture&, const auto& s) {
             ASSERT_EQ(s.size(), 1u);
             EXPECT_EQ(s[0].model, "claude-opus-4-5");
         }},
        {"writes to one file merge to the larger count of each line",
         [](const Fixture& f) {
             // The first write has a twice; the second adds c and keeps no more than two a, giving
             // a, a, b, c even without a trailing newline.
             f.one_session(
                 {ClaudeHome::wrote(f.work / "f.txt", "a\na\nb\n"), ClaudeHome::wrote(f.work / "f.txt", "a\nc")});
         },
         [](const Fixture&, const auto& s) {
             EXPECT_EQ(lines_of(s), (std::vector<std::string>{"a", "a", "b", "c"}));
         }},
        {"content, replacement and patch lines of one result merge",
         [](const Fixture& f) {
             // CRLF content gives x and y; y also appears in newString and as a patch line but is
             // kept once; context, removed, empty and blank patch lines add nothing.
             f.one_session(
                 {patch_write(f.work / "f.txt",
                              {{"content", "x\r\ny\n"},
                               {"newString", "y"},
                               {"structuredPatch", json::array({{{"lines", {" x", "+y", "-old", "+", "+   "}}}})}})});
         },
         [](const Fixture&, const auto& s) {
             EXPECT_EQ(lines_of(s), (std::vector<std::string>{"x", "y"}));
         }},
        {"a write without a time counts however far the session lies from the window",
         [](const Fixture& f) {
             // Both the history entry and the model record lie ten days before the window, but the
             // untimed write is still taken.
             f.claude.history({ClaudeHome::entry(-864000, "s1", f.work)});
             f.claude.transcript("p", "s1",
                                 {record("assistant", {{"message", {{"model", "m"}}}}, -864000),
                                  ClaudeHome::wrote(f.work / "f.txt", "kept\n", std::nullopt)});
         },
         [](const Fixture&, const auto& s) { EXPECT_EQ(lines_of(s), std::vector<std::string>{"kept"}); }},
        {"a session without writes whose span ends a second before the start is dropped",
         [](const Fixture& f) {
             // History at -1 and the record at -2 end the session's span before the window, and
             // with no writes it is expected to be dropped.
             f.claude.history({ClaudeHome::entry(-1, "s1", f.work)});
             f.claude.transcript("p", "s1", {record("assistant", {}, -2)});
         },
         [](const Fixture&, const auto& s) { EXPECT_TRUE(s.empty()); }},
        {"writes timed outside the window, failed tools and errors are not taken",
         [](const Fixture& f) {
             // A plain string result, a result flagged is_error, a write timed one second past the
             // end and a whitespace-only write must all yield no writes, while the session itself
             // stays.
             json failed = {{"type", "user"}, {"timestamp", iso(30)}, {"toolUseResult", "Error: file not found"}};
             json errored = ClaudeHome::wrote(f.work / "f.txt", "err\n");
             errored["message"]["content"] = json::array({{{"type", "tool_result"}, {"is_error", true}}});
             f.one_session({ClaudeHome::wrote(f.work / "f.txt", "late\n", window + 1), failed, errored,
                            ClaudeHome::wrote(f.work / "f.txt", "   \n\t\n")});
         },
         [](const Fixture&, const auto& s) {
             ASSERT_EQ(s.size(), 1u);
             EXPECT_TRUE(s[0].writes.empty());
         }},
        {"writes outside the working tree, or through a relative path, are not taken",
         [](const Fixture& f) {
             // "work-sibling" shares the text prefix of "work", so the tree check must go by path
             // components; "..", a bare relative name and "." are also refused.
             f.one_session({ClaudeHome::wrote(f.work.parent_path() / "work-sibling" / "f.txt", "a\n"),
                            ClaudeHome::wrote(f.work / ".." / "escape.txt", "b\n"), ClaudeHome::wrote("f.txt", "c\n"),
                            ClaudeHome::wrote(".", "d\n")});
             // A relative path must not be taken against our own directory.
             saved_cwd() = fs::current_path();
             // Moving into the work tree means a relative path resolved against the process
             // directory would land inside it and wrongly be taken.
             fs::current_path(f.work);
         },
         [](const Fixture&, const auto& s) {
             // Restored before any assertion, so a failing ASSERT that returns early cannot leave
             // the process in the sandbox directory.
             fs::current_path(saved_cwd());
             ASSERT_EQ(s.size(), 1u);
             EXPECT_TRUE(s[0].writes.empty());
         }},
        {"subagent transcripts add their writes after the main transcript",
         [](const Fixture& f) {
             f.one_session({ClaudeHome::wrote(f.work / "b.txt", "main\n")});
             // Subagent transcripts sit under projects/p/s1/subagents; old.jsonl, modified 1000 s
             // before the start, is expected to be skipped like a stale transcript.
             f.claude.file(f.claude.projects() / "p" / "s1" / "subagents" / "agent-1.jsonl",
                           {ClaudeHome::wrote(f.work / "a.txt", "sub\n")});
             f.claude.file(f.claude.projects() / "p" / "s1" / "subagents" / "old.jsonl",
                           {ClaudeHome::wrote(f.work / "c.txt", "stale\n")}, fixture_start - 1000);
         },
         [](const Fixture& f, const auto& s) {
             ASSERT_EQ(s.size(), 1u);
             ASSERT_EQ(s[0].writes.size(), 2u);
             EXPECT_EQ(s[0].writes[0].path, f.work / "a.txt");  // writes come out in path order
             EXPECT_EQ(s[0].writes[1].path, f.work / "b.txt");
         }},
        {"without a history prompt the first plain user text is the prompt",
         [](const Fixture& f) {
             // The only history entry is a slash command, so no prompt comes from history and the
             // transcript must supply it.
             f.claude.history({ClaudeHome::entry(10, "s1", f.work, "/clear")});
             f.claude.transcript("p", "s1",
                                 {record("user", {{"isMeta", true}, {"message", {{"content", "caveat"}}}}),
                                  record("user", {{"isSidechain", true}, {"message", {{"content", "side"}}}}),
                                  record("user", {{"message", {{"content", "  real\n prompt "}}}}),
                                  record("user", {{"message", {{"content", "later"}}}})});
         },
         [](const Fixture&, const auto& s) {
             ASSERT_EQ(s.size(), 1u);
             // Meta and sidechain user records are skipped, the next user text is collapsed, and
             // later text is ignored; transcript text does not raise prompt_count.
             EXPECT_EQ(s[0].prompt, "real prompt");
             EXPECT_EQ(s[0].prompt_count, 0u);
         }},
        {"the span covers history and record times; sessions keep their history order",
         [](const Fixture& f) {
             // s2 first appears at 10 and s1 at 12, so s2 comes first; its record at -5 stretches
             // the start and its entry at 40 sets the end.
             f.claude.history({ClaudeHome::entry(10, "s2", f.work), ClaudeHome::entry(12, "s1", f.work),
                               ClaudeHome::entry(40, "s2", f.work)});
             f.claude.transcript("p", "s1", {});
             f.claude.transcript("p", "s2", {record("progress", {}, -5), record("progress", {}, 20)});
         },
         [](const Fixture&, const auto& s) {
             ASSERT_EQ(ids(s), (std::vector<std::string>{"s2", "s1"}));
             EXPECT_EQ(s[0].started, testing::at(fixture_start - 5));
             EXPECT_EQ(s[0].ended, testing::at(fixture_start + 40));
             EXPECT_EQ(s[1].started, testing::at(fixture_start + 12));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh Fixture per case keeps every Claude home and work tree separate.
        Fixture f;
        c.setup(f);
        c.check(f, f.sessions());
    }
}

// The shape current Claude Code writes: Write, Edit and MultiEdit results under "toolUseResult",
// titles under "aiTitle", the worktree nested in "worktreeSession".
TEST(CaptureClaude, ReadsATranscriptInTheCurrentShape) {
    Fixture f;
    const fs::path src = f.work / "src";
    // The history project is another checkout, so only the worktree-state record ties this session
    // to the work tree.
    f.claude.history({{{"display", "add a greeting module"},
                       {"pastedContents", json::object()},
                       {"timestamp", (fixture_start + 5) * 1000},
                       {"project", "/home/dev/other-checkout"},
                       {"sessionId", "0f3c2a9e-7b1d-4c6e-9a2f-1d2e3f4a5b6c"}}});
    const std::string sid = "0f3c2a9e-7b1d-4c6e-9a2f-1d2e3f4a5b6c";
    // Fields shared by the transcript records; with() copies them and overlays each record's own
    // fields.
    const json base = {{"parentUuid", nullptr},  {"isSidechain", false}, {"userType", "external"},
                       {"cwd", f.work.string()}, {"sessionId", sid},     {"version", "2.1.3"},
                       {"gitBranch", "main"}};
    auto with = [&](json extra) {
        json r = base;
        r.update(extra);
        return r;
    };
    const std::vector<json> records = {
        {{"type", "worktree-state"},
         {"worktreeSession", {{"originalCwd", f.work.string()}, {"worktreePath", "/tmp/wt"}, {"worktreeName", "wt"}}},
         {"sessionId", sid}},
        with({{"type", "user"},
              {"message", {{"role", "user"}, {"content", "add a greeting module"}}},
              {"uuid", "u1"},
              {"timestamp", "2026-01-05T10:00:06.120Z"}}),
        with({{"type", "assistant"},
              {"message",
               {{"id", "msg_1"},
                {"type", "message"},
                {"role", "assistant"},
                {"model", "claude-sonnet-4-5-20250929"},
                {"content", json::array({{{"type", "tool_use"}, {"id", "toolu_1"}, {"name", "Write"}}})}}},
              {"timestamp", "2026-01-05T10:00:09.000Z"}}),
        with({{"type", "user"},
              {"message",
               {{"role", "user"},
                {"content", json::array({{{"tool_use_id", "toolu_1"},
                                          {"type", "tool_result"},
                                          {"content", "File created successfully"}}})}}},
              {"toolUseResult",
               {{"type", "create"},
                {"filePath", (src / "greet.py").string()},
                {"content", "def greet(name):\n    return f\"hello {name}\"\n"},
                {"structuredPatch", json::array()}}},
              {"timestamp", "2026-01-05T10:00:10.500+00:00"}}),
        with({{"type", "user"},
              {"message", {{"role", "user"}, {"content", json::array({{{"type", "tool_result"}}})}}},
              {"toolUseResult",
               {{"filePath", (src / "greet.py").string()},
                {"oldString", "hello"},
                {"newString", "    return f\"hi {name}\""},
                {"originalFile", "def greet(name):\n    return f\"hello {name}\"\n"},
                {"structuredPatch", json::array({{{"oldStart", 1},
                                                  {"oldLines", 2},
                                                  {"newStart", 1},
                                                  {"newLines", 2},
                                                  {"lines",
                                                   {" def greet(name):", "-    return f\"hello {name}\"",
                                                    "+    return f\"hi {name}\""}}}})},
                {"userModified", false},
                {"replaceAll", false}}},
              {"timestamp", "2026-01-05T10:01:00Z"}}),
        with({{"type", "user"},
              {"message", {{"role", "user"}, {"content", json::array({{{"type", "tool_result"}}})}}},
              {"toolUseResult",
               {{"filePath", (src / "main.py").string()},
                {"edits", json::array({{{"old_string", "pass"}, {"new_string", "greet('you')"}}})},
                {"originalFileContents", "pass\n"},
                {"structuredPatch",
                 json::array({{{"oldStart", 1}, {"lines", {"-pass", "+from greet import greet", "+greet('you')"}}}})}}},
              {"timestamp", "2026-01-05T10:02:00Z"}}),
        with({{"type", "assistant"},
              {"message", {{"model", "<synthetic>"}, {"content", json::array()}}},
              {"timestamp", "2026-01-05T10:03:00Z"}}),
        {{"type", "ai-title"}, {"aiTitle", "Add greeting module"}, {"sessionId", sid}},
        {{"type", "summary"}, {"summary", "Greeting module"}, {"leafUuid", "u9"}},
    };
    // The project directory name need not match the work tree; the reader finds the transcript by
    // session id.
    f.claude.transcript("-home-dev-other-checkout", sid, records);

    const auto sessions = f.sessions();
    ASSERT_EQ(sessions.size(), 1u);
    const auto& s = sessions[0];
    EXPECT_EQ(s.tool, "claude-code");
    EXPECT_EQ(s.session_id, sid);
    EXPECT_EQ(s.title, "Add greeting module");
    EXPECT_EQ(s.model, "claude-sonnet-4-5-20250929");
    // The prompt comes from the history display, with one prompt counted.
    EXPECT_EQ(s.prompt, "add a greeting module");
    EXPECT_EQ(s.prompt_count, 1u);
    EXPECT_TRUE(s.writes_recorded);
    EXPECT_EQ(s.started, testing::at(fixture_start + 5));
    // The end at +180 comes from the synthetic reply at 10:03:00, so such records still widen the
    // span though they never set the model.
    EXPECT_EQ(s.ended, testing::at(fixture_start + 180));
    ASSERT_EQ(s.writes.size(), 2u);
    EXPECT_EQ(s.writes[0].path, src / "greet.py");
    // Create content and the edit's replacement merge; "def greet(name):" appears once and the
    // replaced line is still listed as written.
    EXPECT_EQ(s.writes[0].lines, (std::vector<std::string>{"def greet(name):", "    return f\"hello {name}\"",
                                                           "    return f\"hi {name}\""}));
    EXPECT_EQ(s.writes[1].path, src / "main.py");
    // Only added patch lines and the new text are taken; the original "pass" is not.
    EXPECT_EQ(s.writes[1].lines, (std::vector<std::string>{"from greet import greet", "greet('you')"}));
    // Folded in through its worktree, but its history project is elsewhere: it touches nothing here.
    EXPECT_EQ(f.touching(), 0u);
}

// A line the session itself replaced or removed later is no longer its own: the person who
// commits the file as the session left it reworked nothing.
TEST(CaptureClaude, OwnLaterEditsAreNoRework) {
    // Edits are stamped 40 s in, after the first write at the default 30 s, so they come later in
    // the session.
    auto edit = [](const fs::path& path, json fields) { return patch_write(path, std::move(fields), 40); };
    auto patch = [](std::vector<std::string> lines) { return json::array({{{"lines", lines}}}); };
    struct Case {
        std::string name;
        std::function<std::vector<json>(const fs::path&)> records;
        std::string committed;
        std::uint64_t ai_lines, modified;
    };
    // Each case first writes these two lines, then edits or rewrites them, and commits the text
    // given as committed.
    const std::string mine = "def f():\nreturn 1\n";
    // Both committed lines count as AI and nothing as reworked when the session itself replaced
    // "return 1"; in the last case the person's "return 3" leaves one AI line and one reworked.
    const Case cases[] = {
        {"an edit replaces the session's own line",
         [&](const fs::path& p) {
             return std::vector<json>{ClaudeHome::wrote(p, mine),
                                      edit(p, {{"oldString", "return 1"},
                                               {"newString", "return 2"},
                                               {"structuredPatch", patch({" def f():", "-return 1", "+return 2"})}})};
         },
         "def f():\nreturn 2\n", 2, 0},
        {"the old text alone takes the line back",
         [&](const fs::path& p) {
             return std::vector<json>{ClaudeHome::wrote(p, mine),
                                      edit(p, {{"oldString", "return 1"}, {"newString", "return 2"}})};
         },
         "def f():\nreturn 2\n", 2, 0},
        {"the old texts of a multi-edit",
         [&](const fs::path& p) {
             return std::vector<json>{
                 ClaudeHome::wrote(p, mine),
                 edit(p, {{"edits", json::array({{{"old_string", "return 1"}, {"new_string", "return 2"}}})},
                          {"structuredPatch", patch({"+return 2"})}})};
         },
         "def f():\nreturn 2\n", 2, 0},
        {"a later write of the whole file",
         [&](const fs::path& p) {
             return std::vector<json>{ClaudeHome::wrote(p, mine), ClaudeHome::wrote(p, "def f():\nreturn 2\n", 40)};
         },
         "def f():\nreturn 2\n", 2, 0},
        {"old text and patch line name one removal, not two",
         [&](const fs::path& p) {
             // The old text "x" and the patch line "-x" name the same removal, so only one x is
             // taken back and the committed "y\nx\n" keeps two AI lines.
             return std::vector<json>{
                 ClaudeHome::wrote(p, "x\nx\n"),
                 edit(p, {{"oldString", "x"}, {"newString", "y"}, {"structuredPatch", patch({"-x", "+y", " x"})}})};
         },
         "y\nx\n", 2, 0},
        {"a line taken back and written again is the session's",
         [&](const fs::path& p) {
             return std::vector<json>{ClaudeHome::wrote(p, mine),
                                      edit(p, {{"structuredPatch", patch({"-return 1", "+return 2"})}}),
                                      edit(p, {{"structuredPatch", patch({"-return 2", "+return 1"})}})};
         },
         mine, 2, 0},
        {"what a person changed still counts",
         [&](const fs::path& p) { return std::vector<json>{ClaudeHome::wrote(p, mine)}; }, "def f():\nreturn 3\n", 1,
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        // The repository is the work tree itself; a base commit comes first so the commit of f.py
        // has a parent to diff against.
        testing::GitRepo git(f.work);
        git.write("base.txt", "base\n");
        git.commit("base");
        // The transcript is written before f.py is committed, with the committed text differing
        // per case.
        f.one_session(c.records(f.work / "f.py"));
        git.write("f.py", c.committed);
        const std::string sha = git.commit("f");
        const auto diff = gitrepo::Repo::discover(f.work)->commit_diff(sha);
        ASSERT_TRUE(diff);
        const auto sessions = f.sessions();
        ASSERT_EQ(sessions.size(), 1u);
        // one() sets the session's writes, after its own later edits, against the diff of the f.py
        // commit.
        const auto payload = attribute::one(sessions[0], *diff, f.work);
        ASSERT_EQ(payload.files.size(), 1u);
        EXPECT_EQ(payload.files[0].ai_lines, c.ai_lines);
        EXPECT_EQ(payload.files[0].ai_lines_modified_by_human, c.modified);
    }
}

TEST(CaptureClaude, TouchingCountsOnlyTheRepositorysRecentSessions) {
    Fixture f;
    // "mine" has a subdirectory of the tree as its project, "old" has a transcript ten minutes
    // stale, and "theirs" reaches the tree only through a worktree record.
    f.claude.history({ClaudeHome::entry(1, "mine", f.work / "sub"), ClaudeHome::entry(2, "old", f.work),
                      ClaudeHome::entry(3, "theirs", "/elsewhere")});
    f.claude.transcript("p", "mine", {});
    f.claude.transcript("q", "old", {}, fixture_start - 600);
    f.claude.transcript("p", "theirs", {worktree_state(f.work)});
    // Only "mine" touches the repository: stale transcripts are excluded and worktree-only
    // sessions are not counted.
    EXPECT_EQ(f.touching(), 1u);
    EXPECT_EQ(ids(f.sessions()), (std::vector<std::string>{"mine", "theirs"}));
}

TEST(CaptureClaude, DetectTellsWhatWasFound) {
    Fixture f;
    // With neither history nor projects directory present, detect() reports nothing to read.
    EXPECT_EQ(ClaudeCode().detect(),
              std::make_pair(std::string("no transcripts in ~/.claude, so nothing to read"), false));
    f.claude.history({});
    EXPECT_EQ(ClaudeCode().detect(),
              std::make_pair("history found at " + (f.sandbox.claude_home() / "history.jsonl").string(), true));
    fs::create_directories(f.claude.projects());
    // Once the projects directory exists its message replaces the history one.
    EXPECT_EQ(ClaudeCode().detect(), std::make_pair("transcripts found in " + f.claude.projects().string(), true));

    // The transcripts directory moves on its own; the history stays in the Claude home.
    const fs::path moved = f.sandbox.root() / "moved-projects";
    fs::create_directories(moved);
    // The override moves only the projects directory; history_file() still resolves inside the
    // Claude home.
    setenv("KESTROW_CLAUDE_PROJECTS_DIR", moved.c_str(), 1);
    EXPECT_EQ(ClaudeCode().detect(), std::make_pair("transcripts found in " + moved.string(), true));
    EXPECT_EQ(claude::history_file(), f.sandbox.claude_home() / "history.jsonl");
    // An empty value is expected to fall back to the default projects directory.
    setenv("KESTROW_CLAUDE_PROJECTS_DIR", "", 1);
    EXPECT_EQ(claude::projects_dir(), f.claude.projects());
}

TEST(CaptureClaude, MergeMaxKeepsTheLargerCountOfEachLine) {
    struct Case {
        std::vector<std::string> kept, fresh, merged;
    };
    // Each line keeps the larger of its two counts; lines new to kept are appended in ascending
    // order, and existing order is never rearranged.
    const Case cases[] = {
        {{"a", "a", "b"}, {"a", "c"}, {"a", "a", "b", "c"}},
        {{}, {"z", "y", "z"}, {"y", "z", "z"}},  // appended in ascending order
        {{"b", "a"}, {"a", "b"}, {"b", "a"}},
    };
    for (const auto& c : cases) {
        auto kept = c.kept;
        claude::merge_max(kept, c.fresh);
        EXPECT_EQ(kept, c.merged);
    }
}

// A history of years is read in parts at once; a session whose entries lie in several parts comes out
// as one pass would give it: its place from its first entry, the first prompt, every prompt counted.
TEST(CaptureClaude, ALongHistoryReadsAsOnePass) {
    testing::TempDir tmp;
    const auto history = tmp / "history.jsonl";
    // A 300-character display makes each filler line long enough that 40000 lines span several
    // read parts.
    const std::string pad(300, 'p');
    std::string text;
    auto line = [&](long long offset, const std::string& id, std::optional<std::string> display) {
        text += ClaudeHome::entry(offset, id, "/w/" + id, std::move(display)).dump() + "\n";
    };
    // "spread" opens at offset 0, gets its prompt at 5 and another at 3, so its first time is 0
    // and last is the largest, 5, not the latest read.
    line(0, "spread", "/clear");  // a slash command: no prompt yet, not counted
    line(1, "early", "first of early");
    for (int i = 0; i < 40000; ++i) {  // about 16 MB: four parts
        if (i == 15000) line(5, "spread", "the prompt");
        if (i == 25000) line(9, "late", std::nullopt);
        if (i == 30000) line(3, "spread", "later prompt");
        // Seven filler ids rotate, so filler-0 gets i = 0, 7, ..., 39998: 5715 entries, which is
        // 40000/7 + 1.
        line(2, "filler-" + std::to_string(i % 7), pad);
    }
    line(20, "early", "last of early");
    testing::write_file(history, text);

    // nullptr asks for every session; order follows each id's first appearance across all parts.
    const auto all = claude::history_sessions(history, testing::at(fixture_start + 100), nullptr);
    std::vector<std::string> ids;
    for (const auto& s : all) ids.push_back(s.session_id);
    EXPECT_EQ(ids, (std::vector<std::string>{"spread", "early", "filler-0", "filler-1", "filler-2", "filler-3",
                                             "filler-4", "filler-5", "filler-6", "late"}));
    EXPECT_EQ(all[0].prompt, "the prompt");
    EXPECT_EQ(all[0].prompt_count, 2u);
    EXPECT_EQ(all[0].first, testing::at(fixture_start));
    EXPECT_EQ(all[0].last, testing::at(fixture_start + 5));
    EXPECT_EQ(all[1].prompt, "first of early");
    EXPECT_EQ(all[1].prompt_count, 2u);
    EXPECT_EQ(all[1].last, testing::at(fixture_start + 20));
    EXPECT_EQ(all[2].prompt_count, 40000u / 7 + 1);
    // "late" has only an entry without display, so it gets no prompt.
    EXPECT_EQ(all[9].prompt, std::nullopt);

    // Only the wanted sessions, the same way.
    const std::unordered_set<std::string> wanted = {"late", "spread"};
    // The wanted set filters the result yet keeps the same order and counts as the full pass.
    const auto some = claude::history_sessions(history, testing::at(fixture_start + 100), &wanted);
    ASSERT_EQ(some.size(), 2u);
    EXPECT_EQ(some[0].session_id, "spread");
    EXPECT_EQ(some[0].prompt_count, 2u);
    EXPECT_EQ(some[1].session_id, "late");
}

TEST(CaptureClaude, ReadsAHugeLineAndTheRecordsAfterIt) {
    Fixture f;
    // Whole files inside tool results make lines of several megabytes.
    const std::string big(2 << 20, 'x');
    f.one_session({ClaudeHome::wrote(f.work / "big.txt", big + "\nend\n"), record("ai-title", {{"aiTitle", "T"}})});
    const auto s = f.sessions();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].title, "T");
    ASSERT_EQ(s[0].writes.size(), 1u);
    // The huge line and "end" give two written lines, and the title record after them is still
    // read.
    EXPECT_EQ(s[0].writes[0].lines.size(), 2u);
}

}  // namespace
}  // namespace kestrow::capture
