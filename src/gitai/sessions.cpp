#include "gitai/sessions.hpp"

#include <algorithm>
#include <numeric>

#include "config.hpp"
#include "gitai/prompt.hpp"
#include "utf8.hpp"

namespace kestrow::gitai {
namespace fs = std::filesystem;
__extension__ typedef unsigned __int128 u128;

namespace {

// The `privacy.redact` filter of the working tree's settings, for the note's paths and prompts:
// an empty one when there are no settings to read, one that allows nothing when a pattern does not
// compile (as for the assistants' own files, a broken pattern must not let everything through).
gitrepo::ExcerptFilter redact_filter(const std::optional<fs::path>& root) {
    if (!root) return {};
    auto config = config::Config::load(*root / ".kestrow" / "config.toml");
    if (!config) return {};
    auto filter = gitrepo::ExcerptFilter::make(config->privacy.redact);
    return filter ? std::move(*filter) : gitrepo::ExcerptFilter::deny_all();
}

}  // namespace

std::vector<std::uint64_t> spread_proportionally(std::uint64_t total, const std::vector<std::uint64_t>& weights) {
    const std::size_t n = weights.size();
    const u128 sum = std::accumulate(weights.begin(), weights.end(), u128{0});
    if (total == 0 || sum == 0) return std::vector<std::uint64_t>(n, 0);
    if (total >= sum) return weights;

    // Here total < sum, so every share is below 2^64 and at most its weight.
    std::vector<std::uint64_t> shares(n);
    std::vector<u128> remainders(n);
    u128 given = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const u128 product = u128{weights[i]} * total;
        shares[i] = static_cast<std::uint64_t>(product / sum);
        remainders[i] = product % sum;
        given += shares[i];
    }
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return remainders[a] > remainders[b]; });
    u128 left = u128{total} - given;
    for (const std::size_t i : order) {
        if (left == 0) break;
        if (shares[i] < weights[i]) {
            ++shares[i];
            --left;
        }
    }
    return shares;
}

std::string map_tool(std::string_view name) {
    if (name == "claude") return "claude-code";
    if (name.starts_with("github-copilot")) return "copilot";
    return std::string(name);
}

LinesAdded lines_added(const gitrepo::CommitDiff& diff) {
    LinesAdded out;
    for (const auto& file : diff.files) out[file.path] += file.added.size();
    return out;
}

bool stays_in_tree(std::string_view path) {
    if (path.starts_with('/') || path.starts_with('\\')) return false;
    while (true) {
        const std::size_t end = path.find_first_of("/\\");
        if (path.substr(0, end) == "..") return false;
        if (end == std::string_view::npos) return true;
        path.remove_prefix(end + 1);
    }
}

std::vector<event::AiSessionPayload> to_sessions(const note::Note& note, const std::optional<fs::path>& workdir,
                                                 const std::optional<fs::path>& data_root, const LinesAdded* added) {
    // The settings live with the log: under the main working tree for a linked worktree.
    const gitrepo::ExcerptFilter filter = redact_filter(workdir && data_root ? data_root : workdir);
    std::vector<event::AiSessionPayload> out;
    for (const auto& attribution : note.attribution()) {
        const note::AgentId* agent = nullptr;  // none when the record has no "agent_id"
        std::uint64_t reworked = 0;
        if (attribution.route == note::Route::Session) {
            const auto it = note.meta.sessions.find(attribution.key);
            if (it == note.meta.sessions.end()) continue;
            agent = it->second.agent_id ? &*it->second.agent_id : nullptr;
        } else if (attribution.route == note::Route::Prompt) {
            const auto it = note.meta.prompts.find(attribution.key);
            if (it == note.meta.prompts.end()) continue;
            agent = it->second.agent_id ? &*it->second.agent_id : nullptr;
            reworked = it->second.overriden_lines;
        } else {
            continue;  // lines a person wrote are no AI session
        }

        event::AiSessionPayload payload;
        payload.tool = map_tool(agent && agent->tool ? *agent->tool : "other");
        payload.session_id = utf8::lossy(agent && agent->id ? *agent->id : attribution.key);
        if (agent) payload.model = agent->model;

        // A note comes with a clone: its paths and counts are another's word. Paths outside the tree
        // are left out, and no file is credited with more lines than the commit adds to it.
        std::vector<std::string> paths;
        std::vector<std::uint64_t> weights;
        for (const auto& file : attribution.files) {
            std::string path = utf8::lossy(file.path);
            if (!stays_in_tree(path)) continue;
            std::uint64_t lines = file.lines;
            if (added) {
                const auto it = added->find(path);
                lines = std::min(lines, it == added->end() ? 0 : it->second);
            }
            if (lines == 0) continue;
            paths.push_back(std::move(path));
            weights.push_back(lines);
        }
        const auto shares = spread_proportionally(reworked, weights);
        // A redacted path keeps its lines out of the log; the others keep the shares they had.
        for (std::size_t i = 0; i < paths.size(); ++i)
            if (filter.allows(paths[i])) payload.files.push_back({std::move(paths[i]), weights[i], shares[i]});
        if (payload.files.empty()) continue;  // every line it wrote lies in redacted or foreign paths

        if (payload.tool == "claude-code" && workdir)
            if (const auto projects = prompt::projects_dir())
                payload.prompt = prompt::lookup(*projects, *workdir, payload.session_id, filter);
        payload.accepted = true;
        out.push_back(std::move(payload));
    }
    return out;
}

Result<std::vector<event::AiSessionPayload>> sessions_for_commit(const gitrepo::Repo& repo, std::string_view commit) {
    const auto message = TRY(repo.note_for(notes_ref, commit));
    if (!message || !utf8::valid(*message)) return std::vector<event::AiSessionPayload>{};
    auto note = note::parse(*message);
    if (!note) return std::vector<event::AiSessionPayload>{};
    std::optional<fs::path> workdir;
    std::optional<fs::path> data_root;
    if (auto dir = repo.workdir()) workdir = std::move(*dir);  // none for a bare repository
    if (auto dir = repo.data_root()) data_root = std::move(*dir);
    const LinesAdded added = lines_added(TRY(repo.commit_diff(commit)));
    return to_sessions(*note, workdir, data_root, &added);
}

}  // namespace kestrow::gitai
