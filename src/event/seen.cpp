#include "event/seen.hpp"

#include "event/payload_fields.hpp"
#include "event/record.hpp"

namespace kestrow::event::seen {
namespace {

constexpr auto COMMIT_FILE = payload_fields::commit_file<CommitFile>();
constexpr auto COMMIT = payload_fields::commit<CommitPayload>();
constexpr auto AI_SESSION = payload_fields::ai_session<AiSessionPayload>();

}  // namespace

Result<Seen> Seen::deserialize(const Json& v) {
    if (!v.is_string()) return record::invalid_type(v, "a string");
    return Seen{*v.get_ptr<const std::string*>(), false};
}
bool Seen::read_text(CanonicalReader& r, Seen& out) { return r.raw_string(out.body, out.escaped); }

Result<CommitFile> CommitFile::deserialize(const Json& v) { return record::read_record(v, COMMIT_FILE); }
bool CommitFile::read_text(CanonicalReader& r, CommitFile& out) {
    return record::read_record_text(r, out, COMMIT_FILE);
}

Result<CommitPayload> CommitPayload::deserialize(const Json& v) { return record::read_record(v, COMMIT); }
// A whole record is read in one function, its files and fields inlined: one is read for every commit and
// session of a whole-log pass, and the records' own readers, seen from other files too, would stay calls.
[[gnu::flatten]] bool CommitPayload::read_text(CanonicalReader& r, CommitPayload& out) {
    return record::read_record_text(r, out, COMMIT);
}

Result<AiSessionPayload> AiSessionPayload::deserialize(const Json& v) { return record::read_record(v, AI_SESSION); }
[[gnu::flatten]] bool AiSessionPayload::read_text(CanonicalReader& r, AiSessionPayload& out) {
    return record::read_record_text(r, out, AI_SESSION);
}

}  // namespace kestrow::event::seen
