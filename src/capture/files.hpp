// The file and path helpers the readers share: finding other tools' files, comparing paths, and
// reading files one line at a time. Nothing here fails: a missing or unreadable file reads as empty.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "timestamp.hpp"

namespace kestrow::capture {

// Call these two as `capture::canonical` and `capture::relative`: for path arguments argument-dependent
// lookup also finds the std::filesystem functions of the same names.
//
// The canonical form of a path that may not exist yet (its missing tail appended to the
// canonical form of the nearest existing parent). A relative path is returned unchanged:
// another tool's relative path says nothing about where it lies.
std::filesystem::path canonical(const std::filesystem::path& path);

// Whether the path is the root or lies beneath it, canonical forms compared by component.
// A relative path is never within anything.
bool is_within(const std::filesystem::path& root, const std::filesystem::path& path);

// The path relative to the root with "/" separators; none outside the root, or for the root itself.
std::optional<std::string> relative(const std::filesystem::path& root, const std::filesystem::path& path);

// Component-by-component, each component bytewise (std::filesystem::path's own order).
bool path_less(const std::filesystem::path& a, const std::filesystem::path& b);

// A file not modified since this long before a window's start holds no record inside the window.
inline constexpr std::chrono::seconds recency_slack{120};

// Whether the file was modified at or after the cut-off; a file whose time cannot be read counts
// as modified.
bool modified_since(const std::filesystem::path& path, timestamp::UtcTime cutoff);
// The same from metadata already read.
bool modified_since(const struct stat& st, timestamp::UtcTime cutoff);
// The same for a file time already read; a time that cannot be told counts as recent too.
bool modified_since(std::optional<timestamp::UtcTime> modified, timestamp::UtcTime cutoff);

// Lines longer than this are handed over cut to this many bytes (so they no longer parse as JSON);
// the rest of such a line can be read on in pieces (`LineFile::rest`), never held whole.
inline constexpr std::size_t max_line_bytes = std::size_t{4} << 20;

// A descriptor open for reading on a regular file, or -1. Opened non-blocking, so that a FIFO or a
// device in the file's place never hangs the caller (git waits for its hooks); with `nofollow` a
// symbolic link is refused rather than followed.
int open_regular(const std::filesystem::path& path, bool nofollow = false);

// Reads a file one line at a time through a 64 KiB buffer; never loads it whole. Only a regular
// file is read (see `open_regular`).
class LineFile {
public:
    explicit LineFile(const std::filesystem::path& path, std::size_t max_line = max_line_bytes);
    // Only the lines that begin at a byte offset in [from, to): a line that begins before `from` and
    // runs on past it belongs to the part before, so consecutive parts read every line exactly once.
    LineFile(const std::filesystem::path& path, std::size_t max_line, std::uint64_t from, std::uint64_t to);
    ~LineFile();
    LineFile(const LineFile&) = delete;
    LineFile& operator=(const LineFile&) = delete;

    bool is_open() const { return fd_ >= 0; }

    enum class Outcome {
        line,     // `line` holds the next line, its ending removed (not trimmed)
        invalid,  // the next line is not valid UTF-8 (skip it)
        end,      // end of file
        error,    // a read error: stop reading
    };
    // Reads the next line into `line`.
    Outcome next(std::string& line);
    // The same, without copying a line that lies whole in the read buffer: `line` views it there (until
    // the next call); any other line is put together in `scratch`, which `line` then views.
    Outcome next(std::string_view& line, std::string& scratch);
    // Whether the line last returned was longer than the limit and was cut.
    bool truncated() const { return truncated_; }
    // After a cut line: the rest of it, a piece at a time (a view valid until the next call), and an
    // empty piece at its end. Whatever of it is left unread, the next `next` passes over.
    std::string_view rest();

private:
    bool fill();
    // Passes over the rest of the line at the current position, its end included; false at the end
    // of the file or on a read error.
    bool skip_line();
    // Whether the line that begins at the current position is outside the part read (and so the end).
    bool past_part();

    int fd_ = -1;
    std::size_t max_line_;
    std::vector<char> buf_;
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
    std::uint64_t base_ = 0;  // the file offset of buf_[0]
    std::optional<std::uint64_t> to_;
    bool skip_first_ = false;  // the first line read is the end of one that began before the part
    bool eof_ = false;
    bool failed_ = false;
    bool truncated_ = false;
    bool unfinished_ = false;  // the cut line's rest is still to come
    std::string carry_;        // the bytes of a character the cut split, the first of the rest
    std::string held_;         // the piece `rest` last gave from `carry_`
};

// Hands each line of the file, trimmed of white space, to the callback until it returns false.
// Lines that are not valid UTF-8 are skipped; a read error or a missing file ends quietly.
void for_each_line(const std::filesystem::path& path, const std::function<bool(std::string_view)>& callback);
// The same over the lines that begin in [from, to) (see LineFile); false when a read error ended it.
bool for_each_line(const std::filesystem::path& path, std::uint64_t from, std::uint64_t to,
                   const std::function<bool(std::string_view)>& callback);

// The same with each line untrimmed and the file it came from (to read on through a cut line).
bool for_each_line_of(const std::filesystem::path& path, std::uint64_t from, std::uint64_t to,
                      const std::function<bool(LineFile&, std::string_view)>& callback);

// Appends the ".jsonl" files under a directory, descending `depth` levels (listing order), links
// followed. With a cut-off, only those `modified_since` it, each looked at once beside its open
// directory (a tree of a thousand old files costs a listing, not a walk of every path twice).
void collect_jsonl(const std::filesystem::path& dir, std::size_t depth, std::vector<std::filesystem::path>& out,
                   std::optional<timestamp::UtcTime> cutoff = std::nullopt);

// The directory the variable names when set and not empty, else `rel` under the home directory.
std::optional<std::filesystem::path> home_override(const char* var, const std::filesystem::path& rel);

}  // namespace kestrow::capture
