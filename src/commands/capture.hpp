// Which AI sessions the recorder finds around a commit, what it would record, and recording them for
// commits that have none yet.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/adapter.hpp"
#include "ctx.hpp"
#include "error.hpp"
#include "event.hpp"
#include "record/recorder.hpp"

namespace kestrow::commands::capture {

// What `capture` was given.
struct Args {
    std::optional<std::string> commit;
    bool record = false, all = false, json = false;
};

Status run(Ctx& ctx, const Args& args);

// What an attempt to record a commit's sessions came to.
struct Outcome {
    enum class Kind { recorded, already_had, nothing } kind = Kind::nothing;
    std::size_t count = 0;  // events appended, or the sessions the log already held
};

// Appends the payloads as the commit's `ai_session` events unless the log holds some already, and
// writes what happened. `existing` is the number of the commit's `ai_session` events when the caller
// knows it; otherwise the log is read to count them.
Result<Outcome> record_one(ByteWriter& out, record::Recorder& recorder, const std::string& sha,
                           const std::vector<event::AiSessionPayload>& payloads,
                           std::optional<std::size_t> existing = std::nullopt);

Status print_plain(Ctx& ctx, const std::string& sha, std::string_view message, const record::Window& window,
                   const std::vector<kestrow::capture::CapturedSession>& sessions,
                   const std::vector<event::AiSessionPayload>& payloads, bool record_ai_sessions,
                   const std::filesystem::path& workdir,
                   const std::vector<std::unique_ptr<kestrow::capture::Adapter>>& readers);
Status print_json(ByteWriter& out, const std::string& sha, std::string_view message, const record::Window& window,
                  const std::vector<kestrow::capture::CapturedSession>& sessions,
                  const std::vector<event::AiSessionPayload>& payloads, std::optional<Outcome> outcome);

// "%Y-%m-%dT%H:%M:%SZ".
std::string stamp(timestamp::UtcTime t);
// The message up to its first line feed, trimmed.
std::string first_line(std::string_view message);

}  // namespace kestrow::commands::capture
