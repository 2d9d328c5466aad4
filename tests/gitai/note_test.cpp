/*
 * Tests the Git AI note reader. `parse` splits a note at a bare `---` line into attestation blocks
 * and a JSON metadata section, and returns either a note or an error chain. An attestation block
 * is a file path line followed by indented entries, each a key and its line ranges. The tests pin
 * the error wording and its line numbers, the metadata rules, path unquoting, range reading
 * through `number`, line ownership through `owned_lines` and `claim`, and how `attribution`,
 * `route_of` and `attribution_key` group owned lines per key.
 */
#include "gitai/note.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrow::gitai::note {
namespace {

// The smallest metadata these tests treat as valid: an object holding only `schema_version`, which
// the metadata tests show is required.
constexpr std::string_view kMeta = R"({"schema_version":"authorship/3.0.0"})";

// A note made of the given attestation lines, the separator and minimal metadata.
std::string with_meta(std::string_view attestations, std::string_view meta = kMeta) {
    // The separator brings its own newline but nothing before it, so every attestation string must
    // end in "\n". An empty string makes the note begin with the `---` line.
    return std::string(attestations) + "---\n" + std::string(meta);
}

// Flattens a result to one string so a table of cases can compare it directly. A successful parse
// yields "(parsed)", so an expected error shows up as a mismatch rather than a call to error() on
// a success.
std::string error_of(std::string_view text) {
    auto note = parse(text);
    if (note) return "(parsed)";
    return note.error().chain();
}

TEST(GitaiNote, AttestationErrorsNameTheirLine) {
    struct Case {
        std::string text, error;
    };
    const Case cases[] = {
        {"a.rs\n  k 1-3\n{}", "the Git AI note has no `---` line between attestations and metadata"},
        {"--- \n{}", "the Git AI note has no `---` line between attestations and metadata"},
        {" ---\n{}", "the Git AI note has no `---` line between attestations and metadata"},
        {with_meta("  k 1\n"), "line 1 of the Git AI note attributes lines before any file"},
        // Blank lines and CRLF line ends still count as lines.
        {with_meta("a.rs\r\n\r\n   \n  k\n"), "line 4 of the Git AI note has the key `k` but no line ranges"},
        {with_meta("a.rs\n  k ,,\n"), "line 2 of the Git AI note has an empty range list"},
        {with_meta("a.rs\n  k 0\n"), "line 2 of the Git AI note has the impossible range `0`"},
        {with_meta("a.rs\n  k 5-3\n"), "line 2 of the Git AI note has the impossible range `5-3`"},
        {with_meta("a.rs\n  k 1-2-3\n"), "line 2 of the Git AI note has the unreadable range `1-2-3`"},
        {with_meta("a.rs\n  k -5\n"), "line 2 of the Git AI note has the unreadable range `-5`"},
        {with_meta("a.rs\n  k 3-\n"), "line 2 of the Git AI note has the unreadable range `3-`"},
        {with_meta("a.rs\n  k 4294967296\n"), "line 2 of the Git AI note has the unreadable range `4294967296`"},
        {with_meta("a.rs\n  k 99999999999999999999999\n"),
         "line 2 of the Git AI note has the unreadable range `99999999999999999999999`"},
        // What a C library number reader would accept is refused here.
        {with_meta("a.rs\n  k 0x10\n"), "line 2 of the Git AI note has the unreadable range `0x10`"},
        {with_meta("a.rs\n  k ++1\n"), "line 2 of the Git AI note has the unreadable range `++1`"},
        {with_meta("a.rs\n  k +\n"), "line 2 of the Git AI note has the unreadable range `+`"},
        {with_meta("a.rs\n  k 1-3x\n"), "line 2 of the Git AI note has the unreadable range `1-3x`"},
        // The first failing item is reported, whatever the later ones hold.
        {with_meta("a.rs\n  k 2,0,x\n"), "line 2 of the Git AI note has the impossible range `0`"},
        {with_meta("\"abc\n"), "line 1 of the Git AI note has an unterminated quoted path"},
        {with_meta("\"\n"), "line 1 of the Git AI note has an unterminated quoted path"},
        {with_meta("\"a\\\"\n"), "line 1 of the Git AI note ends in a lone backslash"},
        // Attestation errors come before a broken metadata section.
        {with_meta("a.rs\n  k 0\n", "{"), "line 2 of the Git AI note has the impossible range `0`"},
    };
    // Streaming the input after the check puts the failing note text into the test output.
    for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.error) << c.text;
}

