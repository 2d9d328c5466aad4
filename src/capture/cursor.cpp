#include "capture/cursor.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <optional>
#include <system_error>

#include <nlohmann/json.hpp>

#include "capture/files.hpp"
#include "capture/records.hpp"
#include "home.hpp"
#include "scratch.hpp"
#include "utf8.hpp"
#include "util/fd.hpp"

namespace kestrow::capture {

namespace fs = std::filesystem;
using nlohmann::json;

std::string Cursor::name() const { return "cursor"; }

std::pair<std::string, bool> Cursor::detect() const {
    if (auto db = cursor::global_db()) {
        std::error_code ec;
        if (fs::is_regular_file(*db, ec))
            return {"Cursor keeps conversation bodies encrypted; kestrow records that a session happened", true};
    }
    return {"no Cursor storage found, so nothing to read", false};
}

std::vector<CapturedSession> Cursor::sessions(const fs::path& workdir, UtcTime start, UtcTime end) const {
    // A database whose files were not written since before the window holds no session that reaches
    // it: it is neither copied nor read.
    if (auto db = cursor::global_db(); db && !cursor::modified_since_window(*db, start - recency_slack)) return {};
    auto found = headers(workdir);
    std::erase_if(found, [&](const CapturedSession& s) { return s.ended < start || s.started > end; });
    return found;
}

std::size_t Cursor::touching(const fs::path& workdir, UtcTime, UtcTime) const { return headers(workdir).size(); }

std::vector<CapturedSession> Cursor::headers(const fs::path& workdir) const {
    auto ids = cursor::workspace_ids(workdir);
    if (ids.empty()) return {};  // the database is copied only for a workspace of this tree
    auto db = cursor::global_db();
    if (!db) return {};
    auto state = cursor::DbState::of(*db, ids);
    std::lock_guard hold(lock_);
    if (copied_ != state) {
        headers_ = cursor::read_headers(*db, ids);
        copied_ = std::move(state);
    }
    return headers_;
}

namespace cursor {

std::optional<fs::path> user_dir() {
    if (auto dir = home::env_path("KESTROW_CURSOR_HOME")) return dir;
    if (auto h = home::dir()) return *h / ".config" / "Cursor" / "User";
    return std::nullopt;
}

std::optional<fs::path> global_db() {
    auto dir = user_dir();
    if (!dir) return std::nullopt;
    return *dir / "globalStorage" / "state.vscdb";
}

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A workspace.json names one folder in a line or two: a larger file is no workspace of ours.
constexpr std::size_t max_workspace_bytes = std::size_t{1} << 20;

// Reads a regular file of at most `max_bytes` whole (links followed); none when it is no regular
// file, is unreadable or is larger (then it is not read).
std::optional<std::string> read_regular(const fs::path& path, std::size_t max_bytes) {
    util::Fd in(open_regular(path, false));
    struct stat st {};
    if (!in.ok() || ::fstat(in.get(), &st) != 0 || static_cast<std::uint64_t>(st.st_size) > max_bytes)
        return std::nullopt;
    auto text = util::read_all(in.get(), max_bytes);
    if (!text || text->size() > max_bytes) return std::nullopt;
    return std::move(*text);
}

// Copies a regular file, never through a symbolic link, into a new file readable by us alone.
bool copy_private(const fs::path& from, const fs::path& to) {
    util::Fd in(open_regular(from, true));
    if (!in.ok()) return false;
    util::Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.ok()) return false;
    // Inside the kernel first: no trip through our memory for a database of gigabytes.
    while (true) {
        ssize_t n = ::copy_file_range(in.get(), nullptr, out.get(), nullptr, std::size_t{1} << 30, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) return true;
        if (n > 0) continue;
        // Not possible between these files (another file system on an older kernel, say): read
        // and write from where the kernel stopped.
        if (errno != EXDEV && errno != ENOSYS && errno != EOPNOTSUPP && errno != EINVAL) return false;
        break;
    }
    char buf[65536];
    while (true) {
        ssize_t n = ::read(in.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        if (util::write_all(out.get(), std::string_view(buf, static_cast<std::size_t>(n))) != 0) return false;
    }
}

// A new directory under the system's temporary directory, mode 0700, removed with everything
// in it when the value goes away. The copies in it hold Cursor's whole state, sign-in tokens included.
class PrivateDir {
public:
    PrivateDir() {
        std::error_code ec;
        fs::path base = fs::temp_directory_path(ec);
        if (ec) return;
        // Copies an interrupted run could not remove go first; this run's own goes when a signal ends it.
        scratch::sweep(base, PREFIX);
        std::string templ = (base / (scratch::tag(PREFIX) + "XXXXXX")).string();
        scratch::Hold hold;
        if (!::mkdtemp(templ.data())) return;
        path_ = templ;
        guard_.emplace(path_);
    }
    ~PrivateDir() {
        if (path_.empty()) return;
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    PrivateDir(const PrivateDir&) = delete;
    PrivateDir& operator=(const PrivateDir&) = delete;
    bool ok() const { return !path_.empty(); }
    const fs::path& path() const { return path_; }

private:
    static constexpr std::string_view PREFIX = "kestrow-cursor-";
    fs::path path_;
    std::optional<scratch::Guard> guard_;
};

// The copied state database and the read-only connection on it. Members go in reverse order:
// the statement is finalised and the connection closed before the directory is removed.
class CopiedDb {
public:
    CopiedDb() = default;
    ~CopiedDb() {
        if (stmt_) sqlite3_finalize(stmt_);
        if (conn_) sqlite3_close(conn_);
    }
    CopiedDb(const CopiedDb&) = delete;
    CopiedDb& operator=(const CopiedDb&) = delete;

