/*
 * Checks pattern detection over the event log. commits() builds a time-sorted view of the commit
 * events and attaches their AI sessions. detect and detect_in run four rules over that view
 * (revert, retry, fix after AI and stall), each giving a PatternPayload with the shas involved and
 * a worded detail. Also covered: the wording helpers those details use, the subject tokens used to
 * compare retries, Detection, whose without() must equal detecting afresh over a smaller view,
 * hidden sessions, the fingerprints of patterns already recorded, and payloads held only as
 * canonical text. EventLog builds logs in memory for each test.
 */
#include "patterns.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <unordered_set>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "support/event_log.hpp"

namespace kestrow::patterns {
namespace {

using event::FileStatus;
using event::PatternKind;
using event::PatternPayload;
using testing::EventLog;
using testing::file;
using testing::utc;

constexpr std::int64_t T0 = 1'740'000'000;  // 2025-02-19T21:20:00Z
// One hour and one day in seconds, used for gaps between commits.
constexpr std::int64_t H = 3600;
constexpr std::int64_t D = 86400;

// The details quote a sha by its first seven characters, so each sha starts with seven distinct
// letters to keep those details readable.
const std::string A = "aaaaaaa1111111111111111111111111111111111";
const std::string B = "bbbbbbb2222222222222222222222222222222222";
const std::string C = "ccccccc3333333333333333333333333333333333";
const std::string E = "eeeeeee4444444444444444444444444444444444";

// Keeps only the patterns of one kind, in the order detect produced them.
std::vector<PatternPayload> of_kind(const std::vector<PatternPayload>& all, PatternKind kind) {
    std::vector<PatternPayload> out;
    for (const auto& p : all)
        if (p.pattern == kind) out.push_back(p);
    return out;
}

// The events as whole-log readers hand them over: each payload as its canonical text alone.
std::vector<event::Event> as_text(std::vector<event::Event> events) {
    for (auto& e : events) {
        e.payload_text = event::canonical(e.payload);
        // With the decoded payload cleared, readers have to parse payload_text, which is what the
        // text-based checks need.
        e.payload = nullptr;
    }
    return events;
}

TEST(Patterns, Wording) {
    struct Gap {
        std::int64_t s;
        const char* text;
    };
    // These values show how gaps are worded. Gaps below a minute, including negative ones, read
    // "less than a minute". Minutes and hours are rounded down, so 90 seconds is one minute. Hours
    // run up to 47, and days start at exactly 48 hours.
    for (const auto& [s, text] : std::initializer_list<Gap>{{-5, "less than a minute"},
                                                            {59, "less than a minute"},
                                                            {60, "one minute"},
                                                            {90, "one minute"},
                                                            {120, "two minutes"},
                                                            {3599, "59 minutes"},
                                                            {3600, "one hour"},
                                                            {172799, "47 hours"},
                                                            {172800, "two days"},
                                                            {13 * D, "13 days"}})
        EXPECT_EQ(humanize_gap(s), text) << s;

    // Numbers up to twelve are spelled out, while 13 and above, and negative numbers, stay as
    // digits.
    EXPECT_EQ(number_word(0), "zero");
    EXPECT_EQ(number_word(12), "twelve");
    EXPECT_EQ(number_word(13), "13");
    EXPECT_EQ(number_word(-1), "-1");

    // Only the first character is capitalised, with full case mapping, so the result can grow by a
    // byte. Text starting with a digit is unchanged.
    EXPECT_EQ(capitalize("\xC3\x9F"
                         "e"),
              "SSe");  // ß has a two-letter capital
    EXPECT_EQ(capitalize("\xC3\xA9t\xC3\xA9"), "\xC3\x89t\xC3\xA9");
    EXPECT_EQ(capitalize("13 days"), "13 days");
    EXPECT_EQ(capitalize(""), "");

    // One or two paths are named as given, in the order given. Three or more name the first path
    // and count the rest.
    EXPECT_EQ(path_phrase({}), "the same files");
    EXPECT_EQ(path_phrase({"a.rs"}), "a.rs");
    EXPECT_EQ(path_phrase({"b.rs", "a.rs"}), "b.rs and a.rs");
    EXPECT_EQ(path_phrase({"a.rs", "b.rs", "c.rs"}), "a.rs and 2 other files");

    // quotable keeps only the first line, removes trailing spaces and punctuation, and cuts at 60
    // characters with "...".
    EXPECT_EQ(quotable("Fix the login bug!!", 60), "Fix the login bug");
    EXPECT_EQ(quotable("Ship it\n\nlong body " + std::string(200, 'x'), 60), "Ship it");
    EXPECT_EQ(quotable("  done ?!. ", 60), "done");
    EXPECT_EQ(quotable(std::string(60, 'a') + ".", 60), std::string(60, 'a'));
    // 61 characters: the first 60, trimmed at the end, then "...".
    EXPECT_EQ(quotable(std::string(60, 'a') + "b", 60), std::string(60, 'a') + "...");
    // Here the first 60 characters are 59 a's and a space. Trimming the space leaves the 59 a's
    // before the "...".
    EXPECT_EQ(quotable(std::string(59, 'a') + " bcd", 60), std::string(59, 'a') + "...");
    // The limit counts characters, not bytes.
    std::string accents;
    for (int i = 0; i < 61; ++i) accents += "\xC3\xA9";
    // 61 two-byte letters are cut at 60 letters, which is 120 bytes. Exactly 60 letters are kept
    // whole with no "...".
    EXPECT_EQ(quotable(accents, 60), accents.substr(0, 120) + "...");
    EXPECT_EQ(quotable(accents.substr(0, 120), 60), accents.substr(0, 120));
}

TEST(Patterns, TokensFoldCaseAndSplitOnWhatIsNotALetterOrNumber) {
    // Tokens are lower-cased and split on anything that is not a letter or a number, so a hyphen,
    // an underscore and punctuation all separate words. A repeated word appears once in the set.
    EXPECT_EQ(tokens_of("Fix LOGIN-again, fix!"), (std::set<std::string>{"again", "fix", "login"}));
    EXPECT_EQ(tokens_of("a 2 \xC2\xBD"), (std::set<std::string>{"2", "a", "\xC2\xBD"}));  // ½ is a number
    EXPECT_EQ(tokens_of("STRA\xC3\x9F"
                        "E_v2"),
              (std::set<std::string>{"stra\xC3\x9F"
                                     "e",
                                     "v2"}));
    EXPECT_TRUE(tokens_of("--- !!").empty());
}

TEST(Patterns, ViewSortsStablyAndAttachesSessionsToTheFirstCommitOfASha) {
    EventLog log;
    log.commit(B, utc(T0 + 10), {file("b", 1, 0)}, "second");
    // This commit was recorded last, but its committed_at of 23:20 at +02:00 is 21:20 UTC, which
    // is T0. That places it before B and C, which were recorded at T0+10.
    const auto first = log.commit(A, utc(T0 + 99), {file("a", 1, 0)}, "first", "2025-02-19T23:20:00+02:00");
    log.commit(C, utc(T0 + 10), {file("c", 1, 0)}, "third");
    const auto again = log.commit(A, utc(T0 + 500), {file("a", 2, 0)}, "first again");
    // This commit's unreadable time and the raw commit that carries only a sha both stay out of
    // the view. That leaves four commits.
    log.commit(E, "not a time", {file("e", 1, 0)});
    log.raw(event::EventKind::Commit, {{"sha", "x"}}, utc(T0));
    // The session on A attaches only to the first commit with that sha, not to "again". A session
    // on an unknown sha attaches nowhere, and the raw session whose tool is a number is dropped.
    const auto session = log.ai_session(A, {{"a", 3, 0}});
    log.ai_session("unknown", {{"a", 3, 0}});
    log.raw(event::EventKind::AiSession, {{"tool", 1}}, utc(T0), A);

    const auto view = commits(log);
    ASSERT_EQ(view.size(), 4u);
    // committed_at (any offset) wins over the recording time; equal times keep log order.
    EXPECT_EQ(view[0].event_id, first);
    EXPECT_EQ(view[1].sha, B);
    EXPECT_EQ(view[2].sha, C);
    EXPECT_EQ(view[3].event_id, again);
    EXPECT_EQ(view[0].ai_session_ids, std::vector<std::string>{session});
    EXPECT_TRUE(view[3].ai_sessions.empty());
    EXPECT_EQ(view[0].subject(), "first");
}

// Each spoiled payload must fail to deserialize. A spoiled commit then leaves the view empty, and
// a spoiled session leaves its commit in the view with no sessions, both when read from the JSON
// and when read from the text.
TEST(Patterns, PayloadsTheFullRecordRefusesStayOut) {
    // The view reads only some members, yet takes a payload only when the whole record decodes.
    const auto commit = [] {
        EventLog log;
        log.commit(A, utc(T0), {file("a", 1, 0)});
        return log.events()[0].payload;
    };
    const auto session = [] {
        EventLog log;
        log.ai_session(A, {{"a", 3, 0}});
        return log.events()[0].payload;
    };
    struct Case {
        std::string name;
        bool of_commit;  // else of the session
        std::function<void(event::Json&)> spoil;
    };
    const std::vector<Case> cases = {
        {"commit: an author that is not text", true, [](auto& j) { j["author"] = 7; }},
        {"commit: no author", true, [](auto& j) { j.erase("author"); }},
        {"commit: a parent that is not text", true, [](auto& j) { j["parents"] = {1}; }},
        {"commit: an excerpt that is not text", true, [](auto& j) { j["files"][0]["diff_excerpt"] = 5; }},
        {"commit: a key of no field", true, [](auto& j) { j["extra"] = "x"; }},
        {"commit: a file status of no name", true, [](auto& j) { j["files"][0]["status"] = "gone"; }},
        {"commit: a file without status", true, [](auto& j) { j["files"][0].erase("status"); }},
        {"commit: no sha", true, [](auto& j) { j.erase("sha"); }},
        {"commit: a message that is not text", true, [](auto& j) { j["message"] = 2; }},
        {"commit: a pause that is text", true, [](auto& j) { j["secs_since_prev"] = "1"; }},
        {"session: a prompt that is not text", false, [](auto& j) { j["prompt"] = 3; }},
        {"session: a model that is not text", false, [](auto& j) { j["model"] = true; }},
        {"session: no tool", false, [](auto& j) { j.erase("tool"); }},
        {"session: a key of no field", false, [](auto& j) { j["extra"] = 1; }},
    };
    for (const auto& c : cases) {
        auto payload = c.of_commit ? commit() : session();
        c.spoil(payload);
        if (c.of_commit)
            EXPECT_FALSE(event::CommitPayload::deserialize(payload)) << c.name;
        else
            EXPECT_FALSE(event::AiSessionPayload::deserialize(payload)) << c.name;

        EventLog log;
        if (c.of_commit) {
            log.raw(event::EventKind::Commit, payload, utc(T0), A);
            EXPECT_TRUE(commits(log).empty()) << c.name;
            EXPECT_TRUE(commits(as_text(log.events())).empty()) << c.name;
        } else {
            log.commit(A, utc(T0), {file("a", 1, 0)});
            log.raw(event::EventKind::AiSession, payload, utc(T0), A);
            for (const auto& view : {commits(log), commits(as_text(log.events()))}) {
                ASSERT_EQ(view.size(), 1u) << c.name;
                EXPECT_TRUE(view[0].ai_sessions.empty()) << c.name;
            }
        }
    }
    // Unspoiled, both are read, nulls standing for what is absent.
    auto quiet = session();
    quiet["prompt"] = nullptr;
    EventLog log;
    log.raw(event::EventKind::Commit, commit(), utc(T0), A);
    log.raw(event::EventKind::AiSession, quiet, utc(T0), A);
    const auto view = commits(log);
    ASSERT_EQ(view.size(), 1u);
    ASSERT_EQ(view[0].ai_sessions.size(), 1u);
    EXPECT_EQ(view[0].ai_lines(), 3u);
    EXPECT_FALSE(view[0].files[0].diff_excerpt);
}

// The sums below follow from the fixtures. lines() is 2+1 + 1+0 + 0+4 = 8 over the commit's files.
// ai_lines() adds the first numbers of the session files, 3+0+1 = 4. human_changed_ai_lines() adds
// the second numbers, 1+2+0 = 3. The path "b" appears twice in the files but once in paths().
TEST(Patterns, CommitMeasures) {
    Commit c;
    c.sha = "abc";
    c.message = "  Subject line \r\nbody";
    c.files = {file("b", 2, 1), file("a", 1, 0), file("b", 0, 4)};
    c.ai_sessions = {{.files = {{"b", 3, 1}, {"z", 0, 2}}}, {.files = {{"b", 1, 0}}}};
    EXPECT_EQ(c.subject(), "Subject line");
    EXPECT_EQ(c.paths(), (std::set<std::string>{"a", "b"}));
    // The session file "z", which the commit does not touch and which has no AI lines, is not
    // among the AI paths, while "b" appears once per session.
    EXPECT_EQ(c.ai_paths(), (std::vector<std::string>{"b", "b"}));
    EXPECT_EQ(c.ai_lines(), 4u);
    EXPECT_EQ(c.human_changed_ai_lines(), 3u);
    EXPECT_EQ(c.lines(), 8u);
    // A sha shorter than seven characters is returned whole as the short id.
    EXPECT_EQ(c.short_id(), "abc");
}

TEST(Patterns, RevertBoundaries) {
    struct Case {
        std::int64_t gap;
        std::string subject;
        std::uint64_t added, removed;
        std::vector<std::string> commits;
        std::string detail;
    };
    // B mirrors A (2 added and 10 removed against 10 added and 2 removed), which is an exact undo.
    // That counts up to exactly two days, inclusive, and is lost one second later. A subject that
    // begins "Revert" or "Reverted" reports B alone, with another detail, whatever the gap;
    // "Unrevert" does not count.
    const std::vector<Case> cases = {
        {47 * H, "tidy", 2, 10, {A, B}, "Reverted 1 file changed in aaaaaaa 47 hours earlier."},
        {2 * D, "tidy", 2, 10, {A, B}, "Reverted 1 file changed in aaaaaaa two days earlier."},
        {2 * D + 1, "tidy", 2, 10, {}, ""},
        {2 * D + 1, "Revert the parser", 2, 10, {B}, "bbbbbbb undoes earlier work in 1 file."},
        {H, "tidy", 10, 2, {}, ""},
        // Every file even: never an exact undo, but the subject still counts.
        {H, "Revert x", 5, 5, {B}, "bbbbbbb undoes earlier work in 1 file."},
        {H, "Reverted the parser", 5, 5, {B}, "bbbbbbb undoes earlier work in 1 file."},
        {H, "Unrevert", 5, 5, {}, ""},
    };
    for (const auto& c : cases) {
        EventLog log;
        log.commit(A, utc(T0), {file("a.rs", 10, 2)});
        log.commit(B, utc(T0 + c.gap), {file("a.rs", c.added, c.removed)}, c.subject);
        const auto found = of_kind(detect(log), PatternKind::Revert);
        if (c.commits.empty()) {
            EXPECT_TRUE(found.empty()) << c.subject << " " << c.gap;
            continue;
        }
        ASSERT_EQ(found.size(), 1u) << c.subject << " " << c.gap;
        EXPECT_EQ(found[0].commits, c.commits);
        EXPECT_EQ(found[0].detail, c.detail);
    }
}

// E mirrors both A and C. B touches only "a", so its paths differ. The nearest earlier match, C,
// is chosen, even though E lists its files in the other order.
TEST(Patterns, RevertTakesTheNearestUndoneCommitWithTheSamePaths) {
    EventLog log;
    log.commit(A, utc(T0), {file("a", 3, 1), file("b", 1, 0)});
    log.commit(B, utc(T0 + 10), {file("a", 3, 1)});
    log.commit(C, utc(T0 + 20), {file("a", 3, 1), file("b", 1, 0)});
    log.commit(E, utc(T0 + 30), {file("b", 0, 1), file("a", 1, 3)});
    const auto found = of_kind(detect(log), PatternKind::Revert);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].commits, (std::vector<std::string>{C, E}));
    EXPECT_EQ(found[0].detail, "Reverted 2 files changed in ccccccc less than a minute earlier.");
}

