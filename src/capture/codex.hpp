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
#include <unordered_set>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "capture/adapter.hpp"
#include "capture/written.hpp"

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

// One file's write while a rollout is read, with the set of its distinct lines: a merge looks
// each new line up once instead of comparing it with every line kept.
struct TrackedWrite : written::Tracked {
    std::unordered_set<std::string> seen;
};

// The writes of one session keyed by canonical path (component-wise order).
using WriteMap = std::map<std::filesystem::path, TrackedWrite>;

// What one change does to one file: the lines it writes, the lines it takes away, and whether it
// writes the file anew or deletes it (then nothing the session wrote to it before stays).
struct Edit {
    std::filesystem::path path;      // canonical
    std::vector<std::string> added;  // blank lines dropped
    std::vector<std::string> removed;
    bool whole = false;
};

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
    // Apply-patch calls whose outcome has not been read yet, by call id in arrival order: a patch
    // that failed wrote nothing.
    std::vector<std::pair<std::string, std::vector<Edit>>> pending;

    std::uint64_t prompt_count() const { return item_prompts > event_prompts ? item_prompts : event_prompts; }
};

// "sessions" under the Codex home, or none without a home.
std::optional<std::filesystem::path> sessions_dir();

// The rollout files whose working directory lies within the working tree, sorted by path; with a
// cut-off, only those modified since (the others are not opened at all).
std::vector<std::filesystem::path> rollouts_for(const std::filesystem::path& workdir,
                                                std::optional<UtcTime> modified_after = std::nullopt);

// The working directory the rollout's first record names, when that record is "session_meta".
std::optional<std::filesystem::path> meta_cwd(const std::filesystem::path& rollout);

// Folds every record of one rollout into the state, then settles the calls left pending.
void read_rollout(const std::filesystem::path& rollout, const std::filesystem::path& workdir, UtcTime start,
                  UtcTime end, SessionState& state);

// Folds one record into the state.
void fold_record(const nlohmann::json& record, const std::filesystem::path& workdir, UtcTime start, UtcTime end,
                 SessionState& state);

// Applies the apply-patch calls whose outcome the rollout never told: they count as applied.
void settle_pending(SessionState& state);

// Whether a tool call's output (a "function_call_output" or "custom_tool_call_output" payload)
// reports that the call failed: an exit code other than 0, or a first line that says so.
bool output_failed(const nlohmann::json& payload);

// The kind of a completed item: its "type" text, else the name of its first member.
std::optional<std::string> item_type(const nlohmann::json& item);

// The text of a user-message item, or none when blank or missing.
std::optional<std::string> user_message(const nlohmann::json& item);

// The (canonical path, write) pairs of a file-change item, inside the working tree only.
std::vector<std::pair<std::filesystem::path, Write>> file_changes(const nlohmann::json& item,
                                                                  const std::filesystem::path& workdir);

// The edits of a "changes" object as both file-change items and patch-apply events carry it,
// inside the working tree only, in ascending order of the paths as written.
std::vector<Edit> change_edits(const nlohmann::json& changes, const std::filesystem::path& workdir);

// The lines a unified diff adds, without their "+".
std::vector<std::string> diff_added_lines(std::string_view diff);

// The lines a unified diff removes, without their "-".
std::vector<std::string> diff_removed_lines(std::string_view diff);

// One file's section of an apply-patch text, its path as written in the patch (not yet joined
// or canonical); a file moved by the patch is listed under its new path.
struct PatchFile {
    enum class Op { add, update, remove };
    Op op = Op::update;
    std::string target;
    std::vector<std::string> added;
    std::vector<std::string> removed;
};

// The sections of an apply-patch text in patch order; none for a patch that never ends.
std::vector<PatchFile> patch_files(std::string_view patch);

// The lines an apply-patch text writes, per added or updated file, in patch order.
std::vector<std::pair<std::string, std::vector<std::string>>> patch_added_lines(std::string_view patch);

// The patch text of a "response_item" payload that calls apply-patch, or none.
std::optional<std::string> patch_text(const nlohmann::json& payload);

// Merges one file's lines into the writes; a line already there is not added again.
void merge_write(WriteMap& writes, const std::filesystem::path& path, Write write);

// Applies one edit in record order: the lines it takes away stop standing, its lines are merged in.
void apply_edit(SessionState& state, Edit edit);

}  // namespace codex
}  // namespace kestrow::capture
