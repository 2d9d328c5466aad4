// Commits and AI sessions read with their texts seen where the event keeps them instead of copied, for the
// whole-log readers that keep only a few of them. Each record has the keys and types of its payload record
// (`event::CommitPayload`, `event::CommitFile`, `event::AiSessionPayload`), so it reads exactly when that
// record would, from the stored text or from the decoded value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "error.hpp"
#include "event/canonical.hpp"
#include "event/payload.hpp"

namespace kestrow::event::seen {

// A stored string seen where its event keeps it: its body as the canonical text writes it, with the escapes
// it has, or the decoded value's string, which has none. The event, and the payload it holds, outlive it.
struct Seen {
    std::string_view body;
    bool escaped = false;

    static Result<Seen> deserialize(const Json& v);
    static bool read_text(CanonicalReader& r, Seen& out);

    void append_to(std::string& out) const {
        if (escaped)
            append_unescaped(out, body);
        else
            out.append(body);
    }
    std::string text() const {
        std::string out;
        append_to(out);
        return out;
    }
    // The text without a copy when it has no escapes, else unescaped into `room`, which then holds it.
    std::string_view view(std::string& room) const {
        if (!escaped) return body;
        room.clear();
        append_to(room);
        return room;
    }
};

struct CommitFile {
    Seen path;
    std::uint64_t added = 0;
    std::uint64_t removed = 0;
    FileStatus status = FileStatus::Modified;
    std::optional<Seen> diff_excerpt;

    static Result<CommitFile> deserialize(const Json& v);
    static bool read_text(CanonicalReader& r, CommitFile& out);
};

struct CommitPayload {
    Seen sha;
    Seen message;
    Seen author;
    std::vector<Seen> parents;
    std::vector<CommitFile> files;
    std::optional<std::int64_t> secs_since_prev;
    std::optional<Seen> committed_at;

    static Result<CommitPayload> deserialize(const Json& v);
    static bool read_text(CanonicalReader& r, CommitPayload& out);
};

struct AiSessionPayload {
    Seen tool;
    std::optional<Seen> model;
    Seen session_id;
    std::optional<Seen> prompt;
    std::optional<Seen> response_excerpt;
    std::vector<AiSessionFile> files;  // copied: they are few and short, and the readers keep them
    bool accepted = false;

    static Result<AiSessionPayload> deserialize(const Json& v);
    static bool read_text(CanonicalReader& r, AiSessionPayload& out);
};

}  // namespace kestrow::event::seen
