/*
 * Tests how weekly summaries get written. `choose_provider` reads the llm settings and probes a
 * fake server's `/api/tags` to pick either an Ollama model or the heuristic template, with notes
 * or an error. `Provider::write` asks the model for one week at a time and falls back to the
 * template week by week, or for the rest of the run once `RunLimits` stop after a failure or spend
 * a shared budget. `latest_summaries` keeps the newest readable Summary event of each week. The
 * helpers build fake `/api/tags` lists, generate responses, week fixtures and configs, which every
 * test shares.
 */
#include "summarize/provider.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "summarize/heuristic.hpp"
#include "summarize/weeks.hpp"
#include "support/fake_http.hpp"

namespace kestrow::summarize {
namespace {

using namespace std::chrono_literals;
using namespace std::chrono;
using testing::Answer;
using testing::FakeServer;
using Json = nlohmann::json;

// Builds a `/api/tags` body of the form {"models":[{"name":...}]} with the names in the given
// order; an empty list gives an empty array, which reads as a reachable server with no models.
std::string tags(std::initializer_list<const char*> names) {
    Json models = Json::array();
    for (const char* name : names) models.push_back({{"name", name}});
    return Json{{"models", models}}.dump();
}

// The summary is itself a JSON string inside "response", so the provider has to parse twice: "x"
// becomes {"response":"{\"summary\":\"x\"}"}.
std::string generated(const std::string& summary) {
    return Json{{"response", Json{{"summary", summary}}.dump()}}.dump();
}

// Indexes start at 1: week 1 begins Monday 2025-03-03, and week 3 begins 14 days later on
// 2025-03-17 and ends 2025-03-23. Every fixture carries one decision, so no week is empty.
weeks::Week week(std::uint32_t index) {
    weeks::Week w;
    w.index = index;
    w.start = sys_days{year{2025} / March / 3} + days{7 * (index - 1)};
    w.end = w.start + days{6};
    w.decisions = {"keep the log local."};
    return w;
}

// Only these three llm fields are set; everything else, `llm.remote` included, keeps Config's
// defaults.
config::Config settings(const std::string& host, const std::string& provider, const std::string& model = "qwen3:4b") {
    config::Config config;
    config.llm.host = host;
    config.llm.provider = provider;
    config.llm.model = model;
    return config;
}

TEST(ChooseProvider, FollowsTheSettings) {
    FakeServer with_model, without_model;
    with_model.answer("GET", "/api/tags", Answer(200, tags({"qwen3:4b", "llama3:latest"})));
    without_model.answer("GET", "/api/tags", Answer(200, tags({"llama3"})));
    const std::string closed = testing::closed_port_url();
    // The note suffix used when auto finds the server but not the model; the expected note is the
    // "has no model" text followed by this.
    const std::string pull = "; writing the summaries from the template (run `ollama pull qwen3:4b` to use it)";

    // An empty `error` means the choice must succeed with exactly these notes; an empty `chosen`
    // means the template must be picked.
    struct Case {
        std::string host, provider, model;
        std::string chosen;  // "" for the template, else the model
        std::vector<std::string> notes;
        std::string error;
    } cases[] = {
        {with_model.url(), "none", "qwen3:4b", "", {}, ""},
        {with_model.url(), "ollama", "qwen3:4b", "qwen3:4b", {}, ""},
        {with_model.url(), " ollama ", "  ", "qwen3:4b", {}, ""},
        {with_model.url(), "auto", "llama3", "llama3", {}, ""},
        {with_model.url(), "", "qwen3:4b", "qwen3:4b", {}, ""},
        {with_model.url(), "Ollama", "qwen3:4b", "qwen3:4b", {}, ""},  // not "ollama": read as auto
        {closed,
         "ollama",
         "qwen3:4b",
         "",
         {},
         "llm.provider is `ollama`, but nothing answers at " + closed +
             ". Start Ollama, or run `kestrow config set llm.provider auto`."},
        {without_model.url(),
         "ollama",
         "qwen3:4b",
         "",
         {},
         "llm.provider is `ollama`, but " + without_model.url() +
             " has no model `qwen3:4b`. Run `ollama pull qwen3:4b`, or run `kestrow config set llm.provider auto`."},
        {closed, "auto", "qwen3:4b", "", {"no Ollama at " + closed + "; writing the summaries from the template"}, ""},
        {without_model.url(),
         "auto",
         "qwen3:4b",
         "",
         {"Ollama at " + without_model.url() + " has no model `qwen3:4b`" + pull},
         ""},
    };
    // The trace names the row, so a failing expectation shows which host, provider and model it
    // came from.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host + " " + c.provider + " " + c.model);
        auto choice = choose_provider(settings(c.host, c.provider, c.model));
        if (!c.error.empty()) {
            ASSERT_FALSE(choice);
            EXPECT_EQ(choice.error().chain(), c.error);
            continue;
        }
        // On an unexpected failure, the message prints the whole error chain.
        ASSERT_TRUE(choice) << choice.error().chain();
        EXPECT_EQ(choice->notes, c.notes);
        if (c.chosen.empty()) {
            EXPECT_TRUE(choice->provider.is_heuristic());
        } else {
            ASSERT_NE(choice->provider.ollama(), nullptr);
            EXPECT_EQ(choice->provider.ollama()->model, c.chosen);
            // Any chosen model gets a client with a 60 s long limit and a 1 s short limit,
            // whatever the row.
            EXPECT_EQ(choice->provider.ollama()->client.long_limit(), 60s);
            EXPECT_EQ(choice->provider.ollama()->client.short_limit(), 1s);
        }
    }
    // "none" asked nothing; every other choice asked for the list twice (reachable, then the model check).
    EXPECT_EQ(with_model.count("GET", "/api/tags"), 10u);
}

// With `llm.remote` set, every provider value, "none" included, yields the template and a single
// note, and the server must never be asked anything.
TEST(ChooseProvider, RemoteModelsContactNobody) {
    FakeServer server;
    server.answer("GET", "/api/tags", Answer(200, tags({"qwen3:4b"})));
    for (std::string provider : {"ollama", "auto", "none"}) {
        auto config = settings(server.url(), provider);
        config.llm.remote = true;
        auto choice = choose_provider(config);
        ASSERT_TRUE(choice);
        EXPECT_TRUE(choice->provider.is_heuristic());
        EXPECT_EQ(choice->notes, std::vector<std::string>{"remote models are not supported in this version"});
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST(ProviderWrite, UsesTheModelAndFallsBackWeekByWeek) {
    FakeServer server;
    // Scripted answers are used one per request in order: padded text, a 500, then text again.
    // This lets one provider see a success, a failure and a recovery.
    server.script("POST", "/api/generate",
                  {Answer(200, generated("  The model's week.  ")), Answer(500, R"({"error":"model crashed"})"),
                   Answer(200, generated("Back again."))});
    // The third argument is the per-request limit that the budget test below calls "its 3 s
    // limit".
    auto provider = Provider::model("qwen3:4b", ollama::Ollama::with_timeouts(server.url(), 1s, 2s));

    Written first = provider.write(week(1));
    // The whitespace around the model's summary is trimmed.
    EXPECT_EQ(first.text, "The model's week.");
    EXPECT_EQ(first.generated_by, "ollama:qwen3:4b");
    EXPECT_FALSE(first.warning);

    Written second = provider.write(week(2));
    EXPECT_EQ(second.text, heuristic::summarize(week(2)));
    EXPECT_EQ(second.generated_by, "heuristic");
    // The warning names the week, the model, the host and the HTTP status, and the week falls back
    // to the template's own text.
    EXPECT_EQ(second.warning, "week 2: qwen3:4b did not return a usable summary (asking qwen3:4b at " + server.url() +
                                  " for a summary: HTTP status 500); wrote the template instead");

    // By hand, the next week gets the model again.
    Written third = provider.write(week(3));
    EXPECT_EQ(third.generated_by, "ollama:qwen3:4b");
    EXPECT_EQ(third.text, "Back again.");

    // The first request recorded is week 1's: the week's `input_text` goes in "prompt" and
    // `SYSTEM_PROMPT` goes in "system".
    auto prompt = Json::parse(server.requests().front().body);
    EXPECT_EQ(prompt["prompt"], week(1).input_text());
    EXPECT_EQ(prompt["system"], std::string(ollama::SYSTEM_PROMPT));

    // The template provider never makes a request and never warns.
    Written plain = Provider::heuristic().write(week(4));
    EXPECT_EQ(plain.text, heuristic::summarize(week(4)));
    EXPECT_EQ(plain.generated_by, "heuristic");
    EXPECT_FALSE(plain.warning);
}

TEST(ProviderWrite, InsideHooksTheFirstFailureEndsTheModelsTurn) {
    FakeServer server;
    // The first answer arrives after 1500 ms, past the 200 ms request limit, so week 1 times out;
    // the second scripted answer is never reached.
    server.script("POST", "/api/generate",
                  {Answer(200, generated("late")).after(1500ms), Answer(200, generated("fine"))});
    auto client = ollama::Ollama::with_timeouts(server.url(), 1s, 200ms);
    // With `stop_after_failure`, one failure sends weeks 2 to 4 to the template without further
    // requests or warnings. That is why the server counts one POST. A nullopt budget sets no
    // shared time limit.
    auto provider = Provider::model("m", client, RunLimits{.stop_after_failure = true, .budget = std::nullopt});

    std::vector<Written> written;
    for (std::uint32_t i = 1; i <= 4; ++i) written.push_back(provider.write(week(i)));
    ASSERT_TRUE(written[0].warning);
    EXPECT_TRUE(written[0].warning->starts_with("week 1: m did not return a usable summary (asking m at "));
    for (std::size_t i = 1; i < written.size(); ++i) {
        EXPECT_EQ(written[i].generated_by, "heuristic");
        EXPECT_FALSE(written[i].warning) << i;  // one warning for the run
    }
    EXPECT_EQ(server.count("POST", "/api/generate"), 1u);
}

TEST(ProviderWrite, InsideHooksAllRequestsShareOneBudget) {
    FakeServer server;
    server.answer("POST", "/api/generate", Answer(200, generated("slow but fine")));
    auto client = ollama::Ollama::with_timeouts(server.url(), 1s, 3s);
    // The clock moves on a second with every request the server gets, so a budget of three seconds holds three.
    const auto start = steady_clock::now();
    // The fake clock reads start plus one second for each POST the server has received. After
    // three requests it reads start + 3 s, which spends the 3 s budget.
    auto clock = [&] { return start + std::chrono::seconds(static_cast<long>(server.count("POST", "/api/generate"))); };
    auto provider = Provider::model(
        "m", client, RunLimits{.stop_after_failure = true, .budget = ollama::Budget::starting_now(3s, clock)});

    std::vector<Written> written;
    // Thirty weeks, so many weeks fall after the budget is spent.
    for (std::uint32_t i = 1; i <= 30; ++i) written.push_back(provider.write(week(i)));

    // Each request alone fits its 3 s limit; together they stop at the budget, and the rest is template.
    EXPECT_EQ(written.front().generated_by, "ollama:m");
    EXPECT_EQ(written.back().generated_by, "heuristic");
    std::size_t warnings = 0, by_model = 0;
    for (const auto& w : written) {
        warnings += w.warning.has_value();
        by_model += w.generated_by == "ollama:m";
    }
    // Week 4 finds no budget left and gets the run's only warning; weeks 5 to 30 use the template
    // silently and make no request.
    EXPECT_EQ(warnings, 1u);
    EXPECT_EQ(by_model, 3u);
    EXPECT_EQ(server.count("POST", "/api/generate"), 3u);
}

TEST(LatestSummaries, TheNewestEventOfEachWeekWins) {
    // Builds a Summary event. Edited summaries are marked as generated by "user" rather than
    // "heuristic".
    auto summary = [](std::int64_t seq, const std::string& start, const std::string& text, bool edited = false) {
        event::Event e;
        e.seq = seq;
        e.kind = event::EventKind::Summary;
        e.payload = event::SummaryPayload{start, start, text, edited ? "user" : "heuristic", edited}.serialize();
        return e;
    };
    // Seq 3 and seq 2 share the week of 03-03, and the higher seq wins even over an edit. The
    // result is ordered by week start, so seq 1's week of 03-10 comes second.
    std::vector<event::Event> events = {
        summary(1, "2025-03-10", "second week"),
        summary(2, "2025-03-03", "first, edited", true),
        summary(3, "2025-03-03", "first, written again"),
        summary(4, "2025-02-24", "broken"),
    };
    events.back().payload.erase("text");  // lacks a required key: skipped
    event::Event decision;
    decision.kind = event::EventKind::Decision;
    decision.payload = Json{{"text", "not a summary"}};
    events.push_back(decision);

    auto latest = latest_summaries(events);
    ASSERT_EQ(latest.size(), 2u);
    EXPECT_EQ(latest[0].week_start, "2025-03-03");
    EXPECT_EQ(latest[0].text, "first, written again");
    EXPECT_EQ(latest[1].week_start, "2025-03-10");
    // No events gives no summaries.
    EXPECT_TRUE(latest_summaries({}).empty());
}

}  // namespace
}  // namespace kestrow::summarize
