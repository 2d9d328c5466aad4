// The client of the local model server: its model list and one generation per weekly summary.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config.hpp"
#include "error.hpp"
#include "http.hpp"

namespace kestrow::summarize::ollama {

inline constexpr std::uint16_t DEFAULT_PORT = 11434;
inline constexpr std::string_view DEFAULT_HOST = "http://127.0.0.1:11434";
// The most characters (not bytes) a model's summary may have.
inline constexpr std::size_t SUMMARY_LIMIT = 2000;
inline constexpr std::string_view LATEST_TAG = ":latest";

// Sent with every generation, one line without a final line feed.
extern const std::string_view SYSTEM_PROMPT;

// The server's base address: `llm.host`, else OLLAMA_HOST, else DEFAULT_HOST; normalised.
std::string host(const config::Config& config);
// Trimmed, trailing "/" removed, "http://" put in front when no scheme is given.
std::string normalise_host(std::string_view text);

// A time by which every model request of one run must have ended, shared by all requests made
// under it (the refresh inside git hooks must not keep a commit waiting on the model).
class Budget {
public:
    static Budget starting_now(std::chrono::milliseconds total);
    // What is left, never negative.
    std::chrono::milliseconds remaining() const;
    bool spent() const { return remaining().count() <= 0; }

private:
    std::chrono::steady_clock::time_point deadline_;
};

// The model server's run time inside git hooks: all its requests of one refresh together.
inline constexpr std::chrono::milliseconds HOOK_BUDGET{3000};

// Whether a model list holds the wanted model as the set-up checks see it: each name trimmed and
// stripped of every trailing ":latest", so "qwen3:4b:latest" and " qwen3:4b " are "qwen3:4b".
bool lists_model(const std::vector<std::string>& names, std::string_view wanted);

class Ollama {
public:
    // The short limit bounds listing the models, the long one a generation; each covers the whole
    // request. Contacts nobody.
    static Ollama with_timeouts(std::string_view host, std::chrono::milliseconds short_limit,
                                std::chrono::milliseconds long_limit);

    const std::string& host() const { return host_; }
    std::chrono::milliseconds short_limit() const { return list_agent_.options().timeout; }
    std::chrono::milliseconds long_limit() const { return generate_agent_.options().timeout; }

    // The same client with both limits cut to what is left of the budget.
    Ollama within(const Budget& budget) const;

    // The installed model names, in the server's order.
    Result<std::vector<std::string>> models() const;
    // Whether the wanted model is installed (":latest" assumed for a name without a tag); a list
    // that cannot be had counts as false.
    bool has_model(std::string_view wanted) const;
    // The model's summary text, trimmed.
    Result<std::string> generate(std::string_view model, std::string_view system, std::string_view prompt) const;

private:
    Ollama(std::string host, http::Client list_agent, http::Client generate_agent)
        : host_(std::move(host)), list_agent_(list_agent), generate_agent_(generate_agent) {}

    std::string host_;
    http::Client list_agent_;
    http::Client generate_agent_;
};

}  // namespace kestrow::summarize::ollama
