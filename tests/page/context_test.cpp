/*
 * Tests the page context built from a project's log. The Tree helper opens a real store under a
 * temporary directory named "tern" and appends events with chosen timestamps. Each test then calls
 * build_context for a fixed instant and checks the PageContext fields or their OrderedJson form.
 * Some tests also check the free functions timeline, stats and recorded_at_commit_time directly;
 * the last one builds its events through testing::EventLog instead of the store.
 */
#include "page/context.hpp"

#include <gtest/gtest.h>

#include "chain.hpp"
#include "config.hpp"
#include "store.hpp"
#include "support/event_log.hpp"
#include "support/git_repo.hpp"
#include "support/temp_dir.hpp"

namespace kestrow::page {
namespace {

using event::EventKind;
using event::Json;

// The fixed instant handed to build_context, so that nothing a test checks depends on the clock.
const auto NOW = *timestamp::parse_rfc3339("2026-03-20T12:00:00Z");

// A working tree with a log written through the real store.
class Tree {
public:
    // The tree's directory is named "tern"; with no settings saved, the empty-log test expects the
    // project name "tern".
    Tree() : root_(dir_.path() / "tern") {
        std::filesystem::create_directories(root_);
        // The log lives at .kestrow/log.db under the tree, where build_context is given only root_
        // to find it.
        store_.emplace(std::move(*store::Store::open(root_ / ".kestrow" / "log.db")));
    }
    const std::filesystem::path& root() const { return root_; }

    // The timestamp is stored as given, not parsed, so the tests can log "soon" or "" as times. A
    // failed append throws with the whole error chain. The returned id is what amends, pins and
    // hides refer to.
    std::string add(EventKind kind, const std::string& ts, Json payload,
                    std::optional<std::string> sha = std::nullopt) {
        auto e = store_->append_at(ts, kind, std::move(sha), std::move(payload));
        if (!e) throw std::runtime_error(e.error().chain());
        return e->id;
    }
    // Writes the commit with a fixed author, leaving secs_since_prev and committed_at empty, so
    // the entry's time is the event's own ts.
    std::string commit(const std::string& sha, const std::string& ts, const std::string& message = "work",
                       std::vector<event::CommitFile> files = {}) {
        event::CommitPayload p{sha, message, "A <a@example.com>", {}, std::move(files), std::nullopt, std::nullopt};
        return add(EventKind::Commit, ts, p.serialize(), sha);
    }
    // Each session touches the single file a.txt with `ai` and `modified` line counts. It is
    // marked accepted only when ai > 0, and "s" + ts keeps session ids distinct per timestamp.
    std::string session(const std::string& sha, const std::string& ts, std::uint64_t ai, std::uint64_t modified,
                        std::optional<std::string> prompt = std::nullopt) {
        event::AiSessionPayload p{
            "claude-code", std::nullopt, "s" + ts, std::move(prompt), std::nullopt, {{"a.txt", ai, modified}}, ai > 0};
        return add(EventKind::AiSession, ts, p.serialize(), sha);
    }
    std::string decision(const std::string& text, const std::string& ts, std::optional<std::string> amends = {},
                         bool is_private = false) {
        return add(EventKind::Decision, ts, event::DecisionPayload{text, is_private, std::move(amends)}.serialize());
    }

    // By default there is no published state and details are kept; the empty-log badge shows
    // published as null.
    PageContext context(std::optional<Published> published = std::nullopt, Details details = Details::Kept) const {
        auto ctx = build_context(root_, published, NOW, details);
        if (!ctx) throw std::runtime_error(ctx.error().chain());
        return std::move(*ctx);
    }

private:
    // Declared before root_ because members are built in declaration order, and root_ is
    // initialised from dir_.path().
    testing::TempDir dir_;
    std::filesystem::path root_;
    // An optional, so the store can be opened in the constructor body after create_directories has
    // made the tree.
    std::optional<store::Store> store_;
};

// With no events, the badge root is chain::ZERO_HASH and every timestamp is null. The status is
// "active", derived rather than set.
TEST(PageContext, EmptyLogHasZeroRootNullsAndIsActive) {
    testing::Sandbox sandbox;
    Tree tree;
    const PageContext ctx = tree.context();
    const OrderedJson j = ctx;
    EXPECT_EQ(j["badge"], OrderedJson::parse(R"({"root":")" + std::string(chain::ZERO_HASH) +
                                             R"(","first_ts":null,"last_ts":null,"published":null})"));
    EXPECT_EQ(j["project"], OrderedJson::parse(R"({"name":"tern","what":"","for_whom":"","tools":[],
        "delivered_url":null,"screenshot":null,"first_ts":null,"last_ts":null,"status":"active","status_source":"derived"})"));
    EXPECT_EQ(j["stats"].dump(), R"({"commits":0,"decisions":0,"ai_sessions":0,"days_active":0})");
    EXPECT_TRUE(j["ratio"].is_null());
    EXPECT_EQ(j["timeline"], OrderedJson::array());
    EXPECT_EQ(j["chained_events"], 0);
    // OrderedJson keeps insertion order, so this walk pins the order of the context's top-level
    // keys, not just their presence.
    std::vector<std::string> keys;
    for (const auto& [k, v] : j.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"project", "stats", "timeline", "moments", "ratio", "summaries",
                                              "hidden_sessions", "pinned", "chained_events", "rewritten_commits",
                                              "stack", "badge"}));
}

