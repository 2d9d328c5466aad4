#include "store.hpp"

#include <array>
#include <future>
#include <system_error>
#include <unordered_set>

#include <sqlite3.h>

#include "utf8.hpp"
#include "util/shown.hpp"
#include "uuid.hpp"

namespace kestrow::store {
namespace {

using event::Event;
using event::EventKind;
using event::Json;

constexpr int BUSY_TIMEOUT_MS = 5000;

const std::string SELECT_EVENTS = fmt::format("SELECT {} FROM events", EVENT_COLUMNS);
const std::string SQL_ALL = SELECT_EVENTS + " ORDER BY seq ASC";
const std::string SQL_THROUGH = SELECT_EVENTS + " WHERE seq <= ?1 ORDER BY seq ASC";
const std::string SQL_LAST = SELECT_EVENTS + " ORDER BY seq DESC LIMIT 1";
const std::string SQL_BY_ID = SELECT_EVENTS + " WHERE id = ?1";
const std::string SQL_LAST_OF_KIND = SELECT_EVENTS + " WHERE kind = ?1 ORDER BY seq DESC LIMIT 1";
constexpr const char* SQL_COUNT = "SELECT COUNT(*) FROM events";
constexpr const char* SQL_COUNT_BY_KIND = "SELECT kind, COUNT(*), MIN(seq) FROM events GROUP BY kind";
constexpr const char* SQL_HAS_COMMIT = "SELECT COUNT(*) FROM events WHERE kind = 'commit' AND commit_sha = ?1";
constexpr const char* SQL_HAS_AI_SESSIONS = "SELECT COUNT(*) FROM events WHERE kind = 'ai_session' AND commit_sha = ?1";
constexpr const char* SQL_RECORDED_COMMITS =
    "SELECT commit_sha FROM events\n"
    "             WHERE kind = 'commit' AND commit_sha IS NOT NULL ORDER BY seq ASC";
constexpr const char* SQL_INSERT =
    "INSERT INTO events (seq, id, ts, kind, commit_sha, payload, prev_hash, hash)\n"
    "             VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";

std::unexpected<Error> sqlite_error(sqlite3* conn) { return fail(std::string(sqlite3_errmsg(conn))); }

// One prepared statement, finalised when it goes out of scope.
class Statement {
public:
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement() { sqlite3_finalize(stmt_); }

    static Result<Statement> prepare(sqlite3* conn, std::string_view sql) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(conn, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK)
            return sqlite_error(conn);
        return Statement(conn, stmt);
    }

    Statement(Statement&& other) noexcept : conn_(other.conn_), stmt_(std::exchange(other.stmt_, nullptr)) {}

    Status bind(int index, std::string_view text) {
        return check(sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
    }
    Status bind(int index, std::int64_t n) { return check(sqlite3_bind_int64(stmt_, index, n)); }
    Status bind_null(int index) { return check(sqlite3_bind_null(stmt_, index)); }

    // True while there is a row, false when done.
    Result<bool> step() {
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        return sqlite_error(conn_);
    }

    sqlite3_stmt* get() const { return stmt_; }

private:
    Statement(sqlite3* conn, sqlite3_stmt* stmt) : conn_(conn), stmt_(stmt) {}
    Status check(int rc) {
        if (rc != SQLITE_OK) return sqlite_error(conn_);
        return {};
    }

    sqlite3* conn_;
    sqlite3_stmt* stmt_;
};

const char* type_name(int type) {
    switch (type) {
        case SQLITE_INTEGER:
            return "Integer";
        case SQLITE_FLOAT:
            return "Real";
        case SQLITE_TEXT:
            return "Text";
        case SQLITE_BLOB:
            return "Blob";
        default:
            return "Null";
    }
}

std::unexpected<Error> column_type_error(sqlite3_stmt* stmt, int index) {
    const char* name = sqlite3_column_name(stmt, index);
    return fail("invalid column type {} at index: {}, name: {}", type_name(sqlite3_column_type(stmt, index)), index,
                name ? name : "?");
}

std::string_view text_view(sqlite3_stmt* stmt, int index) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, index));
    return {p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, index))};
}

