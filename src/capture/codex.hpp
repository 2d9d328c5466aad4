// The Codex reader: one rollout file (JSON Lines) per session under the Codex home. A rollout
// belongs to the working tree when its first record is the session's meta record and names a
// working directory inside the tree; each such rollout folds into one session.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "capture/adapter.hpp"

namespace kestrow::capture {

class Codex : public Adapter {
public:
    std::string name() const override;
    std::pair<std::string, bool> detect() const override;
    std::vector<CapturedSession> sessions(const std::filesystem::path& workdir, UtcTime start,
                                          UtcTime end) const override;
    std::size_t touching(const std::filesystem::path& workdir, UtcTime start, UtcTime end) const override;
};

namespace codex {

// The writes of one session keyed by canonical path (component-wise order).
using WriteMap = std::map<std::filesystem::path, Write>;

// What one rollout has told so far.
struct SessionState {
    std::optional<std::string> session_id;
    std::optional<std::string> prompt;
    std::optional<std::string> model;
    // Completed-item user messages and plain user-message events are counted apart: a rollout
    // that carries both kinds describes every prompt twice, so the larger count is the prompt count.
    std::uint64_t item_prompts = 0;
    std::uint64_t event_prompts = 0;
    WriteMap writes;
    std::optional<UtcTime> earliest;
    std::optional<UtcTime> latest;
    // The latest working directory named by a meta or turn record: relative patch paths start here.
    std::optional<std::filesystem::path> cwd;

    std::uint64_t prompt_count() const { return item_prompts > event_prompts ? item_prompts : event_prompts; }
};

// "sessions" under the Codex home, or none without a home.
std::optional<std::filesystem::path> sessions_dir();

// The rollout files whose working directory lies within the working tree, sorted by path.
std::vector<std::filesystem::path> rollouts_for(const std::filesystem::path& workdir);

// The working directory the rollout's first record names, when that record is "session_meta".
std::optional<std::filesystem::path> meta_cwd(const std::filesystem::path& rollout);

// Folds every record of one rollout into the state.
void read_rollout(const std::filesystem::path& rollout, const std::filesystem::path& workdir, UtcTime start,
                  UtcTime end, SessionState& state);

// Folds one record into the state.
void fold_record(const nlohmann::json& record, const std::filesystem::path& workdir, UtcTime start, UtcTime end,
                 SessionState& state);

// The kind of a completed item: its "type" text, else the name of its first member.
std::optional<std::string> item_type(const nlohmann::json& item);

// The text of a user-message item, or none when blank or missing.
std::optional<std::string> user_message(const nlohmann::json& item);

// The (canonical path, write) pairs of a file-change item, inside the working tree only.
std::vector<std::pair<std::filesystem::path, Write>> file_changes(const nlohmann::json& item,
                                                                  const std::filesystem::path& workdir);

// The same for a "changes" object as both file-change items and patch-apply events carry it.
std::vector<std::pair<std::filesystem::path, Write>> changes_writes(const nlohmann::json& changes,
                                                                    const std::filesystem::path& workdir);

// The lines a unified diff adds, without their "+".
std::vector<std::string> diff_added_lines(std::string_view diff);

// The lines an apply-patch text writes, per target path as written in the patch (not yet
// joined or canonical), in patch order; a file moved by the patch is listed under its new path.
std::vector<std::pair<std::string, std::vector<std::string>>> patch_added_lines(std::string_view patch);

// The patch text of a "response_item" payload that calls apply-patch, or none.
std::optional<std::string> patch_text(const nlohmann::json& payload);

// Merges one file's lines into the writes; a line already there is not added again.
void merge_write(WriteMap& writes, const std::filesystem::path& path, Write write);

}  // namespace codex
}  // namespace kestrow::capture