TEST(Patterns, RetryRuns) {
    // The fourth commit lies 130 minutes after the run's first and ends it.
    EventLog log;
    const std::vector<std::pair<std::int64_t, std::string>> commits = {
        {0, "fix login"}, {30, "fix login again"}, {60, "fix login redirect"}, {130, "fix login"}};
    std::vector<std::string> shas;
    for (std::size_t i = 0; i < commits.size(); ++i) {
        shas.push_back(fmt::format("{:040}", i));
        log.commit(shas.back(), utc(T0 + commits[i].first * 60), {file("login.ts", 1, 1)}, commits[i].second);
    }
    auto found = of_kind(detect(log), PatternKind::Retry);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].commits, (std::vector<std::string>{shas[0], shas[1], shas[2]}));
    EXPECT_EQ(found[0].detail, "Three commits in one hour reworked the same file.");

    // Thirteen commits at two files, subjects without letters or digits (similar to each other).
    EventLog many;
    // Thirteen commits one minute apart span twelve minutes. 13 is written in digits, as
    // number_word gives it, and the file count is always written in digits.
    for (int i = 0; i < 13; ++i)
        many.commit(fmt::format("{:040}", i), utc(T0 + i * 60), {file("a", 1, 0), file("b", 1, 0)}, "...");
    found = of_kind(detect(many), PatternKind::Retry);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].detail, "13 commits in twelve minutes reworked the same 2 files.");
}

