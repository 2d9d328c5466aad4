// The reader of Claude Code's prompt history and session transcripts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "capture/adapter.hpp"
#include "util/json_read.hpp"

namespace kestrow::capture {

namespace claude {
class NameIndex;
}

class ClaudeCode : public Adapter {
public:
    std::string name() const override { return "claude-code"; }
    std::pair<std::string, bool> detect() const override;
    std::vector<CapturedSession> sessions(const std::filesystem::path& workdir, UtcTime start,
                                          UtcTime end) const override;
    std::size_t touching(const std::filesystem::path& workdir, UtcTime start, UtcTime end) const override;
};

namespace claude {

// One session as grouped from the history.
struct HistorySession {
    std::string session_id;
    std::string project;  // from the session's first entry
    std::optional<std::string> prompt;
    std::uint64_t prompt_count = 0;
    UtcTime first{};
    UtcTime last{};
};

// A history session and its transcripts that passed the recency test.
struct Selected {
    HistorySession session;
    std::vector<std::filesystem::path> transcripts;
};

// KESTROW_CLAUDE_HOME, else ".claude" under the home directory.
std::optional<std::filesystem::path> home();
// "history.jsonl" in the Claude Code home.
std::optional<std::filesystem::path> history_file();
// KESTROW_CLAUDE_PROJECTS_DIR, else "projects" in the Claude Code home.
std::optional<std::filesystem::path> projects_dir();
// The entries of the transcripts directory that are directories, sorted by path.
std::vector<std::filesystem::path> project_dirs(const std::filesystem::path& projects);

// The history's sessions with an entry at or before `end`, in order of first appearance; with
// `only`, just the sessions of those ids (the other lines are not parsed).
std::vector<HistorySession> history_sessions(const std::filesystem::path& history, UtcTime end,
                                             const std::unordered_set<std::string>* only = nullptr);

// Letters, digits, ".", "_" and "-", not empty and not beginning with ".": safe as a file name.
bool valid_session_id(std::string_view id);

// The sessions of the working tree whose transcripts were written recently enough. In touching
// mode only sessions whose history project lies in the working tree count.
std::vector<Selected> select(const std::vector<std::filesystem::path>& project_dirs,
                             const std::filesystem::path& workdir, UtcTime start, UtcTime end, bool touching);

// The names in the transcripts directories, each directory listed once, with the time of each
// session's main transcript.
class NameIndex {
public:
    explicit NameIndex(std::vector<std::filesystem::path> dirs);

    const std::vector<std::filesystem::path>& dirs() const { return dirs_; }
    // False when a directory could not be listed to its end (its names are then unknown).
    bool complete() const { return complete_; }
    // The sessions whose main transcript, in a listed directory, was written since the cut-off.
    std::unordered_set<std::string> fresh_transcripts(UtcTime cutoff) const;
    // The names in directory `d` that may be sessions' own directories (every listed name that is a
    // session id without ".jsonl"), in name order.
    std::vector<std::string_view> session_dirs(std::size_t d) const;
    // The directories that may hold `name`, in path order: those listing it and those not listed.
    std::vector<std::size_t> holding(std::string_view name) const;

private:
    struct Entry {
        std::size_t at = 0, size = 0;  // where the name lies in its listing's text
        bool transcript = false;       // a session's main transcript, a regular file
        std::optional<UtcTime> modified;
    };
    struct Listing {
        bool whole = false;          // false when the directory could not be listed to its end
        std::string text;            // every name, one after the other
        std::vector<Entry> entries;  // sorted by name

        std::string_view name(const Entry& e) const { return std::string_view(text).substr(e.at, e.size); }
        bool has(std::string_view wanted) const;
    };
    static Listing list(const std::filesystem::path& dir);

    std::vector<std::filesystem::path> dirs_;
    std::vector<Listing> listings_;
    bool complete_ = true;
};

// The same over directories already listed.
std::vector<Selected> select(const NameIndex& index, const std::filesystem::path& workdir, UtcTime start, UtcTime end,
                             bool touching);

// What of a transcript record too long to parse whole is read: every member this reader, and the
// prompt lookup of authorship notes, looks at.
util::Pick transcript_pick();

// Whether a "worktree-state" record within the transcript's first 500 lines names a directory
// inside the working tree.
bool folds_into(const std::filesystem::path& transcript, const std::filesystem::path& workdir);

// Merges `fresh` into `kept` so each distinct line occurs as often as the larger of its two counts.
void merge_max(std::vector<std::string>& kept, const std::vector<std::string>& fresh);

// Reads one selected session's transcripts; none when it wrote nothing and lies outside the window.
std::optional<CapturedSession> read_session(const Selected& selected, const std::filesystem::path& workdir,
                                            UtcTime start, UtcTime end);

}  // namespace claude
}  // namespace kestrow::capture
