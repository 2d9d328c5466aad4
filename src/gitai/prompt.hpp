// The first prompt of a Claude Code session named by an AI authorship note, looked up in the
// session's transcript under the transcripts directory. Read only; nothing here fails.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "gitrepo.hpp"

namespace kestrow::gitai::prompt {

// KESTROW_CLAUDE_PROJECTS_DIR when set and not empty, else ".claude/projects" under the home
// directory; none without a home directory.
std::optional<std::filesystem::path> projects_dir();

// The session's "{id}.jsonl" in the first project directory named after the working tree that
// holds it as a regular file; none for a session id that is not a plain file name.
std::optional<std::filesystem::path> transcript_path(const std::filesystem::path& projects,
                                                     const std::filesystem::path& workdir, std::string_view session_id);

// Every character that is not an ASCII letter or digit becomes "-".
std::string encode(std::string_view text);

// The path as text (invalid UTF-8 replaced) without trailing "/" or "\", unless it is made of nothing else.
std::string trimmed(const std::filesystem::path& path);

// The prompt text of one transcript record: a "user" record that is not meta, whose
// "message" -> "content" is a text or an array of parts (the "text" parts joined by spaces).
std::optional<std::string> user_text(const nlohmann::json& record);

// The first user prompt of a transcript's text that is not blank, as written.
std::optional<std::string> first_user_text(std::string_view transcript);

// The session's first prompt, shortened; none when there is none or the filter refuses it.
std::optional<std::string> lookup(const std::filesystem::path& projects, const std::filesystem::path& workdir,
                                  std::string_view session_id, const gitrepo::ExcerptFilter& filter);

}  // namespace kestrow::gitai::prompt
