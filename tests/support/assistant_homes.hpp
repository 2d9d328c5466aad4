// Assistant homes shaped like a long-time user's, built from code: many old Claude Code sessions
// over many project directories, a few busy recent ones with real-sized tool results, old Codex
// rollouts and a large Cursor state database. Shared by the hook benchmark (full size) and the
// capture tests (a small copy). Header-only: the benchmark builds none of the test support files.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "timestamp.hpp"

namespace kestrow::testing {

// Sizes of a generated home; the defaults are the full-size benchmark home. Each byte size is a
// target that the text loops pass by up to one round, never stop short of. Recent sessions
// elsewhere use `1 + s % (project_dirs - 1)`, so `project_dirs` must be at least 2.
struct HomeShape {
    // Each old session gets `history_per_session` history lines, one second apart, and a
    // transcript of about `old_transcript_bytes`.
    int old_sessions = 20'000;
    int project_dirs = 50;
    int history_per_session = 4;
    std::size_t old_transcript_bytes = 40'000;
    // Only the first `recent_here` recent sessions write `ai_lines`; the `recent_elsewhere` ones
    // write nothing into a file.
    int recent_here = 5;
    int recent_elsewhere = 15;
    std::size_t recent_transcript_bytes = 1'000'000;
    int rollouts = 1'000;
    // The first `rollouts_here` rollouts use the repository as their cwd; the rest use one of 30
    // other directories.
    int rollouts_here = 20;
    std::size_t rollout_bytes = 280'000;
    // The database grows in whole 1,000,000-byte blobs until it reaches this size, so 300,000,000
    // gives 300 rows.
    std::size_t cursor_db_bytes = 300'000'000;
};

namespace homes_detail {

// Creates the parent directories, then replaces any existing file. Binary mode writes newlines
// unchanged.
inline void write(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

inline void age(const std::filesystem::path& path, std::chrono::seconds by) {
    // Sets the file's modification time to `by` before now on the filesystem clock, so readers
    // that filter by age see it as old.
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - by);
}

// A source file's text of about `bytes`: what a Read returns and a Write or Edit sends.
inline std::string source_body(int seed, std::size_t bytes) {
    std::string text;
    for (int l = 0; text.size() < bytes; ++l)
        text += fmt::format("    const value_{}_{} = compute(\"{}\", {}); // keep the \"cache\" warm\n", seed, l,
                            l % 7 ? "item" : "other", l);
    return text;
}

// One JSON Lines record ending in a newline.
inline std::string line(const nlohmann::json& record) { return record.dump() + "\n"; }

// One Claude Code transcript: a prompt, then rounds of Read, Bash, Edit and Write with their results,
// until it holds about `bytes`; the lines in `writes` are written into `file` by a Write and an Edit.
inline std::string claude_transcript(const std::string& id, const std::filesystem::path& project,
                                     const std::filesystem::path& file, const std::vector<std::string>& writes,
                                     timestamp::UtcTime when, std::size_t bytes, int seed) {
    // Every record of the transcript shares this one timestamp.
    const std::string ts = timestamp::format_utc_millis(when);
    // A tool result carries its text twice: in the message content and in the structured
    // `toolUseResult`.
    auto user = [&](nlohmann::json result, std::string tool_text) {
        return line({{"type", "user"},
                     {"timestamp", ts},
                     {"sessionId", id},
                     {"cwd", project.string()},
                     {"message", {{"role", "user"}, {"content", {{{"type", "tool_result"}, {"content", tool_text}}}}}},
                     {"toolUseResult", std::move(result)}});
    };
    auto assistant = [&](const std::string& tool, nlohmann::json input) {
        return line({{"type", "assistant"},
                     {"timestamp", ts},
                     {"sessionId", id},
                     {"message",
                      {{"model", "claude-sonnet-4-5"},
                       {"role", "assistant"},
                       {"content", {{{"type", "tool_use"}, {"name", tool}, {"input", std::move(input)}}}}}}});
    };
    // The first record is a plain text prompt that also carries the session's cwd.
    std::string text = line({{"type", "user"},
                             {"timestamp", ts},
                             {"sessionId", id},
                             {"cwd", project.string()},
                             {"message", {{"role", "user"}, {"content", "tidy the module and add the timed values"}}}});
    std::string written;
    for (const auto& w : writes) written += w + "\n";
    // The Write and its result appear only when there are lines to write; each line is joined with
    // a trailing newline.
    if (!writes.empty()) {
        text += assistant("Write", {{"file_path", file.string()}, {"content", written}});
        text += user({{"type", "create"},
                      {"filePath", file.string()},
                      {"content", written},
                      {"structuredPatch", nlohmann::json::array()}},
                     "File created successfully");
    }
    // The filler rounds touch a different module, chosen by `seed % 40`, so only the Write above
    // touches `file`.
    const std::filesystem::path other = project / "src" / fmt::format("module_{}.js", seed % 40);
    // Each round appends a Read, a Bash and an Edit, each with its result. The size is checked
    // once per round, so the text can overshoot by a round; the Read body appears twice and is
    // repeated as `originalFile`.
    for (int round = 0; text.size() < bytes; ++round) {
        const std::string body = source_body(seed + round, 6'000);
        text += assistant("Read", {{"file_path", other.string()}});
        text += user({{"type", "text"}, {"file", {{"filePath", other.string()}, {"content", body}, {"numLines", 80}}}},
                     body);
        const std::string output = source_body(round, 3'000);
        text += assistant("Bash", {{"command", "npm test -- --silent"}});
        text += user({{"stdout", output}, {"stderr", ""}, {"interrupted", false}}, output);
        const std::string old_line = fmt::format("    const value_{}_1 = compute(\"item\", 1);", seed + round);
        const std::string new_line = fmt::format("    const value_{}_1 = compute(\"item\", 2);", seed + round);
        text += assistant("Edit", {{"file_path", other.string()}, {"old_string", old_line}, {"new_string", new_line}});
        text += user({{"filePath", other.string()},
                      {"oldString", old_line},
                      {"newString", new_line},
                      {"originalFile", body},
                      {"structuredPatch", {{{"oldStart", 2}, {"lines", {"-" + old_line, "+" + new_line}}}}}},
                     "The file has been updated.");
    }
    return text;
}

// A Codex rollout: session metadata, a turn context and a user message, then shell call and output
// pairs that share a `call_id`, repeated until it holds about `bytes`. The arguments and the
// output are JSON encoded as strings.
inline std::string codex_rollout(const std::string& id, const std::filesystem::path& cwd, timestamp::UtcTime when,
                                 std::size_t bytes, int seed) {
    const std::string ts = timestamp::format_utc_millis(when);
    auto record = [&](const std::string& type, nlohmann::json payload) {
        return line({{"timestamp", ts}, {"type", type}, {"payload", std::move(payload)}});
    };
    std::string text = record("session_meta", {{"id", id}, {"cwd", cwd.string()}, {"originator", "codex_cli"}});
    text += record("turn_context", {{"cwd", cwd.string()}, {"model", "gpt-5-codex"}});
    text += record("event_msg", {{"type", "user_message"}, {"message", "make the build pass"}});
    for (int round = 0; text.size() < bytes; ++round) {
        const std::string call = fmt::format("call_{}_{}", seed, round);
        text += record("response_item",
                       {{"type", "function_call"},
                        {"name", "shell"},
                        {"call_id", call},
                        {"arguments", nlohmann::json{{"command", {"bash", "-lc", "cat src/a.js"}}}.dump()}});
        text += record(
            "response_item",
            {{"type", "function_call_output"},
             {"call_id", call},
             {"output",
              nlohmann::json{{"output", source_body(seed + round, 5'000)}, {"metadata", {{"exit_code", 0}}}}.dump()}});
    }
    return text;
}

inline void cursor_home(const std::filesystem::path& home, const std::filesystem::path& repo, std::size_t db_bytes,
                        timestamp::UtcTime when) {
    write(home / "workspaceStorage" / "0f00d5" / "workspace.json",
          nlohmann::json{{"folder", "file://" + repo.string()}}.dump());
    const std::filesystem::path db = home / "globalStorage" / "state.vscdb";
    std::filesystem::create_directories(db.parent_path());
    // Removing the database first means a rerun starts from empty tables instead of adding more
    // blobs.
    std::filesystem::remove(db);
    sqlite3* conn = nullptr;
    if (sqlite3_open(db.c_str(), &conn) != SQLITE_OK) throw std::runtime_error("creating the Cursor database");
    auto exec = [&](const std::string& sql) {
        if (sqlite3_exec(conn, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(conn));
    };
    const long long ms = timestamp::to_unix_millis(when);
    exec(
        "CREATE TABLE composerHeaders (composerId TEXT, workspaceId TEXT, createdAt INTEGER, lastUpdatedAt "
        "INTEGER, value TEXT); CREATE TABLE cursorDiskKV (key TEXT UNIQUE ON CONFLICT REPLACE, value BLOB)");
    // The doubled braces are fmt's escape for literal braces, so the value stored is
    // {"name":"old"}.
    exec(fmt::format("INSERT INTO composerHeaders VALUES ('c-old', '0f00d5', {}, {}, '{{\"name\":\"old\"}}')", ms, ms));
    // All blob inserts go in one transaction so that building hundreds of megabytes stays fast.
    exec("BEGIN");
    for (std::size_t written = 0, k = 0; written < db_bytes; written += 1'000'000, ++k)
        exec(fmt::format("INSERT INTO cursorDiskKV VALUES ('bubble:{}', zeroblob(1000000))", k));
    exec("COMMIT");
    sqlite3_close(conn);
}

}  // namespace homes_detail

// Builds the three homes under `root` ("claude", "codex", "cursor"). The recent sessions of `repo`
// write `ai_lines` into `repo/src/ai.js`; everything old was last written weeks before `now`.
inline void build_assistant_homes(const HomeShape& shape, const std::filesystem::path& root,
                                  const std::filesystem::path& repo, const std::vector<std::string>& ai_lines,
                                  timestamp::UtcTime now) {
    using namespace homes_detail;
    using std::chrono::hours;
    using std::chrono::minutes;
    using std::chrono::seconds;
    const std::filesystem::path claude = root / "claude";
    // The repository's sessions live in projects/-repo; the others live in directories named after
    // their /work/elsewhere path.
    const std::string repo_dir = "-repo";  // the reader looks for a session in every project directory
    std::filesystem::create_directories(claude);
    // The history is truncated and written once, in the order the sessions are generated.
    std::ofstream history(claude / "history.jsonl", std::ios::binary | std::ios::trunc);
    std::string display(240, 'x');
    // A 240-character display of "tidy " every eight characters, each separated by three x's; the
    // entry's number goes in front.
    for (std::size_t i = 0; i < display.size(); i += 8) display.replace(i, 5, "tidy ");
    auto entry = [&](const std::string& id, const std::filesystem::path& project, timestamp::UtcTime when, int p) {
        history << nlohmann::json{{"display", fmt::format("{} {}", p, display)},
                                  {"pastedContents", nlohmann::json::object()},
                                  {"timestamp", timestamp::to_unix_millis(when)},
                                  {"project", project.string()},
                                  {"sessionId", id}}
                       .dump()
                << "\n";
    };
    // Old sessions, weeks ago, in time order as the history is written.
    for (int s = 0; s < shape.old_sessions; ++s) {
        // Session s falls 21 days plus (old_sessions - s) minutes before now, so session 0 is the
        // oldest and times rise with s.
        const auto when = now - hours(24 * 21) - seconds(shape.old_sessions - s) * 60;
        const std::string id = fmt::format("0b7e6f4c-1d2a-4c3b-9a8e-{:012d}", s);
        const int p = s % shape.project_dirs;
        // Only directory 0 is the repository, so one old session in every `project_dirs` belongs
        // to it.
        const bool here = p == 0;
        const std::filesystem::path project =
            here ? repo : std::filesystem::path(fmt::format("/work/elsewhere/p{}", p));
        for (int e = 0; e < shape.history_per_session; ++e) entry(id, project, when + seconds(e), e);
        const std::filesystem::path file =
            claude / "projects" / (here ? repo_dir : fmt::format("-work-elsewhere-p{}", p)) / (id + ".jsonl");
        write(file, claude_transcript(id, project, project / "src" / "old.js", {"export const old = 1;"}, when,
                                      shape.old_transcript_bytes, s));
        // The file's age is the same offset as its timestamp, so modification times agree with the
        // history.
        age(file, hours(24 * 21) + minutes(shape.old_sessions - s));
    }
    // Recent sessions, in the last minutes: those of this repository wrote the lines it commits.
    for (int s = 0; s < shape.recent_here + shape.recent_elsewhere; ++s) {
        const bool here = s < shape.recent_here;
        // Recent sessions fall within the last eight minutes, one second apart. They are not aged,
        // so their modification time is the moment they were written.
        const auto when = now - minutes(8) + seconds(s);
        const std::string id = fmt::format("5d1c9a7e-4b2f-4e8a-b3c1-{:012d}", s);
        const std::filesystem::path project =
            here ? repo : std::filesystem::path(fmt::format("/work/elsewhere/p{}", 1 + s % (shape.project_dirs - 1)));
        entry(id, project, when, 0);
        const std::filesystem::path dir =
            claude / "projects" /
            (here ? repo_dir : fmt::format("-work-elsewhere-p{}", 1 + s % (shape.project_dirs - 1)));
        write(dir / (id + ".jsonl"),
              claude_transcript(id, project, repo / "src" / "ai.js", here ? ai_lines : std::vector<std::string>{}, when,
                                shape.recent_transcript_bytes, 100'000 + s));
    }
    // Closing flushes the whole history before the Codex and Cursor homes are built.
    history.close();

    for (int r = 0; r < shape.rollouts; ++r) {
        const bool here = r < shape.rollouts_here;
        // Rollouts fall 14 days before now, one minute apart, and the files are aged to match.
        const auto when = now - hours(24 * 14) - minutes(r);
        const std::string id = fmt::format("019a2b3c-4d5e-7f60-8a9b-{:012d}", r);
        // The year, month and day directories come from r, not from the rollout's time, and spread
        // the files over 12 months and 28 days.
        const std::filesystem::path file = root / "codex" / "sessions" / "2026" / fmt::format("{:02d}", 1 + r % 12) /
                                           fmt::format("{:02d}", 1 + r % 28) / fmt::format("rollout-{}.jsonl", id);
        write(file, codex_rollout(id, here ? repo : std::filesystem::path(fmt::format("/work/elsewhere/c{}", r % 30)),
                                  when, shape.rollout_bytes, r));
        age(file, hours(24 * 14) + minutes(r));
    }

    // The Cursor state is dated and aged ten days back, newer than the old sessions and rollouts
    // but not recent.
    cursor_home(root / "cursor", repo, shape.cursor_db_bytes, now - hours(24 * 10));
    age(root / "cursor" / "globalStorage" / "state.vscdb", hours(24 * 10));
}

}  // namespace kestrow::testing