// The columns of one row, by position, each type-checked before anything else is looked at. The views live
// until the statement steps again.
struct RowView {
    std::int64_t seq = 0;
    std::string_view id, ts, kind;
    std::optional<std::string_view> commit_sha;
    std::string_view payload, prev_hash, hash;
};

Result<RowView> read_row(sqlite3_stmt* stmt) {
    if (sqlite3_column_type(stmt, 0) != SQLITE_INTEGER) return column_type_error(stmt, 0);
    for (int i = 1; i < 8; ++i) {
        const int type = sqlite3_column_type(stmt, i);
        if (type != SQLITE_TEXT && !(i == 4 && type == SQLITE_NULL)) return column_type_error(stmt, i);
    }
    RowView row;
    row.seq = sqlite3_column_int64(stmt, 0);
    row.id = text_view(stmt, 1);
    row.ts = text_view(stmt, 2);
    row.kind = text_view(stmt, 3);
    if (sqlite3_column_type(stmt, 4) != SQLITE_NULL) row.commit_sha = text_view(stmt, 4);
    row.payload = text_view(stmt, 5);
    row.prev_hash = text_view(stmt, 6);
    row.hash = text_view(stmt, 7);
    return row;
}

Result<EventKind> row_kind(const RowView& row) {
    auto kind = EventKind::from_str(row.kind);
    if (!kind)
        return std::unexpected(
            Error(utf8::lossy(kind.error().message())).context(fmt::format("event {} has an unknown kind", row.seq)));
    return *kind;
}

// Deeper payloads are unreadable: writing one back (canonical form, JSON output) would recurse once per
// level. No payload this program writes comes near it.
constexpr std::size_t MAX_PAYLOAD_DEPTH = 512;

