/*
 * Walks HEAD's first-parent chain, stopping at a given commit or before a local calendar day, and
 * checks which walked commits the store lacks. first_parents applies the stop inside the
 * repository walk and returns ids oldest first; unrecorded chains a full walk from HEAD into
 * missing_from.
 */
#include "history.hpp"

#include <time.h>

#include <optional>

#include "event.hpp"
#include "gitrepo.hpp"
#include "store.hpp"

namespace kestrow::history {
namespace {

// The commit's local calendar day; none when its time is out of range.
std::optional<std::chrono::year_month_day> local_day(std::int64_t committed_at) {
    // A time event::ts_from_unix rejects gives no day, and such a commit then never stops a walk
    // by day.
    if (!event::ts_from_unix(committed_at)) return std::nullopt;
    time_t t = static_cast<time_t>(committed_at);
    struct tm tm {};
    if (!localtime_r(&t, &tm)) return std::nullopt;
    return std::chrono::year_month_day{std::chrono::year{tm.tm_year + 1900},
                                       std::chrono::month{static_cast<unsigned>(tm.tm_mon + 1)},
                                       std::chrono::day{static_cast<unsigned>(tm.tm_mday)}};
}

}  // namespace

Result<std::vector<std::string>> first_parents(const gitrepo::Repo& repo, std::string_view head, const Stop& stop,
                                               std::size_t limit) {
    if (!gitrepo::is_full_id(head)) return fail("HEAD is not a commit id");
    // With the empty stop both pointers stay null, so the walk takes commits until the limit or
    // the root.
    const auto* stop_day = std::get_if<std::chrono::year_month_day>(&stop);
    const auto* stop_commit = std::get_if<StopAtCommit>(&stop);
    // The stop is applied as the walk goes, so it never reads further back than it has to (a shallow
    // clone holds nothing further back).
    using Step = gitrepo::Repo::Step;
    auto walked = TRY(repo.first_parent_walk(head, limit, [&](const gitrepo::WalkedCommit& commit) {
        if (stop_day) {
            auto day = local_day(commit.committed_at);
            // The older commit itself is left out: with a stop day of the 5th, a commit made on
            // the 4th local time ends the walk untaken.
            if (day && *day < *stop_day) return Step::Stop;
        }
        // Unlike the day stop, the stop commit is included as the oldest id.
        if (stop_commit && commit.id == stop_commit->id) return Step::TakeAndStop;
        return Step::Take;
    }));
    std::vector<std::string> ids;
    ids.reserve(walked.size());
    // The walk yields HEAD first, so reversing gives oldest first.
    for (auto it = walked.rbegin(); it != walked.rend(); ++it) ids.push_back(std::move(it->id));
    return ids;
}

Result<std::vector<std::string>> unrecorded(const gitrepo::Repo& repo, const store::Store& store) {
    auto head = TRY(repo.head_sha());
    if (!head) return std::vector<std::string>{};
    auto walked = TRY(first_parents(repo, *head, Stop{}));
    return missing_from(store, walked);
}

std::vector<std::string> missing_from(const store::Store& store, const std::vector<std::string>& walked) {
    std::vector<std::string> missing;
    for (const auto& id : walked) {
        // A failed lookup counts as missing, just like a commit that is not held.
        auto held = store.has_commit(id);
        if (!held || !*held) missing.push_back(id);
    }
    return missing;
}

}  // namespace kestrow::history