TEST(PageContext, HiddenAndUnreadableSessionsCountButShowDifferently) {
    testing::Sandbox sandbox;
    Tree tree;
    const std::string sha(40, 'a');
    // The CRLF message keeps only "add a" as its title. The diff's trailing blank lines are
    // dropped from the excerpt, giving "@@ a.txt\n+a\n+b".
    tree.commit(sha, "2026-03-10T10:00:00Z", "add a\r\nmore",
                {{"a.txt", 5, 0, event::FileStatus::Added, "+a\n+b\n\n"}});
    // Logged an hour before the commit and hidden later by a Hide event naming its id. It still
    // shows as a placeholder entry with no detail or sha.
    const std::string hidden = tree.session(sha, "2026-03-10T09:00:00Z", 4, 1, "  secret prompt ");
    // A payload with only a tool does not read as a session. It counts among ai_sessions, but it
    // makes no timeline entry, so only two entries remain.
    tree.add(EventKind::AiSession, "2026-03-10T09:30:00Z", Json{{"tool", "codex"}}, sha);  // unreadable
    tree.add(EventKind::Hide, "2026-03-11T00:00:00Z", event::HidePayload{"ai_session", hidden}.serialize());

    const PageContext ctx = tree.context();
    ASSERT_EQ(ctx.timeline.size(), 2u);
    const TimelineEntry& h = ctx.timeline[0];
    EXPECT_EQ(h.kind, "hidden");
    EXPECT_EQ(h.title, "AI session hidden by the author");
    EXPECT_EQ(h.detail, std::nullopt);
    EXPECT_EQ(h.sha, std::nullopt);
    const TimelineEntry& c = ctx.timeline[1];
    EXPECT_EQ(c.title, "add a");
    EXPECT_EQ(c.detail, "@@ a.txt\n+a\n+b");
    // The commit's sha is shown cut to its first seven characters.
    EXPECT_EQ(c.sha, "aaaaaaa");
    EXPECT_EQ(c.x, 1);
    EXPECT_EQ(ctx.hidden_sessions, 1u);
    // In key order: 1 commit, 0 decisions, 2 AI sessions (hidden and unreadable both count), 1
    // active day.
    EXPECT_EQ(ctx.stats, (Stats{1, 0, 2, 1}));
    // 4 lines kept as written and 1 rewritten: 5 proposed, and nothing of the 5 added lines left to people.
    EXPECT_EQ(ctx.ratio, (Ratio{5, 4, 1, 0, 1, 0}));
}