// Every string here must be refused: the metadata must be a single object with a string
// `schema_version`, listed fields must have their exact types, and counts must be non-negative
// integers that fit in 64 bits (18446744073709551616 is 2^64). A listed key repeated inside one
// object is refused at any depth, and so is any text after the object.
TEST(GitaiNote, MetadataMustBeOneMetaObject) {
    const std::string cases[] = {
        "",
        "{}",
        "[]",
        R"("authorship/3.0.0")",
        R"({"schema_version":null})",
        R"({"schema_version":3})",
        R"({"schema_version":"a","prompts":null})",
        R"({"schema_version":"a","sessions":[]})",
        R"({"schema_version":"a","prompts":{"p":{"accepted_lines":-1}}})",
        R"({"schema_version":"a","prompts":{"p":{"accepted_lines":1.5}}})",
        R"({"schema_version":"a","prompts":{"p":{"overriden_lines":"2"}}})",
        R"({"schema_version":"a","prompts":{"p":{"overriden_lines":18446744073709551616}}})",
        R"({"schema_version":"a","prompts":{"p":null}})",
        R"({"schema_version":"a","sessions":{"s_1":{"agent_id":"claude"}}})",
        R"({"schema_version":"a","sessions":{"s_1":{"agent_id":{"tool":7}}}})",
        R"({"schema_version":"a","humans":{"h_1":{"author":false}}})",
        R"({"schema_version":"a","git_ai_version":1})",
        // A listed key twice in one object, at every level.
        R"({"schema_version":"a","schema_version":"b"})",
        R"({"schema_version":"a","prompts":{},"prompts":{}})",
        R"({"schema_version":"a","prompts":{"p":{"overriden_lines":1,"overriden_lines":2}}})",
        R"({"schema_version":"a","sessions":{"s_1":{"agent_id":{"id":"x","id":"y"}}}})",
        R"({"schema_version":"a"} {})",
        R"({"schema_version":"a"} x)",
        R"({"schema_version":"a")",
    };
    for (const auto& meta : cases) {
        auto note = parse(with_meta("a.rs\n  k 1\n", meta));
        ASSERT_FALSE(note) << meta;
        const auto texts = note.error().texts();
        // The error chain holds the note's own wrapper text first and at least one reason from the
        // JSON reader after it.
        ASSERT_GE(texts.size(), 2u) << meta;  // the JSON reader's own reason follows
        EXPECT_EQ(texts.front(), "the JSON metadata of the Git AI note is not readable") << meta;
    }
    // `cause()` is checked here as the reader's own reason; empty attestations ensure that only
    // the metadata can fail.
    EXPECT_EQ(parse(with_meta("", R"({"schema_version":"a","schema_version":"b"})")).error().cause(),
              "duplicate field `schema_version`");
    EXPECT_EQ(parse(with_meta("", "{}")).error().cause(), "missing field `schema_version`");
}

// Keys outside the listed set are skipped whatever they hold, even "extra" with a numeric
// `schema_version` or a repeated "unknown". A null value for an optional field reads as absent.
TEST(GitaiNote, MetadataReadsListedKeysAndIgnoresTheRest) {
    const std::string meta = R"(
  {
    "extra": [1, {"schema_version": 1, "prompts": null}],
    "schema_version": "authorship/3.0.0",
    "git_ai_version": null,
    "base_commit_sha": "abc",
    "prompts": {
      "p": {"accepted_lines": 3, "agent_id": null, "unknown": {"x": [true]}},
      "q": {"agent_id": {"tool": "claude", "id": null, "model": "m", "extra": 1}, "overriden_lines": 4},
      "p": {"human_author": "Ann", "unknown": 1, "unknown": 2}
    },
    "humans": {"h_1": {"author": "Ann <a@x>"}},
    "sessions": {"s_9": {"agent_id": {"tool": "codex", "id": "r-1"}, "human_author": null}}
  }
  )";
    auto note = parse(with_meta("", meta));
    ASSERT_TRUE(note) << note.error().chain();
    const Meta& m = note->meta;
    EXPECT_EQ(m.schema_version, "authorship/3.0.0");
    EXPECT_EQ(m.git_ai_version, std::nullopt);
    EXPECT_EQ(m.base_commit_sha, "abc");
    // Two records, not three, because the second "p" replaces the first.
    ASSERT_EQ(m.prompts.size(), 2u);
    // A map key given twice: the later record replaces the earlier one whole.
    EXPECT_EQ(m.prompts.at("p").accepted_lines, 0u);
    EXPECT_EQ(m.prompts.at("p").human_author, "Ann");
    const auto& q = m.prompts.at("q");
    ASSERT_TRUE(q.agent_id);
    EXPECT_EQ(q.agent_id->tool, "claude");
    // A null `id` inside agent_id reads as nullopt, not as an empty string.
    EXPECT_EQ(q.agent_id->id, std::nullopt);
    EXPECT_EQ(q.agent_id->model, "m");
    EXPECT_EQ(q.overriden_lines, 4u);
    EXPECT_EQ(m.humans.at("h_1").author, "Ann <a@x>");
    EXPECT_EQ(m.sessions.at("s_9").agent_id->id, "r-1");
}

