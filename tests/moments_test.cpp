/*
 * Tests how moments are drawn from an event log. candidates() builds fix-after-AI,
 * direction-change and stall moments from commits, AI sessions, decisions and detected patterns,
 * and pick() drops repeats and keeps at most five. Logs are built with EventLog from fixed shas
 * and times offset from T0. Each test compares titles, body sentences and the event ids in refs
 * exactly. Later tests check that picking straight from a log matches picking from all candidates,
 * that long quotes are cut, and that a moment's JSON has sorted keys.
 */
#include "moments.hpp"

#include <gtest/gtest.h>

#include "support/event_log.hpp"

namespace kestrow::moments {
namespace {

using event::FileStatus;
using testing::EventLog;
using testing::file;
using testing::utc;

// T0 is a unix time in seconds; H and D are an hour and a day in seconds.
constexpr std::int64_t T0 = 1'740'000'000;
constexpr std::int64_t H = 3600;
constexpr std::int64_t D = 86400;

// The shas differ in their first seven characters because bodies quote a commit by that short
// form.
const std::string A = "7ab03f9aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
const std::string B = "c41d2e7bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
const std::string C = "5e61c2accccccccccccccccccccccccccccccccc";
const std::string E = "0d93b7aeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee";

// Runs pattern detection on the log and feeds the patterns to candidates, the path most tests
// take.
std::vector<Moment> of(const EventLog& log) { return candidates(log, patterns::detect(log)); }

// A moment with placeholder text, for tests where only the kind and the refs matter.
Moment moment(MomentKind kind, std::vector<std::string> refs) {
    return {.title = "t", .kind = kind, .body = "b", .refs = std::move(refs), .generated = false};
}

TEST(Moments, FixAfterAi) {
    EventLog log;
    const auto a = log.commit(A, utc(T0), {file("src/api.rs", 120, 0), file("src/db.rs", 30, 0)}, "Add the API.");
    const auto s1 = log.ai_session(A, {{"src/api.rs", 100, 0}, {"src/db.rs", 20, 0}});
    const auto hidden = log.ai_session(A, {{"src/api.rs", 1000, 0}});
    const auto s2 = log.ai_session(A, {{"src/api.rs", 10, 0}, {"src/other.rs", 3, 0}});
    log.hide(hidden);
    const auto b = log.commit(B, utc(T0 + 5 * H), {file("src/api.rs", 14, 14)}, "Fix the handler");
    log.ai_session(B, {{"src/api.rs", 0, 14}});

    auto all = of(log);
    // The body's 133 is 100 + 20 from s1 plus 10 + 3 from s2, counting s2's other file as well. A
    // five-hour gap is written out as "Five hours".
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].kind, MomentKind::FixAfterAi);
    EXPECT_EQ(all[0].title, "Fixing AI-written code in src/api.rs");
    // The hidden session's lines and id stay out.
    EXPECT_EQ(all[0].body,
              "7ab03f9 (\"Add the API\") carried AI-written lines in src/api.rs. Five hours later, c41d2e7 went "
              "back to the same code: \"Fix the handler\". 133 lines in 7ab03f9 were written by the model. In "
              "c41d2e7, 14 of the model's lines were changed by hand.");
    // Refs hold the AI commit, its visible sessions in log order and then the later commit; B's
    // own session is left out.
    EXPECT_EQ(all[0].refs, (std::vector<std::string>{a, s1, s2, b}));
    EXPECT_FALSE(all[0].generated);

    // Two overlapping paths and no lines changed by hand: the general title and three sentences.
    EventLog two;
    two.commit(A, utc(T0), {file("x.rs", 5, 0), file("y.rs", 5, 0)}, "add");
    two.ai_session(A, {{"y.rs", 5, 0}, {"x.rs", 5, 0}});
    // A gap of 90 seconds reads as "One minute". The 10 lines are the 5 + 5 of the session on A.
    two.commit(B, utc(T0 + 90), {file("x.rs", 1, 1), file("y.rs", 1, 1)}, "fix");
    all = of(two);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].title, "Fixing what the AI wrote");
    EXPECT_EQ(all[0].body,
              "7ab03f9 (\"add\") carried AI-written lines in x.rs and y.rs. One minute later, c41d2e7 went back to "
              "the same code: \"fix\". 10 lines in 7ab03f9 were written by the model.");
}