    // Copies the database and its "-wal" and "-shm" siblings, opens the copy and prepares the query.
    bool open(const fs::path& db) {
        if (!dir_.ok()) return false;
        const fs::path name = db.filename();
        const fs::path copy = dir_.path() / name;
        if (!copy_private(db, copy)) return false;
        for (const char* suffix : {"-wal", "-shm"}) {
            fs::path sibling = db;
            sibling += suffix;
            fs::path target = copy;
            target += suffix;
            copy_private(sibling, target);  // a sibling that cannot be copied is left out
        }
        if (sqlite3_open_v2(copy.c_str(), &conn_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
            return false;
        static constexpr const char* query =
            "SELECT composerId, workspaceId, createdAt, lastUpdatedAt, value FROM composerHeaders "
            "ORDER BY createdAt ASC";
        return sqlite3_prepare_v2(conn_, query, -1, &stmt_, nullptr) == SQLITE_OK;
    }
    sqlite3_stmt* stmt() const { return stmt_; }

private:
    PrivateDir dir_;
    sqlite3* conn_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
};

std::string text_column(sqlite3_stmt* stmt, int col) {
    if (sqlite3_column_type(stmt, col) != SQLITE_TEXT) return {};
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
    if (!text) return {};
    return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, col)));
}

std::int64_t int_column(sqlite3_stmt* stmt, int col) {
    if (sqlite3_column_type(stmt, col) != SQLITE_INTEGER) return 0;
    return sqlite3_column_int64(stmt, col);
}

std::optional<std::string> model_of(const json& value) {
    const json* model = nullptr;
    if (const auto* config = member(value, "modelConfig")) model = member(*config, "modelName");
    if (!model) model = member(value, "modelName");
    if (!model || !model->is_string()) return std::nullopt;
    auto trimmed = utf8::trim(model->get_ref<const std::string&>());
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

std::optional<std::uint64_t> lines_added_of(const json& value) {
    const auto* total = member(value, "totalLinesAdded");
    if (!total) return std::nullopt;
    if (total->is_number_unsigned()) return total->get<std::uint64_t>();
    if (total->is_number_integer() && total->get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(total->get<std::int64_t>());
    return std::nullopt;
}

std::optional<CapturedSession> row_session(sqlite3_stmt* stmt, const std::vector<std::string>& ids) {
    std::string workspace = utf8::lossy(text_column(stmt, 1));
    if (workspace.empty() || !std::binary_search(ids.begin(), ids.end(), workspace)) return std::nullopt;
    auto created = from_epoch_millis(int_column(stmt, 2));
    if (!created) return std::nullopt;
    auto updated = from_epoch_millis(int_column(stmt, 3));

    CapturedSession s;
    s.tool = "cursor";
    s.session_id = utf8::lossy(text_column(stmt, 0));
    s.started = *created;
    s.ended = updated && *updated > *created ? *updated : *created;
    s.writes_recorded = false;
    s.prompt_count = 0;
    // A text that does not parse reads as null: no model, title or hint. A stray invalid byte
    // is replaced first rather than costing the whole value.
    const json value = json::parse(utf8::lossy(text_column(stmt, 4)), nullptr, false);
    if (!value.is_discarded()) {
        s.model = model_of(value);
        if (const auto* name = text_member(value, "name")) s.title = *name;
        s.lines_added_hint = lines_added_of(value);
    }
    return s;
}

}  // namespace

std::optional<fs::path> file_url_to_path(std::string_view url) {
    constexpr std::string_view scheme = "file://";
    if (url.substr(0, scheme.size()) != scheme) return std::nullopt;
    url.remove_prefix(scheme.size());
    std::string bytes;
    for (std::size_t i = 0; i < url.size(); ++i) {
        if (url[i] == '%' && i + 2 < url.size() && hex_value(url[i + 1]) >= 0 && hex_value(url[i + 2]) >= 0) {
            bytes += static_cast<char>(hex_value(url[i + 1]) * 16 + hex_value(url[i + 2]));
            i += 2;
        } else {
            bytes += url[i];
        }
    }
    std::string text = utf8::lossy(bytes);
    if (text.empty()) return std::nullopt;
    return fs::path(text);
}

std::vector<std::string> workspace_ids(const fs::path& workdir) {
    auto dir = user_dir();
    if (!dir) return {};
    std::vector<std::string> ids;
    std::error_code ec;
    fs::directory_iterator it(*dir / "workspaceStorage", ec);
    if (ec) return {};
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code type_ec;
        if (!it->is_directory(type_ec)) continue;
        auto text = read_regular(it->path() / "workspace.json", max_workspace_bytes);
        if (!text) continue;
        const json doc = json::parse(*text, nullptr, false);
        if (doc.is_discarded()) continue;
        const auto* folder = text_member(doc, "folder");
        if (!folder) continue;
        auto path = file_url_to_path(*folder);
        if (!path || !is_within(workdir, *path)) continue;
        ids.push_back(utf8::lossy(it->path().filename().string()));
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::vector<CapturedSession> read_headers(const fs::path& db, const std::vector<std::string>& ids) {
    std::vector<CapturedSession> sessions;
    {
        CopiedDb copy;
        if (!copy.open(db)) return {};
        while (sqlite3_step(copy.stmt()) == SQLITE_ROW)  // an error ends the rows, keeping those read
            if (auto s = row_session(copy.stmt(), ids)) sessions.push_back(std::move(*s));
    }
    std::stable_sort(sessions.begin(), sessions.end(), [](const CapturedSession& a, const CapturedSession& b) {
        if (a.started != b.started) return a.started < b.started;
        return a.session_id < b.session_id;
    });
    return sessions;
}

bool modified_since_window(const fs::path& db, UtcTime cutoff) {
    fs::path wal = db;
    wal += "-wal";
    std::error_code ec;
    // A missing write-ahead log tells nothing; the database's own time then decides.
    if (fs::exists(wal, ec) && modified_since(wal, cutoff)) return true;
    return modified_since(db, cutoff);
}

FileState FileState::of(const fs::path& path) {
    struct stat st {};
    FileState f;
    if (::lstat(path.c_str(), &st) != 0) return f;
    f = {true,
         st.st_dev,
         st.st_ino,
         st.st_size,
         std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec,
         std::int64_t{st.st_ctim.tv_sec} * 1'000'000'000 + st.st_ctim.tv_nsec};
    return f;
}

DbState DbState::of(const fs::path& db, const std::vector<std::string>& ids) {
    fs::path wal = db, shm = db;
    wal += "-wal";
    shm += "-shm";
    return {db, ids, {FileState::of(db), FileState::of(wal), FileState::of(shm)}};
}

}  // namespace cursor
}  // namespace kestrow::capture