// The log's whole-log read hands the page each payload as its stored text, with its escapes: the entries come
// out as they do from the decoded values, and a commit that does not decode is left out either way.
TEST(PageContext, CommitsAndSessionsReadFromTheirStoredTextAsFromTheirValues) {
    testing::Sandbox sandbox;
    Tree tree;
    const std::string sha(40, 'b');
    // Quotes, a tab, a backslash and a control character survive from the stored text. The title
    // stops at the first newline. In the expected excerpt, plain.txt, which has no diff, is
    // absent, while c.txt, whose diff is a lone newline, keeps its header.
    tree.commit(sha, "2026-03-10T10:00:00Z", "Quote \"it\"\tand \\ back\nbody \u0001",
                {{"dir/a \"b\".txt", 2, 1, event::FileStatus::Modified, "+x\t1\n-\\old\n\n"},
                 {"plain.txt", 1, 0, event::FileStatus::Added, std::nullopt},
                 {"c.txt", 1, 0, event::FileStatus::Added, "\n"}});
    // Logged on the 11th but committed on the 9th, so its entry sorts first with ts taken from
    // committed_at.
    event::CommitPayload dated{std::string(40, 'c'), "dated", "A", {}, {}, 7, "2026-03-09T08:00:00Z"};
    tree.add(EventKind::Commit, "2026-03-11T10:00:00Z", dated.serialize(), dated.sha);
    // An empty committed_at falls back to the event's own time, the 12th.
    event::CommitPayload undated{std::string(40, 'd'), "undated", "A", {}, {}, std::nullopt, ""};
    tree.add(EventKind::Commit, "2026-03-12T10:00:00Z", undated.serialize(), undated.sha);
    tree.session(sha, "2026-03-10T09:00:00Z", 2, 0, " Say \"hi\"\n\tthen go ");
    Json unreadable = dated.serialize();
    // A numeric path keeps this commit from decoding. It is logged without a sha; the timeline
    // holds four entries, yet stats.commits counts four commits, this one included.
    unreadable["files"] = Json::array({Json{{"path", 5}}});
    tree.add(EventKind::Commit, "2026-03-13T10:00:00Z", unreadable);

    const PageContext ctx = tree.context();
    ASSERT_EQ(ctx.timeline.size(), 4u);
    EXPECT_EQ(ctx.timeline[0].ts, "2026-03-09T08:00:00Z");
    EXPECT_EQ(ctx.timeline[0].sha, "ccccccc");
    EXPECT_EQ(ctx.timeline[1].title, "claude-code session");
    EXPECT_EQ(ctx.timeline[1].detail, "Say \"hi\"\n\tthen go");
    EXPECT_EQ(ctx.timeline[2].title, "Quote \"it\"\tand \\ back");
    EXPECT_EQ(ctx.timeline[2].detail, "@@ dir/a \"b\".txt\n+x\t1\n-\\old\n@@ c.txt\n");
    EXPECT_EQ(ctx.timeline[3].ts, "2026-03-12T10:00:00Z");
    EXPECT_EQ(ctx.stats.commits, 4u);

    // Reading the log back through all() gives events with empty payload_text, so timeline and
    // stats are recomputed here from decoded values and must match.
    auto decoded = store::Store::open(tree.root() / ".kestrow" / "log.db")->all();
    ASSERT_TRUE(decoded.has_value());
    EXPECT_TRUE(std::ranges::all_of(*decoded, [](const event::Event& e) { return e.payload_text.empty(); }));
    EXPECT_EQ(timeline(*decoded, ctx.project), ctx.timeline);
    EXPECT_EQ(stats(*decoded), ctx.stats);
}

// Without details the context is the same but for the entries' diff excerpts and prompts.
TEST(PageContext, LeavingDetailsOutDropsOnlyExcerptsAndPrompts) {
    testing::Sandbox sandbox;
    Tree tree;
    const std::string sha(40, 'a');
    tree.commit(sha, "2026-03-10T10:00:00Z", "add a", {{"a.txt", 2, 0, event::FileStatus::Added, "+a\n+b\n"}});
    tree.session(sha, "2026-03-10T09:00:00Z", 2, 0, "write a");
    tree.decision("Keep it small", "2026-03-10T11:00:00Z");

    PageContext full = tree.context();
    const PageContext lean = tree.context(std::nullopt, Details::Left);
    ASSERT_EQ(full.timeline.size(), 3u);
    EXPECT_EQ(full.timeline[0].detail, "write a");
    EXPECT_EQ(full.timeline[1].detail, "@@ a.txt\n+a\n+b");
    // Once full loses its details, the two contexts must serialise the same, so details are the
    // only difference.
    for (auto& entry : full.timeline) entry.detail.reset();
    EXPECT_EQ(OrderedJson(lean).dump(), OrderedJson(full).dump());
    // recorded_commits is checked on its own, since it is not among the serialised keys.
    EXPECT_EQ(lean.recorded_commits, full.recorded_commits);
}