// Checks where the separator may appear, how CRLF around it is handled and when three hyphens do
// not count as one.
TEST(GitaiNote, SeparatorForms) {
    // First line "---": no file blocks, metadata still read.
    auto empty = parse(with_meta(""));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->files.empty());
    // CRLF around the separator.
    auto crlf = parse("a.rs\r\n  k 1\r\n---\r\n{\"schema_version\":\"x\"}\r\n");
    ASSERT_TRUE(crlf) << crlf.error().chain();
    EXPECT_EQ(crlf->files.at(0).path, "a.rs");
    // A note that ends right after the separator fails on its empty metadata.
    EXPECT_EQ(parse("a.rs\n---\n").error().texts().front(), "the JSON metadata of the Git AI note is not readable");
    // Quoted, three hyphens name a file; the later bare line separates.
    auto quoted = parse(with_meta("\"---\"\n  k 1\n"));
    ASSERT_TRUE(quoted);
    EXPECT_EQ(quoted->files.at(0).path, "---");
}

TEST(GitaiNote, FileLinePaths) {
    struct Case {
        std::string line, path;
    };
    const Case cases[] = {
        {"src/main.rs", "src/main.rs"},
        {"a.rs \t", "a.rs"},
        {" a.rs", " a.rs"},
        {"\ta.rs", "\ta.rs"},
        {"\"docs/read me.md\"", "docs/read me.md"},
        {"\"a\\\"b\"", "a\"b"},
        {"\"a\\\\b\"", "a\\b"},
        {"\"a\\nb\\tc\\rd\\qe\"", "a\nb\tc\rdqe"},
        {"\"a\"b\"", "a\"b"},
        {"\"\"", ""},
        {"\"caf\xC3\xA9\"", "caf\xC3\xA9"},
        {"\"\\\xC3\xA9\"", "\xC3\xA9"},
    };
    for (const auto& c : cases) {
        // A path line with no entries still yields exactly one file block.
        auto note = parse(with_meta(c.line + "\n"));
        ASSERT_TRUE(note) << c.line << ": " << note.error().chain();
        ASSERT_EQ(note->files.size(), 1u) << c.line;
        EXPECT_EQ(note->files[0].path, c.path) << c.line;
    }
}

// The first whitespace-separated piece after the key is the range list, and anything after it is
// ignored. So "1, 2" keeps only "1,", and empty items between commas are skipped. Ranges keep
// their written order without merging, a leading plus sign or zeros are accepted, and a no-break
// space separates pieces like ASCII whitespace does.
TEST(GitaiNote, EntryLines) {
    struct Case {
        std::string entry;
        std::string key;
        std::vector<LineRange> ranges;
    };
    const Case cases[] = {
        {"k 1-3 extra", "k", {{1, 3}}},
        {"k 1, 2", "k", {{1, 1}}},
        {"k +2", "k", {{2, 2}}},
        {"k 1-+2", "k", {{1, 2}}},
        {"k 007", "k", {{7, 7}}},
        {"k 4294967295", "k", {{4294967295u, 4294967295u}}},
        {"k 1-4294967295", "k", {{1, 4294967295u}}},
        {"k 1,,3", "k", {{1, 1}, {3, 3}}},
        {"k 1-4,", "k", {{1, 4}}},
        {"k 5-6,1-10", "k", {{5, 6}, {1, 10}}},
        {"  k\t\t2", "k", {{2, 2}}},
        {"k\u00A03", "k", {{3, 3}}},  // a no-break space separates pieces too
        {"a1b2c3d4e5f60718 1-12,20", "a1b2c3d4e5f60718", {{1, 12}, {20, 20}}},
    };
    for (const auto& c : cases) {
        auto note = parse(with_meta("a.rs\n  " + c.entry + "\n"));
        ASSERT_TRUE(note) << c.entry << ": " << note.error().chain();
        const auto& entries = note->files.at(0).entries;
        ASSERT_EQ(entries.size(), 1u) << c.entry;
        EXPECT_EQ(entries[0].key, c.key) << c.entry;
        EXPECT_EQ(entries[0].ranges, c.ranges) << c.entry;
    }
}