TEST(Patterns, RetrySimilarityThreshold) {
    // Every later subject is compared with the run's first.
    struct Case {
        std::string first, second, third;
        bool run;
    };
    // Counting shared words against all words: two of four (0.5) does not make a run, while three
    // of five (0.6) does, so the share must be more than one half.
    const std::vector<Case> cases = {
        {"fix login", "fix login again", "fix login", true},  // 2 of 3
        {"a b c", "a b c d e", "a b c", true},                // exactly 3 of 5
        {"a b", "a b c d", "a b", false},                     // 2 of 4
        {"fix login", "add tests", "fix login", false},       // nothing shared
        {"!!", "--", "fix", false},                           // two empty sets match; the third breaks it
    };
    for (const auto& c : cases) {
        EventLog log;
        log.commit(A, utc(T0), {file("x", 1, 0)}, c.first);
        log.commit(B, utc(T0 + 60), {file("x", 1, 0)}, c.second);
        log.commit(C, utc(T0 + 120), {file("x", 1, 0)}, c.third);
        EXPECT_EQ(of_kind(detect(log), PatternKind::Retry).size(), c.run ? 1u : 0u) << c.second;
    }
}

TEST(Patterns, FixAfterAiBoundaries) {
    struct Case {
        std::int64_t gap;
        std::string subject;
        std::uint64_t changed_by_hand;
        bool found;
    };
    // B reworks src/api.rs, where A's session wrote 120 lines. Up to one day after A counts, and a
    // second more does not. "Bugfix" and "broken" mark a fix, while "debug" and "prefix" do not.
    // Even "tidy up" counts once B's own session records AI lines changed by hand.
    const std::vector<Case> cases = {
        {D, "Bugfix: null check", 0, true}, {D + 1, "Bugfix: null check", 0, false},
        {H, "broken again", 0, true},       {H, "debug output, prefix", 0, false},
        {H, "tidy up", 0, false},           {H, "tidy up", 2, true},  // the model's lines changed by hand make it a fix
    };
    for (const auto& c : cases) {
        EventLog log;
        log.commit(A, utc(T0), {file("src/api.rs", 120, 0), file("README", 1, 0)}, "add the api");
        log.ai_session(A, {{"src/api.rs", 120, 0}});
        log.commit(B, utc(T0 + c.gap), {file("src/api.rs", 3, 3)}, c.subject);
        if (c.changed_by_hand) log.ai_session(B, {{"other", 0, c.changed_by_hand}});
        const auto found = of_kind(detect(log), PatternKind::FixAfterAi);
        if (!c.found) {
            EXPECT_TRUE(found.empty()) << c.subject << " " << c.gap;
            continue;
        }
        ASSERT_EQ(found.size(), 1u) << c.subject;
        EXPECT_EQ(found[0].commits, (std::vector<std::string>{A, B}));
        EXPECT_EQ(found[0].detail,
                  fmt::format("bbbbbbb reworked AI-written code in src/api.rs {} after aaaaaaa.", humanize_gap(c.gap)));
    }
}