// Whether arrays and objects in the JSON text nest deeper than `limit`; counted in one pass, without
// recursion, skipping strings.
bool nests_deeper_than(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

std::unexpected<Error> too_deep(const RowView& row) {
    return std::unexpected(Error(fmt::format("it nests deeper than {} levels", MAX_PAYLOAD_DEPTH))
                               .context(fmt::format("event {} has an unreadable payload", row.seq)));
}

Result<Json> row_payload(const RowView& row) {
    // Every payload this program wrote is canonical text, which reads faster on its own road.
    if (auto value = event::read_canonical(row.payload)) return std::move(*value);
    if (nests_deeper_than(row.payload, MAX_PAYLOAD_DEPTH)) return too_deep(row);
    try {
        return Json::parse(row.payload);
    } catch (const Json::exception& ex) {
        std::string_view what = ex.what();
        // Drop the library's "[json.exception.parse_error.101] " tag; the rest says what and where.
        if (what.starts_with('[')) {
            const auto close = what.find("] ");
            if (close != std::string_view::npos) what.remove_prefix(close + 2);
        }
        return std::unexpected(
            Error(utf8::lossy(what)).context(fmt::format("event {} has an unreadable payload", row.seq)));
    }
}

// The payload text an event's hash is taken over: the stored text when it is canonical (every row this
// program wrote, known to parse), else its value written canonically into `buffer`; none for a payload
// nested too deep to read, which cannot be hashed.
Result<std::optional<std::string_view>> hashed_payload(const RowView& row, std::string& buffer) {
    if (event::is_canonical(row.payload)) return row.payload;
    if (nests_deeper_than(row.payload, MAX_PAYLOAD_DEPTH)) return std::nullopt;
    buffer.clear();
    event::write_canonical(TRY(row_payload(row)), buffer);
    return std::string_view(buffer);
}

// Texts an outside client may have edited into the table are kept readable.
std::string valid(std::string_view s) { return utf8::valid(s) ? std::string(s) : utf8::lossy(s); }

Result<std::optional<Event>> query_one(sqlite3* conn, std::string_view sql,
                                       std::optional<std::string_view> param = std::nullopt) {
    auto stmt = TRY(Statement::prepare(conn, sql));
    if (param) TRY(stmt.bind(1, *param));
    if (!TRY(stmt.step())) return std::nullopt;
    return TRY(row_to_event(stmt.get()));
}

Result<std::int64_t> query_count(sqlite3* conn, std::string_view sql,
                                 std::optional<std::string_view> param = std::nullopt) {
    auto stmt = TRY(Statement::prepare(conn, sql));
    if (param) TRY(stmt.bind(1, *param));
    if (!TRY(stmt.step())) return 0;
    return sqlite3_column_int64(stmt.get(), 0);
}

// Without the links, an event also keeps its payload as the stored text when that is canonical (every row
// this program wrote), and is decoded only where a reader asks for it.
enum class Links { kept, dropped };

// Fills `e` from the row; on failure `e` is left part filled.
Status decode_row(const RowView& row, Links links, Event& e) {
    e.seq = row.seq;
    e.kind = TRY(row_kind(row));
    if (links == Links::dropped && event::is_canonical(row.payload))
        e.payload_text.assign(row.payload);
    else
        e.payload = TRY(row_payload(row));
    e.id = valid(row.id);
    e.ts = valid(row.ts);
    if (row.commit_sha) e.commit_sha = valid(*row.commit_sha);
    if (links == Links::kept) {
        e.prev_hash = valid(row.prev_hash);
        e.hash = valid(row.hash);
    }
    return {};
}

// Every event in ascending seq. The vector is sized from a count first (a hint only: a failed count
// leaves the reading to fail or not as it would): grown by doubling it would hold up to twice the room,
// and move every event on the way.
Result<std::vector<Event>> read_all(sqlite3* conn, Links links) {
    const auto rows = query_count(conn, SQL_COUNT);
    auto stmt = TRY(Statement::prepare(conn, SQL_ALL));
    std::vector<Event> events;
    if (rows && *rows > 0) events.reserve(static_cast<std::size_t>(*rows));
    // Without the links, the newest row's hash is still wanted: the last one read is kept aside, in a
    // buffer that stops allocating after the first rows.
    std::string hash;
    while (TRY(stmt.step())) {
        const RowView row = TRY(read_row(stmt.get()));
        // Decoded in its place: an event handed back through a result would be moved twice more.
        TRY(decode_row(row, links, events.emplace_back()));
        if (links == Links::dropped) hash.assign(row.hash);
    }
    if (links == Links::dropped && !events.empty()) events.back().hash = valid(hash);
    return events;
}

Status exec(sqlite3* conn, const char* sql) {
    if (sqlite3_exec(conn, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return sqlite_error(conn);
    return {};
}

void rollback(sqlite3* conn) { sqlite3_exec(conn, "ROLLBACK", nullptr, nullptr, nullptr); }

}  // namespace

Result<Event> row_to_event(sqlite3_stmt* stmt) {
    Event e;
    TRY(decode_row(TRY(read_row(stmt)), Links::kept, e));
    return e;
}

Result<Store> Store::open(const std::filesystem::path& path) {
    const auto parent = path.parent_path();
    if (!parent.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(parent, ec);
        if (ec) return std::unexpected(Error(ec.message()).context("creating " + util::shown(parent)));
    }

    const std::string name = path.string();
    if (name.find('\0') != std::string::npos)
        return std::unexpected(Error("the path holds a NUL byte").context("opening " + util::shown(path)));
    sqlite3* conn = nullptr;
    // Never through a link: a log that points elsewhere would put the events outside the working tree.
    const int flags =
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;
    if (sqlite3_open_v2(name.c_str(), &conn, flags, nullptr) != SQLITE_OK) {
        Error err(conn ? sqlite3_errmsg(conn) : "out of memory");
        sqlite3_close_v2(conn);
        return std::unexpected(std::move(err).context("opening " + util::shown(path)));
    }
    sqlite3_extended_result_codes(conn, 1);
    sqlite3_busy_timeout(conn, BUSY_TIMEOUT_MS);

    // Best effort: a database another process holds may refuse the switch for now.
    sqlite3_exec(conn, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    sqlite3_exec(conn, "PRAGMA foreign_keys=ON", nullptr, nullptr, nullptr);

    const std::string schema(EVENTS_SCHEMA);
    if (sqlite3_exec(conn, schema.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        Error err(sqlite3_errmsg(conn));
        sqlite3_close_v2(conn);
        return std::unexpected(std::move(err).context("preparing " + util::shown(path)));
    }
    return Store(path, conn);
}

Result<Store> Store::open_read_only(const std::filesystem::path& path) {
    const std::string name = path.string();
    if (name.find('\0') != std::string::npos)
        return std::unexpected(Error("the path holds a NUL byte").context("opening " + util::shown(path)));
    std::error_code ec;
    const bool writing = std::filesystem::exists(name + "-wal", ec);
    // A URI keeps every character of the path literal.
    std::string uri = "file:";
    for (unsigned char c : name) {
        if (c == '%' || c == '?' || c == '#' || c < 0x20 || c >= 0x7f)
            uri += fmt::format("%{:02X}", c);
        else
            uri += static_cast<char>(c);
    }
    uri += writing ? "?mode=ro" : "?mode=ro&immutable=1";
    sqlite3* conn = nullptr;
    const int flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(uri.c_str(), &conn, flags, nullptr) != SQLITE_OK) {
        Error err(conn ? sqlite3_errmsg(conn) : "out of memory");
        sqlite3_close_v2(conn);
        return std::unexpected(std::move(err).context("opening " + util::shown(path)));
    }
    sqlite3_extended_result_codes(conn, 1);
    sqlite3_busy_timeout(conn, BUSY_TIMEOUT_MS);
    return Store(path, conn);
}

Store::Store(Store&& other) noexcept : path_(std::move(other.path_)), conn_(std::exchange(other.conn_, nullptr)) {}

Store& Store::operator=(Store&& other) noexcept {
    if (this != &other) {
        sqlite3_close_v2(conn_);
        path_ = std::move(other.path_);
        conn_ = std::exchange(other.conn_, nullptr);
    }
    return *this;
}

Store::~Store() { sqlite3_close_v2(conn_); }

Result<std::vector<Event>> Store::all() const { return read_all(conn_, Links::kept); }

Result<std::vector<Event>> Store::all_unchained() const { return read_all(conn_, Links::dropped); }

Status Store::each(const std::function<Status(const Event&)>& visit, std::optional<std::int64_t> through) const {
    auto stmt = TRY(Statement::prepare(conn_, through ? SQL_THROUGH : SQL_ALL));
    if (through) TRY(stmt.bind(1, *through));
    while (TRY(stmt.step())) {
        const Event event = TRY(row_to_event(stmt.get()));
        TRY(visit(event));
    }
    return {};
}

Result<std::optional<Event>> Store::last() const { return query_one(conn_, SQL_LAST); }

Result<std::optional<Event>> Store::by_id(std::string_view id) const { return query_one(conn_, SQL_BY_ID, id); }

Result<std::optional<Event>> Store::last_of_kind(EventKind kind) const {
    return query_one(conn_, SQL_LAST_OF_KIND, kind.name());
}

Result<std::int64_t> Store::count() const { return query_count(conn_, SQL_COUNT); }

Result<std::map<std::string, std::uint64_t>> Store::count_by_kind() const {
    auto stmt = TRY(Statement::prepare(conn_, SQL_COUNT_BY_KIND));
    std::map<std::string, std::uint64_t> out;
    while (TRY(stmt.step())) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 0));
        const std::string_view name =
            text ? std::string_view(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt.get(), 0))) : "";
        auto kind = EventKind::from_str(name);
        if (!kind)
            return std::unexpected(
                Error(utf8::lossy(kind.error().message()))
                    .context(fmt::format("event {} has an unknown kind", sqlite3_column_int64(stmt.get(), 2))));
        out[std::string(kind->name())] += static_cast<std::uint64_t>(sqlite3_column_int64(stmt.get(), 1));
    }
    return out;
}