TEST(Moments, DirectionChanges) {
    struct Case {
        std::string name;
        std::vector<event::CommitFile> earlier;  // the files of a commit before the decision (none: no commit)
        std::vector<event::CommitFile> next;
        std::string title, second_sentence;  // empty: no moment
    };
    // A moment needs the first commit after a decision to add or remove files in a directory no
    // earlier commit touched; modified files alone give none. A file deeper down makes its parents
    // earlier: src/api counts as earlier because of src/api/old/b.rs. When several directories are
    // new, the one with more files is named, so tools/ with two beats web/ with one.
    const std::vector<Case> cases = {
        {"nothing earlier",
         {},
         {file("src/main.rs", 1, 0, FileStatus::Added), file("README.md", 1, 0, FileStatus::Added)},
         "A decision, then new files at the top level",
         "The next commit, 5e61c2a, added 1 file under the repository root."},
        {"an earlier file below makes the directory earlier",
         {file("src/api/old/b.rs", 1, 0)},
         {file("src/api/a.rs", 1, 0, FileStatus::Added)},
         "",
         ""},
        {"a new directory",
         {file("README.md", 1, 0)},
         {file("billing/a.rs", 1, 0, FileStatus::Added), file("billing/b.rs", 1, 0, FileStatus::Added),
          file("billing/c.rs", 1, 0, FileStatus::Added), file("README.md", 1, 1)},
         "A decision, then a new billing/",
         "The next commit, 5e61c2a, added 3 files under billing/."},
        {"only deletions",
         {file("README.md", 1, 0)},
         {file("tools/a.sh", 0, 1, FileStatus::Deleted), file("tools/b.sh", 0, 1, FileStatus::Deleted)},
         "A decision, then a new tools/",
         "The next commit, 5e61c2a, removed 2 files under tools/."},
        {"deletions beside an addition elsewhere",
         {file("README.md", 1, 0)},
         {file("web/index.ts", 1, 0, FileStatus::Added), file("tools/a.sh", 0, 1, FileStatus::Deleted),
          file("tools/b.sh", 0, 1, FileStatus::Deleted)},
         "A decision, then a new tools/",
         "The next commit, 5e61c2a, added 2 files under tools/."},
        {"modified files only", {file("README.md", 1, 0)}, {file("lib/x.rs", 1, 1)}, "", ""},
    };
    for (const auto& c : cases) {
        EventLog log;
        if (!c.earlier.empty()) log.commit(A, utc(T0), c.earlier, "start");
        // The decision falls ten seconds after the optional earlier commit and ten seconds before
        // the commit being judged.
        const auto d = log.decision("Split billing out.", utc(T0 + 10));
        const auto n = log.commit(C, utc(T0 + 20), c.next, "Move billing");
        const auto all = of(log);
        if (c.title.empty()) {
            EXPECT_TRUE(all.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(all.size(), 1u) << c.name;
        EXPECT_EQ(all[0].kind, MomentKind::DirectionChange);
        EXPECT_EQ(all[0].title, c.title) << c.name;
        // The decision's trailing full stop is dropped inside the quotes, and the body ends with
        // the commit message.
        EXPECT_EQ(all[0].body, "You wrote down a decision: \"Split billing out\". " + c.second_sentence +
                                   " It was called \"Move billing\".")
            << c.name;
        EXPECT_EQ(all[0].refs, (std::vector<std::string>{d, n}));
    }
}

TEST(Moments, EachDecisionMeetsTheCommitAfterIt) {
    EventLog log;
    log.commit(A, utc(T0), {file("a/x", 1, 0, FileStatus::Added)});
    const auto first = log.decision("one", utc(T0 + 1));
    const auto twice = log.decision("two", utc(T0 + 2));
    const auto b = log.commit(B, utc(T0 + 3), {file("b/y", 1, 0, FileStatus::Added)});
    log.decision("three", utc(T0 + 4));
    const auto c =
        log.commit(C, utc(T0 + 5), {file("b/z", 1, 0, FileStatus::Added), file("c/w", 1, 0, FileStatus::Added)});

    const auto all = of(log);
    // The first two decisions both pair with B, the next commit after them. The third pairs with
    // C, where b/ is no longer new, so c/ is named.
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].refs, (std::vector<std::string>{first, b}));
    EXPECT_EQ(all[1].refs, (std::vector<std::string>{twice, b}));
    EXPECT_EQ(all[1].title, "A decision, then a new b/");
    EXPECT_EQ(all[2].title, "A decision, then a new c/");  // b/ is earlier by now
    EXPECT_EQ(all[2].refs.back(), c);
    // The first two moments share a kind and their last ref, B, so pick keeps only the earlier
    // one.
    const auto picked = pick(all);
    ASSERT_EQ(picked.size(), 2u);
    EXPECT_EQ(picked[0].refs.front(), first);
}

