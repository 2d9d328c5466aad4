/*
 * Tests the model-server client against an in-process FakeServer. The tests cover how the host
 * address is chosen and normalised, listing models and matching model names, the exact generate
 * request, parsing of the summary envelope, error chains that name the URL or model, and how a
 * Budget caps the two timeouts. with_timeouts takes a base URL, then a short limit used for
 * listing and a long limit used for generation.
 */
#include "summarize/ollama.hpp"

#include <cstdlib>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/fake_http.hpp"

namespace kestrow::summarize::ollama {
namespace {

using namespace std::chrono_literals;
using testing::Answer;
using testing::FakeServer;
using Json = nlohmann::json;

// The server's reply is modelled as a non-streamed object whose "response" field holds the model's
// text.
std::string generated(const std::string& response) { return Json{{"response", response}, {"done", true}}.dump(); }

std::string repeat(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

TEST(OllamaHost, NormalisesTheAddress) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"  http://box:1/ ", "http://box:1"},
        {"box:11434", "http://box:11434"},
        {"https://models.lan///", "https://models.lan"},
        {"http://127.0.0.1:11434", "http://127.0.0.1:11434"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalise_host(c.in), c.out) << c.in;
}

// A non-blank config.llm.host wins. Otherwise a usable OLLAMA_HOST is used, and a blank or
// non-UTF-8 value falls back to the loopback default. The test changes the process environment, so
// it unsets the variable at the end.
TEST(OllamaHost, SettingThenEnvironmentThenLoopback) {
    config::Config config;
    ::unsetenv("OLLAMA_HOST");
    EXPECT_EQ(host(config), "http://127.0.0.1:11434");
    ::setenv("OLLAMA_HOST", "gpu-box:8080", 1);
    EXPECT_EQ(host(config), "http://gpu-box:8080");
    config.llm.host = "   ";
    EXPECT_EQ(host(config), "http://gpu-box:8080");
    config.llm.host = " http://other:1/ ";
    EXPECT_EQ(host(config), "http://other:1");
    config.llm.host.reset();
    ::setenv("OLLAMA_HOST", " \t", 1);
    EXPECT_EQ(host(config), "http://127.0.0.1:11434");
    ::setenv("OLLAMA_HOST", "\xff\xfe", 1);
    EXPECT_EQ(host(config), "http://127.0.0.1:11434");
    ::unsetenv("OLLAMA_HOST");
}

TEST(OllamaModels, ReadsTheTagList) {
    FakeServer server;
    // The trailing slash on the base URL must not produce "//api/tags".
    auto client = Ollama::with_timeouts(server.url() + "/", 2s, 2s);
    struct Case {
        std::string body;
        std::vector<std::string> names;
    } cases[] = {
        {R"({"models":[{"name":"","model":"a:1"},{"name":"","model":""},{"name":"b","model":"x"}]})", {"a:1", "b"}},
        {R"({"models":[{"name":" qwen3:4b "},{"name":" qwen3:4b "}],"other":1})", {" qwen3:4b ", " qwen3:4b "}},
        {R"({})", {}},
        {R"({"models":null})", {}},
    };
    for (const auto& c : cases) {
        server.answer("GET", "/api/tags", Answer(200, c.body));
        auto names = client.models();
        ASSERT_TRUE(names) << c.body << ": " << names.error().chain();
        EXPECT_EQ(*names, c.names) << c.body;
    }
    auto seen = server.requests();
    EXPECT_EQ(seen.back().method, "GET");
    EXPECT_EQ(seen.back().target, "/api/tags");
    EXPECT_EQ(seen.back().body, "");
}

TEST(OllamaModels, FailuresCarryTheirContext) {
    FakeServer server;
    std::string url = server.url() + "/api/tags";
    auto client = Ollama::with_timeouts(server.url(), 2s, 2s);
    struct Case {
        Answer answer;
        std::string prefix;
    } cases[] = {
        {Answer(500, "{}"), "asking " + url + " for its models: HTTP status 500"},
        {Answer(404, "no"), "asking " + url + " for its models: HTTP status 404"},
        {Answer(200, "not json"), "reading the model list from " + url + ": "},
        {Answer(200, R"({"models":"many"})"), "reading the model list from " + url + ": "},
        {Answer(200, R"([1,2])"), "reading the model list from " + url + ": "},
    };
    for (const auto& c : cases) {
        server.answer("GET", "/api/tags", c.answer);
        auto names = client.models();
        ASSERT_FALSE(names) << c.answer.body;
        EXPECT_TRUE(names.error().chain().starts_with(c.prefix)) << names.error().chain();
        // has_model reports false when listing fails rather than passing the error on.
        EXPECT_FALSE(client.has_model("anything"));
    }

    auto gone = Ollama::with_timeouts(testing::closed_port_url(), 2s, 2s).models();
    ASSERT_FALSE(gone);
    EXPECT_TRUE(gone.error().chain().starts_with("asking http://127.0.0.1:")) << gone.error().chain();
    // A refused connection gives two error texts: the "asking ..." context and the underlying
    // cause.
    EXPECT_EQ(gone.error().texts().size(), 2u);
}

TEST(OllamaModels, ListingIsCutOffByTheShortLimit) {
    FakeServer server;
    // The 1500 ms delay is beyond the 200 ms short limit and well inside the 5 s long limit.
    server.answer("GET", "/api/tags", Answer(200, R"({"models":[]})").after(1500ms));
    // The answer comes well inside the long limit, so only the short one can have refused it.
    auto names = Ollama::with_timeouts(server.url(), 200ms, 5s).models();
    ASSERT_FALSE(names);
    EXPECT_TRUE(names.error().chain().starts_with("asking " + server.url() + "/api/tags for its models: "));
}

TEST(OllamaModels, MatchesNamesWithTheLatestTag) {
    FakeServer server;
    server.answer("GET", "/api/tags",
                  Answer(200, R"({"models":[{"name":"qwen3:latest"},{"name":"llama3"},{"name":"mistral:7b"}]})"));
    auto client = Ollama::with_timeouts(server.url(), 2s, 2s);
    struct Case {
        std::string wanted;
        bool has;
    } cases[] = {
        {"qwen3", true},     {"qwen3:latest", true}, {"llama3:latest", true}, {"llama3", true},  {"mistral:7b", true},
        {"qwen3:4b", false}, {"mistral", false},     {"QWEN3", false},        {" qwen3", false},
    };
    for (const auto& c : cases) EXPECT_EQ(client.has_model(c.wanted), c.has) << c.wanted;
    // Every check asks the server afresh.
    EXPECT_EQ(server.count("GET", "/api/tags"), std::size(cases));
}

// lists_model trims both names and strips every trailing ":latest", so "x:latest:latest" matches
// "x:latest". A "-latest" suffix is not a tag and is kept.
TEST(OllamaModels, SetUpChecksTrimAndDropEveryLatestTag) {
    struct Case {
        std::vector<std::string> listed;
        std::string wanted;
        bool found;
    } cases[] = {
        {{"qwen3:4b:latest"}, "qwen3:4b", true},
        {{"qwen3:4b"}, " qwen3:4b ", true},
        {{" qwen3:4b:latest:latest "}, "qwen3:4b:latest", true},
        {{"qwen3:latest"}, "qwen3", true},
        {{"qwen3"}, "qwen3:latest", true},
        {{"llama3", "qwen3:4b"}, "qwen3:4b", true},
        {{"qwen3"}, "qwen3:4b", false},
        {{"qwen3:4b"}, "qwen3", false},
        {{"QWEN3:4b"}, "qwen3:4b", false},
        {{"qwen3:4b-latest"}, "qwen3:4b", false},
        {{}, "qwen3:4b", false},
    };
    for (const auto& c : cases) EXPECT_EQ(lists_model(c.listed, c.wanted), c.found) << c.wanted;
}

TEST(OllamaGenerate, SendsTheExactRequest) {
    FakeServer server;
    server.answer("POST", "/api/generate", Answer(200, generated(R"({"summary":"A quiet week."})")));
    // Extra trailing slashes are also removed before /api/generate is added.
    auto client = Ollama::with_timeouts(server.url() + "//", 2s, 2s);
    auto summary = client.generate("qwen3:4b", SYSTEM_PROMPT, "Week 1: 2025-03-03 to 2025-03-09\n");
    ASSERT_TRUE(summary) << summary.error().chain();
    EXPECT_EQ(*summary, "A quiet week.");

    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].target, "/api/generate");
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
    // The length check pins the system prompt, so any edit to it must also update the expected
    // body below.
    EXPECT_EQ(SYSTEM_PROMPT.size(), 472u);
    EXPECT_EQ(seen[0].body,
              R"({"format":"json","model":"qwen3:4b","prompt":"Week 1: 2025-03-03 to 2025-03-09\n",)"
              R"("stream":false,"system":"You summarise one week of a single developer's work for a )"
              R"(page a company will read. You are given commit messages, decisions the developer )"
              R"(wrote down, and patterns a program detected. Use only those facts. Never invent a )"
              R"(reason, a feeling or a result. Do not judge the work. Answer with JSON only, of the )"
              R"(form {\"summary\": \"...\"}, where the summary is two or three short paragraphs of )"
              R"(plain English separated by blank lines: what happened, what was decided, what stood out."})");
}