TEST(GitaiNote, NumberReader) {
    struct Case {
        std::string text;
        std::optional<std::uint32_t> value;
    };
    const Case cases[] = {
        {"0", 0u},          {"+0", 0u},  {"42", 42u}, {"4294967295", 4294967295u},
        {"4294967296", {}}, {"", {}},    {" 1", {}},  {"1 ", {}},
        {"-1", {}},         {"0x1", {}}, {"1e3", {}}, {"\xD9\xA3", {}},  // Arabic-Indic three
    };
    for (const auto& c : cases) {
        auto n = number(c.text, "item", 7);
        if (c.value) {
            ASSERT_TRUE(n) << c.text;
            EXPECT_EQ(*n, *c.value) << c.text;
        } else {
            ASSERT_FALSE(n) << c.text;
            // Each refused input yields the same message, because the message is built from the
            // passed item and line, not from the text.
            EXPECT_EQ(n.error().chain(), "line 7 of the Git AI note has the unreadable range `item`");
        }
    }
}

// `owned_lines` gives one count per entry in entry order. A line belongs to the last entry naming
// it, which is the same as walking entries from last to first while each keeps only unclaimed
// lines. In the four-entry case, D 4-26 owns 23 lines, C 25-30 minus 25-26 owns 4, B 1-5 minus 4-5
// owns 3, and A 10-20 lies inside D, so it owns 0. Overlapping ranges within one entry count once,
// so 1-5,3-7 owns 7.
TEST(GitaiNote, OwnershipGoesToTheLastEntryNamingALine) {
    struct Case {
        std::string block;
        std::vector<std::uint64_t> owned;
    };
    const Case cases[] = {
        {"  A 1-10\n  B 5-6\n", {8, 2}},
        {"  B 5-6\n  A 1-10\n", {0, 10}},
        {"  A 1-5,3-7\n", {7}},
        {"  A 1-3,4-6\n  B 2-5\n", {2, 4}},
        {"  A 1\n  A 1\n", {0, 1}},
        {"  A 10-20\n  B 1-5\n  C 25-30\n  D 4-26\n", {0, 3, 4, 23}},
        // Whole 32-bit ranges are counted as intervals, never line by line.
        {"  A 1-4294967295\n  B 2-4294967294\n", {2, 4294967293u}},
        {"  A 1-4294967295\n  B 4294967295\n  C 1-4294967295\n", {0, 0, 4294967295u}},
    };
    for (const auto& c : cases) {
        auto note = parse(with_meta("a.rs\n" + c.block));
        ASSERT_TRUE(note) << c.block;
        EXPECT_EQ(note->files.at(0).owned_lines(), c.owned) << c.block;
    }
}

// `claim` adds a range and returns how many of its lines were new, merging touching or overlapping
// intervals. Tracing the calls: 5-7 adds 3; 1-3 adds 3 and leaves a gap at 4; 4 adds 1 and joins
// the two into 1-7; 2-9 adds only 8 and 9. After the maximum line, 10 lines are held, so
// 1-4294967295 adds 4294967295 minus 10.
TEST(GitaiNote, ClaimMergesOverlappingAndTouchingIntervals) {
    OwnedLines owned;
    EXPECT_EQ(claim(owned, {5, 7}), 3u);
    EXPECT_EQ(claim(owned, {1, 3}), 3u);
    EXPECT_EQ(owned.intervals(), 2u);
    EXPECT_EQ(claim(owned, {4, 4}), 1u);  // fills the gap: one interval 1-7
    EXPECT_EQ(owned.intervals(), 1u);
    EXPECT_EQ(claim(owned, {2, 9}), 2u);
    EXPECT_EQ(claim(owned, {4294967295u, 4294967295u}), 1u);
    EXPECT_EQ(claim(owned, {1, 4294967295u}), 4294967295u - 10u);
    EXPECT_EQ(owned.intervals(), 1u);
}

