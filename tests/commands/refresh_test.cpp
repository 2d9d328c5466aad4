/*
 * Tests the refresh that runs after each recorded commit: it writes weekly summaries and pattern
 * results, then renders the local page when something changed or the page is missing. The fixture
 * saves a config with provider "none", so summaries come from the template and are tagged
 * "heuristic". record runs the post-commit hook through the binary, while again calls refresh
 * in-process and returns its counts. Summaries are appended, never edited in place, so tests read
 * the newest per week through summarize::latest_summaries or every one through summaries. Further
 * tests cover the published facts built from settings and the summary provider picked for the
 * hook.
 */
#include "commands/refresh.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "config.hpp"
#include "page/render.hpp"
#include "summarize/provider.hpp"
#include "summarize/weeks.hpp"
#include "support/fake_service.hpp"
#include "support/recording.hpp"

namespace kestrow::commands::refresh {
namespace {

namespace fs = std::filesystem;
using event::EventKind;
using testing::kestrow;
using testing::RecordingRepo;
using testing::Sandbox;

fs::path page_of(const RecordingRepo& r) { return r.path() / ".kestrow" / "site" / "index.html"; }

kestrow::config::Config template_only() {
    kestrow::config::Config c;
    // Provider "none" rules the model out, so no server is asked and summaries come from the
    // template.
    c.llm.provider = "none";
    return c;
}

// Records HEAD the way git's hook does, which refreshes the page too.
void record(const Sandbox& sandbox, const RecordingRepo& r) {
    auto run = kestrow({"hook", "post-commit"}, sandbox.in(r.path()));
    // An empty stderr shows that the hook's own refresh warned about nothing.
    ASSERT_EQ(run.status, 0);
    ASSERT_EQ(run.err, "");
}

// Every summary in log order, superseded ones included, so sizes count each write.
std::vector<event::SummaryPayload> summaries(const RecordingRepo& r) {
    std::vector<event::SummaryPayload> out;
    for (const auto& e : r.events_of(EventKind::Summary)) out.push_back(*e.payload_as<event::SummaryPayload>());
    return out;
}

void append_summary(const RecordingRepo& r, event::SummaryPayload p) {
    ASSERT_TRUE(r.store().append_at(event::now_ts(), EventKind::Summary, std::nullopt,
                                    event::Payload(std::move(p)).to_value()));
}

class CommandsRefresh : public ::testing::Test {
protected:
    Sandbox sandbox;
    RecordingRepo r{sandbox.root() / "repo"};
    kestrow::config::Config settings = template_only();

    void SetUp() override { ASSERT_TRUE(settings.save(r.path() / ".kestrow" / "config.toml")); }

