/*
 * Checks the view helpers that prepare a project's event log for the page. resolve_amendments
 * folds each chain of decision amendments into its first decision, maps each decision to its root,
 * and collects the public texts of chains that end private. pinned_order replays pin and unpin
 * events. status derives the project's status from settings, delivery and commit times, and
 * effective_ts and span_of_work give the period of the work. without_rewritten removes commits
 * that a git repository's HEAD no longer reaches, together with their AI sessions. The git tests
 * build real repositories inside a sandbox.
 */
#include "page/views.hpp"

#include <gtest/gtest.h>

#include "page/events_fixture.hpp"
#include "support/git_repo.hpp"

namespace kestrow::page {
namespace {

using namespace fixture;
using Strings = std::vector<std::string>;

TEST(PageViews, AmendmentChainFoldsIntoItsFirstDecisionAndPinsFollowTheRoot) {
    // d2 amends d1 and d3 amends d2, so both fold into d1. d4 amends d5, which comes later in the
    // log, so d4 heads its own chain. d5 amends an unknown id and also heads itself.
    const std::vector<Event> events = {
        decision("d1", "2026-03-01T10:00:00Z", "use sqlite"),
        commit("c1", "2026-03-01T11:00:00Z", std::string(40, 'a')),
        decision("d2", "2026-03-02T10:00:00Z", "use sqlite with wal", "d1"),
        decision("d3", "2026-03-03T10:00:00Z", "use sqlite, append only", "d2"),
        decision("d4", "2026-03-04T10:00:00Z", "amends a later one", "d5"),
        decision("d5", "2026-03-05T10:00:00Z", "amends nothing known", "zz"),
        pin("p1", "d3"),
    };
    const Resolved r = resolve_amendments(events);
    EXPECT_EQ(ids(r.events), (Strings{"d1", "c1", "d4", "d5", "p1"}));
    // The folded head keeps d1's time and seq but carries the text of the last amendment in its
    // chain, d3.
    const Event& head = r.events[0];
    EXPECT_EQ(head.ts, "2026-03-01T10:00:00Z");
    EXPECT_EQ(head.seq, events[0].seq);
    EXPECT_EQ(head.payload, (event::DecisionPayload{"use sqlite, append only", false, std::nullopt}.serialize()));
    EXPECT_EQ(r.root_of, (std::map<std::string, std::string>{
                             {"d1", "d1"}, {"d2", "d1"}, {"d3", "d1"}, {"d4", "d4"}, {"d5", "d5"}}));
    // The pin names d3. Through root_of it lands on d1, the decision that is still shown.
    EXPECT_EQ(pinned_order(r.events, r.root_of), (Strings{"d1"}));
}

// The private flag comes from the last amendment in the chain, not from the head.
TEST(PageViews, LastAmendmentDecidesThePrivateFlagAndAnUnreadableOneLeavesTheHead) {
    auto private_last = resolve_amendments(
        {decision("d1", "2026-03-01T10:00:00Z", "a"), decision("d2", "2026-03-02T10:00:00Z", "b", "d1", true)});
    ASSERT_EQ(private_last.events.size(), 1u);
    EXPECT_TRUE(private_last.events[0].payload_as<event::DecisionPayload>()->private_);

    Event broken = decision("d2", "2026-03-02T10:00:00Z", "b", "d1");
    broken.payload["unexpected"] = 1;  // unreadable: it amends nothing and heads itself
    // The unreadable d2 stays as an event of its own, and d1 keeps its own text "a".
    auto kept = resolve_amendments({decision("d1", "2026-03-01T10:00:00Z", "a"), broken});
    EXPECT_EQ(ids(kept.events), (Strings{"d1", "d2"}));
    EXPECT_EQ(kept.events[0].payload_as<event::DecisionPayload>()->text, "a");
}

// What a summary written before the chain ended private may still quote: every public text of such a
// chain, unless a decision still public says the same.
TEST(PageViews, ChainsEndingPrivateWithdrawTheirPublicTexts) {
    using Texts = std::set<std::string>;
    // The first case shows that withdrawn texts are trimmed. A chain made public again withdraws
    // nothing, and a decision private from the start never had a public text to withdraw. In the
    // last case, d3 still says "use sqlite" in public, so that text stays.
    struct Case {
        const char* name;
        std::vector<Event> events;
        Texts withdrawn;
    } cases[] = {
        {"retracted in private",
         {decision("d1", "2026-03-01T10:00:00Z", "  charge 40 EUR per seat  "),
          decision("d2", "2026-03-02T10:00:00Z", "retracted", "d1", true)},
         {"charge 40 EUR per seat"}},
        {"every public step of the chain",
         {decision("d1", "2026-03-01T10:00:00Z", "charge 40"),
          decision("d2", "2026-03-02T10:00:00Z", "charge 45", "d1"),
          decision("d3", "2026-03-03T10:00:00Z", "private note", "d2", true),
          decision("d4", "2026-03-04T10:00:00Z", "ship in May")},
         {"charge 40", "charge 45"}},
        {"made public again",
         {decision("d1", "2026-03-01T10:00:00Z", "charge 40"),
          decision("d2", "2026-03-02T10:00:00Z", "hush", "d1", true),
          decision("d3", "2026-03-03T10:00:00Z", "charge 50", "d2")},
         {}},
        {"private from the start", {decision("d1", "2026-03-01T10:00:00Z", "mine", std::nullopt, true)}, {}},
        {"still said elsewhere",
         {decision("d1", "2026-03-01T10:00:00Z", "use sqlite"), decision("d2", "2026-03-02T10:00:00Z", "x", "d1", true),
          decision("d3", "2026-03-03T10:00:00Z", "use sqlite")},
         {}},
    };
    for (const auto& c : cases) EXPECT_EQ(resolve_amendments(c.events).withdrawn, c.withdrawn) << c.name;
}

TEST(PageViews, PinOrderKeepsFirstPlaceAndUnpinRemoves) {
    struct Case {
        std::vector<Event> pins;
        Strings expected;
    };
    // The cases check the replay rules. A repeated pin keeps its first place, an unpin (false)
    // removes the pin, and pinning again after an unpin puts the decision at the end. With an
    // empty root map, a pin to an unknown id is kept as it stands.
    const std::vector<Case> cases = {
        {{pin("1", "A"), pin("2", "B"), pin("3", "A")}, {"A", "B"}},
        {{pin("1", "A"), pin("2", "B"), pin("3", "A"), pin("4", "A", false)}, {"B"}},
        {{pin("1", "A"), pin("2", "B"), pin("4", "A", false), pin("5", "A")}, {"B", "A"}},
        {{pin("1", "ghost")}, {"ghost"}},
    };
    for (const auto& c : cases) EXPECT_EQ(pinned_order(c.pins, {}), c.expected);
}

TEST(PageViews, StatusFromSettingsThenDeliveryThenTheLatestCommit) {
    // A fixed "now" makes the age of each commit exact. at(n) gives the time n seconds before it.
    const auto now = *timestamp::parse_rfc3339("2026-04-01T00:00:00Z");
    const auto at = [&](std::int64_t secs_ago) {
        return timestamp::format_utc_seconds(now - std::chrono::seconds(secs_ago));
    };
    config::Config plain;
    config::Config set;
    set.project.status = "  Paused For WINTER ";
    set.project.delivered_url = "https://example.com";
    config::Config delivered;
    delivered.project.status = "   ";
    delivered.project.delivered_url = " https://example.com ";

    struct Case {
        const config::Config& settings;
        std::vector<Event> events;
        ProjectStatus expected;
    };
    // 1296000 seconds is 15 days (1296000 / 86400). A commit's fifth argument, its commit time,
    // counts rather than the time it was recorded. At exactly 15 days old the project is dormant,
    // and one second newer it is active. A commit time in the future still counts as active, and
    // an unreadable time is skipped. A status given in settings is trimmed and lower-cased, and it
    // wins over a delivered URL. A blank status lets a delivered URL decide.
    const std::vector<Case> cases = {
        {plain, {}, {"active", "derived"}},
        {plain, {commit("c", at(0), "s", "m", at(1296000))}, {"dormant", "derived"}},
        {plain, {commit("c", at(1296000), "s", "m", at(1295999))}, {"active", "derived"}},
        {plain, {commit("c", at(0), "s", "m", at(-86400))}, {"active", "derived"}},
        {plain, {commit("c", at(2000000), "s"), commit("d", "not a time", "t")}, {"dormant", "derived"}},
        {set, {commit("c", at(2000000), "s")}, {"paused for winter", "set"}},
        {delivered, {commit("c", at(0), "s")}, {"delivered", "derived"}},
    };
    for (const auto& c : cases) EXPECT_EQ(status(c.settings, c.events, now), c.expected) << c.events.size();
}

TEST(PageViews, SpanOfWorkUsesCommitTimesAndLeavesOutWhatTheProgramWrites) {
    // Intent, pattern and summary events are left out of the span. Decision d1, at the same
    // instant as c1's commit time, gives the same start. The session's unreadable time is ignored.
    // The span therefore runs from c1's commit time, four days before it was recorded, to c2.
    const std::vector<Event> events = {
        make(EventKind::Intent, "i", "2026-01-01T00:00:00Z", Json::object()),
        commit("c1", "2026-03-05T10:00:00Z", "s1", "m", "2026-03-01T09:00:00Z"),
        decision("d1", "2026-03-01T09:00:00Z", "same instant, later in the log"),
        session("a1", "garbage", "s1"),
        commit("c2", "2026-03-06T10:00:00Z", "s2"),
        decision("d2", "2026-03-06T10:00:00Z", "same instant as c2"),
        make(EventKind::Pattern, "p", "2026-05-01T00:00:00Z", Json::object()),
        make(EventKind::Summary, "s", "2026-05-01T00:00:00Z", Json::object()),
        hide("h", "a1"),
    };
    EXPECT_EQ(effective_ts(events[1]), "2026-03-01T09:00:00Z");
    EXPECT_EQ(effective_ts(events[2]), "2026-03-01T09:00:00Z");
    EXPECT_EQ(span_of_work(events), (Span{"2026-03-01T09:00:00Z", "2026-03-06T10:00:00Z"}));
    // The only events here are an intent and a pattern, so there is no work to span and the result
    // is the empty Span.
    EXPECT_EQ(span_of_work({events[0], events[6]}), Span{});
    EXPECT_EQ(hidden_session_ids(events), (std::set<std::string>{"a1"}));
}

TEST(PageViews, CommitsThatHeadNoLongerReachesLeaveWithTheirSessions) {
    testing::Sandbox sandbox;
    // The amend leaves `old` unreachable from HEAD. `gone` is not a commit in the repository at
    // all.
    testing::GitRepo repo(sandbox.root() / "repo");
    repo.write("a.txt", "one\n");
    const std::string first = repo.commit("first");
    repo.write("a.txt", "two\n");
    const std::string old = repo.commit("second");
    repo.git("commit --amend -q -m 'second, reworded'");
    const std::string amended = repo.head();
    const std::string gone(40, 'f');

    const std::vector<Event> events = {
        commit("c1", "2026-01-05T10:00:00Z", first),
        commit("c2", "2026-01-05T10:01:00Z", old),
        session("a2", "2026-01-05T10:01:00Z", old),
        commit("c2b", "2026-01-05T10:01:00Z", old),  // the same commit recorded twice counts once
        commit("c3", "2026-01-05T10:02:00Z", amended),
        session("a3", "2026-01-05T10:02:00Z", amended),
        commit("c4", "2026-01-05T10:03:00Z", gone),
    };
    // c2 and c2b are left out together with session a2, but they share one sha, so
    // rewritten_commits is 1. c4, which the repository does not know, is kept. Only commits shown
    // to be unreachable are removed.
    const auto kept = without_rewritten(events, repo.path());
    EXPECT_EQ(ids(kept.events), (Strings{"c1", "c3", "a3", "c4"}));
    EXPECT_EQ(kept.rewritten_commits, 1u);
    EXPECT_EQ(kept.left_out_commits, (Strings{"c2", "c2b"}));

    // A path where there is no repository changes nothing.
    const auto outside = without_rewritten(events, sandbox.root() / "home");
    EXPECT_EQ(outside.events.size(), events.size());
    EXPECT_EQ(outside.rewritten_commits, 0u);
    EXPECT_TRUE(outside.left_out_commits.empty());
}

// The walk from HEAD takes each recorded commit's parents from the log and reads from the repository only
// the commits the log lacks: here one made without the hook, and one whose recorded parents are unusable.
TEST(PageViews, TheWalkFromHeadFollowsRecordedParentsAndReadsTheCommitsTheLogLacks) {
    testing::Sandbox sandbox;
    testing::GitRepo repo(sandbox.root() / "repo");
    repo.write("a.txt", "one\n");
    const std::string first = repo.commit("first");
    repo.write("a.txt", "two\n");
    const std::string between = repo.commit("not recorded");
    repo.write("a.txt", "three\n");
    const std::string old = repo.commit("third");
    repo.git("commit --amend -q -m 'third, reworded'");
    const std::string amended = repo.head();
    // Packed, as a repository that has been used for a while is: the commit HEAD no longer reaches is then
    // found in the pack's index.
    repo.git("repack -adq");

    const auto with_parents = [](Event e, const Strings& parents) {
        e.payload["parents"] = parents;
        return e;
    };
    // c1's recorded parent is not an id, and `between` was never recorded. Both force a read from
    // the repository. c3 names the sha that the amend replaced, so c3 and its session a3 leave,
    // while c3b, at HEAD, stays.
    const std::vector<Event> events = {
        with_parents(commit("c1", "2026-01-05T10:00:00Z", first), {"not an id"}),
        with_parents(commit("c3", "2026-01-05T10:02:00Z", old), {between}),
        session("a3", "2026-01-05T10:02:00Z", old),
        with_parents(commit("c3b", "2026-01-05T10:03:00Z", amended), {between}),
    };
    const auto kept = without_rewritten(events, repo.path());
    EXPECT_EQ(ids(kept.events), (Strings{"c1", "c3b"}));
    EXPECT_EQ(kept.rewritten_commits, 1u);
    EXPECT_EQ(kept.left_out_commits, Strings{"c3"});
}

}  // namespace
}  // namespace kestrow::page
