/*
 * Gathers assistant sessions from every reader and builds the per-tool report, and holds the text
 * helpers the readers share. `collect` asks each adapter for the sessions of a window, clears
 * prompts and drops writes that the privacy filter rejects, and sorts the whole set. `report` asks
 * each adapter what it found and, when a working tree is given, how many sessions of the last 90
 * days touch it. Both come in two forms: one over the fixed list from `adapters()`, and one over a
 * list the caller passes. The text helpers are pure functions of their input and keep no state.
 */
#include "capture/adapter.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "capture/claude.hpp"
#include "capture/codex.hpp"
#include "capture/copilot.hpp"
#include "capture/cursor.hpp"
#include "capture/files.hpp"
#include "home.hpp"
#include "utf8.hpp"

namespace kestrow::capture {

namespace fs = std::filesystem;

// Builds a fresh set of readers on each call, so the forms of `collect` and `report` that take no
// list share nothing read across calls.
std::vector<std::unique_ptr<Adapter>> adapters() {
    std::vector<std::unique_ptr<Adapter>> list;
    list.push_back(std::make_unique<ClaudeCode>());
    list.push_back(std::make_unique<Codex>());
    list.push_back(std::make_unique<Cursor>());
    list.push_back(std::make_unique<Copilot>());
    return list;
}

// ---------------------------------------------------------------------------------------------
// collect and report

namespace {

// Orders by start time, then tool id, then session id. Sessions equal in all three keys keep the
// order the adapters returned them in, because the sort below is stable.
bool session_order(const CapturedSession& a, const CapturedSession& b) {
    if (a.started != b.started) return a.started < b.started;
    if (a.tool != b.tool) return a.tool < b.tool;
    return a.session_id < b.session_id;
}

}  // namespace

std::vector<CapturedSession> collect(const gitrepo::Repo& repo, const config::Config& config, UtcTime start,
                                     UtcTime end) {
    return collect(repo, config, start, end, adapters());
}

std::vector<CapturedSession> collect(const gitrepo::Repo& repo, const config::Config& config, UtcTime start,
                                     UtcTime end, const std::vector<std::unique_ptr<Adapter>>& adapters) {
    // When the repository has no working tree, no path can be made relative to it, so nothing is
    // collected at all.
    auto workdir = repo.workdir();
    if (!workdir) return {};
    // A hand-edited pattern that does not compile must not let every prompt and path through.
    auto compiled = gitrepo::ExcerptFilter::make(config.privacy.redact);
    // With `deny_all`, every prompt is cleared and every write is removed, but the sessions
    // themselves are still returned.
    const gitrepo::ExcerptFilter filter = compiled ? std::move(*compiled) : gitrepo::ExcerptFilter::deny_all();

    std::vector<CapturedSession> result;
    for (const auto& adapter : adapters) {
        for (auto& session : adapter->sessions(*workdir, start, end)) {
            // The prompt is tested whole against the filter. A rejected prompt is cleared, not
            // shortened, and `prompt_count` and the other fields stay as they were.
            if (session.prompt && !filter.allows(*session.prompt)) session.prompt.reset();
            redact(session.writes, *workdir, filter, repo);
            result.push_back(std::move(session));
        }
    }
    std::stable_sort(result.begin(), result.end(), session_order);
    return result;
}

// Drops a write when its path cannot be made relative to the working tree, when the filter rejects
// the relative path, or when git ignores it. The writes that are kept stay in their order.
void redact(std::vector<Write>& writes, const fs::path& workdir, const gitrepo::ExcerptFilter& filter,
            const gitrepo::Repo& repo) {
    std::erase_if(writes, [&](const Write& write) {
        auto rel = capture::relative(workdir, write.path);
        return !rel || !filter.allows(*rel) || repo.is_ignored(*rel);
    });
}

std::vector<ToolReport> report(const std::optional<fs::path>& workdir) { return report(workdir, adapters()); }

std::vector<ToolReport> report(const std::optional<fs::path>& workdir,
                               const std::vector<std::unique_ptr<Adapter>>& adapters) {
    const UtcTime now = timestamp::now();
    // 7776000 seconds is 90 days (90 × 86400), and the window ends now.
    const UtcTime since = now - std::chrono::seconds(7776000);
    std::vector<ToolReport> reports;
    for (const auto& adapter : adapters) {
        ToolReport r;
        auto [detail, found] = adapter->detect();
        r.detail = std::move(detail);
        r.found = found;
        // A tool whose files were not found, or a call without a working tree, leaves `touching`
        // empty, so `line` prints no sessions phrase at all rather than "no sessions".
        if (found && workdir) r.touching = adapter->touching(*workdir, since, now);
        r.name = adapter->name();
        reports.push_back(std::move(r));
    }
    return reports;
}

// For example, name "codex", detail "x" and touching 2 give "codex: x, 2 sessions touch this
// repo".
std::string ToolReport::line() const {
    if (touching) return fmt::format("{}: {}, {}", name, detail, sessions_phrase(*touching));
    return fmt::format("{}: {}", name, detail);
}

std::string sessions_phrase(std::size_t count) {
    if (count == 0) return "no sessions touch this repo";
    if (count == 1) return "1 session touches this repo";
    return fmt::format("{} sessions touch this repo", count);
}

// ---------------------------------------------------------------------------------------------
// Texts

std::vector<std::string> text_lines(std::string_view text) {
    // Traced on "a\r\nb\n\n c\rd": the "\r" before "\n" is skipped, the empty piece between the
    // two "\n" is dropped, and the result is "a", "b", " c\rd".
    std::vector<std::string> lines;
    std::string current;
    auto flush = [&] {
        if (!current.empty()) lines.push_back(std::move(current));
        current.clear();
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') {
            flush();
        } else if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            // "\r\n" ends the line like "\n"; a lone "\r" stays inside it.
        } else {
            current += text[i];
        }
    }
    // The last piece has no "\n" after it and is added here. A trailing "\n" leaves nothing to
    // add.
    flush();
    return lines;
}