TEST(Patterns, FixAfterAiSkipsCommitsWhoseAiLinesDoNotOverlap) {
    EventLog log;
    log.commit(A, utc(T0), {file("x", 1, 0), file("y", 1, 0)});
    log.ai_session(A, {{"x", 5, 0}, {"y", 2, 0}});
    log.commit(C, utc(T0 + 10), {file("z", 1, 0)});
    // C has a session but no AI lines, so it cannot be the commit a fix reworks. B is paired with
    // A, and the detail names only A's AI paths x and y.
    log.ai_session(C, {{"z", 0, 0}});  // a session, but no AI lines
    log.commit(B, utc(T0 + 20), {file("y", 1, 1), file("x", 1, 1), file("z", 1, 1)}, "fix");
    const auto found = of_kind(detect(log), PatternKind::FixAfterAi);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].commits, (std::vector<std::string>{A, B}));
    EXPECT_EQ(found[0].detail, "bbbbbbb reworked AI-written code in x and y less than a minute after aaaaaaa.");
}

TEST(Patterns, StallBoundaries) {
    struct Case {
        std::int64_t gap;
        std::size_t files;
        std::uint64_t lines;  // all in the first file
        std::string detail;
    };
    // The cases set the stall thresholds. The gap must be at least five days, and the commit must
    // touch at least 10 files or at least 300 lines. Nine files with 299 lines fall short, and a
    // commit with no files never counts.
    const std::vector<Case> cases = {
        {5 * D, 12, 12, "After five days without commits, bbbbbbb changed 12 files (12 lines)."},
        {5 * D - 1, 12, 12, ""},
        {7 * D, 9, 299, ""},
        {7 * D, 9, 300, "After seven days without commits, bbbbbbb changed 9 files (300 lines)."},
        {7 * D, 10, 0, "After seven days without commits, bbbbbbb changed 10 files (0 lines)."},
        {7 * D, 1, 300, "After seven days without commits, bbbbbbb changed 1 file (300 lines)."},
        {7 * D, 0, 0, ""},
    };
    for (const auto& c : cases) {
        EventLog log;
        log.commit(A, utc(T0), {file("a", 1, 0)});
        std::vector<event::CommitFile> files;
        for (std::size_t i = 0; i < c.files; ++i) files.push_back(file(fmt::format("f{}", i), i ? 0 : c.lines, 0));
        log.commit(B, utc(T0 + c.gap), files);
        const auto found = of_kind(detect(log), PatternKind::Stall);
        if (c.detail.empty()) {
            EXPECT_TRUE(found.empty()) << c.files << " " << c.lines;
            continue;
        }
        ASSERT_EQ(found.size(), 1u) << c.files << " " << c.lines;
        EXPECT_EQ(found[0].commits, (std::vector<std::string>{A, B}));
        EXPECT_EQ(found[0].detail, c.detail);
    }
}