TEST(Moments, DecisionsThatGiveNoMoment) {
    EventLog log;
    // A decision given true as its third argument, a blank decision, a payload without a text
    // field and a decision with no commit after it each give no moment.
    log.decision("private one", utc(T0), true);
    log.decision("   ", utc(T0));
    log.raw(event::EventKind::Decision, {{"words", "x"}}, utc(T0));
    log.commit(A, utc(T0 + 10), {file("a/x", 1, 0, FileStatus::Added)});
    log.decision("after the last commit", utc(T0 + 20));
    EXPECT_TRUE(of(log).empty());

    // An unreadable commit still counts, so the decision after it meets the next readable one.
    EventLog skipped;
    skipped.raw(event::EventKind::Commit, {{"sha", 1}}, utc(T0));
    skipped.decision("first", utc(T0 + 1));
    skipped.commit(A, utc(T0 + 2), {file("a/x", 1, 0, FileStatus::Added)});
    skipped.commit(B, utc(T0 + 3), {file("b/x", 1, 0, FileStatus::Added)});
    const auto all = of(skipped);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].title, "A decision, then a new b/");
}

TEST(Moments, StallsLongestPauseFirst) {
    std::vector<event::CommitFile> many;
    // f0 has 800 lines and the other thirteen files one line each, so B touches 14 files and 813
    // lines.
    for (int i = 0; i < 14; ++i) many.push_back(file(fmt::format("f{}", i), i == 0 ? 800 : 1, 0));
    EventLog log;
    const auto a = log.commit(A, utc(T0), {file("a", 1, 0)});
    const auto b = log.commit(B, utc(T0 + 6 * D), many, "Restart the work");
    log.commit(C, utc(T0 + 6 * D + 2 * H), {file("a", 1, 0)});
    const auto e = log.commit(E, utc(T0 + 14 * D), {file("a", 300, 0)}, "Last one");

    // C to E is 14 days less 6 days and 2 hours, 7 days 22 hours, which reads as "seven days", so
    // part days are dropped. That pause comes before A to B's six days, and the two-hour B to C
    // gap gives no stall.
    const auto all = of(log);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].title, "Seven days away, then 1 file at once");
    EXPECT_EQ(all[0].body,
              "Nothing was committed for seven days. Work restarted with 0d93b7a (\"Last one\"), touching 1 file and "
              "300 lines. That is the last commit recorded.");
    EXPECT_EQ(all[0].refs.back(), e);
    EXPECT_EQ(all[1].title, "Six days away, then 14 files at once");
    EXPECT_EQ(all[1].body,
              "Nothing was committed for six days. Work restarted with c41d2e7 (\"Restart the work\"), touching 14 "
              "files and 813 lines. The next commit followed two hours later.");
    EXPECT_EQ(all[1].refs, (std::vector<std::string>{a, b}));
}

TEST(Moments, PatternsNameTheFirstCommitOfTheirSha) {
    EventLog log;
    const auto a = log.commit(A, utc(T0), {file("a", 1, 0)});
    const auto b = log.commit(B, utc(T0 + 6 * D), {file("a", 400, 0)}, "Big");
    log.commit(B, utc(T0 + 7 * D), {file("a", 400, 0)}, "Big again");
    const auto view = patterns::commits(log);
    using event::PatternKind;
    // Pattern refs are shas, and each one maps to the first commit event with that sha, so the
    // second B commit is never named. The pattern naming E, a sha not in the log, gives no moment.
    const std::vector<event::PatternPayload> found = {
        {PatternKind::Stall, {B, A}, ""},
        {PatternKind::Stall, {A, B}, ""},
        {PatternKind::Stall, {E, B}, ""},  // E is no commit of the log
    };
    const auto all = stall_moments(view, found);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].refs, (std::vector<std::string>{a, b}));
    EXPECT_EQ(all[1].refs, (std::vector<std::string>{b, a}));
}

