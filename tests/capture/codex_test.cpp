/*
 * Tests the Codex capture reader. First it checks the free functions in the codex namespace, which
 * pull added lines out of unified diffs and apply-patch text, patch text out of tool-call
 * payloads, and kinds and messages out of completed items. Then it checks the Codex type, which
 * finds rollout JSONL files under a sandboxed Codex home and folds their records into
 * CapturedSession values for a time window. Fixture writes each rollout as one record per line
 * beside a working tree, and read() runs Codex().sessions over offsets from t0, so the offset
 * given to each builder decides whether a record falls inside the window. The last tests pass
 * sessions through attribute::one against a real git commit and through capture::collect, to show
 * the reader's writes reaching attribution and repository filtering.
 */
#include "capture/codex.hpp"

#include "capture/attribute.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "capture/files.hpp"
#include "config.hpp"
#include "gitrepo.hpp"
#include "support/git_repo.hpp"
#include "support/temp_dir.hpp"
#include "timestamp.hpp"

using nlohmann::json;
namespace fs = std::filesystem;
namespace codex = kestrow::capture::codex;
using kestrow::capture::Codex;
using kestrow::capture::UtcTime;
using kestrow::testing::Sandbox;
using kestrow::testing::write_file;

namespace {

using Found = std::pair<std::string, bool>;

// Offsets below zero fall before the window and offsets above 3600 fall after it; read() uses 0
// and 3600 by default.
constexpr long long t0 = 1767607200;  // 2026-01-05T10:00:00Z, the window start; the window ends an hour later

// Turns an offset in seconds from t0 into a UtcTime; for example, at(20) is twenty seconds into
// the window.
UtcTime at(long long offset) { return *kestrow::timestamp::from_unix(t0 + offset); }
// The same instant as text, in the form the rollout records carry in their timestamp member.
std::string iso(long long offset) { return kestrow::timestamp::format_utc_seconds(at(offset)); }

using Lines = std::vector<std::string>;

// A nullopt offset leaves the timestamp member out entirely, which is how tests build untimed
// records.
json record(const std::string& type, json payload, std::optional<long long> offset) {
    json r = {{"type", type}, {"payload", std::move(payload)}};
    if (offset) r["timestamp"] = iso(*offset);
    return r;
}

// A session_meta record with id s-1 whose cwd decides which tree the rollout belongs to; offset 0
// puts it at the window start.
json meta(const fs::path& cwd, std::optional<long long> offset = 0) {
    return record("session_meta", {{"id", "s-1"}, {"cwd", cwd.string()}}, offset);
}

// Wraps an item in an event_msg of type item_completed, the form used by rollouts written in
// completed-items mode.
json item_completed(json item, std::optional<long long> offset) {
    return record("event_msg", {{"type", "item_completed"}, {"item", std::move(item)}}, offset);
}

// A FileChange item that adds one file, keyed by the path's string, with its whole content.
json add_change(const fs::path& path, const std::string& content) {
    return {{"type", "FileChange"}, {"changes", {{path.string(), {{"type", "add"}, {"content", content}}}}}};
}

// A Codex home with rollouts under sessions/, and a working tree beside it.
struct Fixture {
    Sandbox sandbox;
    // The working tree under test; a rollout belongs to it when its first record's cwd is this
    // directory or lies below it.
    fs::path tree = sandbox.root() / "tree";
    fs::path sessions = sandbox.codex_home() / "sessions";

    // Creating src up front gives tests an existing subdirectory to use as a cwd and a parent for
    // files written there.
    Fixture() { fs::create_directories(tree / "src"); }

    fs::path rollout(const std::string& rel, const std::vector<json>& records) const {
        std::string text;
        // String values are written raw, so json("") gives an empty line and "{not json" a
        // malformed one; every other record is dumped onto one line.
        for (const auto& r : records) text += (r.is_string() ? r.get<std::string>() : r.dump()) + "\n";
        write_file(sessions / rel, text);
        return sessions / rel;
    }

