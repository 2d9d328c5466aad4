// The typed payloads of the eight kinds of event.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "error.hpp"
#include "event/canonical.hpp"
#include "event/kind.hpp"

namespace kestrow::event {

// Every record has `serialize` (its JSON value; never fails) and a strict `deserialize` (unknown keys,
// missing required keys and wrong types are refused with a decoding error). `read_text` reads the same
// record straight from canonical text, or gives false when it cannot be sure (see `record::read_text_into`).

enum class FileStatus { Added, Modified, Deleted, Renamed };
enum class PatternKind { Revert, Retry, FixAfterAi, Stall };

std::string_view name(FileStatus status);  // "added", "modified", "deleted", "renamed"
std::string_view name(PatternKind kind);   // "revert", "retry", "fix_after_ai", "stall"
// The stored names of every variant, in the order of the enumerators.
std::span<const std::string_view> names(FileStatus);
std::span<const std::string_view> names(PatternKind);
Json serialize(FileStatus status);
Json serialize(PatternKind kind);

struct IntentPayload {
    std::string what;
    std::string for_whom;
    std::vector<std::string> tools;
    bool record_ai_sessions = false;

    Json serialize() const;
    // The four keys in declaration order, for the export's pretty text.
    OrderedJson to_ordered_json() const;
    static Result<IntentPayload> deserialize(const Json& value);
    static bool read_text(CanonicalReader& reader, IntentPayload& out);
    bool operator==(const IntentPayload&) const = default;
};

struct CommitFile {
    std::string path;
    std::uint64_t added = 0;
    std::uint64_t removed = 0;
    FileStatus status = FileStatus::Modified;
    std::optional<std::string> diff_excerpt;  // left out when absent

    Json serialize() const;
    static Result<CommitFile> deserialize(const Json& value);
    static bool read_text(CanonicalReader& reader, CommitFile& out);
    bool operator==(const CommitFile&) const = default;
};

struct CommitPayload {
    std::string sha;
    std::string message;
    std::string author;
    std::vector<std::string> parents;
    std::vector<CommitFile> files;
    std::optional<std::int64_t> secs_since_prev;  // written as null when absent
    std::optional<std::string> committed_at;      // left out when absent

    Json serialize() const;
    static Result<CommitPayload> deserialize(const Json& value);
    static bool read_text(CanonicalReader& reader, CommitPayload& out);
    bool operator==(const CommitPayload&) const = default;
};

struct AiSessionFile {
    std::string path;
    std::uint64_t ai_lines = 0;
    std::uint64_t ai_lines_modified_by_human = 0;

    Json serialize() const;
    static Result<AiSessionFile> deserialize(const Json& value);
    static bool read_text(CanonicalReader& reader, AiSessionFile& out);
    bool operator==(const AiSessionFile&) const = default;
};

struct AiSessionPayload {
    std::string tool;
    std::optional<std::string> model;  // written as null when absent
    std::string session_id;
    std::optional<std::string> prompt;            // written as null when absent
    std::optional<std::string> response_excerpt;  // written as null when absent
    std::vector<AiSessionFile> files;
    bool accepted = false;

    Json serialize() const;
    static Result<AiSessionPayload> deserialize(const Json& value);
    static bool read_text(CanonicalReader& reader, AiSessionPayload& out);
    bool operator==(const AiSessionPayload&) const = default;
};

struct DecisionPayload {
    std::string text;
    bool private_ = false;              // key "private"
    std::optional<std::string> amends;  // left out when absent

    Json serialize() const;
    static Result<DecisionPayload> deserialize(const Json& value);
    static bool read_text(CanonicalReader& reader, DecisionPayload& out);
    bool operator==(const DecisionPayload&) const = default;
};

struct PatternPayload {
    PatternKind pattern = PatternKind::Revert;
    std::vector<std::string> commits;
    std::string detail;

    Json serialize() const;
    static Result<PatternPayload> deserialize(const Json& value);
    static bool read_text(CanonicalReader& reader, PatternPayload& out);
    bool operator==(const PatternPayload&) const = default;
};

struct SummaryPayload {
    std::string week_start;
    std::string week_end;
    std::string text;
    std::string generated_by;
    bool edited = false;

    Json serialize() const;
    static Result<SummaryPayload> deserialize(const Json& value);
    static bool read_text(CanonicalReader& reader, SummaryPayload& out);
    bool operator==(const SummaryPayload&) const = default;
};

struct HidePayload {
    std::string target_kind;
    std::string target_id;

    Json serialize() const;
    static Result<HidePayload> deserialize(const Json& value);
    static bool read_text(CanonicalReader& reader, HidePayload& out);
    bool operator==(const HidePayload&) const = default;
};

struct PinPayload {
    std::string target_id;
    bool pinned = true;

    Json serialize() const;
    static Result<PinPayload> deserialize(const Json& value);
    static bool read_text(CanonicalReader& reader, PinPayload& out);
    bool operator==(const PinPayload&) const = default;
};

// So records can be put straight into a Json value (`Json j = file;`, arrays of records).
void to_json(Json& j, FileStatus v);
void to_json(Json& j, PatternKind v);
void to_json(Json& j, const IntentPayload& v);
void to_json(Json& j, const CommitFile& v);
void to_json(Json& j, const CommitPayload& v);
void to_json(Json& j, const AiSessionFile& v);
void to_json(Json& j, const AiSessionPayload& v);
void to_json(Json& j, const DecisionPayload& v);
void to_json(Json& j, const PatternPayload& v);
void to_json(Json& j, const SummaryPayload& v);
void to_json(Json& j, const HidePayload& v);
void to_json(Json& j, const PinPayload& v);

// The typed content of a new event; the variant's position is its EventKind.
using PayloadVariant = std::variant<IntentPayload, CommitPayload, AiSessionPayload, DecisionPayload, PatternPayload,
                                    SummaryPayload, HidePayload, PinPayload>;

class Payload : public PayloadVariant {
public:
    using PayloadVariant::PayloadVariant;

    EventKind kind() const { return static_cast<EventKind::Value>(index()); }
    Json to_value() const;
};

}  // namespace kestrow::event