TEST(Moments, PickDropsRepeatedKeysAndKeepsFive) {
    EXPECT_TRUE(pick({}).empty());
    // pick keys each moment by its kind and last ref, and an empty refs list is a key of its own.
    // It keeps the first five distinct keys in input order, so in[7] is left out as a sixth.
    const std::vector<Moment> in = {
        moment(MomentKind::DirectionChange, {"d1", "c1"}),
        moment(MomentKind::DirectionChange, {"d2", "c1"}),  // same kind and last ref: dropped
        moment(MomentKind::Stall, {"c0", "c1"}),            // other kind: kept
        moment(MomentKind::FixAfterAi, {}),
        moment(MomentKind::FixAfterAi, {}),  // no refs twice: one key
        moment(MomentKind::FixAfterAi, {"x"}),
        moment(MomentKind::Stall, {"c2"}),
        moment(MomentKind::Stall, {"c3"}),
    };
    const auto out = pick(in);
    ASSERT_EQ(out.size(), 5u);
    EXPECT_EQ(out[0], in[0]);
    EXPECT_EQ(out[1], in[2]);
    EXPECT_EQ(out[2], in[3]);
    EXPECT_EQ(out[3], in[5]);
    EXPECT_EQ(out[4], in[6]);
}

TEST(Moments, PickFromTheLogKeepsWhatPickingAllCandidatesKeeps) {
    // `fixes` AI commits, each fixed an hour later, then a decision before a new directory and a stall.
    const auto log_with = [](int fixes) {
        EventLog log;
        std::int64_t t = T0;
        for (int i = 0; i < fixes; ++i, t += D) {
            // The sha is the index in seven hex digits followed by 33 filler characters, 40 in
            // all, so each AI commit and the later one differ only in the filler.
            const auto sha = fmt::format("{:07x}{}", i, std::string(33, 'a'));
            log.commit(sha, utc(t), {file("src/api.rs", 10, 0)}, fmt::format("Add part {}", i));
            log.ai_session(sha, {{"src/api.rs", 10, 0}});
            log.commit(fmt::format("{:07x}{}", i, std::string(33, 'b')), utc(t + H), {file("src/api.rs", 2, 2)},
                       "Fix it");
        }
        log.decision("Split billing out.", utc(t));
        log.commit(C, utc(t + 1), {file("billing/a.rs", 1, 0, FileStatus::Added)}, "Move billing");
        log.commit(E, utc(t + 9 * D), {file("a", 400, 0)}, "Back again");
        return log;
    };
    // Each AI commit with a later change gives one moment, and the direction change and the
    // nine-day stall add two, up to five: 0 gives 2, 2 gives 4, and 4, 5 or 7 give 5.
    for (const int fixes : {0, 2, 4, 5, 7}) {
        const auto log = log_with(fixes);
        const auto view = patterns::commits(log);
        auto detected = patterns::detect_in(view);
        // The same patterns twice: the repeats give no second moment.
        detected.insert(detected.end(), detected.begin(), detected.end());
        const auto all = candidates(log, view, detected);
        const auto picked = pick(log, view, detected);
        EXPECT_EQ(picked, pick(all)) << fixes;
        EXPECT_EQ(picked.size(), std::min<std::size_t>(5, static_cast<std::size_t>(fixes) + 2)) << fixes;
    }
}

TEST(Moments, LongTextsAreCutInsideTheQuotes) {
    EventLog log;
    log.decision(std::string(130, 'd'), utc(T0));
    // The 130-character decision is cut to 120 characters and the 70-character message to 60, each
    // followed by three dots inside its quotes.
    log.commit(A, utc(T0 + 1), {file("x", 1, 0, FileStatus::Added)}, std::string(70, 's'));
    const auto all = of(log);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_NE(all[0].body.find("\"" + std::string(120, 'd') + "...\""), std::string::npos);
    EXPECT_NE(all[0].body.find("\"" + std::string(60, 's') + "...\""), std::string::npos);
}

TEST(Moments, JsonKeysAreSorted) {
    const auto m = moment(MomentKind::Stall, {"a", "b"});
    // to_json writes keys in alphabetical order, and dump_pretty indents by two spaces. The kind
    // appears in snake case, and a Moment also converts to Json implicitly.
    EXPECT_EQ(event::dump_pretty(m.to_json()),
              "{\n  \"body\": \"b\",\n  \"generated\": false,\n  \"kind\": \"stall\",\n  \"refs\": [\n    \"a\",\n"
              "    \"b\"\n  ],\n  \"title\": \"t\"\n}");
    event::Json j = moment(MomentKind::DirectionChange, {});
    EXPECT_EQ(j["kind"], "direction_change");
}

}  // namespace
}  // namespace kestrow::moments