Result<bool> Store::has_commit(std::string_view commit_sha) const {
    return TRY(query_count(conn_, SQL_HAS_COMMIT, commit_sha)) > 0;
}

Result<bool> Store::has_ai_sessions(std::string_view commit_sha) const {
    return TRY(query_count(conn_, SQL_HAS_AI_SESSIONS, commit_sha)) > 0;
}

Result<std::vector<std::string>> Store::recorded_commits() const {
    auto stmt = TRY(Statement::prepare(conn_, SQL_RECORDED_COMMITS));
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    while (TRY(stmt.step())) {
        if (sqlite3_column_type(stmt.get(), 0) != SQLITE_TEXT) return column_type_error(stmt.get(), 0);
        std::string sha = valid(text_view(stmt.get(), 0));
        if (seen.insert(sha).second) out.push_back(std::move(sha));
    }
    return out;
}

Result<std::string> Store::root() const {
    // Every row is read and decoded as `all` does (an unreadable one fails), without building the events.
    auto stmt = TRY(Statement::prepare(conn_, SQL_ALL));
    std::string root(chain::ZERO_HASH), canonical;
    while (TRY(stmt.step())) {
        const RowView row = TRY(read_row(stmt.get()));
        TRY(row_kind(row));
        if (!TRY(hashed_payload(row, canonical))) return too_deep(row);
        root = valid(row.hash);
    }
    return root;
}