// A, B and C share a subject within 20 minutes, which makes a retry run. F comes a day minus one
// second after C and mirrors C's 400 added and 2 removed, so it is both a revert and a fix after
// C's AI lines. The patterns come back in the order Retry, Revert, FixAfterAi.
TEST(Patterns, OneCommitCanAnchorSeveralPatternsInRankOrder) {
    // E comes a week after the retry run, undoes the AI-written commit C line for line and says "revert".
    EventLog log;
    log.commit(A, utc(T0), {file("a.ts", 1, 0)}, "wire login");
    log.commit(B, utc(T0 + 600), {file("a.ts", 1, 0)}, "wire login");
    log.commit(C, utc(T0 + 1200), {file("a.ts", 400, 2)}, "wire login");
    log.ai_session(C, {{"a.ts", 400, 0}});
    const std::string F = "fffffff5555555555555555555555555555555555";
    log.commit(F, utc(T0 + 1200 + D - 1), {file("a.ts", 2, 400)}, "Revert wire login");

    const auto all = detect(log);
    std::vector<PatternKind> kinds;
    for (const auto& p : all) kinds.push_back(p.pattern);
    EXPECT_EQ(kinds, (std::vector<PatternKind>{PatternKind::Retry, PatternKind::Revert, PatternKind::FixAfterAi}));
    EXPECT_EQ(all[1].commits, (std::vector<std::string>{C, F}));
    EXPECT_EQ(all[2].commits, (std::vector<std::string>{C, F}));

    // Two commits never make a retry.
    EventLog two;
    two.commit(A, utc(T0), {file("a", 1, 0)}, "x");
    two.commit(B, utc(T0 + 1), {file("a", 1, 0)}, "x");
    EXPECT_TRUE(of_kind(detect(two), PatternKind::Retry).empty());
    // An empty event list yields no patterns.
    EXPECT_TRUE(detect(std::vector<event::Event>{}).empty());
}

