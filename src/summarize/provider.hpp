// Who writes a weekly summary (the template or the local model), and the newest summary of each week.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "config.hpp"
#include "error.hpp"
#include "event.hpp"
#include "summarize/ollama.hpp"

namespace kestrow::summarize {

namespace weeks {
struct Week;
}

// One written summary. `warning` is set only when the model failed and the template was written instead.
struct Written {
    std::string text;
    std::string generated_by;  // "heuristic" or "ollama:{model}"
    std::optional<std::string> warning;
};

// How one run uses the model across its weeks. By hand every week gets its own try; inside git hooks
// the first failure ends the model's use for the run and all requests share one budget, so a commit
// never waits on the model for more than that. The refresh starts `for_hooks()` before its model check
// and asks `client.within(*limits.budget).has_model(...)`, so the check spends from the same budget.
struct RunLimits {
    bool stop_after_failure = false;
    std::optional<ollama::Budget> budget;

    static RunLimits for_hooks() { return {true, ollama::Budget::starting_now(ollama::HOOK_BUDGET)}; }
};

class Provider {
public:
    struct Heuristic {};
    struct Ollama {
        std::string model;
        ollama::Ollama client;
    };

    static Provider heuristic() { return Provider(Heuristic{}); }
    static Provider model(std::string model, ollama::Ollama client, RunLimits limits = {}) {
        return Provider(Ollama{std::move(model), std::move(client)}, std::move(limits));
    }

    // The model this provider asks; none for the template.
    const Ollama* ollama() const { return std::get_if<Ollama>(&writer_); }
    bool is_heuristic() const { return std::holds_alternative<Heuristic>(writer_); }
    const RunLimits& limits() const { return limits_; }

    // Never fails: a model that does not give a usable summary leaves the template in its place.
    // Remembers, under `stop_after_failure`, that the model failed in this run.
    Written write(const weeks::Week& week);

private:
    explicit Provider(std::variant<Heuristic, Ollama> writer, RunLimits limits = {})
        : writer_(std::move(writer)), limits_(std::move(limits)) {}

    std::variant<Heuristic, Ollama> writer_;
    RunLimits limits_;
    bool given_up_ = false;
};

struct Choice {
    std::vector<std::string> notes;  // printed before the summaries, in order
    Provider provider;
};

// The writer for the `summarize` command; fails only when `llm.provider` is "ollama" and the model
// cannot be used.
Result<Choice> choose_provider(const config::Config& config);

// The newest summary payload of each week, in ascending `week_start`.
std::vector<event::SummaryPayload> latest_summaries(const std::vector<event::Event>& events);

// Whether a summary the program wrote for `week` quotes one of `withdrawn` (decisions withdrawn since it
// was written), as the template or a model would (letter case aside), while nothing the week holds now
// says it; a summary the user edited stays as they wrote it.
bool quotes_withdrawn(const weeks::Week& week, const event::SummaryPayload& summary,
                      const std::set<std::string>& withdrawn);

// The weeks left with nothing in them (their only decisions were withdrawn) whose stored summary
// still quotes one of `withdrawn`: empty weeks numbered like `weeks`, which start with week 1, so their
// summaries can be written again.
std::vector<weeks::Week> emptied_weeks(const std::vector<weeks::Week>& weeks,
                                       const std::vector<event::SummaryPayload>& summaries,
                                       const std::set<std::string>& withdrawn);

}  // namespace kestrow::summarize
