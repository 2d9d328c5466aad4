// The Cursor reader: records that a Cursor session happened, from the composer headers of the
// editor's state database. The live database is never opened: a copy taken into a private
// temporary directory is read and removed again.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "capture/adapter.hpp"

namespace kestrow::capture {

class Cursor : public Adapter {
public:
    std::string name() const override;
    std::pair<std::string, bool> detect() const override;
    std::vector<CapturedSession> sessions(const std::filesystem::path& workdir, UtcTime start,
                                          UtcTime end) const override;
    std::size_t touching(const std::filesystem::path& workdir, UtcTime start, UtcTime end) const override;
};

namespace cursor {

// KESTROW_CURSOR_HOME, else ".config/Cursor/User" under the home directory.
std::optional<std::filesystem::path> user_dir();

// "globalStorage/state.vscdb" in the user directory.
std::optional<std::filesystem::path> global_db();

// The path of a "file://" URL, percent-decoded; none for another scheme or an empty path.
std::optional<std::filesystem::path> file_url_to_path(std::string_view url);

// The ids of the workspaces opened on the working tree or a directory inside it, sorted.
std::vector<std::string> workspace_ids(const std::filesystem::path& workdir);

// Whether the state database or its write-ahead log was written at or after the cut-off (a time
// that cannot be read counts as written).
bool modified_since_window(const std::filesystem::path& db, UtcTime cutoff);

// Every composer session of the working tree's workspaces, sorted by start then id. The database
// is copied once per run: asked again while its files and the workspaces are as they were, the
// headers of that copy are given again.
std::vector<CapturedSession> headers_for(const std::filesystem::path& workdir);

// The composer headers of a state database belonging to the given (sorted) workspace ids,
// read from a private copy of the database that is removed before this returns.
std::vector<CapturedSession> read_headers(const std::filesystem::path& db, const std::vector<std::string>& ids);

}  // namespace cursor
}  // namespace kestrow::capture
