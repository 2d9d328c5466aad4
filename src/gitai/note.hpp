// AI authorship notes as another tool writes them under refs/notes/ai: the text format,
// its parse into a Note, which key owns each attested line, and the lines per key and file.
// Everything here is pure: a note is data from other people, so nothing in it is ever opened
// or allowed to make the parse allocate per attested line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"

namespace kestrow::gitai::note {

// Lines start to end of one file, 1-based, both included, start <= end.
struct LineRange {
    std::uint32_t start = 0;
    std::uint32_t end = 0;

    bool operator==(const LineRange&) const = default;
};

struct Entry {
    std::string key;
    std::vector<LineRange> ranges;  // in the order of the range list, never empty
};

struct FileAttestation {
    std::string path;
    std::vector<Entry> entries;

    // How many lines each entry owns, in entry order: a line belongs to the entry that names it last.
    std::vector<std::uint64_t> owned_lines() const;
};

struct AgentId {
    std::optional<std::string> tool;
    std::optional<std::string> id;
    std::optional<std::string> model;
};

struct SessionRecord {
    std::optional<AgentId> agent_id;
    std::optional<std::string> human_author;
};

struct PromptRecord {
    std::optional<AgentId> agent_id;
    std::optional<std::string> human_author;
    std::uint64_t accepted_lines = 0;
    std::uint64_t overriden_lines = 0;  // the other tool's spelling
};

struct HumanRecord {
    std::optional<std::string> author;
};

struct Meta {
    std::string schema_version;
    std::optional<std::string> git_ai_version;
    std::optional<std::string> base_commit_sha;
    std::map<std::string, PromptRecord> prompts;
    std::map<std::string, HumanRecord> humans;
    std::map<std::string, SessionRecord> sessions;
};

enum class Route { Session, Human, Prompt };

struct FileLines {
    std::string path;
    std::uint64_t lines = 0;  // at least 1

    bool operator==(const FileLines&) const = default;
};

struct Attribution {
    std::string key;  // a session key without its "::" suffix
    Route route = Route::Prompt;
    std::vector<FileLines> files;  // sorted by path bytewise
};

struct Note {
    std::vector<FileAttestation> files;
    Meta meta;

    // The owned lines of every key summed per file, in the order the keys first own a line.
    std::vector<Attribution> attribution() const;
};

Result<Note> parse(std::string_view text);

// Reads one N or M of a range item: an optional "+", then decimal digits, at most 4294967295.
// `item` and `line` only serve the error text.
Result<std::uint32_t> number(std::string_view digits, std::string_view item, std::size_t line);

// The lines owned so far in one file block, as disjoint intervals merged where they touch.
class OwnedLines {
public:
    std::size_t intervals() const { return spans_.size(); }

private:
    friend std::uint64_t claim(OwnedLines& owned, LineRange range);
    std::map<std::uint64_t, std::uint64_t> spans_;  // start -> end, both included
};

// Adds the range to the owned lines; returns how many of its lines were not owned before.
std::uint64_t claim(OwnedLines& owned, LineRange range);

// The route of an attestation key, and the key the attribution groups it under.
Route route_of(std::string_view key);
std::string_view attribution_key(std::string_view key);

}  // namespace kestrow::gitai::note