TEST(PageContext, AmendmentChainIsOneEntryPinnedAtItsHead) {
    testing::Sandbox sandbox;
    Tree tree;
    // d1, amended by d2, amended by d3, should show as one entry. It keeps d1's id and time, takes
    // d3's text, and is pinned under d1 even though the pin names d3.
    const std::string d1 = tree.decision("use sqlite", "2026-03-01T10:00:00Z");
    const std::string d2 = tree.decision("use sqlite in wal mode", "2026-03-02T10:00:00Z", d1);
    const std::string d3 = tree.decision("use sqlite, append only", "2026-03-03T10:00:00Z", d2);
    tree.add(EventKind::Pin, "2026-03-04T10:00:00Z", event::PinPayload{d3, true}.serialize());
    // The private decision leaves the timeline and the decision count, yet chained_events still
    // counts all five logged events.
    tree.decision("a private thought", "2026-03-05T10:00:00Z", std::nullopt, true);

    const PageContext ctx = tree.context();
    ASSERT_EQ(ctx.timeline.size(), 1u);
    EXPECT_EQ(ctx.timeline[0].id, d1);
    EXPECT_EQ(ctx.timeline[0].ts, "2026-03-01T10:00:00Z");
    EXPECT_EQ(ctx.timeline[0].title, "use sqlite, append only");
    EXPECT_EQ(ctx.pinned, (std::vector<std::string>{d1}));
    EXPECT_EQ(ctx.stats.decisions, 1u);
    EXPECT_EQ(ctx.chained_events, 5u);
}

TEST(PageContext, TimelineSortsStablyWithUnreadableTimesFirstAndPlacesEntriesOnTheAxis) {
    testing::Sandbox sandbox;
    Tree tree;
    tree.decision("late", "2026-03-11T00:00:00Z");
    // "soon" and "" do not parse as times: both sort first, in logged order, at x 0, and neither
    // affects first_ts or last_ts.
    tree.decision("undated", "soon");
    tree.decision("early", "2026-03-01T00:00:00Z");
    tree.decision("middle", "2026-03-03T12:00:00Z");
    tree.decision("same instant as middle", "2026-03-03T12:00:00Z");
    tree.decision("also undated", "");

    const PageContext ctx = tree.context();
    std::vector<std::pair<std::string, double>> got;
    for (const auto& e : ctx.timeline) got.emplace_back(e.title, e.x);
    // The axis runs from early (1 Mar) to late (11 Mar), ten days. Middle, at 3 Mar 12:00, is 2.5
    // days in, giving x = 2.5 / 10 = 0.25.
    EXPECT_EQ(got, (std::vector<std::pair<std::string, double>>{{"undated", 0},
                                                                {"also undated", 0},
                                                                {"early", 0},
                                                                {"middle", 0.25},
                                                                {"same instant as middle", 0.25},
                                                                {"late", 1}}));
    EXPECT_EQ(ctx.project.first_ts, "2026-03-01T00:00:00Z");
    EXPECT_EQ(ctx.project.last_ts, "2026-03-11T00:00:00Z");
}

TEST(PageContext, SettingsNameTheProjectAndTheLatestIntentDescribesIt) {
    testing::Sandbox sandbox;
    Tree tree;
    // Of two intents, the later one describes the project.
    tree.add(EventKind::Intent, "2026-03-01T00:00:00Z", event::IntentPayload{"old", "nobody", {}, true}.serialize());
    tree.add(EventKind::Intent, "2026-03-02T00:00:00Z",
             event::IntentPayload{"a ledger", "field workers", {"claude-code"}, true}.serialize());
    config::Config settings;
    settings.project.name = "  Tern Ledger ";
    // Names and paths are trimmed, and a URL that is only blanks becomes null.
    settings.project.delivered_url = "  ";
    settings.project.screenshot = " shots/a.png ";
    ASSERT_TRUE(settings.save(tree.root() / ".kestrow" / "config.toml"));

    // Two summaries cover the same week: only the later, user-edited one is kept.
    tree.add(EventKind::Summary, "2026-03-09T00:00:00Z",
             event::SummaryPayload{"2026-03-02", "2026-03-08", "first", "heuristic", false}.serialize());
    tree.add(EventKind::Summary, "2026-03-10T00:00:00Z",
             event::SummaryPayload{"2026-03-02", "2026-03-08", "edited", "user", true}.serialize());

    const PageContext ctx = tree.context();
    ASSERT_EQ(ctx.summaries.size(), 1u);
    EXPECT_EQ(ctx.summaries[0].text, "edited");
    EXPECT_EQ(
        OrderedJson(ctx)["summaries"][0].dump(),
        R"({"week_start":"2026-03-02","week_end":"2026-03-08","text":"edited","generated_by":"user","edited":true})");
    const Project p = ctx.project;
    EXPECT_EQ(p.name, "Tern Ledger");
    EXPECT_EQ(p.what, "a ledger");
    EXPECT_EQ(p.for_whom, "field workers");
    EXPECT_EQ(p.tools, (std::vector<std::string>{"claude-code"}));
    EXPECT_EQ(p.delivered_url, std::nullopt);
    EXPECT_EQ(p.screenshot, "shots/a.png");
}

