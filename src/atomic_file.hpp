// Small files read whole, and replaced whole so that a crash or a full disk never leaves one
// half written.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "error.hpp"

namespace kestrow::atomic_file {

// The bytes of a regular file, opened without blocking; failures carry the system's error text alone ("Is a
// directory", ...), or "not a regular file" (a FIFO, a device).
Result<std::string> read(const std::filesystem::path& path);

// The bytes of a regular file of at most `max_bytes`; a larger file fails without being read whole, and
// anything else (a directory, a FIFO) fails without blocking.
Result<std::string> read_at_most(const std::filesystem::path& path, std::size_t max_bytes);

// Writes the bytes to a temporary file in the same directory, flushes it and renames it over
// `path`. The directory must exist. An existing file's permission bits are kept; a new file
// gets 0666 less the umask. Failures carry the system's error text alone; the temporary file
// is removed.
Status replace(const std::filesystem::path& path, std::string_view bytes);
// The same with the bytes handed over in parts: `produce` calls `write` for each, so a large file is never
// held whole. When `produce` fails, the file stays as it was and its failure is returned.
using Write = std::function<Status(std::string_view bytes)>;
Status replace_by(const std::filesystem::path& path, const std::function<Status(const Write& write)>& produce);

}  // namespace kestrow::atomic_file
