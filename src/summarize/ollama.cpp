/*
 * Talks to the local model server over HTTP: it lists installed models and asks for one summary
 * per request. `host` picks and normalises the server address, and `Ollama::with_timeouts` builds
 * two HTTP clients, a short-limit one for the model list and a long-limit one for generation. A
 * `Budget` is a shared deadline: `within` copies a client with both limits cut to what is left of
 * it. `generate` unwraps two layers of JSON, the server's record and then the model's `{"summary":
 * ...}` text, and checks that the summary is non-empty and at most SUMMARY_LIMIT characters long.
 */
#include "summarize/ollama.hpp"

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "utf8.hpp"

namespace kestrow::summarize::ollama {
namespace {

using Json = nlohmann::json;

// A pointer instead of a copy lets callers tell a missing key (null pointer) apart from a JSON
// null value.
const Json* member(const Json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// A text key of an answer record: missing or null gives "", any other type fails.
std::string text_field(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (!value || value->is_null()) return {};
    // `get<std::string>` throws Json::exception for a non-string value; every caller catches it
    // and turns it into a failure.
    return value->get<std::string>();
}

// Parse errors and a top-level value that is not an object both become failures, so callers can
// look up keys without further checks.
Result<Json> parse_object(std::string_view text) {
    try {
        Json value = Json::parse(text);
        if (!value.is_object()) return fail("expected a JSON object, found {}", value.type_name());
        return value;
    } catch (const Json::exception& e) {
        return fail(std::string(e.what()));
    }
}

// A missing or null `models` gives an empty list, not a failure. Each entry's name comes from
// "name", else from "model"; entries with neither are skipped.
Result<std::vector<std::string>> read_tags(std::string_view body) {
    Json answer = TRY(parse_object(body));
    std::vector<std::string> names;
    try {
        const Json* models = member(answer, "models");
        if (!models || models->is_null()) return names;
        if (!models->is_array()) return fail("`models` is a {}, not a list", models->type_name());
        for (const Json& entry : *models) {
            if (!entry.is_object()) return fail("a model entry is a {}, not an object", entry.type_name());
            std::string name = text_field(entry, "name");
            if (name.empty()) name = text_field(entry, "model");
            if (!name.empty()) names.push_back(std::move(name));
        }
    } catch (const Json::exception& e) {
        return fail(std::string(e.what()));
    }
    return names;
}

std::string with_tag(std::string_view name) {
    std::string out(name);
    // The tag is added only when there is no colon at all: "qwen3" becomes "qwen3:latest", while
    // "qwen3:4b" stays as it is.
    if (out.find(':') == std::string::npos) out += LATEST_TAG;
    return out;
}

// A name without white space around it and without trailing ":latest" tags.
std::string_view untagged(std::string_view name) {
    name = utf8::trim(name);
    while (name.ends_with(LATEST_TAG)) name.remove_suffix(LATEST_TAG.size());
    return name;
}

// Whether a model list holds the wanted model, ":latest" assumed for a name without a tag.
bool model_in(const std::vector<std::string>& names, std::string_view wanted) {
    std::string wanted_tagged = with_tag(wanted);
    // Tagging both sides makes the match symmetric: wanted "llama3" matches a listed
    // "llama3:latest", and wanted "llama3:latest" matches a listed "llama3".
    return std::ranges::any_of(
        names, [&](const std::string& name) { return name == wanted || with_tag(name) == wanted_tagged; });
}

Error request_error(const http::Failed& failed, std::string context) {
    return failed.error().context(std::move(context));
}

}  // namespace

const std::string_view SYSTEM_PROMPT =
    "You summarise one week of a single developer's work for a page a company will read. You are given "
    "commit messages, decisions the developer wrote down, and patterns a program detected. Use only those "
    "facts. Never invent a reason, a feeling or a result. Do not judge the work. Answer with JSON only, of "
    "the form {\"summary\": \"...\"}, where the summary is two or three short paragraphs of plain English "
    "separated by blank lines: what happened, what was decided, what stood out.";

std::string normalise_host(std::string_view text) {
    std::string_view rest = utf8::trim(text);
    while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    if (rest.find("://") != std::string_view::npos) return std::string(rest);
    return "http://" + std::string(rest);
}

std::string host(const config::Config& config) {
    // A blank configured host falls through to OLLAMA_HOST, which is used only if it is valid
    // UTF-8 and not blank.
    if (config.llm.host && !utf8::trim(*config.llm.host).empty()) return normalise_host(*config.llm.host);
    if (const char* env = std::getenv("OLLAMA_HOST"); env && utf8::valid(env) && !utf8::trim(env).empty())
        return normalise_host(env);
    return normalise_host(DEFAULT_HOST);
}

Budget Budget::starting_now(std::chrono::milliseconds total, Clock clock) {
    Budget budget;
    budget.clock_ = std::move(clock);
    // The deadline is fixed now from the given clock; `remaining` reads the same clock, so every
    // copy of the budget counts down to one shared instant.
    budget.deadline_ = budget.clock_() + total;
    return budget;
}

std::chrono::milliseconds Budget::remaining() const {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - clock_());
    // Past the deadline the result is clamped to zero, which makes `spent()` true.
    return std::max(left, std::chrono::milliseconds{0});
}

Ollama Ollama::with_timeouts(std::string_view host, std::chrono::milliseconds short_limit,
                             std::chrono::milliseconds long_limit) {
    auto agent = [](std::chrono::milliseconds limit) {
        // The model server's error statuses are failures, not answers.
        return http::Client(http::Options{.timeout = limit, .fail_on_error_status = true});
    };
    // Re-normalising an already normalised host leaves it unchanged, so `within` keeps the same
    // address.
    return Ollama(normalise_host(host), agent(short_limit), agent(long_limit));
}

Ollama Ollama::within(const Budget& budget) const {
    // libcurl reads a limit of 0 as "no limit", so a spent budget still allows one millisecond.
    auto left = std::max(budget.remaining(), std::chrono::milliseconds{1});
    // Taking the minimum means a budget can only shorten the limits. For example, limits of 1 s
    // and 60 s with 2500 ms left become 1 s and 2500 ms.
    return with_timeouts(host_, std::min(short_limit(), left), std::min(long_limit(), left));
}

Result<std::vector<std::string>> Ollama::models() const {
    std::string url = host_ + "/api/tags";
    auto answer = list_agent_.send(http::Request{.method = "GET", .url = url, .headers = {}, .body = std::nullopt});
    // Transport failures, including error statuses, which the clients treat as failures, get the
    // URL added as context.
    if (!answer) return std::unexpected(request_error(answer.error(), fmt::format("asking {} for its models", url)));
    return context(read_tags(answer->body), fmt::format("reading the model list from {}", url));
}

bool Ollama::has_model(std::string_view wanted) const {
    auto names = models();
    // Any failure to get the list counts as not having the model.
    return names && model_in(*names, wanted);
}

bool lists_model(const std::vector<std::string>& names, std::string_view wanted) {
    // Unlike `model_in`, this strips ":latest" from both sides instead of adding it, so repeated
    // tags and surrounding spaces also match.
    const std::string_view base = untagged(wanted);
    return std::ranges::any_of(names, [&](const std::string& name) { return untagged(name) == base; });
}

Result<std::string> Ollama::generate(std::string_view model, std::string_view system, std::string_view prompt) const {
    // nlohmann's object keeps its keys sorted: format, model, prompt, stream, system.
    Json body = {{"format", "json"},
                 {"model", std::string(model)},
                 {"prompt", std::string(prompt)},
                 {"stream", false},
                 {"system", std::string(system)}};
    std::string url = host_ + "/api/generate";
    auto answer = generate_agent_.send(http::Request{
        .method = "POST",
        .url = url,
        .headers = {{"Content-Type", "application/json"}},
        .body = body.dump(-1, ' ', false, Json::error_handler_t::replace),
    });
    if (!answer)
        return std::unexpected(
            request_error(answer.error(), fmt::format("asking {} at {} for a summary", model, host_)));

    // First layer: the server's record, whose "response" string holds the model's own output. A
    // missing "response" gives "", which then fails to parse in the second layer.
    auto response = [&]() -> Result<std::string> {
        Json object = TRY(parse_object(answer->body));
        try {
            return text_field(object, "response");
        } catch (const Json::exception& e) {
            return fail(std::string(e.what()));
        }
    }();
    std::string text = TRY_CTX(std::move(response), fmt::format("reading the answer from {}", url));

    // Second layer: the model's output must itself be a JSON object with a "summary" text.
    auto envelope = [&]() -> Result<std::string> {
        Json object = TRY(parse_object(utf8::trim(text)));
        try {
            return text_field(object, "summary");
        } catch (const Json::exception& e) {
            return fail(std::string(e.what()));
        }
    }();
    // The doubled braces print as literal braces in the message.
    if (!envelope) return fail("the model did not answer with {{\"summary\": ...}} JSON: {}", envelope.error().chain());

    std::string summary(utf8::trim(*envelope));
    if (summary.empty()) return fail("the model answered with an empty summary");
    // Length is counted in UTF-8 characters, not bytes; exactly SUMMARY_LIMIT characters is still
    // accepted.
    if (std::size_t count = utf8::length(summary); count > SUMMARY_LIMIT)
        return fail("the model answered with {} characters, more than the {} a summary may have", count, SUMMARY_LIMIT);
    return summary;
}

}  // namespace kestrow::summarize::ollama