TEST(OllamaGenerate, ReadsTheSummaryEnvelope) {
    FakeServer server;
    auto client = Ollama::with_timeouts(server.url(), 2s, 2s);
    std::string url = server.url() + "/api/generate";
    struct Case {
        std::string body;
        std::string summary;  // empty: fails with `error`
        std::string error;
    } cases[] = {
        {generated(" \n{\"summary\": \"  Two paragraphs.\\n\\nSecond.  \", \"mood\": \"calm\"}\n "),
         "Two paragraphs.\n\nSecond.", ""},
        {generated("{}"), "", "the model answered with an empty summary"},
        {generated(R"({"summary":"   "})"), "", "the model answered with an empty summary"},
        {generated("Here you go: {\"summary\": \"x\"}"), "", "the model did not answer with {\"summary\": ...} JSON: "},
        {generated(R"({"summary":"x"} trailing)"), "", "the model did not answer with {\"summary\": ...} JSON: "},
        {generated(R"(["summary"])"), "", "the model did not answer with {\"summary\": ...} JSON: "},
        {generated(R"({"summary":7})"), "", "the model did not answer with {\"summary\": ...} JSON: "},
        {R"({"done":true})", "", "the model did not answer with {\"summary\": ...} JSON: "},
        {"<html>", "", "reading the answer from " + url + ": "},
        {generated(Json{{"summary", repeat("é", 2000)}}.dump()), repeat("é", 2000), ""},
        {generated(Json{{"summary", repeat("é", 2001)}}.dump()), "",
         "the model answered with 2001 characters, more than the 2000 a summary may have"},
    };
    for (const auto& c : cases) {
        server.answer("POST", "/api/generate", Answer(200, c.body));
        auto got = client.generate("m", "s", "p");
        if (!c.summary.empty()) {
            ASSERT_TRUE(got) << c.body << ": " << got.error().chain();
            EXPECT_EQ(*got, c.summary);
        } else {
            ASSERT_FALSE(got) << c.body;
            EXPECT_TRUE(got.error().chain().starts_with(c.error)) << got.error().chain();
        }
    }
}