    // The default bounds give the hour that starts at t0.
    std::vector<kestrow::capture::CapturedSession> read(long long from = 0, long long to = 3600) const {
        return Codex().sessions(tree, at(from), at(to));
    }
};

// Keys each write by its path relative to the tree, so expectations can name files like
// "src/a.rs".
std::map<std::string, Lines> writes_of(const kestrow::capture::CapturedSession& s, const fs::path& tree) {
    std::map<std::string, Lines> out;
    for (const auto& w : s.writes) out[w.path.lexically_relative(tree).string()] = w.lines;
    return out;
}

TEST(CaptureCodex, DiffAddedLines) {
    struct Case {
        const char* name;
        std::string diff;
        Lines added;
    };
    // Inside a hunk every '+' line is content even if it starts "++", and the old and new counts
    // in the header say when the hunk ends. For example, "@@ -1,3 +1,4 @@" with a, an empty line,
    // +new and c uses up 3 old and 4 new lines, so the "+++ b/next" after it is read as a header.
    // A header without counts keeps the hunk open until the next "diff --git".
    const std::vector<Case> cases = {
        {"headers without a hunk", "+++ b/x.rs\n+x\n++y\n context\n", {"x", "+y"}},
        {"a \"++\" line inside a hunk is content", "--- a/f\n+++ b/f\n@@ -1,2 +1,3 @@\n a\n+++i;\n b\n", {"++i;"}},
        {"crlf", "@@ -0,0 +1,2 @@\r\n+one\r\n+two\r\n", {"one", "two"}},
        {"second file's header after the first hunk is used up",
         "--- a/f\n+++ b/f\n@@ -1 +1,2 @@\n a\n+b\n--- a/g\n+++ b/g\n@@ -1 +1 @@\n-x\n+++y\n",
         {"b", "++y"}},
        {"removed and no-newline lines",
         "@@ -1,2 +1,1 @@\n-gone\n-also\n+kept\n\\ No newline at end of file\n",
         {"kept"}},
        {"hunk header without counts lasts to the next file",
         "@@\n+++z\ndiff --git a/q b/q\n+++ b/q\n+w\n",
         {"++z", "w"}},
        {"an empty context line counts as context", "@@ -1,3 +1,4 @@\n a\n\n+new\n c\n+++ b/next\n", {"new"}},
    };
    // The case name is streamed into the failure message so a failing row can be identified.
    for (const auto& c : cases) EXPECT_EQ(codex::diff_added_lines(c.diff), c.added) << c.name;
}

TEST(CaptureCodex, PatchAddedLines) {
    using Files = std::vector<std::pair<std::string, Lines>>;
    struct Case {
        const char* name;
        std::string patch;
        Files files;
    };
    // Only text between "*** Begin Patch" and "*** End Patch" counts, and a patch with no end
    // marker gives nothing. Each '+' line loses only its first '+', so "+++i;" yields "++i;". A
    // "Move to" sends the lines to the new path, deleted files give no entry, and markers are
    // matched after trimming spaces and CR.
    const std::vector<Case> cases = {
        {"add and update",
         "*** Begin Patch\n*** Add File: src/new.txt\n+first\n+second\n*** Update File: /abs/old.txt\n@@ fn main\n"
         " keep\n-drop\n+++i;\n*** End of File\n*** End Patch\n",
         {{"src/new.txt", {"first", "second"}}, {"/abs/old.txt", {"++i;"}}}},
        {"a move takes the lines to the new path",
         "*** Begin Patch\n*** Update File: a.txt\n*** Move to: b.txt\n@@\n+moved\n*** End Patch",
         {{"b.txt", {"moved"}}}},
        {"deleted files and text outside the markers write nothing",
         "+before\n*** Begin Patch\n*** Delete File: gone.txt\n+stray\n*** End Patch\n+after\n",
         {}},
        {"a patch that never ends was not applied", "*** Begin Patch\n*** Add File: x\n+x\n", {}},
        {"no begin marker", "*** Add File: x\n+x\n*** End Patch\n", {}},
        {"crlf and padded markers",
         "*** Begin Patch\r\n  *** Add File: x.txt  \r\n+x\r\n*** End Patch  \r\n",
         {{"x.txt", {"x"}}}},
    };
    for (const auto& c : cases) EXPECT_EQ(codex::patch_added_lines(c.patch), c.files) << c.name;
}

TEST(CaptureCodex, PatchTextOfToolCalls) {
    const std::string patch = "*** Begin Patch\n*** End Patch";
    struct Case {
        const char* name;
        json payload;
        std::optional<std::string> text;
    };
    // A custom call counts only when it is named apply_patch. A function call counts whatever its
    // name when its arguments, given as JSON text or as an object, hold a command whose first word
    // is apply_patch followed by the patch. Arguments that do not parse, or a command with no
    // patch after it, give nothing.
    const std::vector<Case> cases = {
        {"custom call", {{"type", "custom_tool_call"}, {"name", "apply_patch"}, {"input", patch}}, patch},
        {"custom call of another tool", {{"type", "custom_tool_call"}, {"name", "shell"}, {"input", patch}}, {}},
        {"function call with JSON text arguments",
         {{"type", "function_call"},
          {"name", "shell"},
          {"arguments", json{{"command", {"apply_patch", patch}}}.dump()}},
         patch},
        {"function call with object arguments",
         {{"type", "function_call"}, {"arguments", {{"command", {"apply_patch", patch}}}}},
         patch},
        {"another command", {{"type", "function_call"}, {"arguments", R"({"command":["bash","-lc","ls"]})"}}, {}},
        {"arguments that do not parse", {{"type", "function_call"}, {"arguments", "{nope"}}, {}},
        {"command without a patch", {{"type", "function_call"}, {"arguments", R"({"command":["apply_patch"]})"}}, {}},
        {"a message", {{"type", "message"}, {"role", "user"}}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(codex::patch_text(c.payload), c.text) << c.name;
}

TEST(CaptureCodex, CompletedItems) {
    struct Case {
        json item;
        std::optional<std::string> kind;
        std::optional<std::string> message;
    };
    // A text "type" names the kind; otherwise the kind comes from a member name, as in the wrapped
    // {"UserMessage": {...}} form and the case where type is 3. The message is the text member, or
    // else the texts of the content parts joined by a space, skipping parts without text. A
    // message that comes out blank is none.
    const std::vector<Case> cases = {
        {{{"type", "UserMessage"}, {"text", "hello"}}, "UserMessage", "hello"},
        {{{"UserMessage", {{"text", "wrapped"}}}}, "UserMessage", "wrapped"},
        {{{"type", "UserMessage"}, {"content", {{{"text", "a"}}, {{"image", 1}}, {{"text", "b"}}}}},
         "UserMessage",
         "a b"},
        // a blank text decides: the parts are not consulted
        {{{"type", "UserMessage"}, {"text", "  "}, {"content", {{{"text", "a"}}}}}, "UserMessage", {}},
        {{{"type", "UserMessage"}, {"content", {{{"text", " "}}}}}, "UserMessage", {}},
        {{{"type", 3}, {"Alpha", 1}}, "Alpha", {}},
        {json::object(), {}, {}},
        {json("UserMessage"), {}, {}},
    };
    // Both functions are checked on every item, so the table also pins what user_message gives for
    // items that are not messages.
    for (const auto& c : cases) {
        EXPECT_EQ(codex::item_type(c.item), c.kind) << c.item.dump();
        EXPECT_EQ(codex::user_message(c.item), c.message) << c.item.dump();
    }
}

TEST(CaptureCodex, MergeWriteAddsEachNewLineOnce) {
    codex::WriteMap writes;
    const fs::path p = "/t/f.txt";
    // The first merge keeps its lines as given, duplicates included.
    codex::merge_write(writes, p, {p, {"a", "a", "b"}});
    codex::merge_write(writes, p, {p, {"b", "c", "c"}});
    // The second batch adds only lines not already there, and each of them once: b is already
    // present and c appears twice, so the result is a, a, b, c.
    EXPECT_EQ(writes.at(p).lines, (Lines{"a", "a", "b", "c"}));
}

TEST(CaptureCodex, FileChangesInsideTheTree) {
    Fixture f;
    const json item = {{"type", "FileChange"},
                       {"changes",
                        {{(f.tree / "b.txt").string(), {{"type", "update"}, {"unified_diff", "@@ -0,0 +1 @@\n+u\n"}}},
                         {(f.tree / "a.txt").string(), {{"type", "add"}, {"content", "x\n\n  \ny\n"}}},
                         {(f.tree / "blank.txt").string(), {{"type", "add"}, {"content", "\n \n"}}},
                         {(f.tree / "none.txt").string(), {{"type", "add"}}},
                         {(f.sandbox.root() / "outside.txt").string(), {{"type", "add"}, {"content", "o"}}},
                         {"relative.txt", {{"type", "add"}, {"content", "r"}}}}}};
    // Only absolute paths inside the tree are taken; outside.txt and relative.txt are dropped.
    // Blank and whitespace-only lines of added content are skipped, so an add made only of blank
    // lines, or one with no content, leaves no entry.
    auto changes = codex::file_changes(item, f.tree);
    // Two entries are left: a.txt with x and y, and b.txt with the single line from its diff.
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].first, f.tree / "a.txt");
    EXPECT_EQ(changes[0].second.lines, (Lines{"x", "y"}));
    EXPECT_EQ(changes[1].first, f.tree / "b.txt");
    EXPECT_EQ(changes[1].second.lines, (Lines{"u"}));
}

TEST(CaptureCodex, RolloutsOfTheTree) {
    Fixture f;
    // Rollouts sit three directories deep under sessions; a file five levels deep is not found.
    f.rollout("2026/01/05/b.jsonl", {meta(f.tree / "src")});  // a subdirectory counts
    f.rollout("2026/01/05/a.jsonl", {meta(f.tree)});
    f.rollout("2025/03/01/old.jsonl", {meta(f.tree, -300 * 86400)});  // last year's counts for touching
    // The file's first line must be the session_meta record: a leading blank line or a
    // turn_context record first keeps the rollout out.
    f.rollout("2026/01/05/blank-first.jsonl", {json(""), meta(f.tree)});
    f.rollout("2026/01/05/turn-first.jsonl", {record("turn_context", {{"cwd", f.tree.string()}}, 0), meta(f.tree)});
    f.rollout("2026/01/05/elsewhere.jsonl", {meta(f.sandbox.root())});
    // A directory whose name merely starts with the tree's path is a sibling, not a subdirectory,
    // so this rollout does not belong to the tree.
    f.rollout("2026/01/05/sibling.jsonl", {meta(f.tree.string() + "-other")});
    f.rollout("2026/01/05/not-jsonl.txt", {meta(f.tree)});
    f.rollout("1/2/3/4/5/too-deep.jsonl", {meta(f.tree)});

    const auto found = codex::rollouts_for(f.tree);
    // The found paths come back sorted by path, which puts the 2025 rollout first.
    const std::vector<fs::path> expected = {f.sessions / "2025/03/01/old.jsonl", f.sessions / "2026/01/05/a.jsonl",
                                            f.sessions / "2026/01/05/b.jsonl"};
    EXPECT_EQ(found, expected);
    // touching counts rollouts by their working directory, so the old rollout counts even though
    // it lies far outside the one-second window.
    EXPECT_EQ(Codex().touching(f.tree, at(0), at(1)), 3u);
    // Of the three rollouts, only b's cwd lies at or below src.
    EXPECT_EQ(Codex().touching(f.tree / "src", at(0), at(1)), 1u);
}

TEST(CaptureCodex, Detect) {
    Fixture f;
    // Before the sessions directory exists, detect reports false and touching finds nothing.
    EXPECT_EQ(Codex().detect(), Found("no rollouts in ~/.codex, so nothing to read", false));
    EXPECT_EQ(Codex().touching(f.tree, at(0), at(1)), 0u);
    fs::create_directories(f.sessions);
    // An empty sessions directory is enough for detect to report true.
    EXPECT_EQ(Codex().detect(), Found("rollouts found in " + f.sessions.string(), true));
    EXPECT_EQ(Codex().name(), "codex");
}

TEST(CaptureCodex, SessionIdsAndSpans) {
    Fixture f;
    // the present member decides: a "session_id" that is no text leaves no id, so the file name is used
    f.rollout("r1.jsonl", {record("session_meta", {{"session_id", 7}, {"id", "abc"}, {"cwd", f.tree.string()}}, 10)});
    // a later meta record replaces the id
    f.rollout("r2.jsonl", {meta(f.tree, 20), record("session_meta", {{"session_id", "later"}}, 30)});
    // no record has a time: dropped, file changes and all
    f.rollout("r3.jsonl", {meta(f.tree, std::nullopt), item_completed(add_change(f.tree / "x", "x"), std::nullopt)});
    // ends before the window
    f.rollout("r4.jsonl", {meta(f.tree, -7200), record("turn_context", {{"model", "m"}}, -60)});
    // its span meets the window only at the very end
    f.rollout("r5.jsonl", {meta(f.tree, 3600), record("turn_context", {{"model", "m"}}, 7200)});

    // r1, r2 and r5 survive, in that order. r3 has no time at all, r4 ends before the window, and
    // r5 starts exactly at the window's end, so a span touching the end bound still counts.
    auto sessions = f.read();
    ASSERT_EQ(sessions.size(), 3u);
    EXPECT_EQ(sessions[0].session_id, "r1");
    EXPECT_EQ(sessions[1].session_id, "later");
    // The span runs from the first timed record to the last, here the two meta records at 20 and
    // 30.
    EXPECT_EQ(sessions[1].started, at(20));
    EXPECT_EQ(sessions[1].ended, at(30));
    EXPECT_EQ(sessions[2].session_id, "s-1");
    // The model comes from the turn_context record.
    EXPECT_EQ(sessions[2].model, "m");
    for (const auto& s : sessions) {
        EXPECT_EQ(s.tool, "codex");
        EXPECT_TRUE(s.writes_recorded);
        // None of these rollouts give a title or a hint of added lines.
        EXPECT_FALSE(s.title);
        EXPECT_FALSE(s.lines_added_hint);
    }
}

TEST(CaptureCodex, CompletedItemsMode) {
    Fixture f;
    f.rollout("2026/01/05/rollout-1.jsonl",
              {meta(f.tree, -600), record("turn_context", {{"model", "gpt-a"}}, -590),
               record("turn_context", {{"model", "  "}}, -580),  // a blank model changes nothing
               item_completed({{"type", "UserMessage"}, {"text", "  first\n prompt  "}}, -500),
               // outside the window: the write is not taken, the message still counts
               item_completed(add_change(f.tree / "early.txt", "early"), -400),
               item_completed({{"UserMessage", {{"text", "second"}}}}, 10),
               item_completed(add_change(f.tree / "a.txt", "a\na\nb\n"), 20),
               item_completed({{"type", "FileChange"},
                               {"changes",
                                {{(f.tree / "a.txt").string(),
                                  {{"type", "update"}, {"unified_diff", "@@ -1,3 +1,5 @@\n a\n+b\n+c\n a\n b\n"}}}}}},
                              30),
               item_completed(add_change(f.tree / "untimed.txt", "u"), std::nullopt),
               record("response_item", {{"type", "message"}}, 40), "{not json", json(""),
               record("event_msg", {{"type", "item_completed"}, {"item", {{"type", "UserMessage"}}}}, 50)});
    // Malformed and empty lines are skipped without dropping the session, and the item at 50 that
    // has no text still extends its end.
    auto sessions = f.read();
    ASSERT_EQ(sessions.size(), 1u);
    const auto& s = sessions[0];
    EXPECT_EQ(s.session_id, "s-1");
    // The blank model at -580 leaves the earlier gpt-a in place.
    EXPECT_EQ(s.model, "gpt-a");
    // The first prompt has its whitespace collapsed: "  first\n prompt  " becomes "first prompt".
    EXPECT_EQ(s.prompt, "first prompt");
    // Both prompts count even though the first lies before the window; the UserMessage with no
    // text at 50 does not count.
    EXPECT_EQ(s.prompt_count, 2u);
    EXPECT_EQ(s.started, at(-600));
    EXPECT_EQ(s.ended, at(50));
    // a.txt merges the add (a, a, b) with the update's new lines (b, c) into a, a, b, c. early.txt
    // is dropped for its time, while untimed.txt has no time to fall outside the window and is
    // kept.
    EXPECT_EQ(writes_of(s, f.tree),
              (std::map<std::string, Lines>{{"a.txt", {"a", "a", "b", "c"}}, {"untimed.txt", {"u"}}}));
}

// The mode Codex writes by default: no completed items, prompts as user-message events and
// edits as apply-patch calls, often followed by the patch-apply event for the same edit.
TEST(CaptureCodex, DefaultMode) {
    Fixture f;
    write_file(f.tree / "src/lib.rs", "fn main() {}\n");
    // The empty "+" line added to new.rs is dropped, and ../outside.rs resolves outside the tree,
    // so neither shows up in the writes.
    const std::string patch =
        "*** Begin Patch\n"
        "*** Add File: src/new.rs\n"
        "+pub fn new() {}\n"
        "+\n"
        "*** Update File: src/lib.rs\n"
        "@@ fn main() {\n"
        "-fn main() {}\n"
        "+fn main() {\n"
        "+    ++i;\n"
        "+}\n"
        "*** Update File: ../outside.rs\n"
        "@@\n"
        "+nope\n"
        "*** End Patch\n";
    const json call = {{"type", "custom_tool_call"}, {"name", "apply_patch"}, {"call_id", "c1"}, {"input", patch}};
    // The patch_apply_end event repeats the call's edits; merged with the patch's lines, they show
    // up once in the writes.
    const json applied = {
        {"type", "patch_apply_end"},
        {"success", true},
        {"changes",
         {{(f.tree / "src/lib.rs").string(),
           {{"type", "update"}, {"unified_diff", "@@ -1 +1,3 @@\n-fn main() {}\n+fn main() {\n+    ++i;\n+}\n"}}},
          {(f.tree / "src/new.rs").string(), {{"type", "add"}, {"content", "pub fn new() {}\n"}}}}}};
    // A shell function call whose command is apply_patch, using the JSON-text arguments form.
    const json shell_patch = {
        {"type", "function_call"},
        {"name", "shell"},
        {"arguments",
         json{{"command", {"apply_patch", "*** Begin Patch\n*** Add File: docs/a.md\n+# A\n*** End Patch\n"}}}.dump()}};
    f.rollout("2026/01/05/rollout-2026-01-05T10-00-00-abc.jsonl",
              {record("session_meta", {{"id", "abc"}, {"cwd", f.sandbox.root().string()}}, 0),
               // the turn moves into the tree; patch paths are taken from here
               record("turn_context", {{"cwd", f.tree.string()}, {"model", "gpt-5-codex"}}, 1),
               record("event_msg", {{"type", "user_message"}, {"message", "Add a new module\nplease"}}, 2),
               record("response_item", {{"type", "message"}, {"role", "user"}}, 2), record("response_item", call, 10),
               record("event_msg", applied, 11),
               record("event_msg", {{"type", "user_message"}, {"message", "  "}}, 12),  // blank: not a prompt
               record("event_msg", {{"type", "user_message"}, {"message", "and docs"}}, 20),
               record("response_item", shell_patch, 21)});
    // the meta record's cwd lies outside the tree: only a rollout that starts inside belongs to it
    EXPECT_TRUE(f.read().empty());

    // Same call as before with new input, placed at 7200, past the window's end.
    json late_call = call;
    late_call["input"] = "*** Begin Patch\n*** Add File: src/late.rs\n+late\n*** End Patch\n";
    f.rollout("2026/01/05/rollout-2026-01-05T10-00-00-abc.jsonl",
              {record("session_meta", {{"id", "abc"}, {"cwd", f.tree.string()}}, 0),
               record("turn_context", {{"cwd", f.tree.string()}, {"model", "gpt-5-codex"}}, 1),
               record("event_msg", {{"type", "user_message"}, {"message", "Add a new module\nplease"}}, 2),
               record("response_item", call, 10), record("event_msg", applied, 11),
               record("event_msg", {{"type", "user_message"}, {"message", "and docs"}}, 20),
               record("response_item", shell_patch, 21),
               // outside the window: the patch is not taken
               record("response_item", late_call, 7200)});
    // docs/a.md comes from the shell call and is placed using the turn's cwd, like the custom
    // call's paths.
    auto sessions = f.read();
    ASSERT_EQ(sessions.size(), 1u);
    const auto& s = sessions[0];
    EXPECT_EQ(s.session_id, "abc");
    EXPECT_EQ(s.model, "gpt-5-codex");
    // The prompt's newline collapses to a space, and the blank message at 12 is not counted,
    // leaving two prompts.
    EXPECT_EQ(s.prompt, "Add a new module please");
    EXPECT_EQ(s.prompt_count, 2u);
    EXPECT_EQ(writes_of(s, f.tree), (std::map<std::string, Lines>{{"docs/a.md", {"# A"}},
                                                                  {"src/lib.rs", {"fn main() {", "    ++i;", "}"}},
                                                                  {"src/new.rs", {"pub fn new() {}"}}}));
}

// nullopt leaves the call_id member out of the call.
json patch_call(const std::string& patch, std::optional<std::string> call_id = "c1") {
    json call = {{"type", "custom_tool_call"}, {"name", "apply_patch"}, {"input", patch}};
    if (call_id) call["call_id"] = *call_id;
    return call;
}

// plus_lines must already carry each line's leading '+' and trailing newline.
std::string add_file(const std::string& path, const std::string& plus_lines) {
    return "*** Begin Patch\n*** Add File: " + path + "\n" + plus_lines + "*** End Patch\n";
}

// The counters of the one file that the rollout's session wrote, against a real commit of `committed`.
std::pair<std::uint64_t, std::uint64_t> attributed(const Fixture& f, const std::vector<json>& records,
                                                   const std::string& committed) {
    // Each call builds a repository in the fixture's tree: a base commit, then a commit of f.py
    // holding the given content, whose diff is used for attribution.
    kestrow::testing::GitRepo git(f.tree);
    git.write("base.txt", "base\n");
    git.commit("base");
    git.write("f.py", committed);
    const std::string sha = git.commit("f");
    const auto diff = kestrow::gitrepo::Repo::discover(f.tree)->commit_diff(sha);
    f.rollout("r.jsonl", records);
    const auto sessions = f.read();
    // Sentinel pairs that no case expects: 99 when the diff or the single session is missing, 98
    // when attribution does not give exactly one file.
    if (!diff || sessions.size() != 1) return {99, 99};
    const auto payload = kestrow::capture::attribute::one(sessions[0], *diff, f.tree);
    if (payload.files.size() != 1) return {98, 98};
    return {payload.files[0].ai_lines, payload.files[0].ai_lines_modified_by_human};
}

// A line the session itself replaced later is no longer its own: the person who commits the file
// as the session left it reworked nothing.
TEST(CaptureCodex, OwnLaterEditsAreNoRework) {
    const std::string mine = add_file("f.py", "+def f():\n+return 1\n");
    const std::string update =
        "*** Begin Patch\n*** Update File: f.py\n@@\n def f():\n-return 1\n+return 2\n*** End Patch\n";
    auto file_change = [](const fs::path& path, json change) {
        return json{{"type", "FileChange"}, {"changes", {{path.string(), std::move(change)}}}};
    };
    struct Case {
        std::string name;
        std::function<std::vector<json>(const fs::path&)> records;
        std::string committed;
        std::pair<std::uint64_t, std::uint64_t> counts;
    };
    // In the first three cases the committed file matches the session's last state, so both lines
    // count as AI lines and none as reworked. In the last, the person turned "return 1" into
    // "return 3": one AI line is left and one is counted as modified by a human.
    const Case cases[] = {
        {"a patch's removed lines",
         [&](const fs::path&) {
             return std::vector<json>{record("response_item", patch_call(mine, std::nullopt), 10),
                                      record("response_item", patch_call(update, std::nullopt), 20)};
         },
         "def f():\nreturn 2\n",
         {2, 0}},
        {"a later added file",
         [&](const fs::path&) {
             return std::vector<json>{
                 record("response_item", patch_call(mine, std::nullopt), 10),
                 record("response_item", patch_call(add_file("f.py", "+def f():\n+return 2\n"), std::nullopt), 20)};
         },
         "def f():\nreturn 2\n",
         {2, 0}},
        {"a file change's removed diff lines",
         [&](const fs::path& tree) {
             return std::vector<json>{
                 item_completed(file_change(tree / "f.py", {{"type", "add"}, {"content", "def f():\nreturn 1\n"}}), 10),
                 item_completed(file_change(tree / "f.py",
                                            {{"type", "update"},
                                             {"unified_diff", "@@ -1,2 +1,2 @@\n def f():\n-return 1\n+return 2\n"}}),
                                20)};
         },
         "def f():\nreturn 2\n",
         {2, 0}},
        {"what a person changed still counts",
         [&](const fs::path&) {
             return std::vector<json>{record("response_item", patch_call(mine, std::nullopt), 10)};
         },
         "def f():\nreturn 3\n",
         {1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh fixture, so every case has its own sandbox and repository.
        Fixture f;
        auto records = c.records(f.tree);
        // The meta and turn_context records go first, because the first record must be the meta
        // and the patches' relative paths need the turn's cwd.
        records.insert(records.begin(), {meta(f.tree, 0), record("turn_context", {{"cwd", f.tree.string()}}, 1)});
        EXPECT_EQ(attributed(f, records, c.committed), c.counts);
    }
}

// An apply-patch call that failed wrote nothing; one whose outcome the rollout never tells counts.
TEST(CaptureCodex, FailedPatchesWriteNothing) {
    const std::string patch = add_file("f.py", "+def f():\n+return 2\n");
    // Output records come at 12, after the call at 10 and any apply event at 11, and all share
    // call_id c1.
    auto output = [](const std::string& type, json text) {
        return record("response_item", {{"type", type}, {"call_id", "c1"}, {"output", std::move(text)}}, 12);
    };
    auto apply_end = [](bool success) {
        return record("event_msg", {{"type", "patch_apply_end"}, {"call_id", "c1"}, {"success", success}}, 11);
    };
    struct Case {
        std::string name;
        std::vector<json> outcome;
        bool written;
    };
    // Four kinds of failure signal are checked against c1: an apply event with success false,
    // output text reporting failed verification, JSON output whose metadata has a non-zero
    // exit_code, and an "Exit code:" line that is not 0. A failure under another call_id leaves
    // c1's write in place.
    const Case cases[] = {
        {"patch-apply event says it failed", {apply_end(false)}, false},
        {"custom tool output says verification failed",
         {output("custom_tool_call_output", "apply_patch verification failed: Failed to find expected lines")},
         false},
        {"function output with a non-zero exit code",
         {output("function_call_output",
                 json{{"output", "error: patch rejected"}, {"metadata", {{"exit_code", 1}}}}.dump())},
         false},
        {"output whose exit-code line is not 0",
         {output("custom_tool_call_output", "Exit code: 1\nWall time: 0 seconds\nOutput:\nnope\n")},
         false},
        {"a successful apply",
         {apply_end(true),
          output("custom_tool_call_output",
                 "Exit code: 0\nWall time: 0 seconds\nOutput:\nSuccess. Updated the following files:\nA f.py\n")},
         true},
        {"no outcome at all", {}, true},
        {"another call's failure",
         {record("event_msg", {{"type", "patch_apply_end"}, {"call_id", "c2"}, {"success", false}}, 11)},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        std::vector<json> records = {meta(f.tree, 0), record("turn_context", {{"cwd", f.tree.string()}}, 1),
                                     record("response_item", patch_call(patch), 10)};
        records.insert(records.end(), c.outcome.begin(), c.outcome.end());
        f.rollout("r.jsonl", records);
        const auto sessions = f.read();
        ASSERT_EQ(sessions.size(), 1u);
        // f.py's two lines when the patch counts, and no writes otherwise.
        const std::map<std::string, Lines> none, patched = {{"f.py", {"def f():", "return 2"}}};
        EXPECT_EQ(writes_of(sessions[0], f.tree), c.written ? patched : none);
    }

    // The changes a failed patch-apply event carries write nothing either.
    Fixture f;
    // The failed event carries its own changes for f.py, and they are ignored too.
    f.rollout("r.jsonl", {meta(f.tree, 0),
                          record("event_msg",
                                 {{"type", "patch_apply_end"},
                                  {"success", false},
                                  {"changes", {{(f.tree / "f.py").string(), {{"type", "add"}, {"content", "x\n"}}}}}},
                                 11)});
    const auto sessions = f.read();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_TRUE(sessions[0].writes.empty());
}

TEST(CaptureCodex, PromptsCountedOnceWhenBothKindsAreWritten) {
    Fixture f;
    // Each prompt is written in both forms: a user_message event and a UserMessage item.
    f.rollout("r.jsonl", {meta(f.tree, 0), record("event_msg", {{"type", "user_message"}, {"message", "one"}}, 1),
                          item_completed({{"type", "UserMessage"}, {"text", "one"}}, 1),
                          record("event_msg", {{"type", "user_message"}, {"message", "two"}}, 2),
                          item_completed({{"type", "UserMessage"}, {"text", "two"}}, 2)});
    auto sessions = f.read();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].prompt, "one");
    // The two forms of each prompt count as one, so the count is 2, not 4.
    EXPECT_EQ(sessions[0].prompt_count, 2u);
}

TEST(CaptureCodex, RelativePatchPathsWithoutWorkingDirectory) {
    // Without a cwd a relative path cannot be placed, so it writes nothing (not the process's cwd).
    Fixture f;
    codex::SessionState state;
    const json call = {{"type", "custom_tool_call"},
                       {"name", "apply_patch"},
                       {"input", "*** Begin Patch\n*** Add File: x.txt\n+x\n*** End Patch\n"}};
    // fold_record adds each record into state, given the tree and the window bounds; at this point
    // no turn has set a cwd, so the relative x.txt cannot be placed.
    codex::fold_record(record("response_item", call, 0), f.tree, at(0), at(10), state);
    EXPECT_TRUE(state.writes.empty());
    // Once a turn_context supplies a cwd, the same call writes one file. State carries over
    // between calls, so the order of records matters.
    codex::fold_record(record("turn_context", {{"cwd", f.tree.string()}}, 0), f.tree, at(0), at(10), state);
    codex::fold_record(record("response_item", call, 0), f.tree, at(0), at(10), state);
    EXPECT_EQ(state.writes.size(), 1u);
}

// Through the whole capture: the Codex session of a real repository, its writes filtered by the
// repository's ignore rules and privacy patterns like every other tool's.
TEST(CaptureCodex, CollectedWithTheRepository) {
    Fixture f;
    kestrow::testing::GitRepo repo(f.tree);
    // build/ is ignored by the repository, so build/out.txt must drop out of the writes.
    repo.write(".gitignore", "build/\n");
    repo.commit("ignore build output");
    const std::string patch =
        "*** Begin Patch\n*** Add File: src/a.rs\n+a\n*** Add File: build/out.txt\n+o\n"
        "*** Add File: secret.txt\n+s\n*** End Patch\n";
    f.rollout("rollout.jsonl",
              {meta(f.tree, 0), record("event_msg", {{"type", "user_message"}, {"message", "write them"}}, 1),
               record("response_item", {{"type", "custom_tool_call"}, {"name", "apply_patch"}, {"input", patch}}, 2)});

    auto opened = kestrow::gitrepo::Repo::discover(f.tree);
    ASSERT_TRUE(opened);
    kestrow::config::Config config;
    // The redact pattern matches secret.txt by its path relative to the tree.
    config.privacy.redact = {"^secret"};
    std::vector<kestrow::capture::CapturedSession> codex_sessions;
    // collect reads every tool's sessions, so only the codex ones are kept for the checks.
    for (auto& s : kestrow::capture::collect(*opened, config, at(0), at(3600)))
        if (s.tool == "codex") codex_sessions.push_back(std::move(s));
    ASSERT_EQ(codex_sessions.size(), 1u);
    EXPECT_EQ(codex_sessions[0].prompt, "write them");
    // Only src/a.rs is left after the ignore rules and the privacy pattern are applied.
    EXPECT_EQ(writes_of(codex_sessions[0], f.tree), (std::map<std::string, Lines>{{"src/a.rs", {"a"}}}));
}

// A record too long to parse whole is read for what the reader looks at: a file change beside a
// command's whole output still counts, and a long first record still names the working directory.
TEST(CaptureCodex, LongRecordsAreReadForWhatTheReaderNeeds) {
    Fixture f;
    // The filler is ten bytes longer than max_line_bytes, so each record that carries it is over
    // the limit.
    const std::string filler(kestrow::capture::max_line_bytes + 10, 'o');
    json first = meta(f.tree);
    // The long first record must still give the cwd and id, or the rollout would not belong to the
    // tree.
    first["payload"]["instructions"] = filler;
    json change = item_completed(add_change(f.tree / "src/a.rs", "fn a() {}\n"), 10);
    change["payload"]["output"] = filler;
    f.rollout("2026/01/05/rollout-a.jsonl",
              {first, change, record("event_msg", {{"type", "user_message"}, {"message", " go" + filler}}, 20)});
    const auto s = f.read();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].session_id, "s-1");
    EXPECT_EQ(writes_of(s[0], f.tree), (std::map<std::string, Lines>{{"src/a.rs", {"fn a() {}"}}}));
    EXPECT_EQ(s[0].prompt_count, 1u);
    // The space is trimmed and the stored prompt stops at 500 characters: "go" plus 498 letters.
    EXPECT_EQ(s[0].prompt, "go" + std::string(498, 'o'));
}

}  // namespace