// A busy history in which every rule finds patterns, and commits left out of it one, two and many at a
// time: the second finding must be the one a finding afresh over the smaller view gives, whether the
// commits left out named patterns, broke retry runs, wrote the AI lines a fix reworks or sat between a
// pause and a large commit.
TEST(Patterns, FindingAgainWithoutSomeCommitsIsFindingAfresh) {
    EventLog log;
    std::uint32_t state = 12345;
    // A linear congruential generator. (state >> 8) % n picks a value in [0, n).
    const auto next = [&](std::uint32_t n) {  // a fixed sequence, the same on every machine
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % n;
    };
    const std::array<std::int64_t, 6> gaps = {20, 600, 1800, 3 * H, 20 * H, 6 * D};
    const std::array<const char*, 6> subjects = {"fix login",         "fix login again", "wire login",
                                                 "Revert wire login", "tidy up",         "broke it"};
    const std::array<const char*, 3> paths = {"a.ts", "b.ts", "c.ts"};
    std::int64_t t = T0;
    std::vector<event::CommitFile> last;
    for (int i = 0; i < 90; ++i) {
        // The first commit takes step 9, so it writes new files. After that, step 0 undoes the
        // previous commit, steps 1 and 2 rework its files after a short gap, and steps 3 to 5
        // write new files.
        const auto step = last.empty() ? 9 : next(6);
        const std::int64_t gap = step < 3 ? gaps[next(2)] : gaps[next(gaps.size())];
        t += gap;
        std::vector<event::CommitFile> files;
        if (step == 0) {
            for (const auto& f : last) files.push_back(file(f.path, f.removed, f.added));  // undoes the last one
        } else if (step < 3) {
            for (const auto& f : last) files.push_back(file(f.path, 1 + next(3), next(3)));  // works on them again
        } else {
            // One commit in twelve touches 11 files, and the others touch one or two. The first
            // file after a gap of more than five days, and one file in four otherwise, gets 400
            // added lines, so stalls and large reverts occur.
            const auto n = next(12) == 0 ? 11u : 1 + next(2);
            for (std::uint32_t k = 0; k < n; ++k)
                files.push_back(file(k < paths.size() ? paths[(k + next(3)) % paths.size()] : fmt::format("f{}", k),
                                     (gap > 5 * D && k == 0) || next(4) == 0 ? 400 : 1 + next(3), next(3)));
        }
        const std::string sha = fmt::format("{:040x}", i + 1);
        log.commit(sha, utc(t), files, subjects[step < 3 ? next(2) : next(subjects.size())]);
        // About one commit in three gets an AI session on its first file, giving the fix-after-AI
        // rule material.
        if (next(3) == 0) log.ai_session(sha, {{files[0].path, 1 + next(5), next(2)}});
        last = files;
    }
    const auto view = commits(log);
    const auto all = detect_in(view);
    // Requiring at least two findings of each kind makes sure the comparisons below really
    // exercise every rule.
    for (const auto kind : {PatternKind::Revert, PatternKind::Retry, PatternKind::FixAfterAi, PatternKind::Stall})
        ASSERT_GE(of_kind(all, kind).size(), 2u) << event::name(kind);
    EXPECT_EQ(Detection(view).patterns(), all);

    // The left-out sets are: none, the first commit, the last commit, each single commit, each run
    // of three, and sixty random subsets. Each set is built in increasing order, which
    // binary_search needs.
    std::vector<std::vector<std::size_t>> left_outs = {{}, {0}, {view.size() - 1}};
    for (std::size_t i = 0; i < view.size(); ++i) left_outs.push_back({i});
    for (std::size_t i = 0; i + 2 < view.size(); ++i) left_outs.push_back({i, i + 1, i + 2});
    for (int round = 0; round < 60; ++round) {
        std::vector<std::size_t> some;
        for (std::size_t i = 0; i < view.size(); ++i)
            if (next(6) == 0) some.push_back(i);
        left_outs.push_back(std::move(some));
    }
    for (const auto& left_out : left_outs) {
        std::vector<Commit> smaller;
        for (std::size_t i = 0; i < view.size(); ++i)
            if (!std::ranges::binary_search(left_out, i)) smaller.push_back(view[i]);
        EXPECT_EQ(Detection(view).without(left_out), detect_in(smaller)) << fmt::format("{}", fmt::join(left_out, " "));
    }
}

