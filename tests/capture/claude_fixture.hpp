// Writes the files Claude Code keeps (history and transcripts) into a fixture home.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/temp_dir.hpp"
#include "timestamp.hpp"

namespace kestrow::testing {

// 2026-01-05T10:00:00Z: the start of the fixture window, which ends an hour later.
inline constexpr long long fixture_start = 1767607200;

inline timestamp::UtcTime at(long long unix_seconds) { return *timestamp::from_unix(unix_seconds); }

// An RFC 3339 text `offset` seconds after the fixture start.
inline std::string iso(long long offset) { return timestamp::format_utc_seconds(at(fixture_start + offset)); }

class ClaudeHome {
public:
    explicit ClaudeHome(std::filesystem::path home) : home_(std::move(home)) {}

    std::filesystem::path projects() const { return home_ / "projects"; }

    // Writes history.jsonl with one line per entry.
    void history(const std::vector<nlohmann::json>& entries) const {
        write_file(home_ / "history.jsonl", lines(entries));
    }

    // Writes projects/{project}/{id}.jsonl and sets its modification time.
    std::filesystem::path transcript(const std::string& project, const std::string& id,
                                     const std::vector<nlohmann::json>& records,
                                     long long mtime = fixture_start + 60) const {
        return file(projects() / project / (id + ".jsonl"), records, mtime);
    }

    std::filesystem::path file(const std::filesystem::path& path, const std::vector<nlohmann::json>& records,
                               long long mtime = fixture_start + 60) const {
        write_file(path, lines(records));
        set_mtime(path, mtime);
        return path;
    }

    // A history entry `offset` seconds after the fixture start.
    static nlohmann::json entry(long long offset, const std::string& id, const std::filesystem::path& project,
                                std::optional<std::string> display = "a prompt") {
        nlohmann::json e = {
            {"timestamp", (fixture_start + offset) * 1000}, {"sessionId", id}, {"project", project.string()}};
        if (display) e["display"] = *display;
        return e;
    }

    // A "user" record whose tool result wrote `content` into `path`.
    static nlohmann::json wrote(const std::filesystem::path& path, const std::string& content,
                                std::optional<long long> offset = 30) {
        nlohmann::json r = {{"type", "user"},
                            {"message", {{"role", "user"}, {"content", nlohmann::json::array()}}},
                            {"toolUseResult", {{"type", "create"}, {"filePath", path.string()}, {"content", content}}}};
        if (offset) r["timestamp"] = iso(*offset);
        return r;
    }

private:
    static std::string lines(const std::vector<nlohmann::json>& records) {
        std::string text;
        for (const auto& r : records) text += (r.is_string() ? r.get<std::string>() : r.dump()) + "\n";
        return text;
    }

    std::filesystem::path home_;
};

}  // namespace kestrow::testing
