// A log written straight into SQLite in one transaction, each event chained to the one before: building a
// long log one append at a time would measure fsync once per event.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include <sqlite3.h>

#include "event.hpp"

namespace kestrow::bench {

class LogWriter {
public:
    // Replaces any log at `path`. With `hash_input`, also writes there the bytes verifying the log hashes.
    explicit LogWriter(const std::filesystem::path& path, std::ostream* hash_input = nullptr);
    ~LogWriter();  // commits the transaction
    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;

    // Appends the next event; its id.
    std::string append(std::string ts, event::EventKind kind, std::optional<std::string> commit_sha,
                       event::Json payload);
    std::int64_t count() const { return last_ ? last_->seq : 0; }

private:
    sqlite3* db_ = nullptr;
    sqlite3_stmt* insert_ = nullptr;
    std::ostream* hash_input_;
    std::optional<event::Event> last_;
};

}  // namespace kestrow::bench
