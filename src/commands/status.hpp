// A read-only overview of one working tree: the log, the hooks, the AI tools, the model server, the
// publication and the local page.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ctx.hpp"
#include "error.hpp"

namespace kestrow::commands::status {

// What `status` was given.
struct Args {
    bool json = false;
};

struct LastCommit {
    std::string sha, recorded_at;
    std::optional<std::string> committed_at;
    std::string message;
};
struct Hook {
    std::string name;
    bool installed = false;
    std::optional<std::string> command;
    bool command_exists = false;
};
struct AiTool {
    std::string name;
    bool installed = false;
    std::string note;
    std::optional<std::uint64_t> sessions;
};
struct OllamaStatus {
    std::string provider, host;
    bool reachable = false;
    std::string model;
    bool model_ready = false;
};
struct Publication {
    std::string slug, url;
    std::optional<std::string> published_at;
};
struct PageStatus {
    std::string path;
    bool rendered = false, newer_than_publish = false, older_than_log = false;
};
struct Report {
    std::string repo;
    std::uint64_t events = 0;
    std::map<std::string, std::uint64_t> events_by_kind;
    std::optional<LastCommit> last_commit;
    std::uint64_t unrecorded_commits = 0;
    std::vector<Hook> hooks;
    std::vector<AiTool> ai_tools;
    std::string ai_sessions;
    OllamaStatus ollama;
    std::string server_url;
    std::optional<Publication> published;
    PageStatus page;
};

Status run(Ctx& ctx, bool json);
// Gathers every fact before anything is printed; the log is only read.
Result<Report> read(const std::filesystem::path& dir);
Status print(Ctx& ctx, const Report& report);
// "{label:<12} {value}".
Status line(Ctx& ctx, std::string_view label, std::string_view value);

}  // namespace kestrow::commands::status