namespace {

// Rows read for verification, their texts copied out of SQLite so that another thread can hash them while
// the next rows are read: reading a row and hashing it cost about the same.
class VerifyBatch {
public:
    static constexpr std::size_t MAX_ROWS = 4096;
    static constexpr std::size_t MAX_BYTES = std::size_t{8} << 20;

    // Reads the next rows of `stmt`; false when the reading is over (the last rows or an error are kept).
    bool read(Statement& stmt) {
        bytes_.clear();
        rows_.clear();
        matches_.clear();
        error_.reset();
        while (rows_.size() < MAX_ROWS && bytes_.size() < MAX_BYTES) {
            if (auto read = read_one(stmt); !read) {
                error_ = std::move(read).error();
                return false;
            } else if (!*read) {
                return false;
            }
        }
        return true;
    }

    // Whether each row's hash matches its contents, or why its payload cannot be read. Safe on another
    // thread: touches nothing but the batch.
    void hash() {
        std::string canonical;
        for (const auto& row : rows_) matches_.push_back(matches(row, canonical));
    }

    // Hands the rows to `verifier` in order; the first unreadable payload or read error ends the run.
    Status feed(chain::Verifier& verifier) const {
        for (std::size_t i = 0; i < rows_.size(); ++i) {
            if (!matches_[i]) return std::unexpected(matches_[i].error());
            const bool match = *matches_[i];
            verifier.add(rows_[i].seq, text(rows_[i], Field::prev), text(rows_[i], Field::hash), [&] { return match; });
        }
        if (error_) return std::unexpected(*error_);
        return {};
    }

private:
    enum class Field : std::size_t { ts, prev, hash, payload };
    static constexpr std::size_t FIELDS = 4;
    struct Row {
        std::int64_t seq = 0;
        EventKind kind;
        std::array<std::size_t, FIELDS + 1> at{};  // where each field starts in bytes_, then where the row ends
    };

    std::string_view text(const Row& row, Field f) const {
        const auto i = static_cast<std::size_t>(f);
        return std::string_view(bytes_).substr(row.at[i], row.at[i + 1] - row.at[i]);
    }

    Result<bool> read_one(Statement& stmt) {
        if (!TRY(stmt.step())) return false;
        const RowView view = TRY(read_row(stmt.get()));
        Row row{view.seq, TRY(row_kind(view)), {}};
        const auto add = [&](Field f, std::string_view s, bool make_valid) {
            row.at[static_cast<std::size_t>(f)] = bytes_.size();
            if (make_valid && !utf8::valid(s))
                bytes_ += utf8::lossy(s);
            else
                bytes_ += s;
        };
        add(Field::ts, view.ts, true);
        add(Field::prev, view.prev_hash, true);
        add(Field::hash, view.hash, true);
        add(Field::payload, view.payload, false);
        row.at[FIELDS] = bytes_.size();
        rows_.push_back(row);
        return true;
    }

