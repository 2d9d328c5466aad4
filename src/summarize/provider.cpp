/*
 * Chooses who writes each weekly summary and keeps stored summaries consistent with withdrawn
 * decisions. `choose_provider` probes the configured server once and returns either a template
 * provider or a model provider, along with notes to print. `Provider::write` asks the model and
 * falls back to the template on any failure, while `given_up_` and the run's budget decide whether
 * later weeks still try the model. `latest_summaries`, `emptied_weeks` and `quotes_withdrawn` find
 * stored summaries that still quote decisions withdrawn since they were written, so those weeks
 * can be written again.
 */
#include "summarize/provider.hpp"

#include <algorithm>
#include <chrono>
#include <map>

#include <fmt/format.h>

#include "summarize/heuristic.hpp"
#include "summarize/weeks.hpp"
#include "timestamp.hpp"
#include "utf8.hpp"

namespace kestrow::summarize {
namespace {

using namespace std::chrono_literals;

Written from_template(const weeks::Week& week, std::optional<std::string> warning = std::nullopt) {
    // Template summaries are always tagged "heuristic"; the warning is set only when they replace
    // a failed model answer.
    return Written{heuristic::summarize(week), "heuristic", std::move(warning)};
}

std::string fallback_warning(const weeks::Week& week, std::string_view model, std::string_view error) {
    return fmt::format("week {}: {} did not return a usable summary ({}); wrote the template instead", week.index,
                       model, error);
}

}  // namespace

Written Provider::write(const weeks::Week& week) {
    const Ollama* asked = ollama();
    // Once given up, later weeks get the template with no further warning, so the failure is
    // reported only once per run.
    if (!asked || given_up_) return from_template(week);

    ollama::Ollama client = asked->client;
    if (limits_.budget) {
        if (limits_.budget->spent()) {
            // Marking the run as given up means only the first week reached after the budget runs
            // out carries a warning.
            given_up_ = true;
            return from_template(week, fallback_warning(week, asked->model, "no time left for the model in this run"));
        }
        // The copy's limits shrink to what is left of the run's budget; the stored client keeps
        // its own limits.
        client = client.within(*limits_.budget);
    }

    auto summary = client.generate(asked->model, ollama::SYSTEM_PROMPT, week.input_text());
    if (!summary) {
        // Without `stop_after_failure`, a failure affects only this week and the next week tries
        // the model again.
        if (limits_.stop_after_failure) given_up_ = true;
        return from_template(week, fallback_warning(week, asked->model, summary.error().chain()));
    }
    // Records which model wrote the summary, e.g. "ollama:qwen3:4b".
    return Written{std::move(*summary), "ollama:" + asked->model, std::nullopt};
}

Result<Choice> choose_provider(const config::Config& config) {
    std::string host = ollama::host(config);
    std::string model(utf8::trim(config.llm.model));
    // A blank configured model falls back to config::DEFAULT_MODEL.
    if (model.empty()) model = config::DEFAULT_MODEL;

    // `remote` is checked before `provider`, so even "none" gets this note when remote is set.
    if (config.llm.remote) return Choice{{"remote models are not supported in this version"}, Provider::heuristic()};

    std::string_view provider = utf8::trim(config.llm.provider);
    if (provider == "none") return Choice{{}, Provider::heuristic()};

    // Limits are 1 s for listing models and 60 s for each generation.
    auto client = ollama::Ollama::with_timeouts(host, 1s, 60s);
    // This probe lists the models once; `has_model` below lists them again with a second request.
    bool answers = client.models().has_value();
    // An explicit "ollama" turns an unreachable server or a missing model into an error. Any other
    // value, such as "auto", falls back to the template with a note.
    if (provider == "ollama") {
        if (!answers)
            return fail(
                "llm.provider is `ollama`, but nothing answers at {}. Start Ollama, or run `kestrow config set "
                "llm.provider auto`.",
                host);
        if (!client.has_model(model))
            return fail(
                "llm.provider is `ollama`, but {} has no model `{}`. Run `ollama pull {}`, or run `kestrow "
                "config set llm.provider auto`.",
                host, model, model);
        return Choice{{}, Provider::model(model, client)};
    }
    if (!answers)
        return Choice{{fmt::format("no Ollama at {}; writing the summaries from the template", host)},
                      Provider::heuristic()};
    if (!client.has_model(model))
        return Choice{{fmt::format("Ollama at {} has no model `{}`; writing the summaries from the template (run "
                                   "`ollama pull {}` to use it)",
                                   host, model, model)},
                      Provider::heuristic()};
    return Choice{{}, Provider::model(model, client)};
}

std::vector<event::SummaryPayload> latest_summaries(const std::vector<event::Event>& events) {
    // Keyed by the `week_start` text: a later event for the same week overwrites an earlier one,
    // so the last in log order wins, and the map yields the keys in ascending text order.
    std::map<std::string, event::SummaryPayload> latest;
    for (const auto& event : events) {
        if (event.kind != event::EventKind::Summary) continue;
        auto payload = event.payload_as<event::SummaryPayload>();
        // Summary events whose payload does not decode are skipped.
        if (!payload) continue;
        std::string key = payload->week_start;
        latest.insert_or_assign(std::move(key), std::move(*payload));
    }
    std::vector<event::SummaryPayload> out;
    out.reserve(latest.size());
    for (auto& [start, payload] : latest) out.push_back(std::move(payload));
    return out;
}

std::vector<weeks::Week> emptied_weeks(const std::vector<weeks::Week>& weeks,
                                       const std::vector<event::SummaryPayload>& summaries,
                                       const std::set<std::string>& withdrawn) {
    std::vector<weeks::Week> out;
    // Week numbers are derived from the first week's start, which is only sound when `weeks`
    // begins at week 1. Otherwise nothing is returned.
    if (withdrawn.empty() || weeks.empty() || weeks.front().index != 1) return out;
    for (const auto& summary : summaries) {
        const auto midnight = timestamp::parse_rfc3339(summary.week_start + "T00:00:00Z");
        if (!midnight) continue;
        const weeks::Date start = std::chrono::floor<std::chrono::days>(*midnight);
        // A start 14 days after week 1's Monday becomes week 3; a start 10 days after is skipped
        // because it is not on the weeks' grid.
        const auto days = (start - weeks.front().start).count();
        if (days < 0 || days % 7 != 0) continue;
        // Weeks that still exist are left to the normal refresh; only vanished ones are rebuilt
        // here.
        if (std::ranges::any_of(weeks, [&](const weeks::Week& w) { return w.start == start; })) continue;
        weeks::Week week;
        week.index = static_cast<std::uint32_t>(days / 7 + 1);
        week.start = start;
        week.end = start + std::chrono::days(6);
        if (quotes_withdrawn(week, summary, withdrawn)) out.push_back(std::move(week));
    }
    return out;
}

bool quotes_withdrawn(const weeks::Week& week, const event::SummaryPayload& summary,
                      const std::set<std::string>& withdrawn) {
    // Edited summaries keep the user's words, and with nothing withdrawn nothing can be quoted.
    if (summary.edited || withdrawn.empty()) return false;
    // The template quotes a decision without its final full stop; a model may start it in lower case.
    const std::string written = utf8::ascii_lower(summary.text);
    // The week's input text is built and lower-cased at most once, and only after some withdrawn
    // text is found in the summary.
    std::optional<std::string> holds;
    return std::ranges::any_of(withdrawn, [&](const std::string& text) {
        const std::string said = utf8::ascii_lower(heuristic::trim_stop(text));
        // An empty quote would match any summary, so it is ignored.
        if (said.empty() || written.find(said) == std::string::npos) return false;
        // A commit of the week that says the same words is quoted rightly.
        if (!holds) holds = utf8::ascii_lower(week.input_text());
        return holds->find(said) == std::string::npos;
    });
}

}  // namespace kestrow::summarize
