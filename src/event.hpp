// The event record of the log, its eight kinds and their typed payloads, and the canonical JSON text and
// SHA-256 hash that chain events together.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "error.hpp"

namespace kestrow::event {

// Payload values: objects keep their keys unique and in ascending byte order.
using Json = nlohmann::json;
// For texts written straight from a record, where keys stay in declaration order.
using OrderedJson = nlohmann::ordered_json;

// ---- kinds ----

// A text that names none of the eight kinds.
struct UnknownEventKind {
    std::string name;
    // "unknown event kind `{name}`"
    std::string message() const;
    Error to_error() const { return Error(message()); }
};

class EventKind {
public:
    enum Value : std::uint8_t { Intent, Commit, AiSession, Decision, Pattern, Summary, Hide, Pin };

    constexpr EventKind() = default;
    constexpr EventKind(Value v) : value_(v) {}  // implicit: EventKind::Commit is a kind
    constexpr operator Value() const { return value_; }

    // The stored name: "intent", "commit", "ai_session", ...
    std::string_view name() const;

    // Exact match of the stored name: no trimming, no case folding.
    static std::expected<EventKind, UnknownEventKind> from_str(std::string_view text);
    // from_str with the UnknownEventKind turned into an Error.
    static Result<EventKind> parse(std::string_view text);

    static constexpr std::array<Value, 8> all() {
        return {Intent, Commit, AiSession, Decision, Pattern, Summary, Hide, Pin};
    }

private:
    Value value_ = Intent;
};

std::ostream& operator<<(std::ostream& os, EventKind kind);
void to_json(Json& j, EventKind kind);
void to_json(OrderedJson& j, EventKind kind);

// ---- payload records ----
// Every record has `serialize` (its JSON value; never fails) and a strict `deserialize` (unknown keys,
// missing required keys and wrong types are refused with a decoding error).

enum class FileStatus { Added, Modified, Deleted, Renamed };
enum class PatternKind { Revert, Retry, FixAfterAi, Stall };

std::string_view name(FileStatus status);  // "added", "modified", "deleted", "renamed"
std::string_view name(PatternKind kind);   // "revert", "retry", "fix_after_ai", "stall"
std::optional<FileStatus> file_status_from_name(std::string_view name);
std::optional<PatternKind> pattern_kind_from_name(std::string_view name);
Json serialize(FileStatus status);
Json serialize(PatternKind kind);
// A string naming a variant, or an object with exactly one key naming a variant and a null value.
Result<FileStatus> deserialize_file_status(const Json& value);
Result<PatternKind> deserialize_pattern_kind(const Json& value);

struct IntentPayload {
    std::string what;
    std::string for_whom;
    std::vector<std::string> tools;
    bool record_ai_sessions = false;

    Json serialize() const;
    // The four keys in declaration order, for the export's pretty text.
    OrderedJson to_ordered_json() const;
    static Result<IntentPayload> deserialize(const Json& value);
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
    bool operator==(const CommitPayload&) const = default;
};

struct AiSessionFile {
    std::string path;
    std::uint64_t ai_lines = 0;
    std::uint64_t ai_lines_modified_by_human = 0;

    Json serialize() const;
    static Result<AiSessionFile> deserialize(const Json& value);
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
    bool operator==(const AiSessionPayload&) const = default;
};

struct DecisionPayload {
    std::string text;
    bool private_ = false;              // key "private"
    std::optional<std::string> amends;  // left out when absent

    Json serialize() const;
    static Result<DecisionPayload> deserialize(const Json& value);
    bool operator==(const DecisionPayload&) const = default;
};

struct PatternPayload {
    PatternKind pattern = PatternKind::Revert;
    std::vector<std::string> commits;
    std::string detail;

    Json serialize() const;
    static Result<PatternPayload> deserialize(const Json& value);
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
    bool operator==(const SummaryPayload&) const = default;
};

struct HidePayload {
    std::string target_kind;
    std::string target_id;

    Json serialize() const;
    static Result<HidePayload> deserialize(const Json& value);
    bool operator==(const HidePayload&) const = default;
};

struct PinPayload {
    std::string target_id;
    bool pinned = true;

    Json serialize() const;
    static Result<PinPayload> deserialize(const Json& value);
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
using PayloadVariant = std::variant<IntentPayload, CommitPayload, AiSessionPayload, DecisionPayload,
                                    PatternPayload, SummaryPayload, HidePayload, PinPayload>;

class Payload : public PayloadVariant {
public:
    using PayloadVariant::PayloadVariant;

    EventKind kind() const { return static_cast<EventKind::Value>(index()); }
    Json to_value() const;
};

// ---- the event ----

struct Event {
    std::int64_t seq = 0;
    std::string id;
    std::string ts;
    EventKind kind;
    std::optional<std::string> commit_sha;
    Json payload;
    std::string prev_hash;
    std::string hash;

    // Strictly decodes a copy of the payload into one record type (IntentPayload, CommitPayload, ...).
    template <class T>
    Result<T> payload_as() const {
        return T::deserialize(payload);
    }

    // One line describing the event; reads payload keys leniently and never fails.
    std::string title() const;

    // The eight keys in declaration order; "commit_sha" is null when absent.
    OrderedJson to_json() const;

    bool operator==(const Event&) const = default;
};

void to_json(OrderedJson& j, const Event& e);

// The text up to the first line feed (a carriage return before it dropped), trimmed of Unicode white space.
std::string first_line(std::string_view text);

// The current UTC time, "%Y-%m-%dT%H:%M:%S.mmmZ" (24 characters, milliseconds cut).
std::string now_ts();
// Unix seconds as "%Y-%m-%dT%H:%M:%SZ"; nothing when the date is out of range.
std::optional<std::string> ts_from_unix(std::int64_t secs);

// Pretty JSON with two-space indentation, no trailing line feed. Never throws: invalid UTF-8 in a
// string is written with U+FFFD.
std::string dump_pretty(const OrderedJson& value);
std::string dump_pretty(const Json& value);

// ---- canonical text and hash ----

// Appends the canonical text of the value: no white space, keys sorted bytewise at every depth, only the
// escapes \" \\ \b \f \n \r \t and \u00xx for other control characters. Never throws; a string holding
// invalid UTF-8 is written with each maximal invalid subsequence replaced by U+FFFD.
void write_canonical(const Json& value, std::string& out);
void write_canonical(const OrderedJson& value, std::string& out);
std::string canonical(const Json& value);

// Replaces invalid UTF-8 in every string and key of the value by U+FFFD, so the value stored is the value
// hashed.
void make_valid_utf8(Json& value);

// SHA-256 over prev_hash, "\n", ts, "\n", the kind's name, "\n", the canonical payload; lower-case hex.
std::string hash_for(std::string_view prev_hash, std::string_view ts, EventKind kind, const Json& payload);
// The same hash over a payload already given as its canonical text.
std::string hash_for_text(std::string_view prev_hash, std::string_view ts, EventKind kind,
                          std::string_view canonical_payload);

// True only when the text is JSON that write_canonical would write back byte for byte, so hashing the text
// equals hashing its parsed value. Conservative: false for anything it is not sure of (floats, escaped keys,
// white space, very deep nesting), which then takes the parse-and-write road.
bool is_canonical(std::string_view text);

}  // namespace kestrow::event

template <>
struct fmt::formatter<kestrow::event::EventKind> : fmt::formatter<std::string_view> {
    template <class FormatContext>
    auto format(kestrow::event::EventKind kind, FormatContext& ctx) const {
        return fmt::formatter<std::string_view>::format(kind.name(), ctx);
    }
};
