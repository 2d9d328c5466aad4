/*
 * Pins down the event layer: kind names, titles read leniently from payloads of any shape,
 * timestamps, the JSON forms of events and payload records, exact decoder errors, canonical JSON
 * and the chained hashes. Many checks run the same input down two roads. One road holds the
 * payload as a decoded Json value; the other holds it as stored canonical text, which the
 * whole-log read decodes without building the value first. Both roads must give identical results.
 * decoding_cases feeds two tests, and decode_error reduces each decode to one comparable string.
 */
#include "event.hpp"

#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <regex>

#include <gtest/gtest.h>

#include "timestamp.hpp"

namespace kestrow::event {
namespace {

// Json::parse throws on malformed text, so every payload literal here must be valid JSON.
Json parse(std::string_view text) { return Json::parse(text); }

// from_str matches exactly: it is case-sensitive, does not trim, and rejects near names such as
// ai-session or pins. name, fmt formatting and Json conversion all give back the stored name. A
// refusal carries the rejected text, and parse wraps the same message as an error chain.
TEST(Event, KindParsesExactlyTheEightStoredNames) {
    const std::pair<const char*, EventKind> names[] = {
        {"intent", EventKind::Intent},     {"commit", EventKind::Commit},   {"ai_session", EventKind::AiSession},
        {"decision", EventKind::Decision}, {"pattern", EventKind::Pattern}, {"summary", EventKind::Summary},
        {"hide", EventKind::Hide},         {"pin", EventKind::Pin},
    };
    for (const auto& [name, kind] : names) {
        ASSERT_TRUE(EventKind::from_str(name)) << name;
        EXPECT_EQ(*EventKind::from_str(name), kind);
        EXPECT_EQ(kind.name(), name);
        EXPECT_EQ(fmt::format("{}", kind), name);
        EXPECT_EQ(Json(kind), Json(name));
    }
    for (const char* bad : {"Commit", "commit ", " intent", "", "ai-session", "pins"}) {
        const auto parsed = EventKind::from_str(bad);
        ASSERT_FALSE(parsed) << bad;
        EXPECT_EQ(parsed.error().name, bad);
        EXPECT_EQ(parsed.error().message(), fmt::format("unknown event kind `{}`", bad));
        EXPECT_EQ(EventKind::parse(bad).error().chain(), parsed.error().message());
    }
}

// first_line cuts at the first newline, drops a carriage return before it, and trims whitespace
// including U+00A0. When the first line is empty, the result is empty even if later lines have
// text.
TEST(Event, FirstLine) {
    const std::pair<const char*, const char*> cases[] = {
        {"Fix the parser\r\n\nMore text", "Fix the parser"},
        {"  padded \u00a0\n", "padded"},
        {"one line", "one line"},
        {"", ""},
        {"\nsecond", ""},
        {"ends in cr\r", "ends in cr"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(first_line(in), out) << in;
}

// title never fails on a payload of the wrong shape; a missing key, or one that is not a string,
// falls back per kind. The session's tool defaults to "ai". private and pinned count only as JSON
// booleans, so a string "false" still reads as pinned. A null amends is left out, and an array
// payload gives an empty title.
TEST(Event, TitleReadsPayloadKeysLeniently) {
    struct Case {
        EventKind kind;
        const char* payload;
        const char* title;
    };
    const Case cases[] = {
        {EventKind::Intent, R"({"what":"a tool"})", "a tool"},
        {EventKind::Intent, R"({"what":""})", ""},
        {EventKind::Intent, R"({})", "intent recorded"},
        {EventKind::Intent, R"({"what":5})", "intent recorded"},
        {EventKind::Commit, R"({"message":"Fix it\r\n\nbecause"})", "Fix it"},
        {EventKind::Commit, R"({"message":""})", ""},
        {EventKind::Commit, R"({})", ""},
        {EventKind::AiSession, R"({"prompt":null})", "ai: (prompt not recorded)"},
        {EventKind::AiSession, R"({"tool":"codex","prompt":"add tests\nplease"})", "codex: add tests"},
        {EventKind::Decision, R"({"text":"Keep SQLite","private":true,"amends":"0190"})",
         "Keep SQLite (private) (amends 0190)"},
        {EventKind::Decision, R"({"text":"Keep SQLite","private":false})", "Keep SQLite"},
        {EventKind::Decision, R"({"text":"Keep SQLite","private":"yes","amends":null})", "Keep SQLite"},
        {EventKind::Pattern, R"({"pattern":"retry","detail":"three tries"})", "retry: three tries"},
        {EventKind::Pattern, R"({})", "pattern: "},
        {EventKind::Summary, R"({"week_start":"2026-03-02"})", "week of 2026-03-02"},
        {EventKind::Hide, R"({"target_id":"abc"})", "hid abc"},
        {EventKind::Pin, R"({"target_id":"abc","pinned":false})", "unpinned abc"},
        {EventKind::Pin, R"({"target_id":"abc","pinned":true})", "pinned abc"},
        {EventKind::Pin, R"({"target_id":"abc"})", "pinned abc"},
        {EventKind::Pin, R"({"target_id":"abc","pinned":"false"})", "pinned abc"},
        {EventKind::Commit, R"([1,2])", ""},
    };
    for (const auto& c : cases) {
        Event e;
        e.kind = c.kind;
        e.payload = parse(c.payload);
        EXPECT_EQ(e.title(), c.title) << c.kind << " " << c.payload;
    }
}

TEST(Event, DropsPayloadsOfAnyDepthAndKeepsCopiesWhole) {
    // Far deeper than an event takes apart itself: the library takes the rest.
    Json built = Json::array();
    // Each pass wraps the previous value in an object inside a two-element array, giving a nesting
    // depth of about 2000.
    for (int i = 0; i < 1000; ++i) built = Json::array({Json::object({{"k", std::move(built)}}), "text of a level"});
    const Json deep = std::move(built);
    const Json commit = parse(R"({"files":[{"path":"a.txt","added":1}],"parents":["p"],"sha":"s"})");
    for (const Json* payload : {&deep, &commit}) {
        // The optional lets the original be destroyed before the copy and the moved-to event are
        // compared, so both must own their whole payload.
        std::optional<Event> e{std::in_place};
        e->payload = *payload;
        const Event copy = *e;
        Event moved = std::move(*e);
        e.reset();
        EXPECT_EQ(copy.payload, *payload);
        EXPECT_EQ(moved.payload, *payload);
    }
}

TEST(Event, TimeStampForms) {
    // Exactly three millisecond digits and a literal Z are required.
    const std::regex form(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
    const auto before = timestamp::now();
    const auto ts = now_ts();
    const auto after = timestamp::now();
    EXPECT_TRUE(std::regex_match(ts, form)) << ts;
    const auto parsed = timestamp::parse_rfc3339(ts);
    ASSERT_TRUE(parsed);
    EXPECT_LE(timestamp::to_unix_millis(before), timestamp::to_unix_millis(*parsed));
    EXPECT_LE(timestamp::to_unix_millis(*parsed), timestamp::to_unix_millis(after));

    EXPECT_EQ(ts_from_unix(0), "1970-01-01T00:00:00Z");
    EXPECT_EQ(ts_from_unix(1'772'701'623), "2026-03-05T09:07:03Z");
    // -86401 is one day and one second before the epoch, which gives 23:59:59 two days before the
    // epoch date. Values at the int64 limits cannot become a calendar time and give nullopt.
    EXPECT_EQ(ts_from_unix(-86'401), "1969-12-30T23:59:59Z");
    EXPECT_EQ(ts_from_unix(std::numeric_limits<std::int64_t>::max()), std::nullopt);
    EXPECT_EQ(ts_from_unix(std::numeric_limits<std::int64_t>::min()), std::nullopt);
}

TEST(Event, JsonFormKeepsKeyOrderAndNullCommit) {
    Event e;
    e.seq = 7;
    e.id = "id-7";
    e.ts = "2026-01-02T03:04:05.678Z";
    e.kind = EventKind::Decision;
    e.payload = DecisionPayload{"Keep it", false, std::nullopt}.serialize();
    e.prev_hash = "p";
    e.hash = "h";
    // to_json writes the event keys in a fixed order that is not sorted, and commit_sha is null
    // when unset. The nested payload comes out with its keys sorted.
    EXPECT_EQ(dump_pretty(e.to_json()), R"({
  "seq": 7,
  "id": "id-7",
  "ts": "2026-01-02T03:04:05.678Z",
  "kind": "decision",
  "commit_sha": null,
  "payload": {
    "private": false,
    "text": "Keep it"
  },
  "prev_hash": "p",
  "hash": "h"
})");
    e.commit_sha = "abc";
    EXPECT_EQ(e.to_json()["commit_sha"], "abc");
    // Invalid UTF-8 never makes the pretty writer throw.
    e.id = "bad\xff";
    EXPECT_NE(dump_pretty(e.to_json()).find("bad\xEF\xBF\xBD"), std::string::npos);
}

TEST(Event, IntentOrderedJsonKeepsDeclarationOrder) {
    // to_ordered_json keeps the struct's field order, whereas serialize gives sorted keys once
    // written in canonical form.
    const IntentPayload intent{"a tool", "me", {"git"}, true};
    EXPECT_EQ(intent.to_ordered_json().dump(),
              R"({"what":"a tool","for_whom":"me","tools":["git"],"record_ai_sessions":true})");
}

TEST(Event, PayloadValuesAndKinds) {
    // The cases follow the order of EventKind::all(), so index i also checks that each payload
    // type reports the kind in that position. Some absent optionals are written as null, such as
    // secs_since_prev and model. Others are left out, such as committed_at and amends.
    const std::pair<Payload, const char*> cases[] = {
        {IntentPayload{"a tool", "me", {"git"}, false},
         R"({"for_whom":"me","record_ai_sessions":false,"tools":["git"],"what":"a tool"})"},
        {CommitPayload{"abc", "msg", "Ann", {}, {CommitFile{"src/main.c", 3, 1, FileStatus::Modified, {}}}, {}, {}},
         R"({"author":"Ann","files":[{"added":3,"path":"src/main.c","removed":1,"status":"modified"}],)"
         R"("message":"msg","parents":[],"secs_since_prev":null,"sha":"abc"})"},
        {AiSessionPayload{"codex", {}, "s-1", {}, {}, {}, false},
         R"({"accepted":false,"files":[],"model":null,"prompt":null,"response_excerpt":null,"session_id":"s-1","tool":"codex"})"},
        {DecisionPayload{"Keep the log in SQLite", false, {}}, R"({"private":false,"text":"Keep the log in SQLite"})"},
        {PatternPayload{PatternKind::FixAfterAi, {"a", "b"}, "fixed"},
         R"({"commits":["a","b"],"detail":"fixed","pattern":"fix_after_ai"})"},
        {SummaryPayload{"2026-03-02", "2026-03-08", "t", "heuristic", false},
         R"({"edited":false,"generated_by":"heuristic","text":"t","week_end":"2026-03-08","week_start":"2026-03-02"})"},
        {HidePayload{"ai_session", "x"}, R"({"target_id":"x","target_kind":"ai_session"})"},
        {PinPayload{"x", false}, R"({"pinned":false,"target_id":"x"})"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& [payload, text] = cases[i];
        EXPECT_EQ(payload.kind(), EventKind::all()[i]);
        EXPECT_EQ(canonical(payload.to_value()), text);
    }
}

// How the record decodes from the value of `json`, or (`from_text`) from an event that holds the canonical
// text of that value, as the store's whole-log read gives it; "ok" and the value's canonical text on success.
std::string decode_error(const std::string& record, std::string_view json, bool from_text = false) {
    // Each decoder goes through payload_as and writes the result again in canonical form. Only if
    // that succeeds, and the text road holds canonical text, is T::read_text also run directly on
    // it, and it must consume the whole text. This keeps the direct text reader from accepting
    // less than payload_as does.
    static const std::map<std::string, std::function<Result<std::string>(const Json&, bool)>> decoders = {
    // clang-format off
#define KESTROW_DECODER(T) {#T, [](const Json& v, bool text) -> Result<std::string> { \
        Event e; \
        if (text) e.payload_text = canonical(v); else e.payload = v; \
        const auto read = canonical(TRY(e.payload_as<T>()).serialize()); \
        CanonicalReader reader(e.payload_text); \
        T direct{}; \
        if (text && is_canonical(e.payload_text) && !(T::read_text(reader, direct) && reader.done())) \
            return fail("the text reader refused it"); \
        return read; }}
        KESTROW_DECODER(IntentPayload),  KESTROW_DECODER(CommitPayload), KESTROW_DECODER(CommitFile),
        KESTROW_DECODER(AiSessionPayload), KESTROW_DECODER(AiSessionFile), KESTROW_DECODER(DecisionPayload),
        KESTROW_DECODER(PatternPayload), KESTROW_DECODER(SummaryPayload), KESTROW_DECODER(HidePayload),
        KESTROW_DECODER(PinPayload),
#undef KESTROW_DECODER
        // clang-format on
    };
    // at throws for a record name that has no decoder. A success becomes "ok " plus the canonical
    // text, so successes are also compared by value.
    const auto result = decoders.at(record)(parse(json), from_text);
    return result ? "ok " + *result : result.error().chain();
}

struct DecodingCase {
    const char* record;
    std::string json;
    // Holds the exact expected chain, or "ok" when the record should decode.
    const char* error;
};

std::vector<DecodingCase> decoding_cases() {
    // These are valid fragments that each case completes with the field under test.
    // 9223372036854775808 is one past the i64 maximum, while 18446744073709551615 is the largest
    // u64 and is accepted. Where a key unknown to the record sorts before a bad value, the key is
    // reported first.
    const std::string commit = R"("sha":"s","message":"m","author":"a","parents":[],)";
    const std::string file = R"("path":"p","removed":0,"status":"added")";
    const std::string session = R"("tool":"t","session_id":"s","files":[],)";
    return {
        {"CommitPayload", "{" + commit + R"("files":[],"branch":"main"})",
         "unknown field `branch`, expected one of `sha`, `message`, `author`, `parents`, `files`, "
         "`secs_since_prev`, `committed_at`"},
        {"CommitPayload", "{" + commit + R"("files":[],"secs_since_prev":9223372036854775808})",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {"CommitPayload", "{" + commit + R"("files":[],"secs_since_prev":1.5})",
         "invalid type: floating point `1.5`, expected i64"},
        {"CommitPayload", "{" + commit + R"("files":[],"secs_since_prev":"3"})",
         "invalid type: string \"3\", expected i64"},
        {"CommitPayload", "{" + commit + R"("files":[5]})", "invalid type: integer `5`, expected struct CommitFile"},
        {"CommitPayload", "{" + commit + R"("files":[{)" + file + R"(,"added":1,"extra":1}]})",
         "unknown field `extra`, expected one of `path`, `added`, `removed`, `status`, `diff_excerpt`"},
        {"CommitPayload", R"({"sha":"s"})", "missing field `message`"},
        {"CommitFile", "{" + file + R"(,"added":3.0})", "invalid type: floating point `3.0`, expected u64"},
        {"CommitFile", "{" + file + R"(,"added":1e3})", "invalid type: floating point `1000.0`, expected u64"},
        {"CommitFile", "{" + file + R"(,"added":-1})", "invalid value: integer `-1`, expected u64"},
        {"CommitFile", "{" + file + R"(,"added":true})", "invalid type: boolean `true`, expected u64"},
        {"CommitFile", "{" + file + R"(,"added":18446744073709551615})", "ok"},
        {"CommitFile", R"({"path":"p","added":1,"removed":0,"status":"Added"})",
         "unknown variant `Added`, expected one of `added`, `modified`, `deleted`, `renamed`"},
        {"CommitFile", R"({"path":"p","added":1,"removed":0,"status":{"renamed":null}})", "ok"},
        {"CommitFile", R"({"path":"p","added":1,"removed":0,"status":{}})",
         "invalid value: map, expected map with a single key"},
        {"CommitFile", R"({"path":"p","added":1,"removed":0,"status":{"added":null,"deleted":null}})",
         "invalid value: map, expected map with a single key"},
        {"CommitFile", R"({"path":"p","added":1,"removed":0,"status":{"renamed":1}})",
         "invalid type: integer `1`, expected unit"},
        {"CommitFile", R"({"path":"p","added":1,"removed":0,"status":{"moved":null}})",
         "unknown variant `moved`, expected one of `added`, `modified`, `deleted`, `renamed`"},
        {"CommitFile", R"({"path":"p","added":1,"removed":0,"status":1})",
         "invalid type: integer `1`, expected string or map"},
        // Keys are read in byte order: the unknown key sorts before the bad value.
        {"CommitFile", R"({"a_note":1,"path":"p","added":-1,"removed":0,"status":"added"})",
         "unknown field `a_note`, expected one of `path`, `added`, `removed`, `status`, `diff_excerpt`"},
        {"DecisionPayload", "[]", "invalid type: sequence, expected struct DecisionPayload"},
        {"DecisionPayload", R"({"text":"t","private":false,"amends":null})", "ok"},
        {"PinPayload", R"("x")", "invalid type: string \"x\", expected struct PinPayload"},
        {"PinPayload", "null", "invalid type: null, expected struct PinPayload"},
        {"PinPayload", R"({"target_id":"x","pinned":"true"})", "invalid type: string \"true\", expected a boolean"},
        {"HidePayload", R"({"kind":"ai_session","target_id":"x"})",
         "unknown field `kind`, expected `target_kind` or `target_id`"},
        {"HidePayload", "true", "invalid type: boolean `true`, expected struct HidePayload"},
        {"SummaryPayload", R"({"week_start":"a","week_end":"b","generated_by":"user"})", "missing field `text`"},
        {"AiSessionPayload", "{" + session + R"("accepted":"yes","zzz":1})",
         "invalid type: string \"yes\", expected a boolean"},
        {"AiSessionPayload", "{" + session + R"("accepted":"yes","aaa":1})",
         "unknown field `aaa`, expected one of `tool`, `model`, `session_id`, `prompt`, `response_excerpt`, "
         "`files`, `accepted`"},
        {"AiSessionPayload", "{" + session + R"("accepted":true,"model":5})",
         "invalid type: integer `5`, expected a string"},
        {"AiSessionFile", R"({"path":"p","ai_lines":1,"ai_lines_modified_by_human":{}})",
         "invalid type: map, expected u64"},
        {"IntentPayload", R"({"what":"w","for_whom":"f","tools":"git","record_ai_sessions":true})",
         "invalid type: string \"git\", expected a sequence"},
        {"IntentPayload", R"({"what":5,"for_whom":"f","tools":[],"record_ai_sessions":true})",
         "invalid type: integer `5`, expected a string"},
        {"IntentPayload", R"({"what":"w","for_whom":"f","tools":[],"record_ai_sessions":true})", "ok"},
        {"PatternPayload", R"({"pattern":"Revert","commits":[],"detail":"d"})",
         "unknown variant `Revert`, expected one of `revert`, `retry`, `fix_after_ai`, `stall`"},
        {"PatternPayload", R"({"pattern":["revert"],"commits":[],"detail":"d"})",
         "invalid type: sequence, expected string or map"},
        // Texts the whole-log read decodes without building the value first.
        {"CommitPayload",
         "{" + commit +
             R"("files":[{"path":"a\"b\\c\n\u0001é","added":0,"removed":1,"status":"deleted","diff_excerpt":"+x\ty"}],"secs_since_prev":-9223372036854775808,"committed_at":null})",
         "ok"},
        {"CommitPayload", "{" + commit + R"("files":[],"secs_since_prev":null,"committed_at":"2026-01-01T00:00:00Z"})",
         "ok"},
        {"AiSessionPayload",
         "{" + session + R"("accepted":false,"model":null,"prompt":"p\u001b[31m","response_excerpt":null})", "ok"},
        {"AiSessionPayload",
         R"({"tool":"t","session_id":"s","files":[{"path":"p","ai_lines":0,"ai_lines_modified_by_human":7}],"accepted":true})",
         "ok"},
        {"SummaryPayload",
         R"({"week_start":"a","week_end":"b","text":"","generated_by":"user","edited":false,"edited_by":"x"})",
         "unknown field `edited_by`, expected one of `week_start`, `week_end`, `text`, `generated_by`, `edited`"},
    };
}

TEST(Event, DecodersRefuseWithExactTexts) {
    for (const auto& c : decoding_cases()) {
        const auto got = decode_error(c.record, c.json);
        // For a success, substr(0, 2) cuts "ok {...}" down to "ok". Errors are compared whole.
        EXPECT_EQ(got.substr(0, got.starts_with("ok ") ? 2 : std::string::npos), c.error) << c.record << " " << c.json;
    }
}

// The whole-log read hands out payloads as their stored text: decoded straight from it, every record is the
// one its value gives, and every refusal the same error.
TEST(Event, PayloadsHeldAsTextDecodeAsTheirValues) {
    // Passing true sends the same case through an event that holds the text. The answer, including
    // the canonical text of a success, must equal the one from the value.
    for (const auto& c : decoding_cases())
        EXPECT_EQ(decode_error(c.record, c.json, true), decode_error(c.record, c.json)) << c.record << " " << c.json;
}

TEST(Event, DecodingAndWritingAgainGivesTheSameText) {
    // Through visit, each sample is decoded from its own value by its concrete type. The result
    // must equal the original and write back to the same canonical text.
    const Payload samples[] = {
        IntentPayload{"a tool", "me", {"git", "codex"}, true},
        CommitPayload{
            "abc",
            "msg\n\nbody",
            "Ann <a@x>",
            {"p1", "p2"},
            {CommitFile{"a", 1, 2, FileStatus::Renamed, "@@ -1 +1 @@"}, CommitFile{"b", 0, 0, FileStatus::Deleted, {}}},
            -3,
            "2026-01-02T03:04:05Z"},
        CommitPayload{"abc", "", "", {}, {}, {}, {}},
        AiSessionPayload{"claude", "m", "s", "p", "r", {AiSessionFile{"f", 3, 1}}, true},
        DecisionPayload{"t", true, "id"},
        PatternPayload{PatternKind::Stall, {}, "d"},
        SummaryPayload{"a", "b", "c", "ollama:llama3", true},
        HidePayload{"ai_session", "x"},
        PinPayload{"x", true},
    };
    for (const auto& sample : samples) {
        const Json value = sample.to_value();
        std::visit(
            [&](const auto& record) {
                using T = std::decay_t<decltype(record)>;
                const auto decoded = T::deserialize(value);
                ASSERT_TRUE(decoded) << decoded.error().chain();
                EXPECT_EQ(*decoded, record);
                EXPECT_EQ(canonical(decoded->serialize()), canonical(value));
            },
            static_cast<const PayloadVariant&>(sample));
    }
    // A null optional left out when absent stays out; one written as null is written again.
    const auto decision = DecisionPayload::deserialize(parse(R"({"text":"t","private":false,"amends":null})"));
    // An amends given as null decodes to absent and is then left out. A missing secs_since_prev
    // comes back as null because serialize writes that field as null.
    EXPECT_EQ(canonical(decision->serialize()), R"({"private":false,"text":"t"})");
    const auto commit =
        CommitPayload::deserialize(parse(R"({"sha":"s","message":"m","author":"a","parents":[],"files":[]})"));
    ASSERT_TRUE(commit);
    EXPECT_EQ(commit->secs_since_prev, std::nullopt);
    EXPECT_EQ(canonical(commit->serialize()),
              R"({"author":"a","files":[],"message":"m","parents":[],"secs_since_prev":null,"sha":"s"})");
    // A status may also be a map with one key whose value is null. It decodes to the same variant
    // as the plain string.
    EXPECT_EQ(CommitFile::deserialize(parse(R"({"path":"p","added":1,"removed":0,"status":{"renamed":null}})"))->status,
              FileStatus::Renamed);
}

// Members are looked up in the text where they can be seen in place, and in the decoded value where
// they cannot (an escaped string): either way the answer is the value's.
TEST(Event, PayloadMembersReadFromTextAsFromTheValue) {
    // The inputs target text lookup: key names hidden inside string values, strings with escapes
    // that must come from the decoded value, wrong types, nesting, payloads that are not objects,
    // and one text with non-canonical spacing.
    const std::string texts[] = {
        R"({"a":{"b":[1,{"c":"d"}]},"parents":["p1","p2"],"sha":"abc","z":1})",
        R"({"parents":["p1","x\"y"],"sha":"a\nb"})",
        R"({"a":"\"sha\":\"no\\","b":["\\\"",{"c":"é\u0001"}],"sha":"abc"})",
        R"({"parents":["p1",2],"sha":5})",
        R"({"parents":["p"],"sha":"abc","tool":"t"})",
        R"({"a":"x","parents":["p1","p[2,","x:[","]"],"secs":-12,"sha":"s","t":null})",
        R"({"parents":["a\"b"],"sha":"s"})",
        R"({"parents":[],"sha":"s","z":true})",
        R"({"b":{"c":1},"parents":["p"],"q":"\"parents\":[\"x\"]"})",
        R"({"parents":["p"]})",
        R"({"parents":"p","sha":["s"]})",
        R"({"a":[1,2],"parents":["p"],"sha":"s"})",
        R"({"sha":1.5})",
        R"({"a":"x\",\"sha\":\"no","sha":"yes"})",
        R"({"a": 1, "sha":"abc"})",
        R"({"":"v"})",
        R"({"parents":"p1","zzz":"s"})",
        R"({"parents":[],"sha":""})",
        R"({"a":"sha","b":"parents"})",
        R"(["sha","abc"])",
        R"("sha")",
        "null",
        R"({"sha" : "abc", "parents": ["p"]})",  // not canonical: held decoded by the store, read all the same
    };
    for (const auto& text : texts) {
        Event as_text, as_value;
        as_text.payload_text = text;
        as_value.payload = parse(text);
        EXPECT_EQ(as_text.payload_string("sha"), as_value.payload_string("sha")) << text;
        EXPECT_EQ(as_text.payload_string("zzz"), as_value.payload_string("zzz")) << text;
        // Both vectors start with "kept", so the comparison also shows whether payload_strings
        // appends, clears or leaves the vector alone when it fails. Whatever it does, both roads
        // must do the same.
        std::vector<std::string_view> from_text{"kept"}, from_value{"kept"};
        EXPECT_EQ(as_text.payload_strings("parents", from_text), as_value.payload_strings("parents", from_value))
            << text;
        EXPECT_EQ(from_text, from_value) << text;
        EXPECT_EQ(as_text, as_value) << text;
        EXPECT_EQ(as_text.title(), as_value.title()) << text;
    }
}

