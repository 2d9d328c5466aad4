/*
 * Tests the analyze command and the pattern helpers it uses. fingerprint, commit_of, shas and
 * recorded are checked directly, then the command runs as a subprocess against a sandboxed
 * repository whose log is seeded with commit events. The expected report and stored events are
 * rebuilt from patterns::detect and moments::pick on the same events, so the tests pin the
 * formatting and the recording, not the detectors' wording. A second run must find every pattern
 * already recorded.
 */
#include "commands/analyze.hpp"

#include <unordered_set>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "moments.hpp"
#include "patterns.hpp"
#include "support/recording.hpp"

namespace kestrow::commands::analyze {
namespace {

using event::EventKind;
using event::PatternKind;
using event::PatternPayload;
using testing::kestrow;
using testing::RecordingRepo;
using testing::Sandbox;

// Formats n as 40 zero-padded lowercase hex digits and keeps the last length of them, so sha(6,
// 39) is 38 zeros then 6, one digit short of a full commit id.
std::string sha(int n, std::size_t length = 40) { return fmt::format("{:040x}", n).substr(40 - length); }

// Appends a commit event timed at secs Unix seconds, with the id as the event's commit; the void
// return lets ASSERT_TRUE end the helper and print the error chain when the append fails.
void commit(store::Store& s, const std::string& id, std::int64_t secs, const std::string& message,
            std::vector<event::CommitFile> files) {
    event::CommitPayload payload{.sha = id,
                                 .message = message,
                                 .author = "A <a@x>",
                                 .parents = {},
                                 .files = std::move(files),
                                 .secs_since_prev = std::nullopt,
                                 .committed_at = std::nullopt};
    auto appended = s.append_at(*event::ts_from_unix(secs), EventKind::Commit, id, event::Payload(payload).to_value());
    ASSERT_TRUE(appended) << appended.error().chain();
}

event::CommitFile file(std::string path, std::uint64_t added, std::uint64_t removed) {
    return {.path = std::move(path),
            .added = added,
            .removed = removed,
            .status = event::FileStatus::Modified,
            .diff_excerpt = std::nullopt};
}

// Five quick tries at one file (a retry), a subject revert whose id is one digit short, and a large
// commit after a week's silence (a stall).
void three_patterns(RecordingRepo& r) {
    auto s = r.store();
    const std::int64_t t = 1'740'000'000;
    // The five retries are 600 seconds apart and each touches the same file with one line added
    // and one removed.
    for (int i = 0; i < 5; ++i) commit(s, sha(i + 1), t + 600 * i, "tweak the parser", {file("src/parser.rs", 1, 1)});
    // Lands an hour after the first retry on a different file; its 39-digit id later leaves its
    // stored event without a commit.
    commit(s, sha(6, 39), t + 3600, "Revert the parser", {file("src/lexer.rs", 3, 0)});
    std::vector<event::CommitFile> many;
    for (int i = 0; i < 12; ++i) many.push_back(file(fmt::format("src/m{}.rs", i), 30, 0));
    // Twelve files of 30 added lines, 360 lines in all, arrive 691200 seconds (eight days) after
    // the first commit, long after the revert.
    commit(s, sha(7), t + 8 * 86400, "big drop", many);
}

TEST(CommandsAnalyze, FingerprintsIgnoreOrderAndDetail) {
    PatternPayload a{.pattern = PatternKind::Retry, .commits = {"b", "a", "c"}, .detail = "one"};
    PatternPayload b{.pattern = PatternKind::Retry, .commits = {"c", "b", "a"}, .detail = "two"};
    PatternPayload other{.pattern = PatternKind::Stall, .commits = {"a", "b", "c"}, .detail = "one"};
    PatternPayload none{.pattern = PatternKind::Revert, .commits = {}, .detail = ""};
    // fingerprint sorts the commits and joins them after the kind's name, dropping the detail, so
    // a and b agree; with no commits the trailing space stays.
    EXPECT_EQ(patterns::fingerprint(a), "retry a b c");
    EXPECT_EQ(patterns::fingerprint(a), patterns::fingerprint(b));
    EXPECT_NE(patterns::fingerprint(a), patterns::fingerprint(other));
    EXPECT_EQ(patterns::fingerprint(none), "revert ");

    // Only a last commit of 40 hex digits counts as the id, upper case included; 39 digits or a g
    // do not. shas cuts each id to seven characters and of four commits lists the first three.
    struct Case {
        std::vector<std::string> commits;
        std::optional<std::string> commit;
        std::vector<std::string> shas;
    } cases[] = {
        {{sha(1), sha(2)}, sha(2), {sha(1).substr(0, 7), sha(2).substr(0, 7)}},
        {{sha(1, 39)}, std::nullopt, {sha(1, 39).substr(0, 7)}},
        {{std::string(39, 'a') + "g"}, std::nullopt, {"aaaaaaa"}},
        {{std::string(40, 'A')}, std::string(40, 'A'), {"AAAAAAA"}},
        {{"abc", "d", "e", "f"}, std::nullopt, {"abc", "d", "e"}},
        {{}, std::nullopt, {}},
    };
    for (const auto& c : cases) {
        PatternPayload p{.pattern = PatternKind::Revert, .commits = c.commits, .detail = ""};
        EXPECT_EQ(commit_of(p), c.commit);
        EXPECT_EQ(shas(p), c.shas);
    }

    // recorded keeps fingerprints of Pattern events only, so the Stall payload filed as a Decision
    // adds nothing and the set holds b's fingerprint alone.
    std::vector<event::Event> events(3);
    events[0].kind = EventKind::Pattern;
    events[0].payload = b.serialize();
    events[1].kind = EventKind::Pattern;
    events[1].payload = event::Json{{"pattern", "retry"}};  // does not read: skipped
    events[2].kind = EventKind::Decision;
    events[2].payload = other.serialize();
    EXPECT_EQ(patterns::recorded(events), std::unordered_set<std::string>{"retry a b c"});
}

TEST(CommandsAnalyze, AnEmptyLogHasNothingToShow) {
    Sandbox sandbox;
    RecordingRepo r(sandbox.root() / "repo");
    auto got = kestrow({"analyze"}, sandbox.in(r.path()));
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.out,
              "no patterns yet — keep committing\n\nno moments yet — a moment needs a fix after AI, a decision that "
              "changed the shape of the project, or a long gap\n");
    // A fresh RecordingRepo's log holds one event, so a size of one shows analyze appended
    // nothing.
    EXPECT_EQ(r.events().size(), 1u);
}

TEST(CommandsAnalyze, RecordsEachPatternOnce) {
    Sandbox sandbox;
    RecordingRepo r(sandbox.root() / "repo");
    three_patterns(r);
    const auto in = sandbox.in(r.path());
    const auto before = r.events();
    // Detection order, retry then revert then stall, is the order of the output rows and the
    // stored events.
    const auto detected = patterns::detect(before);
    ASSERT_EQ(detected.size(), 3u);

    auto first = kestrow({"analyze"}, in);
    ASSERT_EQ(first.status, 0) << first.err;
    std::string s1 = sha(1).substr(0, 7), s2 = sha(2).substr(0, 7), s3 = sha(3).substr(0, 7);
    // The retry row shows three short ids then +2 for the other two; revert and stall pad their
    // ids to 24 columns before the detail, and the stall row names the commits on either side of
    // the gap.
    std::string expected = "3 patterns in this log:\n" +
                           fmt::format("  retry         {} {} {} +2 {}\n", s1, s2, s3, detected[0].detail) +
                           fmt::format("  revert        {:<24} {}\n", sha(6, 39).substr(0, 7), detected[1].detail) +
                           fmt::format("  stall         {:<24} {}\n",
                                       sha(6, 39).substr(0, 7) + " " + sha(7).substr(0, 7), detected[2].detail) +
                           "recorded 3 new pattern events\n\n";
    EXPECT_TRUE(first.out.starts_with(expected)) << first.out;
    // Moments are checked only by their heading, searched after the pattern section, so the test
    // follows whatever pick returns.
    auto picked = moments::pick(moments::candidates(before, detected));
    std::string moments_text =
        picked.empty() ? "no moments yet"
                       : fmt::format("{} for the page:",
                                     picked.size() == 1 ? "1 moment" : std::to_string(picked.size()) + " moments");
    EXPECT_NE(first.out.find(moments_text, expected.size()), std::string::npos) << first.out;

    auto stored = r.events_of(EventKind::Pattern);
    ASSERT_EQ(stored.size(), 3u);
    // Each stored event's commit is the pattern's last commit when that is a full 40-digit id.
    EXPECT_EQ(stored[0].commit_sha, sha(5));
    EXPECT_EQ(stored[1].commit_sha, std::nullopt);  // 39 digits are no commit id
    EXPECT_EQ(stored[2].commit_sha, sha(7));
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(stored[i].payload, detected[i].serialize());

    auto second = kestrow({"analyze"}, in);
    ASSERT_EQ(second.status, 0) << second.err;
    // The stored fingerprints match all three detections, so the rerun appends nothing.
    EXPECT_NE(second.out.find("\nnothing new to record\n\n"), std::string::npos) << second.out;
    EXPECT_EQ(r.events_of(EventKind::Pattern).size(), 3u);
}

TEST(CommandsAnalyze, JsonPrintsOnlyTheObjectAndStillRecords) {
    Sandbox sandbox;
    RecordingRepo r(sandbox.root() / "repo");
    three_patterns(r);
    auto got = kestrow({"analyze", "--json"}, sandbox.in(r.path()));
    ASSERT_EQ(got.status, 0) << got.err;
    auto value = event::Json::parse(got.out);
    // The object opens with moments, so no text report precedes it; the find below checks that
    // commits is written before detail.
    ASSERT_TRUE(got.out.starts_with("{\n  \"moments\": ["));
    EXPECT_TRUE(got.out.ends_with("}\n"));
    ASSERT_EQ(value["patterns"].size(), 3u);
    EXPECT_EQ(value["patterns"][0]["pattern"], "retry");
    EXPECT_EQ(value["patterns"][0]["commits"].size(), 5u);
    EXPECT_LT(got.out.find("\"commits\""), got.out.find("\"detail\""));
    EXPECT_EQ(r.events_of(EventKind::Pattern).size(), 3u);
}

TEST(CommandsAnalyze, NeedsALog) {
    Sandbox sandbox;
    testing::GitRepo repo(sandbox.root() / "bare-of-kestrow");
    auto got = kestrow({"analyze"}, sandbox.in(repo.path()));
    EXPECT_EQ(got.status, 1);
    EXPECT_NE(got.err.find("run `kestrow init` first"), std::string::npos) << got.err;
}

}  // namespace
}  // namespace kestrow::commands::analyze
