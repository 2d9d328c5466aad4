/*
 * Gives each payload record a single compile-time field description and routes its serialize,
 * deserialize, read_text and to_ordered_json through the generic writers and readers of
 * event/record, so a record's keys, their order and its absent-value rules live in one place. The
 * commit and AI-session descriptions come from event/payload_fields templates, instantiated here
 * with the payload types. The enumeration name tables serve both name() and the generic readers,
 * which find them through names(E{}). Payload::to_value dispatches on whichever record the variant
 * holds.
 */
#include "event/payload.hpp"

#include <array>

#include "event/payload_fields.hpp"
#include "event/record.hpp"

namespace kestrow::event {
namespace {

using record::describe;
using record::field;
using record::nullable;

// A table position must match its enumerator: name() indexes by the cast value, and read_variant
// returns a position that is cast back. For example, FixAfterAi is the third enumerator, so it is
// index 2, "fix_after_ai".
constexpr std::array<std::string_view, 4> FILE_STATUS_NAMES = {"added", "modified", "deleted", "renamed"};
constexpr std::array<std::string_view, 4> PATTERN_KIND_NAMES = {"revert", "retry", "fix_after_ai", "stall"};

// Each record's fields, once, in declaration order; those a seen-in-place twin shares are described in
// `event/payload_fields`.

using I = IntentPayload;
// This order is the order first_missing reports missing fields in and the order to_ordered_json
// writes. A Json object still keeps its keys sorted bytewise, whatever this order is.
constexpr auto INTENT = describe<I>("IntentPayload", field("what", &I::what), field("for_whom", &I::for_whom),
                                    field("tools", &I::tools), field("record_ai_sessions", &I::record_ai_sessions));

constexpr auto COMMIT_FILE = payload_fields::commit_file<CommitFile>();
constexpr auto COMMIT = payload_fields::commit<CommitPayload>();

using AF = AiSessionFile;
// All three fields are required and plain, so deserialize refuses an object lacking any of them
// with "missing field", naming the first lacking in this order.
constexpr auto AI_SESSION_FILE =
    describe<AF>("AiSessionFile", field("path", &AF::path), field("ai_lines", &AF::ai_lines),
                 field("ai_lines_modified_by_human", &AF::ai_lines_modified_by_human));

constexpr auto AI_SESSION = payload_fields::ai_session<AiSessionPayload>();

using D = DecisionPayload;
// The member private_ is stored under the key "private". amends uses field, so when absent it is
// left out on writing, while reading takes a missing key or null alike.
constexpr auto DECISION = describe<D>("DecisionPayload", field("text", &D::text), field("private", &D::private_),
                                      field("amends", &D::amends));

using P = PatternPayload;
// pattern is written as its name from PATTERN_KIND_NAMES and read either as that name or as a
// one-key map to null.
constexpr auto PATTERN = describe<P>("PatternPayload", field("pattern", &P::pattern), field("commits", &P::commits),
                                     field("detail", &P::detail));

using S = SummaryPayload;
constexpr auto SUMMARY =
    describe<S>("SummaryPayload", field("week_start", &S::week_start), field("week_end", &S::week_end),
                field("text", &S::text), field("generated_by", &S::generated_by), field("edited", &S::edited));

using H = HidePayload;
constexpr auto HIDE =
    describe<H>("HidePayload", field("target_kind", &H::target_kind), field("target_id", &H::target_id));

using Pi = PinPayload;
// Although pinned defaults to true, the field is not optional, so deserialize and read_text refuse
// a record lacking the key rather than taking the default.
constexpr auto PIN = describe<Pi>("PinPayload", field("target_id", &Pi::target_id), field("pinned", &Pi::pinned));

}  // namespace

// ---- enumerations ----

std::span<const std::string_view> names(FileStatus) { return FILE_STATUS_NAMES; }
std::span<const std::string_view> names(PatternKind) { return PATTERN_KIND_NAMES; }

// Precondition: status is one of the four enumerators, since the cast value indexes the table
// unchecked.
std::string_view name(FileStatus status) { return FILE_STATUS_NAMES[static_cast<std::size_t>(status)]; }
std::string_view name(PatternKind kind) { return PATTERN_KIND_NAMES[static_cast<std::size_t>(kind)]; }

// record::write finds the same table through names(), so serialize and name() give the same text.
Json serialize(FileStatus status) { return record::write<Json>(status); }
Json serialize(PatternKind kind) { return record::write<Json>(kind); }

// ---- records ----

Json IntentPayload::serialize() const { return record::write_record<Json>(*this, INTENT); }
// Only this record has an ordered form. It writes what, for_whom, tools, record_ai_sessions in
// that order instead of sorting them.
OrderedJson IntentPayload::to_ordered_json() const { return record::write_record<OrderedJson>(*this, INTENT); }
Result<IntentPayload> IntentPayload::deserialize(const Json& value) { return record::read_record(value, INTENT); }
// Gives false rather than an error; the caller then reads the parsed value with deserialize, which
// reports the reason.
bool IntentPayload::read_text(CanonicalReader& reader, IntentPayload& out) {
    return record::read_record_text(reader, out, INTENT);
}

Json CommitFile::serialize() const { return record::write_record<Json>(*this, COMMIT_FILE); }
Result<CommitFile> CommitFile::deserialize(const Json& value) { return record::read_record(value, COMMIT_FILE); }
bool CommitFile::read_text(CanonicalReader& reader, CommitFile& out) {
    return record::read_record_text(reader, out, COMMIT_FILE);
}

Json CommitPayload::serialize() const { return record::write_record<Json>(*this, COMMIT); }
Result<CommitPayload> CommitPayload::deserialize(const Json& value) { return record::read_record(value, COMMIT); }
bool CommitPayload::read_text(CanonicalReader& reader, CommitPayload& out) {
    return record::read_record_text(reader, out, COMMIT);
}

Json AiSessionFile::serialize() const { return record::write_record<Json>(*this, AI_SESSION_FILE); }
Result<AiSessionFile> AiSessionFile::deserialize(const Json& value) {
    return record::read_record(value, AI_SESSION_FILE);
}
bool AiSessionFile::read_text(CanonicalReader& reader, AiSessionFile& out) {
    return record::read_record_text(reader, out, AI_SESSION_FILE);
}

Json AiSessionPayload::serialize() const { return record::write_record<Json>(*this, AI_SESSION); }
Result<AiSessionPayload> AiSessionPayload::deserialize(const Json& value) {
    return record::read_record(value, AI_SESSION);
}
bool AiSessionPayload::read_text(CanonicalReader& reader, AiSessionPayload& out) {
    return record::read_record_text(reader, out, AI_SESSION);
}

Json DecisionPayload::serialize() const { return record::write_record<Json>(*this, DECISION); }
Result<DecisionPayload> DecisionPayload::deserialize(const Json& value) { return record::read_record(value, DECISION); }
bool DecisionPayload::read_text(CanonicalReader& reader, DecisionPayload& out) {
    return record::read_record_text(reader, out, DECISION);
}

Json PatternPayload::serialize() const { return record::write_record<Json>(*this, PATTERN); }
Result<PatternPayload> PatternPayload::deserialize(const Json& value) { return record::read_record(value, PATTERN); }
bool PatternPayload::read_text(CanonicalReader& reader, PatternPayload& out) {
    return record::read_record_text(reader, out, PATTERN);
}

Json SummaryPayload::serialize() const { return record::write_record<Json>(*this, SUMMARY); }
Result<SummaryPayload> SummaryPayload::deserialize(const Json& value) { return record::read_record(value, SUMMARY); }
bool SummaryPayload::read_text(CanonicalReader& reader, SummaryPayload& out) {
    return record::read_record_text(reader, out, SUMMARY);
}

Json HidePayload::serialize() const { return record::write_record<Json>(*this, HIDE); }
Result<HidePayload> HidePayload::deserialize(const Json& value) { return record::read_record(value, HIDE); }
bool HidePayload::read_text(CanonicalReader& reader, HidePayload& out) {
    return record::read_record_text(reader, out, HIDE);
}

Json PinPayload::serialize() const { return record::write_record<Json>(*this, PIN); }
Result<PinPayload> PinPayload::deserialize(const Json& value) { return record::read_record(value, PIN); }
bool PinPayload::read_text(CanonicalReader& reader, PinPayload& out) {
    return record::read_record_text(reader, out, PIN);
}

void to_json(Json& j, FileStatus v) { j = serialize(v); }
void to_json(Json& j, PatternKind v) { j = serialize(v); }
void to_json(Json& j, const IntentPayload& v) { j = v.serialize(); }
void to_json(Json& j, const CommitFile& v) { j = v.serialize(); }
void to_json(Json& j, const CommitPayload& v) { j = v.serialize(); }
void to_json(Json& j, const AiSessionFile& v) { j = v.serialize(); }
void to_json(Json& j, const AiSessionPayload& v) { j = v.serialize(); }
void to_json(Json& j, const DecisionPayload& v) { j = v.serialize(); }
void to_json(Json& j, const PatternPayload& v) { j = v.serialize(); }
void to_json(Json& j, const SummaryPayload& v) { j = v.serialize(); }
void to_json(Json& j, const HidePayload& v) { j = v.serialize(); }
void to_json(Json& j, const PinPayload& v) { j = v.serialize(); }

Json Payload::to_value() const {
    // The held alternative selects which serialize runs; its position is also what kind() reports.
    return std::visit([](const auto& record) { return record.serialize(); }, static_cast<const PayloadVariant&>(*this));
}

}  // namespace kestrow::event