    // force renders even when nothing changed; on failure the error is reported and a default
    // Refreshed is returned.
    Refreshed again(bool force = false) {
        auto s = r.store();
        auto out = refresh(r.path(), s, settings, force);
        EXPECT_TRUE(out) << out.error().chain();
        return out.value_or(Refreshed{});
    }
};

TEST_F(CommandsRefresh, RendersWhenSomethingChangedOrThePageIsMissing) {
    r.commit("first", "2026-03-02T10:00:00Z");
    record(sandbox, r);
    ASSERT_TRUE(fs::exists(page_of(r)));
    ASSERT_EQ(summaries(r).size(), 1u);

    // The hook has already refreshed, so a second pass finds no patterns, writes no summary and
    // renders nothing.
    auto idle = again();
    EXPECT_EQ(idle.patterns, 0u);
    EXPECT_EQ(idle.summaries, 0u);
    EXPECT_FALSE(idle.rendered);

    fs::remove(page_of(r));
    EXPECT_TRUE(again().rendered);
    EXPECT_TRUE(fs::exists(page_of(r)));
    // Forcing renders again but writes no summary: the count stays at one.
    EXPECT_TRUE(again(true).rendered);
    EXPECT_EQ(summaries(r).size(), 1u);
}

TEST_F(CommandsRefresh, LastWeekSummaryIsReplacedOnlyWhenItChanged) {
    r.commit("first", "2026-03-02T10:00:00Z");
    record(sandbox, r);
    auto written = summaries(r).at(0);
    EXPECT_EQ(written.generated_by, "heuristic");
    EXPECT_FALSE(written.edited);

    // White space at the ends is no change.
    auto padded = written;
    // Texts are compared without their surrounding white space, so this padded copy counts as
    // unchanged.
    padded.text = "\n  " + written.text + "  \n";
    append_summary(r, padded);
    EXPECT_EQ(again().summaries, 0u);

    // Another writer is.
    auto other = written;
    // A summary from another writer counts as changed, and refresh appends a fresh template
    // summary after it.
    other.generated_by = "ollama:qwen3:4b";
    append_summary(r, other);
    auto changed = again();
    EXPECT_EQ(changed.summaries, 1u);
    EXPECT_TRUE(changed.rendered);
    EXPECT_EQ(summaries(r).back().generated_by, "heuristic");

    // The author's own text stays, also after another commit in that week.
    auto mine = written;
    mine.text = "What I did this week.";
    mine.generated_by = "user";
    // Marked edited by the user; the second commit falls in the same week, yet the hook's refresh
    // keeps this text.
    mine.edited = true;
    append_summary(r, mine);
    r.commit("second", "2026-03-03T10:00:00Z");
    record(sandbox, r);
    EXPECT_EQ(summaries(r).back().text, "What I did this week.");
}

TEST_F(CommandsRefresh, EarlierWeeksAreWrittenOnce) {
    r.commit("first", "2026-03-02T10:00:00Z");
    record(sandbox, r);
    // The second commit falls in a later week, so there is one summary per week.
    r.commit("later", "2026-03-18T10:00:00Z");
    record(sandbox, r);
    auto all = summaries(r);
    ASSERT_EQ(all.size(), 2u);  // one per week with work in it
    auto first_week = all[0];

    auto stale = first_week;
    stale.text = "an older text of the first week";
    // Only the week being written is compared; an earlier week keeps whatever text it has.
    append_summary(r, stale);
    EXPECT_EQ(again().summaries, 0u);
    EXPECT_EQ(summaries(r).back().text, "an older text of the first week");
}

// A decision whose chain ends private leaves the summaries: the week being written, an earlier week
// whose summary quotes it, and a week left with nothing else; a summary the author edited stays theirs.
TEST_F(CommandsRefresh, SummariesQuotingAWithdrawnDecisionAreWrittenAgain) {
    const std::string secret = "We will charge 40 EUR per seat to Acme.";
    // The summaries quote the decision without its final period, as with "Use SQLite." in the
    // cases of the next test but one.
    const std::string quoted = "We will charge 40 EUR per seat to Acme";
    auto note = [&](std::vector<std::string> args) {
        auto run = kestrow(std::move(args), sandbox.in(r.path()));
        ASSERT_EQ(run.status, 0) << run.err;
    };
    r.commit("first", "2026-03-02T10:00:00Z");
    record(sandbox, r);
    // The decision twice, the second time in a week without commits, and summaries that quote it.
    auto store = r.store();
    // The secret once in the first week beside a public decision, and once more in a week with no
    // commits.
    for (const auto& [ts, text] : {std::pair{"2026-03-02T11:00:00.000Z", secret},
                                   std::pair{"2026-03-02T12:00:00.000Z", std::string("Ship the kite shop in May.")},
                                   std::pair{"2026-03-11T10:00:00.000Z", secret}})
        ASSERT_TRUE(store.append_at(ts, EventKind::Decision, std::nullopt,
                                    event::DecisionPayload{text, false, std::nullopt}.serialize()));
    const auto decisions = r.events_of(EventKind::Decision);
    // Fields are week start, week end, text, writer and edited flag.
    append_summary(r, {"2026-03-02", "2026-03-08",
                       "In the week of 2026-03-02 you made 1 commit over 1 day.\n\nYou "
                       "wrote down 2 decisions: " +
                           quoted + "; Ship the kite shop in May.",
                       "heuristic", false});
    append_summary(r, {"2026-03-09", "2026-03-15", "You wrote down 1 decision: " + quoted + ".", "heuristic", false});
    // The author's own summary of the third week also quotes the secret and must survive.
    append_summary(r, {"2026-03-16", "2026-03-22", "My own words on " + quoted + ".", "user", true});
    r.commit("later", "2026-03-18T10:00:00Z");
    record(sandbox, r);
    const auto before = summaries(r).size();

    // Both chains that hold the secret now end in a private amendment.
    note({"note", "--private", "--amends", decisions[0].id, "retracted"});
    note({"note", "--private", "--amends", decisions[2].id, "retracted"});
    // Two summaries are rewritten: the first week's drops the quote and keeps one decision, and
    // the middle week is left with nothing; the edited one stays. A second pass writes none, so
    // the rewrite is stable.
    EXPECT_EQ(again().summaries, 2u);
    auto latest = summarize::latest_summaries(r.events());
    ASSERT_EQ(latest.size(), 3u);
    EXPECT_EQ(latest[0].text.find(quoted), std::string::npos) << latest[0].text;
    EXPECT_TRUE(latest[0].text.ends_with("\n\nYou wrote down 1 decision: Ship the kite shop in May."))
        << latest[0].text;
    EXPECT_EQ(latest[1].text,
              "In the week of 2026-03-09 there were no commits.\n\nNo decisions were written down "
              "that week, and the analysis found no patterns.");
    EXPECT_EQ(latest[2].text, "My own words on " + quoted + ".");
    EXPECT_EQ(summaries(r).size(), before + 2);
    EXPECT_EQ(again().summaries, 0u);
}

// A summary that says what a commit of its week says is right to say it, whatever decision was withdrawn.
TEST_F(CommandsRefresh, SummariesQuotingTheirOwnCommitsStay) {
    // The commit message carries the same words as the decision, so the summary below can say them
    // without quoting the decision.
    r.commit("Charge 40 EUR per seat in the shop", "2026-03-02T10:00:00Z");
    record(sandbox, r);
    ASSERT_TRUE(
        r.store().append_at("2026-03-02T11:00:00.000Z", EventKind::Decision, std::nullopt,
                            event::DecisionPayload{"Charge 40 EUR per seat.", false, std::nullopt}.serialize()));
    r.commit("later", "2026-03-18T10:00:00Z");
    record(sandbox, r);
    append_summary(r,
                   {"2026-03-02", "2026-03-08", "The shop began to charge 40 EUR per seat.", "ollama:qwen3:4b", false});
    const auto decision = r.events_of(EventKind::Decision).at(0).id;
    ASSERT_EQ(kestrow({"note", "--private", "--amends", decision, "no"}, sandbox.in(r.path())).status, 0);
    // The decision is withdrawn, but the summary stays because its week's commit says the same
    // thing.
    EXPECT_EQ(again().summaries, 0u);
    EXPECT_EQ(summaries(r).back().text, "The shop began to charge 40 EUR per seat.");
}

// An amended decision is listed beside the one it amends while its chain stays public; a chain that
// ends private lists none of its decisions. The refresh and `summarize` write the same week.
TEST_F(CommandsRefresh, WeeksListEveryDecisionOfAChainThatStaysPublic) {
    struct Said {
        std::string text;
        bool private_ = false;
        std::optional<std::size_t> amends = std::nullopt;  // an earlier entry of the same case
    };
    // Each case gives one week's decisions and the tail its summary must end with. "ends private"
    // lists nothing because its last amendment is private, while "private, then public again"
    // lists the two public texts and drops the private one.
    struct Case {
        const char* name;
        std::vector<Said> decisions;
        std::string listed;
    } cases[] = {
        {"amended in public",
         {{"Use SQLite."}, {"Use SQLite with WAL.", false, 0}},
         "You wrote down 2 decisions: Use SQLite; Use SQLite with WAL."},
        {"ends private",
         {{"Charge 40 EUR."}, {"Charge 45 EUR.", false, 0}, {"hush", true, 1}},
         "No decisions were written down that week, and the analysis found no patterns."},
        {"private, then public again",
         {{"Charge 40 EUR."}, {"hush", true, 0}, {"Charge 50 EUR.", false, 1}},
         "You wrote down 2 decisions: Charge 40 EUR; Charge 50 EUR."},
        {"beside another chain",
         {{"Use SQLite."}, {"hush", true, 0}, {"Ship in May."}},
         "You wrote down 1 decision: Ship in May."},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A fresh repository per case keeps the chains of one case out of the next.
        RecordingRepo repo(sandbox.root() / fmt::format("case{}", n++));
        ASSERT_TRUE(settings.save(repo.path() / ".kestrow" / "config.toml"));
        repo.commit("first", "2026-03-02T10:00:00Z");
        record(sandbox, repo);
        auto store = repo.store();
        std::vector<std::string> ids;
        for (std::size_t i = 0; i < c.decisions.size(); ++i) {
            const auto& d = c.decisions[i];
            std::optional<std::string> amends;
            if (d.amends) amends = ids.at(*d.amends);
            // The hour is "1" followed by i + 1, so entries 0, 1 and 2 land at hours 11, 12 and 13
            // of the commit's day; at most three entries per case keep this a valid hour.
            auto appended =
                store.append_at(fmt::format("2026-03-02T1{}:00:00.000Z", i + 1), EventKind::Decision, std::nullopt,
                                event::DecisionPayload{d.text, d.private_, amends}.serialize());
            ASSERT_TRUE(appended) << c.name;
            ids.push_back(appended->id);
        }
        auto refreshed = refresh(repo.path(), store, settings, false);
        ASSERT_TRUE(refreshed) << refreshed.error().chain();
        auto latest = summarize::latest_summaries(repo.events());
        ASSERT_EQ(latest.size(), 1u) << c.name;
        EXPECT_TRUE(latest[0].text.ends_with("\n\n" + c.listed)) << c.name << ": " << latest[0].text;

        // `summarize --force` must write the very text the refresh wrote, so both paths list
        // decisions alike.
        auto run = kestrow({"summarize", "--force"}, sandbox.in(repo.path()));
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(summarize::latest_summaries(repo.events()).at(0).text, latest[0].text) << c.name;
    }
}

// The refresh reads the log once and builds the page from what it read and appended; the page must be
// the one a render from scratch gives, also with a commit amended away and a decision corrected.
TEST_F(CommandsRefresh, PageIsTheOneARenderFromScratchGives) {
    r.commit("first", "2026-03-02T10:00:00Z");
    record(sandbox, r);
    r.commit("second", "2026-03-10T10:00:00Z");
    record(sandbox, r);
    // A decision and then a public amendment, so the page must show the corrected text.
    ASSERT_EQ(kestrow({"note", "Keep the parser hand-written"}, sandbox.in(r.path())).status, 0);
    const auto decision = r.events_of(EventKind::Decision).at(0).id;
    ASSERT_EQ(
        kestrow({"note", "--amends", decision, "Keep the parser hand-written and small"}, sandbox.in(r.path())).status,
        0);
    r.write("later.txt", "more\n");
    r.git("add -A");
    // Amending the second commit rewrites its message; the hook then records the new commit.
    r.git("commit -q --amend -m 'second, rewritten'");
    record(sandbox, r);

    const auto refreshed = testing::read_file(page_of(r));
    // The old subject followed by a closing tag must be gone, and the rewritten subject and the
    // amended decision must be there.
    EXPECT_EQ(refreshed.find("second</"), std::string::npos);
    EXPECT_NE(refreshed.find("second, rewritten"), std::string::npos);
    EXPECT_NE(refreshed.find("and small"), std::string::npos);
    // A render from scratch with the same published facts must give the refreshed page byte for
    // byte.
    ASSERT_TRUE(page::render_local(r.path(), published(settings)));
    EXPECT_EQ(testing::read_file(page_of(r)), refreshed);
}

TEST(CommandsRefreshPublished, FactsFromTheSettings) {
    kestrow::config::Config c;
    // No slug means no facts, and a slug of only spaces counts as none.
    EXPECT_FALSE(published(c));
    c.server.slug = "  ";
    EXPECT_FALSE(published(c));

    // The url is trimmed and its trailing slashes dropped, so the page and verify addresses join
    // cleanly; with no published_at, received_at is empty.
    c.server.url = " http://127.0.0.1:8080// ";
    c.server.slug = "kites";
    auto facts = published(c);
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->slug, "kites");
    EXPECT_EQ(facts->url, "http://127.0.0.1:8080/p/kites");
    EXPECT_EQ(facts->verify_url, "http://127.0.0.1:8080/v1/verify/kites");
    EXPECT_EQ(facts->received_at, "");