TEST(GitaiNote, AttributionSumsOwnedLinesPerKeyAndFile) {
    const std::string text = with_meta(
        "b.rs\n"
        "  k2 1-3\n"  // k2 is the first key to own a line
        "  s_9::t_1 4-5\n"
        "  ghost 7\n"  // owns nothing: line 7 is named again below
        "  k2 7\n"
        "a.rs\n"
        "  k 1-3\n"
        "  s_9::t_2 10\n"
        "  h_1 20-21\n"
        "  s 30\n"
        "a.rs\n"
        "  k 2-4\n"  // a second block of the same path decides on its own and adds up
        "Z.rs\n"
        "  k 1\n");
    auto note = parse(text);
    ASSERT_TRUE(note) << note.error().chain();
    const auto attributions = note->attribution();
    struct Expected {
        std::string key;
        Route route;
        std::vector<FileLines> files;
    };
    const std::vector<Expected> expected = {
        {"k2", Route::Prompt, {{"b.rs", 4}}},
        {"s_9", Route::Session, {{"a.rs", 1}, {"b.rs", 2}}},
        {"k", Route::Prompt, {{"Z.rs", 1}, {"a.rs", 6}}},  // path order is bytewise
        {"h_1", Route::Human, {{"a.rs", 2}}},
        {"s", Route::Prompt, {{"a.rs", 1}}},
    };
    ASSERT_EQ(attributions.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(attributions[i].key, expected[i].key) << i;
        EXPECT_EQ(attributions[i].route, expected[i].route) << i;
        EXPECT_EQ(attributions[i].files, expected[i].files) << i;
    }
}

// Keys starting with "s_" route to Session and those starting with "h_" to Human,
// case-sensitively; everything else, including "s" and "S_9", is a Prompt. Only session keys are
// cut, at their first "::".
TEST(GitaiNote, KeyRoutes) {
    struct Case {
        std::string key;
        Route route;
        std::string grouped;
    };
    const Case cases[] = {
        {"s_9::t_1", Route::Session, "s_9"}, {"s_9::t_1::x", Route::Session, "s_9"},
        {"s_9", Route::Session, "s_9"},      {"s_", Route::Session, "s_"},
        {"h_1", Route::Human, "h_1"},        {"h_1::t_1", Route::Human, "h_1::t_1"},
        {"s", Route::Prompt, "s"},           {"", Route::Prompt, ""},
        {"S_9", Route::Prompt, "S_9"},       {"0123456789abcdef", Route::Prompt, "0123456789abcdef"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(route_of(c.key), c.route) << c.key;
        EXPECT_EQ(attribution_key(c.key), c.grouped) << c.key;
    }
}

// Over 5 MB of metadata sits in an unlisted "messages" field, which is skipped, while listed
// fields after it are still read.
TEST(GitaiNote, LargePrettyPrintedNoteParses) {
    // Real notes carry whole message lists in their prompt records: several megabytes of JSON
    // that is read for its form and skipped.
    std::string messages;
    const std::string message = R"({"type": "user", "text": ")" + std::string(1000, 'x') + R"(", "ts": 1},)";
    for (int i = 0; i < 5000; ++i) messages += "\n        " + message;
    messages += R"({"type": "assistant", "text": "done"})";
    std::string attestations = "src/lib.rs\n";
    // Ranges i*3+1 to i*3+2 leave one line free between them, for example 1-2 and 4-5, so 2000
    // entries own 4000 lines with none taken back.
    for (int i = 0; i < 2000; ++i)  // disjoint two-line ranges
        attestations += fmt::format("  0123456789abcdef {}-{}\n", i * 3 + 1, i * 3 + 2);
    const std::string head = R"({
  "schema_version": "authorship/3.0.0",
  "prompts": {
    "0123456789abcdef": {
      "agent_id": {"tool": "claude", "id": "big", "model": "m"},
      "messages": [)";
    const std::string tail = R"(
      ],
      "overriden_lines": 1
    }
  }
})";
    const std::string meta = head + messages + tail;
    const std::string text = attestations + "---\n" + meta;
    // 5000 messages of over 1000 bytes each keep the note above this size.
    ASSERT_GT(text.size(), 5u * 1000 * 1000);
    auto note = parse(text);
    ASSERT_TRUE(note) << note.error().chain();
    const auto attributions = note->attribution();
    ASSERT_EQ(attributions.size(), 1u);
    EXPECT_EQ(attributions[0].files, (std::vector<FileLines>{{"src/lib.rs", 4000}}));
    EXPECT_EQ(note->meta.prompts.at("0123456789abcdef").overriden_lines, 1u);
}

}  // namespace
}  // namespace kestrow::gitai::note
