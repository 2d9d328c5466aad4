// The Cursor reader: records that a Cursor session happened, from the composer headers of the
// editor's state database. The live database is never opened: a copy taken into a private
// temporary directory is read and removed again.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "capture/adapter.hpp"

namespace kestrow::capture {

namespace cursor {

// What tells one state of a file from another without reading it; a missing file has none.
struct FileState {
    bool present = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    std::int64_t mtime_ns = 0, ctime_ns = 0;

    static FileState of(const std::filesystem::path& path);
    bool operator==(const FileState&) const = default;
};

// The state database, its "-wal" and "-shm", and the workspace ids, as they were when headers were read.
struct DbState {
    std::filesystem::path db;
    std::vector<std::string> ids;
    std::array<FileState, 3> files;

    static DbState of(const std::filesystem::path& db, const std::vector<std::string>& ids);
    bool operator==(const DbState&) const = default;
};

}  // namespace cursor

// One reader serves a whole run, which asks more than once (the sessions of the window, then how many
// sessions touch the tree): it keeps the headers of the one copy it took, and copies the database
// (which may be gigabytes) again only when its files changed.
class Cursor : public Adapter {
public:
    std::string name() const override;
    std::pair<std::string, bool> detect() const override;
    std::vector<CapturedSession> sessions(const std::filesystem::path& workdir, UtcTime start,
                                          UtcTime end) const override;
    std::size_t touching(const std::filesystem::path& workdir, UtcTime start, UtcTime end) const override;

    // Every composer session of the working tree's workspaces, sorted by start then id.
    std::vector<CapturedSession> headers(const std::filesystem::path& workdir) const;

private:
    mutable std::mutex lock_;
    mutable std::optional<cursor::DbState> copied_;
    mutable std::vector<CapturedSession> headers_;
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

// The composer headers of a state database belonging to the given (sorted) workspace ids,
// read from a private copy of the database that is removed before this returns.
std::vector<CapturedSession> read_headers(const std::filesystem::path& db, const std::vector<std::string>& ids);

}  // namespace cursor
}  // namespace kestrow::capture