TEST(PageContext, AmendedCommitLeavesThePageInARealRepository) {
    testing::Sandbox sandbox;
    Tree tree;
    testing::GitRepo repo(tree.root());
    repo.git("config user.name A");
    repo.write("a.txt", "one\n");
    const std::string first = repo.commit("first", "2026-03-10T10:00:00Z");
    repo.write("a.txt", "two\n");
    const std::string old = repo.commit("second", "2026-03-11T10:00:00Z");
    // Amending rewrites "second", so the logged sha `old` no longer names a commit in the
    // repository.
    repo.git("commit --amend -q -m 'second, reworded'");
    tree.commit(first, "2026-03-10T10:00:00Z");
    tree.commit(old, "2026-03-11T10:00:00Z");
    tree.session(old, "2026-03-11T09:00:00Z", 3, 0);
    // The log holds first, old, a session tied to old, and the new head. Old and its session leave
    // the counts and the ratio, while rewritten_commits counts old once and chained_events still
    // counts all four events.
    tree.commit(repo.head(), "2026-03-11T10:01:00Z");

    const PageContext ctx = tree.context();
    EXPECT_EQ(ctx.rewritten_commits, 1u);
    EXPECT_EQ(ctx.stats.commits, 2u);
    EXPECT_EQ(ctx.stats.ai_sessions, 0u);
    EXPECT_EQ(ctx.ratio, std::nullopt);
    EXPECT_EQ(ctx.chained_events, 4u);
}

// Backfill stores no secs_since_prev; a hook stores it for every commit but the log's first, which is told
// apart by how soon after its commit it was recorded.
TEST(PageContext, OnlyCommitsRecordedAsTheyWereMadeCountAsSo) {
    struct Commit {
        std::string ts, committed_at;  // committed_at empty: an older event without it
        std::optional<std::int64_t> secs_since_prev;
    };
    struct Case {
        std::string name;
        std::vector<Commit> commits;
        std::uint64_t recorded;
    };
    // Case 2: two commits backfilled on 10 Mar for earlier commit times, then one hook commit with
    // secs_since_prev, so 1 counts. Case 4: recorded four minutes after its commit, it still
    // counts. Case 6: the second commit lacks secs_since_prev and does not count.
    const std::vector<Case> cases = {
        {"hooks from the first commit on",
         {{"2026-03-01T10:00:02Z", "2026-03-01T10:00:00Z", {}},
          {"2026-03-02T10:00:02Z", "2026-03-02T10:00:00Z", 86400}},
         2},
        {"a backfilled history, then the hook",
         {{"2026-03-10T09:00:00Z", "2025-05-21T09:00:00Z", {}},
          {"2026-03-10T09:00:00Z", "2026-03-01T09:00:00Z", {}},
          {"2026-03-11T10:00:02Z", "2026-03-11T10:00:00Z", 90000}},
         1},
        {"only backfilled", {{"2026-03-10T09:00:00Z", "2026-03-01T09:00:00Z", {}}}, 0},
        {"backfilled within minutes of the commit", {{"2026-03-10T09:04:00Z", "2026-03-10T09:00:00Z", {}}}, 1},
        {"a first commit without its commit time", {{"2026-03-10T09:00:00Z", "", {}}}, 1},
        {"a later commit without secs_since_prev",
         {{"2026-03-01T10:00:02Z", "2026-03-01T10:00:00Z", {}}, {"2026-03-02T10:00:02Z", "2026-03-02T10:00:00Z", {}}},
         1},
    };
    for (const Case& c : cases) {
        testing::EventLog log;
        // Each case's log begins with a decision, so its first commit is not the log's first
        // event.
        log.decision("keep it small", "2026-01-01T00:00:00Z");
        for (std::size_t i = 0; i < c.commits.size(); ++i) {
            const Commit& commit = c.commits[i];
            // Commits in a case get shas of forty 'a's, forty 'b's and so on, one letter per
            // index.
            const std::string sha(40, static_cast<char>('a' + i));
            event::CommitPayload p{sha,
                                   "work",
                                   "A <a@example.com>",
                                   {},
                                   {},
                                   commit.secs_since_prev,
                                   commit.committed_at.empty() ? std::nullopt : std::optional(commit.committed_at)};
            log.raw(EventKind::Commit, p.serialize(), commit.ts, sha);
        }
        // The case name labels a failure, so the failing row can be told apart.
        EXPECT_EQ(recorded_at_commit_time(log.events()), c.recorded) << c.name;
    }
}

}  // namespace
}  // namespace kestrow::page
