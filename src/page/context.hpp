// The page context: everything the project page and the report show, built afresh from one working
// tree's log, settings, repository and manifests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "error.hpp"
#include "event.hpp"
#include "moments.hpp"
#include "page/model.hpp"
#include "page/views.hpp"
#include "timestamp.hpp"

namespace kestrow::page {

struct PageContext {
    Project project;
    Stats stats;
    std::vector<TimelineEntry> timeline;
    std::vector<moments::Moment> moments;
    std::optional<Ratio> ratio;  // absent when no AI session could be read
    std::vector<event::SummaryPayload> summaries;
    std::uint64_t hidden_sessions = 0;
    std::vector<std::string> pinned;
    std::uint64_t chained_events = 0;
    std::uint64_t rewritten_commits = 0;
    // Of `stats.commits`, those a hook recorded as they were made (the rest were backfilled); the verdict
    // reads it, the context's JSON form leaves it out.
    std::uint64_t recorded_commits = 0;
    std::vector<std::string> stack;
    Badge badge;
};

void to_json(OrderedJson& j, const PageContext& v);
// The same JSON form made by moving the context's timeline into it: the page holds thousands of entries
// and their texts are not copied. The context is left empty.
OrderedJson into_json(PageContext&& v);

// Whether the timeline entries carry their details (a commit's diff excerpts, a session's prompt): the page
// shows them, the report does not.
enum class Details { Kept, Left };

// Reads `.kestrow/log.db` and `.kestrow/config.toml` under root (the log is created when missing, so
// callers check it exists first). Fails only when the log or the settings cannot be read. `now` decides
// whether the project is dormant.
Result<PageContext> build_context(const std::filesystem::path& root, const std::optional<Published>& published,
                                  timestamp::UtcTime now = timestamp::now(), Details details = Details::Kept);
// The same from a log and settings the caller has already read.
PageContext build_context(const std::filesystem::path& root, LogView log, const config::Config& settings,
                          const std::optional<Published>& published, timestamp::UtcTime now = timestamp::now(),
                          Details details = Details::Kept);

// The parts of the context that come from the events alone (the log after rewritten commits are left
// out and amendments folded in), for the given project span.
std::vector<TimelineEntry> timeline(const std::vector<event::Event>& events, const Project& project);
Stats stats(const std::vector<event::Event>& events);
// The commits recorded when they were made. Backfill stores no `secs_since_prev`; a hook stores it for every
// commit but the log's first, which counts when it was recorded within minutes of its commit time.
std::uint64_t recorded_at_commit_time(const std::vector<event::Event>& events);
std::optional<Ratio> ratio(const std::vector<event::Event>& events);

}  // namespace kestrow::page