    // A payload that cannot be hashed cannot match: the chain breaks there.
    Result<bool> matches(const Row& row, std::string& canonical) const {
        RowView view;
        view.seq = row.seq;
        view.payload = text(row, Field::payload);
        const auto payload = TRY(hashed_payload(view, canonical));
        return payload && event::hash_for_text(text(row, Field::prev), text(row, Field::ts), row.kind, *payload) ==
                              text(row, Field::hash);
    }

    std::string bytes_;
    std::vector<Row> rows_;
    std::vector<Result<bool>> matches_;
    std::optional<Error> error_;
};

}  // namespace

Result<chain::ChainReport> Store::verify() const {
    auto stmt = TRY(Statement::prepare(conn_, SQL_ALL));
    chain::Verifier verifier;
    VerifyBatch reading, hashing;
    // Where no thread can be started, the batch is hashed on this one when its result is asked for.
    constexpr auto policy = std::launch::async | std::launch::deferred;
    std::future<void> hashed;
    for (bool more = true; more;) {
        more = reading.read(stmt);
        if (hashed.valid()) {
            hashed.get();
            TRY(hashing.feed(verifier));
        }
        std::swap(reading, hashing);
        hashed = std::async(policy, [&hashing] { hashing.hash(); });
    }
    hashed.get();
    TRY(hashing.feed(verifier));
    return verifier.report();
}

Result<Event> Store::append_at(std::string ts, EventKind kind, std::optional<std::string> commit_sha, Json payload) {
    // IMMEDIATE, not deferred: it takes the write lock up front, so a parallel hook run waits in the busy
    // handler here. A deferred transaction that has read the last event fails at once with "database is
    // locked" when another writer holds the lock, without the busy wait, and a failed append is not retried.
    TRY(exec(conn_, "BEGIN IMMEDIATE"));
    auto last_event = last();
    if (!last_event) {
        rollback(conn_);
        return std::unexpected(std::move(last_event).error());
    }

    // What is stored is what is hashed: texts that are not UTF-8 would make the row unreadable for good.
    event::make_valid_utf8(payload);
    ts = valid(std::move(ts));
    if (commit_sha) commit_sha = valid(std::move(*commit_sha));
    Event e =
        chain::next_event(*last_event, uuid::v7(), std::move(ts), kind, std::move(commit_sha), std::move(payload));

    std::string text;
    event::write_canonical(e.payload, text);
    const auto insert = [&]() -> Status {
        auto stmt = TRY(Statement::prepare(conn_, SQL_INSERT));
        TRY(stmt.bind(1, e.seq));
        TRY(stmt.bind(2, e.id));
        TRY(stmt.bind(3, e.ts));
        TRY(stmt.bind(4, e.kind.name()));
        if (e.commit_sha)
            TRY(stmt.bind(5, *e.commit_sha));
        else
            TRY(stmt.bind_null(5));
        TRY(stmt.bind(6, text));
        TRY(stmt.bind(7, e.prev_hash));
        TRY(stmt.bind(8, e.hash));
        TRY(stmt.step());
        return {};
    };
    if (auto inserted = insert(); !inserted) {
        rollback(conn_);
        return std::unexpected(std::move(inserted).error().context("appending event"));
    }
    if (auto committed = exec(conn_, "COMMIT"); !committed) {
        rollback(conn_);
        return std::unexpected(std::move(committed).error());
    }
    return e;
}

Result<Event> Store::append_payload(std::optional<std::string> commit_sha, const event::Payload& payload) {
    Json value = payload.to_value();
    std::string ts = event::now_ts();
    return append_at(std::move(ts), payload.kind(), std::move(commit_sha), std::move(value));
}

}  // namespace kestrow::store