TEST(OllamaGenerate, FailedRequestsNameTheModelAndHost) {
    FakeServer server;
    // script serves its answers in order: a 500 first, then a reply delayed 1500 ms, past the 250
    // ms long limit.
    server.script(
        "POST", "/api/generate",
        {Answer(500, R"({"error":"out of memory"})"), Answer(200, generated(R"({"summary":"late"})")).after(1500ms)});
    auto client = Ollama::with_timeouts(server.url(), 2s, 250ms);
    std::string context = "asking qwen3:4b at " + server.url() + " for a summary: ";

    auto status = client.generate("qwen3:4b", "s", "p");
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().chain(), context + "HTTP status 500");

    // The answer comes after the generation limit, so the request fails instead of waiting for it.
    auto late = client.generate("qwen3:4b", "s", "p");
    ASSERT_FALSE(late);
    EXPECT_TRUE(late.error().chain().starts_with(context)) << late.error().chain();
    // No retry.
    EXPECT_EQ(server.count("POST", "/api/generate"), 2u);
}

TEST(OllamaBudget, CutsBothLimitsToWhatIsLeft) {
    // The address is never contacted: within only computes limits.
    auto client = Ollama::with_timeouts("http://127.0.0.1:1", 1s, 60s);
    // Ten minutes is more than either limit, so both stay as they were.
    auto wide = client.within(Budget::starting_now(10min));
    EXPECT_EQ(wide.short_limit(), 1s);
    EXPECT_EQ(wide.long_limit(), 60s);
    // A clock that stands still leaves exactly what the budget was given.
    auto still = [at = std::chrono::steady_clock::now()] { return at; };
    auto narrow = client.within(Budget::starting_now(300ms, still));
    EXPECT_EQ(narrow.short_limit(), 300ms);
    EXPECT_EQ(narrow.long_limit(), 300ms);
    // A budget with nothing left still gives a 1 ms limit rather than zero.
    auto spent = Budget::starting_now(0ms);
    EXPECT_TRUE(spent.spent());
    EXPECT_EQ(client.within(spent).long_limit(), 1ms);
}

}  // namespace
}  // namespace kestrow::summarize::ollama
