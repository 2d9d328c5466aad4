// The capture core: one reader per AI assistant behind `Adapter`, the uniform session
// record they fill, the two entry points (`collect`, `report`) and the text helpers every
// reader uses. The file and path helpers are in capture/files.hpp, the JSON record helpers in
// capture/records.hpp. Nothing here ever fails: an unreadable file or record means fewer sessions.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// One assistant's reader. Implementations are constructible with no arguments: their homes come
// from the environment on every call. One set of readers serves one run, and a reader may keep what it
// read while the files it read stay the same.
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
// The same over a given adapter list.
std::vector<ToolReport> report(const std::optional<std::filesystem::path>& workdir,
                               const std::vector<std::unique_ptr<Adapter>>& adapters);

// "no sessions touch this repo", "1 session touches this repo", "{n} sessions touch this repo".
std::string sessions_phrase(std::size_t count);

// Keeps the writes inside the working tree that the filter allows and git does not ignore.
void redact(std::vector<Write>& writes, const std::filesystem::path& workdir, const gitrepo::ExcerptFilter& filter,
            const gitrepo::Repo& repo);

// "\r\n" to "\n", split at "\n", empty pieces dropped (white-space-only pieces kept).
std::vector<std::string> text_lines(std::string_view text);

// White space collapsed to single spaces, cut to 500 characters; none when nothing is left.
std::optional<std::string> shorten(std::string_view text);

// The most frequent text, ties to the one seen first; none for an empty list.
std::optional<std::string> mode_of(const std::vector<std::string>& texts);

}  // namespace kestrow::capture