// payload_as decodes a copy. A failed decode into the wrong record leaves the payload untouched,
// and the error lists PinPayload's fields.
TEST(Event, PayloadAsDecodesACopy) {
    Event e;
    e.kind = EventKind::Summary;
    e.payload = SummaryPayload{"a", "b", "c", "user", true}.serialize();
    const Json before = e.payload;
    EXPECT_EQ(e.payload_as<SummaryPayload>()->generated_by, "user");
    EXPECT_EQ(e.payload_as<PinPayload>().error().chain(), "unknown field `edited`, expected `target_id` or `pinned`");
    EXPECT_EQ(e.payload, before);
}

TEST(Event, CanonicalForm) {
    // Object keys sort by byte, so "B" comes before "a", and "é" comes last because its first byte
    // is above ASCII. Only required characters are escaped; 0x7F, "/" and non-ASCII text are
    // written raw. Integers keep the full 64-bit range, and floats keep a fraction or an exponent.
    const std::pair<Json, std::string> cases[] = {
        {parse(R"({"b": 1, "a": [true, null, "x\ny"]})"), R"({"a":[true,null,"x\ny"],"b":1})"},
        {Json("\x01/\u00e9"), "\"\\u0001/\u00e9\""},
        {Json("\"\\\b\f\n\r\t\x1f\x7f"), R"("\"\\\b\f\n\r\t\u001f)"
                                         "\x7f\""},
        {Json(std::string("\0", 1)), R"("\u0000")"},
        {parse(R"({"ab":1,"a":2,"\u00e9":3,"z":4,"B":5})"), "{\"B\":5,\"a\":2,\"ab\":1,\"z\":4,\"\u00e9\":3}"},
        {parse(R"({"o":{"y":[{"d":1,"c":2}],"x":{}}})"), R"({"o":{"x":{},"y":[{"c":2,"d":1}]}})"},
        {parse(R"([[], {}, "", 0, -5, 18446744073709551615, -9223372036854775808])"),
         R"([[],{},"",0,-5,18446744073709551615,-9223372036854775808])"},
        {parse("[1.0, 0.5, -2.25, 1e300]"), "[1.0,0.5,-2.25,1e+300]"},
        {Json(nullptr), "null"},
        {Json("\u2028 \U0001F600"), "\"\u2028 \U0001F600\""},
        // Invalid UTF-8 is written with U+FFFD instead of throwing.
        {Json("a\xff"
              "b"),
         "\"a\xEF\xBF\xBD"
         "b\""},
        {Json{{"k\xc3", 1}}, "{\"k\xEF\xBF\xBD\":1}"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(canonical(value), text);

    // Keys are sorted whatever order the value keeps them in.
    OrderedJson ordered = OrderedJson::object();
    ordered["b"] = 1;
    ordered["a"] = OrderedJson{{"z", 1}, {"y", 2}};
    // write_canonical appends to what is already in out rather than replacing it.
    std::string out = "prefix:";
    write_canonical(ordered, out);
    EXPECT_EQ(out, R"(prefix:{"a":{"y":2,"z":1},"b":1})");
}

// Verification hashes a stored text directly when this says it is canonical, so every text it accepts must be
// exactly what parsing and writing it again gives.
TEST(Event, IsCanonicalAcceptsOnlyTextsThatWriteBackUnchanged) {
    // This text would write back unchanged, so its refusal comes from nesting depth alone.
    const std::string deep = std::string(300, '[') + std::string(300, ']');
    const std::pair<std::string, bool> cases[] = {
        {"{}", true},
        {"[]", true},
        {"null", true},
        {"0", true},
        {R"("")", true},
        {R"({"a":1,"ab":[true,false,null],"b":{"c":{}}})", true},
        {"[-9223372036854775808,18446744073709551615,-1]", true},
        {R"("\"\\\b\f\n\r\t\u0000\u001f/)"
         "\x7f\u00e9\U0001F600\"",
         true},
        {"{\"B\":1,\"a\":2,\"\u00e9\":3}", true},
        {R"({"b":1,"a":2})", false},
        {R"({"a":1,"a":2})", false},
        {"{ }", false},
        {R"({"a": 1})", false},
        {"1.0", false},
        {"1e3", false},
        {"-0", false},
        {"01", false},
        {"18446744073709551616", false},
        {"-9223372036854775809", false},
        {R"("\u0041")", false},
        {R"("\/")", false},
        {R"("\u000a")", false},
        {R"("\u001F")", false},
        {"\"\x01\"", false},
        {"\"\xff\"", false},
        {"\"\xed\xa0\x80\"", false},
        {R"({"\n":1})", false},
        {"{}x", false},
        {"[1,]", false},
        {"[,1]", false},
        {R"({"a":1,})", false},
        {R"("abc)", false},
        {"", false},
        {"tru", false},
        {"nul", false},
        {deep, false},
        {"[1 ]", false},
        {R"({"a"})", false},
        {R"({1:2})", false},
        {"-", false},
        {R"("\)", false},
        {R"("\u00)", false},
    };
    // The same pass reads the value, exactly as the general parser does (numbers of the same kind too).
    const auto same = [](const Json& a, const Json& b, const auto& self) -> bool {
        // Type is checked along with equality because Json compares signed, unsigned and float
        // numbers as equal across types. The recursion applies that check to every element and
        // member.
        if (a.type() != b.type() || a != b) return false;
        if (a.is_array())
            for (std::size_t i = 0; i < a.size(); ++i)
                if (!self(a[i], b[i], self)) return false;
        if (a.is_object())
            for (const auto& [key, value] : a.items())
                if (!self(value, b.at(key), self)) return false;
        return true;
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(is_canonical(text), expected) << text;
        // read_canonical must accept exactly the texts that is_canonical accepts, and give what
        // the general parser gives.
        const auto read = read_canonical(text);
        EXPECT_EQ(read.has_value(), expected) << text;
        if (expected) {
            EXPECT_EQ(canonical(Json::parse(text)), text);
            if (read) {
                EXPECT_TRUE(same(*read, Json::parse(text), same)) << text << " read as " << read->dump();
            }
        }
    }
    // Everything the writer makes is recognised.
    const Json written[] = {
        CommitPayload{"abc", "m\n\"q\"", "A", {"p"}, {CommitFile{"f", 1, 2, FileStatus::Added, "x\ty\x01"}}, -3, {}}
            .serialize(),
        parse(R"({"x":[{"y":"\u0001\t\u00e9"}],"n":-3,"m":{}})"),
    };
    // Whatever canonical writes must be recognised and must read back to the original value.
    for (const auto& value : written) {
        EXPECT_TRUE(is_canonical(canonical(value))) << canonical(value);
        EXPECT_EQ(read_canonical(canonical(value)), value);
    }
}

// Plain runs of a string are skipped several bytes at a time: a byte that needs care is found wherever it
// falls in the run.
TEST(Event, IsCanonicalFindsEveryByteThatNeedsCareAtAnyOffset) {
    const std::pair<std::string, bool> bytes[] = {
        {"\x01", false}, {"\x1f", false}, {"\"", false}, {"\\x", false}, {"\xff", false},    {"\xc3", false},
        {"\x7f", true},  {" ", true},     {"~", true},   {"\\n", true},  {"\xc3\xa9", true},
    };
    for (const auto& [inserted, expected] : bytes) {
        // The byte is placed after 0 to 40 'a's, with 'b's filling the rest to 40. It therefore
        // falls at every offset within and across the chunks the scanner skips at once. A lone
        // lead byte or a bad escape must be caught wherever it lands.
        for (std::size_t at = 0; at <= 40; ++at) {
            const std::string text = "\"" + std::string(at, 'a') + inserted + std::string(40 - at, 'b') + "\"";
            EXPECT_EQ(is_canonical(text), expected) << text;
        }
    }
}

// Escaped strings are decoded run by run: every escape reads back wherever it falls, next to another too.
TEST(Event, ReadCanonicalDecodesEveryEscapeAtAnyPlace) {
    const std::string escaped[] = {"\"", "\\", "\b", "\f", "\n", "\r", "\t", "\x01", "\x1f", "\x7f"};
    const std::string around[] = {"", "a", "plain text \xc3\xa9"};
    for (const auto& c : escaped) {
        for (const auto& before : around) {
            for (const auto& after : around) {
                // The second form places the character before and after the surrounding text and
                // twice in a row, so escapes that sit next to each other are covered.
                for (const auto& text : {before + c + after, c + before + c + c + after}) {
                    const Json value = text;
                    EXPECT_EQ(read_canonical(canonical(value)), value) << canonical(value);
                }
            }
        }
    }
}

// make_valid_utf8 changes object keys as well as string values in place, after which dump no
// longer throws.
TEST(Event, MakeValidUtf8FixesStringsAndKeys) {
    Json value = {{"ok", "fine"}, {"bad\xff", {"x\xc3", 1}}};
    make_valid_utf8(value);
    EXPECT_EQ(value, (Json{{"ok", "fine"}, {"bad\xEF\xBF\xBD", {"x\xEF\xBF\xBD", 1}}}));
    EXPECT_NO_THROW((void)value.dump());
}

TEST(Event, GoldenHashes) {
    const Json intent = parse(R"({"for_whom":"me","record_ai_sessions":false,"tools":["git"],"what":"a tool"})");
    const std::string zero(64, '0');
    // Hashing the intent with its sorted-key text must give a fixed golden digest. Any change to
    // what goes into the hash, or how it is taken, changes this value.
    const auto first = hash_for(zero, "2026-01-02T03:04:05.678Z", EventKind::Intent, intent);
    EXPECT_EQ(first, "bd7442e19bae307ec2d331a58752c0ada614b87674e98ebbcfcec9da33c54a86");
    // The payload's key order and spacing do not matter, only its value.
    EXPECT_EQ(hash_for(zero, "2026-01-02T03:04:05.678Z", EventKind::Intent,
                       IntentPayload{"a tool", "me", {"git"}, false}.serialize()),
              first);
    // hash_for_text takes text that is already canonical and must give the same digest as hash_for
    // gives from the value.
    EXPECT_EQ(hash_for_text(zero, "2026-01-02T03:04:05.678Z", EventKind::Intent, canonical(intent)).view(), first);
    // Passing the first digest as the previous hash means this golden value also pins down how
    // events chain.
    EXPECT_EQ(hash_for(first, "2026-01-02T03:05:00.000Z", EventKind::Decision,
                       parse(R"({"text": "keep the log in SQLite", "private": false})")),
              "5634c0b624dfff6479b61d72f3fff157cb818a5c11b7a7cfab6aa0702f41c3d6");
}

}  // namespace
}  // namespace kestrow::event