    c.server.url = "pages.example.org";
    c.server.slug = "a b";
    c.server.published_at = "2026-03-02T10:00:00Z";
    facts = published(c);
    EXPECT_EQ(facts->slug, "a b");
    EXPECT_EQ(facts->url, "https://pages.example.org/p/a%20b");
    EXPECT_EQ(facts->received_at, "2026-03-02T10:00:00Z");
}

// Settings that rule the model out are decided without asking any server.
TEST(CommandsRefreshProvider, TemplateWithoutAsking) {
    testing::FakeService server;
    auto base = [&] {
        kestrow::config::Config c;
        c.llm.host = server.url();
        return c;
    };
    // Every config points at the same fake host, so any request made while picking a provider
    // shows up on it.
    auto remote = base(), blank = base(), none = base(), unknown = base();
    remote.llm.remote = true;
    blank.llm.model = "  ";
    none.llm.provider = "none";
    // Remote allowed, a blank model, or provider "none": each picks the template, and the service
    // sees no request.
    for (const auto* c : {&remote, &blank, &none}) {
        auto provider = hook_provider(*c);
        EXPECT_EQ(provider.write(summarize::weeks::Week{}).generated_by, "heuristic");
    }
    EXPECT_TRUE(server.requests().empty());
    // With a model allowed the server is asked once for its models; it has none, so the template writes.
    hook_provider(unknown);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].path, "/api/tags");
}

}  // namespace
}  // namespace kestrow::commands::refresh
