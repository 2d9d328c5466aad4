/*
 * Builds template contexts for test project pages and renders them to HTML files. `empty_context`
 * gives a project with nothing recorded, and `project_context` overwrites a copy of it with a
 * synthetic timeline and the derived values the template reads. `render_template` compiles the
 * embedded template with the filter table and renders one context. `browser_fixture` picks one of
 * three such contexts by name and writes its page, while `long_history_fixture` instead chains
 * real events in memory, builds the context with `build_context` and renders it through
 * `tmpl::render`. Both return a `Fixture` holding the page path and the first commit and visible
 * session ids they produced, so tests can look those records up.
 */
#include "page/page_fixtures.hpp"

#include <fmt/format.h>

#include <stdexcept>

#include "chain.hpp"
#include "config.hpp"
#include "page/context.hpp"
#include "page/template_source.hpp"
#include "page/tmpl/engine.hpp"
#include "page/tmpl/filters.hpp"
#include "page/tmpl/render.hpp"
#include "page/tmpl/text.hpp"
#include "support/event_log.hpp"
#include "support/temp_dir.hpp"
#include "timestamp.hpp"

namespace kestrow::page {
namespace {

using tmpl::Json;

// Monday 5 Jan 2026, 09:00 UTC, plus minutes.
std::string at(long minutes) {
    // Minutes are scaled to seconds past the fixed base instant, so at(90) is 5400 seconds, an
    // hour and a half, after it.
    std::time_t t = 1767603600 + minutes * 60;
    std::tm tm{};
    // gmtime_r breaks the time down in UTC whatever the machine's zone is, which is what makes the
    // literal Z in the format true.
    gmtime_r(&t, &tm);
    // 32 bytes hold the 20-character timestamp plus its terminator.
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

}  // namespace

// Each call builds a fresh engine, so no template or filter carries over between tests.
std::string render_template(const Json& context) {
    tmpl::Engine engine;
    // Returning true for any name turns escaping on for every template, page.html included; the
    // markup tests depend on this.
    engine.set_autoescape([](std::string_view) { return true; });
    engine.set_escape(tmpl::escape_to);
    // Registers every entry of `tmpl::FILTERS` under its own name, before the template is added.
    for (const auto& [name, filter] : tmpl::FILTERS) engine.add_filter(std::string(name), filter);
    // A compile failure throws with the whole error chain, so a failing test shows the cause.
    if (auto added = engine.add_template("page.html", template_source()); !added)
        throw std::runtime_error("template: " + added.error().chain());
    // The same applies to render errors, such as a context missing something the template needs.
    auto page = engine.render("page.html", context);
    if (!page) throw std::runtime_error("render: " + page.error().chain());
    return *page;
}

// Holds the full set of keys that the other contexts here and in the tests overwrite, each with an
// empty, zero or null value.
Json empty_context() {
    return {
        {"project",
         {{"name", "tern"},
          {"what", ""},
          {"for_whom", ""},
          {"tools", Json::array()},
          {"delivered_url", nullptr},
          {"screenshot", nullptr},
          {"first_ts", nullptr},
          {"last_ts", nullptr},
          {"status", "active"},
          {"status_source", "derived"}}},
        {"stats", {{"commits", 0}, {"decisions", 0}, {"ai_sessions", 0}, {"days_active", 0}}},
        {"timeline", Json::array()},
        {"moments", Json::array()},
        {"ratio", nullptr},
        {"summaries", Json::array()},
        {"hidden_sessions", 0},
        {"pinned", Json::array()},
        {"chained_events", 0},
        {"rewritten_commits", 0},
        {"stack", Json::array()},
        {"badge",
         {{"root", std::string(64, '0')}, {"first_ts", nullptr}, {"last_ts", nullptr}, {"published", nullptr}}},
        {"ticks", Json::array()},
        {"ref_labels", Json::object()},
        {"ratio_view", nullptr},
        {"verdict",
         {{"headline", "How tern came together"},
          {"headline_is_cut", false},
          {"span", ""},
          {"highlights", Json::array()},
          {"sheet_decisions", Json::array()},
          {"more_decisions", 0},
          {"ai_line", "No AI session was recorded for this project."}}},
    };
}

// When `ids` is null, the ids go to a local throwaway Fixture, so the body below can write them
// without checking.
Json project_context(int n, int weeks, bool published, Fixture* ids) {
    Fixture unused;
    Fixture& f = ids ? *ids : unused;
    Json c = empty_context();
    // The span is given in minutes: whole weeks less three days. For weeks = 2 that is 20160 -
    // 4320 = 15840 minutes, eleven days.
    const long span = weeks * 7L * 24 * 60 - 3 * 24 * 60;
    int counts[4] = {0, 0, 0, 0};  // commits, sessions, hidden, decisions
    Json decisions = Json::array();
    for (int i = 0; i < n; ++i) {
        // Spreads entries evenly from 0 to span. With n = 12 and span 15840, entry 1 lands at 1440
        // (a day) and entry 11 at 15840. n must be at least 2.
        const long t = span * i / (n - 1);
        // Both fields embed i zero-padded, so the ids are distinct and, for i below 10000, sort in
        // timeline order.
        const std::string id = fmt::format("0190{:04d}-aaaa-7bbb-8ccc-{:012d}", i, i);
        // Entry 0 is always a commit. Otherwise (i*7)%10 runs through all ten digits every ten
        // entries, giving six commits, three sessions and one decision per ten. For example, i = 3
        // gives 1, a commit; i = 1 gives 7, a session; i = 7 gives 9, a decision.
        const int pick = i == 0 ? 0 : (i * 7) % 10;
        // x is the entry's share of the span, rounded to four decimals: i = 1 of n = 12 gives
        // 10000/11 ≈ 909, so 0.0909.
        Json e = {{"id", id},
                  {"ts", at(t)},
                  {"detail", nullptr},
                  {"sha", nullptr},
                  {"x", std::round(10000.0 * i / (n - 1)) / 10000}};
        if (pick < 6) {
            e["kind"] = "commit";
            // A markup title goes only on commits with i % 9 == 4. The first of these is i = 13
            // (91 % 10 = 1), so the 12-entry page has none.
            e["title"] = i % 9 == 4 ? "Fix date parsing for <script> notes" : fmt::format("Sync notes, step {}", i);
            e["sha"] = fmt::format("{:07x}", 0xa11ce + i * 7919);
            // Two of every three commits carry a diff as detail; those with i % 3 == 2 keep null.
            if (i % 3 != 2)
                e["detail"] =
                    "@@ src/ledger.rs\n@@ -12,3 +12,4 @@ impl Ledger {\n-    let db = Db::open(path)?;\n"
                    "+    let db = Db::open(path)\n+        .context(\"opening the ledger\")?;\n     Ok(db)";
            ++counts[0];
            // With a fresh Fixture this is entry 0's id, since entry 0 is always a commit.
            if (f.commit_id.empty()) f.commit_id = id;
        } else if (pick < 9) {
            // A session pick is hidden when i % 11 == 3. The first is i = 14 (98 % 10 = 8).
            const bool hidden = i % 11 == 3;
            e["kind"] = hidden ? "hidden" : "ai_session";
            e["title"] = hidden ? "AI session hidden by the author" : "claude-code session";
            // Only visible sessions at even i get a prompt, and it contains an ampersand for the
            // escaper to handle.
            if (!hidden && i % 2 == 0) e["detail"] = "Make the sync retry with backoff & add a test for it.";
            // Hidden sessions go into counts[2] and visible ones into counts[1]; the ai_sessions
            // stat below adds both.
            ++counts[hidden ? 2 : 1];
            if (!hidden && f.session_id.empty()) f.session_id = id;
        } else {
            e["kind"] = "decision";
            e["title"] = i % 2 ? "Keep everything offline; sync only on a trusted network"
                               : "Store notes as plain Markdown files, one per day";
            // Decisions are kept in timeline order for the verdict sheet.
            decisions.push_back({{"id", id}, {"text", e["title"]}});
            ++counts[3];
        }
        c["timeline"].push_back(e);
    }
    // These are the times of entry 0 and entry n-1.
    const std::string first = at(0), last = at(span);
    c["project"].update({{"what", "tern: a ledger for field notes; kept offline, synced only over a trusted network."},
                         {"for_whom", "field biologists who take notes without a signal"},
                         {"tools", {"Claude Code", "Codex"}},
                         {"delivered_url", "https://tern.example.org/"},
                         {"first_ts", first},
                         {"last_ts", last}});
    // days_active is four per week; it is not derived from the entries.
    c["stats"] = {{"commits", counts[0]},
                  {"decisions", counts[3]},
                  {"ai_sessions", counts[1] + counts[2]},
                  {"days_active", weeks * 4}};
    c["hidden_sessions"] = counts[2];
    // The chain count is the entry count plus twelve, and the third highlight repeats it.
    c["chained_events"] = n + 12;
    c["badge"] = {{"root", "7f3a9c2e51b84d06a1e9f0c3d2b7a6e5941c8d7f0a2b3c4d5e6f708192a3b4c5"},
                  {"first_ts", first},
                  {"last_ts", last},
                  {"published", nullptr}};
    if (published)
        c["badge"]["published"] = {{"slug", "tern-ab12"},
                                   {"url", "https://pages.example/p/tern-ab12/"},
                                   {"received_at", last},
                                   {"verify_url", "https://pages.example/v/tern-ab12"}};
    // Ticks fall on every day for up to four weeks and on every third day beyond that. For weeks =
    // 10 that is d = 1, 4, …, 67.
    for (int d = 1; d <= weeks * 7 - 3; d += (weeks > 4 ? 3 : 1)) {
        const std::string day = at(d * 24L * 60).substr(0, 10) + "T00:00:00Z";
        // cx is computed in tenths: 780 plus a share of 9020, where the share is midnight of day d
        // measured against the 09:00 origin. For weeks = 2 and d = 1: 9020*900/15840 = 512.5, then
        // 780 + 512.5 + 0.5 truncates to 1293, shown as "129.3".
        const int cx10 = static_cast<int>(780 + 9020.0 * (d * 24.0 * 60 - 9 * 60) / span + 0.5);
        // Every seventh day is a major tick. Only majors and the first tick show the month in
        // their label.
        const bool monday = d % 7 == 0;
        c["ticks"].push_back({{"cx", fmt::format("{}.{}", cx10 / 10, cx10 % 10)},
                              {"label", tmpl::fmt(day, d == 1 || monday ? "%-d %b" : "%-d")},
                              {"major", monday}});
    }
    // These counts are fixed rather than taken from the timeline. The view's percentages agree
    // with them: 1312/4050 ≈ 32, 528/4050 ≈ 13, 2210/4050 ≈ 55, and 1840 + 2210 = 4050.
    c["ratio"] = {{"ai_lines", 1840},    {"accepted_unchanged", 1312}, {"human_reworked", 528},
                  {"human_lines", 2210}, {"covered_commits", 14},      {"uncovered_commits", 9}};
    c["ratio_view"] = {{"total", 4050}, {"accepted_pct", 32}, {"reworked_pct", 13}, {"human_pct", 55}, {"ai_pct", 45}};
    // tl is read only after the timeline is complete. The moments use entries 1 to 3, so n must be
    // at least 4.
    const Json& tl = c["timeline"];
    // The second moment refers to "gone", which matches no timeline entry; ref_labels gives it a
    // label of its own.
    c["moments"] = Json::array({
        {{"title", "A fix followed the AI's parser within a day"},
         {"body", "A session wrote the date parser. The next day a commit rewrote 14 of its 40 lines."},
         {"refs", {tl[1]["id"], tl[2]["id"]}},
         {"generated", false},
         {"kind", "fix_after_ai"}},
        {{"title", "After the decision to stay offline, a new sync directory"},
         {"body", "The author decided to keep everything offline. Two commits later the code grew sync/."},
         {"refs", {tl[3]["id"], "gone"}},
         {"generated", true},
         {"kind", "direction_change"}},
    });
    // The labels are keyed by entry id so the moments' refs can be shown as text.
    c["ref_labels"] = {{tl[1]["id"].get<std::string>(), "5 Jan commit"},
                       {tl[2]["id"].get<std::string>(), "6 Jan commit"},
                       {tl[3]["id"].get<std::string>(), "7 Jan decision"},
                       {"gone", "record"}};
    // Summaries cycle through the four writer kinds by week, and every third week from week 0 is
    // marked edited.
    const char* writers[] = {"ollama:qwen3:4b", "heuristic", "user", "remote:big-model"};
    // week_start and week_end are dates six days apart, counted from the base day.
    for (int w = 0; w < weeks; ++w)
        c["summaries"].push_back({{"week_start", at(w * 7L * 24 * 60).substr(0, 10)},
                                  {"week_end", at((w * 7L + 6) * 24 * 60).substr(0, 10)},
                                  {"text",
                                   "Set up the ledger schema and the first sync prototype; two sessions wrote "
                                   "most of the parser."},
                                  {"generated_by", writers[w % 4]},
                                  {"edited", w % 3 == 0}});
    Json sheet = Json::array();
    // The sheet takes at most six decisions, and more_decisions counts the rest. The conditional
    // stops the unsigned subtraction from wrapping when there are fewer than six.
    for (std::size_t i = 0; i < decisions.size() && i < 6; ++i) sheet.push_back(decisions[i]);
    c["verdict"] = {
        {"headline", "A ledger for field notes"},
        {"headline_is_cut", true},
        {"span", tmpl::fmt(first, "%-d %b") + " – " + tmpl::fmt(last, "%-d %b")},
        {"highlights",
         {"Reworked 528 of 1,840 AI-written lines by hand",
          "Decided: Keep everything offline; sync only on a trusted network",
          fmt::format("{} commits recorded as they happened, {} events hash-chained", counts[0], n + 12)}},
        {"sheet_decisions", sheet},
        {"more_decisions", decisions.size() > 6 ? decisions.size() - 6 : 0},
        {"ai_line", "Claude Code, Codex on 14 of 23 commits; 528 of 1,840 AI-written lines reworked by hand."}};
    c["stack"] = {"Rust", "SQLite", "Tokio"};
    return c;
}

// Any name other than "empty" or "small" gives the ten-week published project of 200 entries. The
// empty context leaves both ids blank.
Fixture browser_fixture(const std::filesystem::path& dir, const std::string& name) {
    Fixture f{name, dir / (name + ".html"), "", ""};
    Json context = name == "empty"   ? empty_context()
                   : name == "small" ? project_context(12, 2, false, &f)
                                     : project_context(200, 10, true, &f);
    // The page is written to dir/name.html, the path stored in the Fixture.
    testing::write_file(f.page, render_template(context));
    return f;
}

Fixture long_history_fixture(const std::filesystem::path& dir, const std::string& name, int commits) {
    using event::EventKind;
    const std::int64_t from = 1747818000;  // 21 May 2025, 09:00 UTC
    const std::int64_t to = 1797440400;    // 16 Dec 2026, 17:00 UTC
    // Backfilled commits are all recorded at this instant, six days before the end, although their
    // commit times are earlier.
    const std::int64_t backfilled_at = to - 6 * 86400;
    // A 300-character word with no break in it, used in the first decision and the first summary.
    const std::string unbreakable(300, 'x');
    std::vector<event::Event> events;
    // add links each event to the previous one through chain::next_event and returns the new
    // event's id.
    auto add = [&](const std::string& ts, EventKind kind, std::optional<std::string> sha, event::Json payload) {
        std::optional<event::Event> last;
        if (!events.empty()) last = events.back();
        // The size is read before the push, so ids count from zero; the first field changes every
        // 65536 events.
        const std::string id = fmt::format("0190{:04x}-0000-7000-8000-{:012}", events.size() / 65536, events.size());
        events.push_back(chain::next_event(last, id, ts, kind, std::move(sha), std::move(payload)));
        return id;
    };
    // The intent is recorded first, a minute before the backfill instant; the first word of its
    // text is one long run with no spaces.
    add(testing::utc(backfilled_at - 60), EventKind::Intent, std::nullopt,
        event::IntentPayload{"Fieldnotesledgerthatkeepseverythingofflineandsyncsoverwifionly, for biologists",
                             "field biologists",
                             {"Claude Code"},
                             true}
            .serialize());
    Fixture f{name, dir / (name + ".html"), "", ""};
    // At most the last ten commits are hooked; with fewer than ten commits, all of them are.
    const int hooked = std::min(commits, 10);
    for (int i = 0; i < commits; ++i) {
        // Backfilled commit times run evenly from `from` to a day before the backfill instant, and
        // max(1, …) keeps the divisor positive when there is at most one backfilled commit. Hooked
        // commits step evenly up to `to`: the last one gets (to - backfilled_at) * hooked / hooked
        // and lands exactly on `to`.
        const bool backfill = i < commits - hooked;
        // The backfilled history ends a week before the last commit; the hook records the rest as it happens.
        const std::int64_t made = backfill
                                      ? from + (backfilled_at - 86400 - from) * i / std::max(1, commits - hooked - 1)
                                      : backfilled_at + (to - backfilled_at) * (i - (commits - hooked) + 1) / hooked;
        // Forty hex digits, the last thirty-two of which are i itself, so every commit's sha is
        // distinct.
        const std::string sha = fmt::format("{:08x}{:032x}", 0x9e3779b9u * static_cast<unsigned>(i + 1), i);
        // Only hooked commits fill the optional 3600 field; backfilled ones leave it empty.
        event::CommitPayload p{sha,
                               fmt::format("Sync notes, step {}", i),
                               "Ada <ada@example.org>",
                               {},
                               {{"src/ledger.rs", 12, 3, event::FileStatus::Modified, std::nullopt}},
                               backfill ? std::nullopt : std::optional<std::int64_t>(3600),
                               testing::utc(made)};
        // A hooked commit is recorded two seconds after its commit time, which is always after the
        // backfill instant, so hooked records follow all backfilled ones.
        const std::string id =
            add(testing::utc(backfill ? backfilled_at : made + 2), EventKind::Commit, sha, p.serialize());
        if (f.commit_id.empty()) f.commit_id = id;
        if (!backfill) {
            // Each hooked commit gets an AI session recorded a second after it, on the same sha.
            event::AiSessionPayload s{"claude-code",
                                      std::nullopt,
                                      fmt::format("s{}", i),
                                      "tidy the sync",
                                      std::nullopt,
                                      {{"src/ledger.rs", 8, 2}},
                                      true};
            const std::string sid = add(testing::utc(made + 3), EventKind::AiSession, sha, s.serialize());
            if (f.session_id.empty()) f.session_id = sid;
        }
        // Decisions follow commits 5, 102, 199 and so on; only the one at commit 5 ends in the
        // long word.
        if (i % 97 == 5)
            add(testing::utc(made + 60), EventKind::Decision, std::nullopt,
                event::DecisionPayload{i == 5 ? "Keep the path " + unbreakable : "Keep everything offline", false,
                                       std::nullopt}
                    .serialize());
    }
    // Three weekly summaries cover the first three weeks from `from`, all recorded at the backfill
    // instant. The first has two paragraphs, the second of which ends in the long word.
    for (int w = 0; w < 3; ++w) {
        const std::string start = testing::utc(from + w * 7 * 86400).substr(0, 10);
        const std::string end = testing::utc(from + (w * 7 + 6) * 86400).substr(0, 10);
        add(testing::utc(backfilled_at), EventKind::Summary, std::nullopt,
            event::SummaryPayload{start, end,
                                  w == 0 ? "Set up the ledger schema.\n\nThen moved the notes under " + unbreakable
                                         : "A quiet week of small fixes.",
                                  "heuristic", false}
                .serialize());
    }
    const auto root = dir / name;
    std::filesystem::create_directories(root);
    // The render time is fixed an hour past `to` instead of being taken from the clock.
    const auto now = *timestamp::parse_rfc3339(testing::utc(to + 3600));
    const PageContext ctx =
        build_context(root, LogView::of(std::move(events), root), config::Config{}, std::nullopt, now);
    // This is the same render path as the real page, not the fixtures' own engine setup.
    auto page = tmpl::render(ctx);
    if (!page) throw std::runtime_error("render: " + page.error().chain());
    testing::write_file(f.page, *page);
    return f;
}

}  // namespace kestrow::page
