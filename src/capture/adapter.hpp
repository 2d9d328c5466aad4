// The capture core: one reader per AI assistant behind `Adapter`, the uniform session
// record they fill, the two entry points (`collect`, `report`) and the small helpers every
// reader uses to find, read and compare other tools' files. Nothing here ever fails: an
// unreadable file or record means fewer sessions.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "config.hpp"
#include "gitrepo.hpp"
#include "timestamp.hpp"

namespace kestrow::capture {

using timestamp::UtcTime;

// What a session wrote to one file.
struct Write {
    std::filesystem::path path;      // absolute and canonical
    std::vector<std::string> lines;  // in the reader's order; blank lines dropped
    // Lines of `lines` that the session itself removed or replaced afterwards: not its own any more.
    std::vector<std::string> taken_back{};
};

// One assistant session as read from its tool's files.
struct CapturedSession {
    std::string tool;
    std::string session_id;
    std::optional<std::string> model;
    UtcTime started{};
    UtcTime ended{};
    std::optional<std::string> prompt;  // white space collapsed, at most 500 characters
    std::uint64_t prompt_count = 0;
    std::optional<std::string> title;
    bool writes_recorded = true;  // false for a tool whose files hold no writes at all
    std::vector<Write> writes;    // at most one per file
    std::optional<std::uint64_t> lines_added_hint;
};

// One assistant's reader. Implementations hold no state and are constructible with no
// arguments: their homes come from the environment on every call.
class Adapter {
public:
    virtual ~Adapter() = default;
    // The tool id, a fixed text.
    virtual std::string name() const = 0;
    // A one-line description of what was found, and whether the tool's files were found.
    virtual std::pair<std::string, bool> detect() const = 0;
    // The sessions that belong to the working tree and fall in start..end (both included).
    virtual std::vector<CapturedSession> sessions(const std::filesystem::path& workdir, UtcTime start,
                                                  UtcTime end) const = 0;
    // How many sessions touch the working tree in start..end.
    virtual std::size_t touching(const std::filesystem::path& workdir, UtcTime start, UtcTime end) const = 0;
};

// The fixed adapter list, in order: Claude Code, Codex, Cursor, Copilot.
std::vector<std::unique_ptr<Adapter>> adapters();

// One line of the AI tool report.
struct ToolReport {
    std::optional<std::size_t> touching;  // only when found and a working tree was given
    std::string name;
    std::string detail;
    bool found = false;

    // "{name}: {detail}", with ", " and the sessions phrase when `touching` is present.
    std::string line() const;
};

// The sessions of the window from every adapter, prompts and writes filtered by
// `privacy.redact` (all of them when it does not compile), sorted by start, tool, id.
std::vector<CapturedSession> collect(const gitrepo::Repo& repo, const config::Config& config, UtcTime start,
                                     UtcTime end);
// The same over a given adapter list.
std::vector<CapturedSession> collect(const gitrepo::Repo& repo, const config::Config& config, UtcTime start,
                                     UtcTime end, const std::vector<std::unique_ptr<Adapter>>& adapters);

// One report per adapter; `touching` counts the last 90 days when a working tree is given.
std::vector<ToolReport> report(const std::optional<std::filesystem::path>& workdir);

// "no sessions touch this repo", "1 session touches this repo", "{n} sessions touch this repo".
std::string sessions_phrase(std::size_t count);

// Keeps the writes inside the working tree that the filter allows and git does not ignore.
void redact(std::vector<Write>& writes, const std::filesystem::path& workdir,
            const gitrepo::ExcerptFilter& filter, const gitrepo::Repo& repo);

// "\r\n" to "\n", split at "\n", empty pieces dropped (white-space-only pieces kept).
std::vector<std::string> text_lines(std::string_view text);

// White space collapsed to single spaces, cut to 500 characters; none when nothing is left.
std::optional<std::string> shorten(std::string_view text);

// The most frequent text, ties to the one seen first; none for an empty list.
std::optional<std::string> mode_of(const std::vector<std::string>& texts);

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

// A file not modified since this long before a window's start holds no record inside the window.
inline constexpr std::chrono::seconds recency_slack{120};

// Whether the file was modified at or after the cut-off; a file whose time cannot be read counts
// as modified.
bool modified_since(const std::filesystem::path& path, UtcTime cutoff);

// Component-by-component, each component bytewise (std::filesystem::path's own order).
bool path_less(const std::filesystem::path& a, const std::filesystem::path& b);

// Lines longer than this are handed over cut to this many bytes (so they no longer parse as JSON).
inline constexpr std::size_t max_line_bytes = std::size_t{64} << 20;

// A descriptor open for reading on a regular file, or -1. Opened non-blocking, so that a FIFO or a
// device in the file's place never hangs the caller (git waits for its hooks); with `nofollow` a
// symbolic link is refused rather than followed.
int open_regular(const std::filesystem::path& path, bool nofollow = false);

// Reads a file one line at a time through an 8192-byte buffer; never loads it whole. Only a regular
// file is read (see `open_regular`).
class LineFile {
public:
    explicit LineFile(const std::filesystem::path& path, std::size_t max_line = max_line_bytes);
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
    // Whether the line last returned was longer than the limit and was cut.
    bool truncated() const { return truncated_; }

private:
    bool fill();

    int fd_ = -1;
    std::size_t max_line_;
    std::vector<char> buf_;
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
    bool eof_ = false;
    bool failed_ = false;
    bool truncated_ = false;
};

// Hands each line of the file, trimmed of white space, to the callback until it returns false.
// Lines that are not valid UTF-8 are skipped; a read error or a missing file ends quietly.
void for_each_line(const std::filesystem::path& path, const std::function<bool(std::string_view)>& callback);

// One JSON value parsed from a trimmed line; none for a blank line or anything that is not one JSON value.
std::optional<nlohmann::json> parse_record(std::string_view line);

// Appends the ".jsonl" files under a directory, descending `depth` levels (listing order).
void collect_jsonl(const std::filesystem::path& dir, std::size_t depth,
                   std::vector<std::filesystem::path>& out);

// The directory the variable names when set and not empty, else `rel` under the home directory.
std::optional<std::filesystem::path> home_override(const char* var, const std::filesystem::path& rel);

// Milliseconds since the Unix epoch; none outside the supported date range.
std::optional<UtcTime> from_epoch_millis(std::int64_t ms);

// A record time: RFC 3339 text (any offset), else "%Y-%m-%dT%H:%M:%S%.f" taken as UTC.
std::optional<UtcTime> parse_time(const nlohmann::json& value);

// The member of an object, or nullptr when the value is no object or lacks it.
const nlohmann::json* member(const nlohmann::json& value, std::string_view key);
// The member's text, or nullptr when it is missing or not a text.
const std::string* text_member(const nlohmann::json& value, std::string_view key);

}  // namespace kestrow::capture
