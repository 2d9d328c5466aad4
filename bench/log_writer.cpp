/*
 * Writes a log straight into SQLite: `Store::open` is called once so that it creates the database
 * the insert writes into. Rows then go in through one prepared statement inside a transaction that
 * the constructor begins and the destructor commits. `append` chains each event to the previous
 * one through `chain::next_event`, numbering events from `count()`. It returns the event's id,
 * which it builds from that number.
 */
#include "log_writer.hpp"

#include <fmt/format.h>

#include "chain.hpp"
#include "store.hpp"
#include "support.hpp"

namespace kestrow::bench {

LogWriter::LogWriter(const std::filesystem::path& path, std::ostream* hash_input) : hash_input_(hash_input) {
    // Deletes the -wal and -shm files too, so that old sidecar files do not meet the new database.
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path.string() + suffix);
    std::filesystem::create_directories(path.parent_path());
    must(store::Store::open(path).has_value(), "creating the log");
    must(sqlite3_open(path.c_str(), &db_) == SQLITE_OK, "opening the log");
    sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_prepare_v2(db_,
                       "INSERT INTO events (seq, id, ts, kind, commit_sha, payload, prev_hash, hash) "
                       "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                       -1, &insert_, nullptr);
}

LogWriter::~LogWriter() {
    sqlite3_finalize(insert_);
    sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db_);
}

std::string LogWriter::append(std::string ts, event::EventKind kind, std::optional<std::string> commit_sha,
                              event::Json payload) {
    // The first event gets seq 1, and the id is its hex form; for example, n = 26 ends in
    // 00000000001a.
    const std::int64_t n = count() + 1;
    last_ = chain::next_event(last_, fmt::format("00000000-0000-7000-8000-{:012x}", n), std::move(ts), kind,
                              std::move(commit_sha), std::move(payload));
    // The canonical text is both the stored payload and the payload part of the hash input, so the
    // two always match.
    const std::string text = event::canonical(last_->payload);
    const std::string kind_name(kind.name());
    sqlite3_bind_int64(insert_, 1, last_->seq);
    sqlite3_bind_text(insert_, 2, last_->id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert_, 3, last_->ts.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert_, 4, kind_name.c_str(), -1, SQLITE_TRANSIENT);
    if (last_->commit_sha)
        sqlite3_bind_text(insert_, 5, last_->commit_sha->c_str(), -1, SQLITE_TRANSIENT);
    else
        sqlite3_bind_null(insert_, 5);
    sqlite3_bind_text(insert_, 6, text.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert_, 7, last_->prev_hash.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert_, 8, last_->hash.c_str(), -1, SQLITE_TRANSIENT);
    must(sqlite3_step(insert_) == SQLITE_DONE, "inserting an event");
    // Resetting lets the same statement run again; the next call binds every parameter anew.
    sqlite3_reset(insert_);
    // Writes no newline after the payload, so each event's bytes run straight into the next
    // event's prev_hash.
    if (hash_input_) *hash_input_ << last_->prev_hash << '\n' << last_->ts << '\n' << kind_name << '\n' << text;
    return last_->id;
}

}  // namespace kestrow::bench