// Before the session is hidden, the fix after AI is found. Afterwards the finding is gone, the
// commit shows no session, and hidden_session_ids names the hidden session.
TEST(Patterns, HiddenSessionsGiveNothingAway) {
    EventLog log;
    log.commit(A, utc(T0), {file("src/secret.rs", 50, 0)}, "add it");
    const auto session = log.ai_session(A, {{"src/secret.rs", 50, 0}});
    log.commit(B, utc(T0 + H), {file("src/secret.rs", 2, 2)}, "fix it");
    ASSERT_EQ(of_kind(detect(log), PatternKind::FixAfterAi).size(), 1u);

    log.hide(session);
    EXPECT_TRUE(of_kind(detect(log), PatternKind::FixAfterAi).empty());
    EXPECT_TRUE(commits(log)[0].ai_sessions.empty());
    EXPECT_EQ(hidden_session_ids(log), std::set<std::string>{session});
}

TEST(Patterns, StoredTextReadsAsItsDecodedValue) {
    // Whole-log readers hand over each payload as its canonical text: what the view and the recorded
    // fingerprints take from it, and what they refuse, is what they take from the decoded value.
    EventLog log;
    log.commit(A, utc(T0), {file("a", 1, 0), file("long/path/of/more/than/fifteen.txt", 2, 1)}, "fix it\nbody");
    // A commit payload carrying only a sha is refused, so the view keeps just A.
    log.raw(event::EventKind::Commit, {{"sha", B}}, utc(T0 + 1), B);
    log.ai_session(A, {{"a", 3, 1}});
    const PatternPayload retry{.pattern = PatternKind::Retry, .commits = {"c", "a", "b"}, .detail = "d"};
    log.raw(event::EventKind::Pattern, event::Payload(retry).to_value(), utc(T0));
    // Each of these spoiled stall payloads is refused, so none of them adds a fingerprint.
    for (const auto& spoil : std::vector<std::function<void(event::Json&)>>{
             [](auto& j) { j["detail"] = 1; }, [](auto& j) { j.erase("detail"); }, [](auto& j) { j["x"] = ""; },
             [](auto& j) { j["pattern"] = "other"; }, [](auto& j) { j["commits"] = {1}; }}) {
        auto spoiled =
            event::Payload(PatternPayload{.pattern = PatternKind::Stall, .commits = {"z"}, .detail = ""}).to_value();
        spoil(spoiled);
        log.raw(event::EventKind::Pattern, spoiled, utc(T0));
    }
    // A commit whose text has an escape in it is read as its decoded value gives it.
    const PatternPayload quoted{.pattern = PatternKind::Stall, .commits = {"q\"1", "a"}, .detail = "d"};
    log.raw(event::EventKind::Pattern, event::Payload(quoted).to_value(), utc(T0));
    const auto text = as_text(log.events());
    // A fingerprint is the kind followed by the commits in sorted order: "c a b" becomes "a b c",
    // and the quoted sha sorts after "a" with its quote decoded.
    const std::unordered_set<std::string> prints = {"retry a b c", "stall a q\"1"};
    EXPECT_EQ(recorded(log.events()), prints);
    EXPECT_EQ(recorded(text), prints);
    const auto view = commits(log);
    const auto from_text = commits(text);
    ASSERT_EQ(view.size(), 1u);
    ASSERT_EQ(from_text.size(), 1u);
    for (const auto* c : {&view[0], &from_text[0]}) {
        EXPECT_EQ(c->sha, A);
        EXPECT_EQ(c->subject(), "fix it");
        ASSERT_EQ(c->files.size(), 2u);
        EXPECT_EQ(c->files[1].path, "long/path/of/more/than/fifteen.txt");
        // 4 is 1+0 + 2+1 over the two files. The one hand-changed line is the second number of A's
        // session.
        EXPECT_EQ(c->lines(), 4u);
        EXPECT_FALSE(c->files[0].diff_excerpt);
        EXPECT_EQ(c->human_changed_ai_lines(), 1u);
    }
}

}  // namespace
}  // namespace kestrow::patterns