std::optional<std::string> shorten(std::string_view text) {
    std::string out;
    bool pending_space = false;
    for (std::size_t pos = 0; pos < text.size();) {
        auto d = utf8::decode(text, pos);
        // A run of white space only marks a space as pending, and that space is written just
        // before the next other character. Nothing is pending before output begins, so "  a \n b
        // " gives "a b". Bytes that do not decode are copied as they are and never count as white
        // space.
        if (d.ok && utf8::is_white_space(d.c)) {
            pending_space = !out.empty();
        } else {
            if (pending_space) out += ' ';
            pending_space = false;
            out.append(text.substr(pos, d.len));
        }
        pos += d.len;
    }
    // Input that is empty or only white space yields none. The cut to 500 counts characters, not
    // bytes.
    if (out.empty()) return std::nullopt;
    return std::string(utf8::prefix_chars(out, 500));
}

// The views point into `texts`, which outlives `counts`. Each text is found by a linear search,
// which keeps the entries in the order of first appearance.
std::optional<std::string> mode_of(const std::vector<std::string>& texts) {
    std::vector<std::pair<std::string_view, std::size_t>> counts;  // in order of first appearance
    for (const auto& t : texts) {
        auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == t; });
        if (it == counts.end())
            counts.emplace_back(t, 1);
        else
            ++it->second;
    }
    const std::pair<std::string_view, std::size_t>* best = nullptr;
    // The strict `>` keeps the first text that reached the top count: {"b","a","a","b"} counts b:2
    // and a:2, and gives "b".
    for (const auto& c : counts)
        if (!best || c.second > best->second) best = &c;
    if (!best) return std::nullopt;
    return std::string(best->first);
}

}  // namespace kestrow::capture
