#include "commands/backfill.hpp"

#include <time.h>

#include <algorithm>
#include <cctype>

#include "event.hpp"
#include "gitrepo.hpp"
#include "record/recorder.hpp"
#include "store.hpp"
#include "utf8.hpp"
#include "util/shown.hpp"

namespace kestrow::commands::backfill {
namespace {

std::string plural(std::size_t n) { return n == 1 ? "" : "s"; }

// The commit's local calendar day; none when its time is out of range.
std::optional<std::chrono::year_month_day> local_day(std::int64_t committed_at) {
    if (!event::ts_from_unix(committed_at)) return std::nullopt;
    time_t t = static_cast<time_t>(committed_at);
    struct tm tm {};
    if (!localtime_r(&t, &tm)) return std::nullopt;
    return std::chrono::year_month_day{std::chrono::year{tm.tm_year + 1900},
                                       std::chrono::month{static_cast<unsigned>(tm.tm_mon + 1)},
                                       std::chrono::day{static_cast<unsigned>(tm.tm_mday)}};
}

// "%Y-%m-%d": a four-digit year, then a month and a day of one or two digits each.
std::optional<std::chrono::year_month_day> parse_day(std::string_view text) {
    auto number = [&](std::size_t min, std::size_t max) -> std::optional<int> {
        std::size_t n = 0;
        int value = 0;
        while (n < text.size() && n < max && std::isdigit(static_cast<unsigned char>(text[n])))
            value = value * 10 + (text[n++] - '0');
        if (n < min) return std::nullopt;
        text.remove_prefix(n);
        return value;
    };
    auto dash = [&] {
        if (!text.starts_with('-')) return false;
        text.remove_prefix(1);
        return true;
    };
    auto y = number(4, 4);
    if (!y || !dash()) return std::nullopt;
    auto m = number(1, 2);
    if (!m || !dash()) return std::nullopt;
    auto d = number(1, 2);
    if (!d || !text.empty()) return std::nullopt;
    std::chrono::year_month_day day{std::chrono::year{*y}, std::chrono::month{static_cast<unsigned>(*m)},
                                    std::chrono::day{static_cast<unsigned>(*d)}};
    if (!day.ok()) return std::nullopt;
    return day;
}

std::vector<std::string> missing_from(const store::Store& store, const std::vector<std::string>& walked) {
    std::vector<std::string> missing;
    for (const auto& id : walked) {
        auto held = store.has_commit(id);
        if (!held || !*held) missing.push_back(id);  // a failed check counts as missing
    }
    return missing;
}

}  // namespace

std::string short_(std::string_view id) { return std::string(id.substr(0, 7)); }

Result<std::vector<std::string>> first_parents(const gitrepo::Repo& repo, std::string_view head,
                                               const Stop& stop, std::size_t limit) {
    if (!gitrepo::is_full_id(head)) return fail("HEAD is not a commit id");
    const auto* stop_day = std::get_if<std::chrono::year_month_day>(&stop);
    const auto* stop_commit = std::get_if<StopAtCommit>(&stop);
    // The stop is applied as the walk goes, so it never reads further back than it has to (a shallow
    // clone holds nothing further back).
    using Step = gitrepo::Repo::Step;
    auto walked = TRY(repo.first_parent_walk(head, limit, [&](const gitrepo::WalkedCommit& commit) {
        if (stop_day) {
            auto day = local_day(commit.committed_at);
            if (day && *day < *stop_day) return Step::Stop;
        }
        if (stop_commit && commit.id == stop_commit->id) return Step::TakeAndStop;
        return Step::Take;
    }));
    std::vector<std::string> ids;
    ids.reserve(walked.size());
    for (auto it = walked.rbegin(); it != walked.rend(); ++it) ids.push_back(std::move(it->id));
    return ids;
}

Result<std::vector<std::string>> unrecorded(const gitrepo::Repo& repo, const store::Store& store) {
    auto head = TRY(repo.head_sha());
    if (!head) return std::vector<std::string>{};
    auto walked = TRY(first_parents(repo, *head, Stop{}));
    return missing_from(store, walked);
}

Result<Stop> parse_since(const gitrepo::Repo& repo, const std::optional<std::string>& since) {
    if (!since) return Stop{};
    const std::string text(utf8::trim(*since));
    if (text.empty()) return Stop{};
    if (auto day = parse_day(text)) return Stop{*day};
    auto resolved = repo.resolve_commit(text);
    if (resolved) return Stop{StopAtCommit{*resolved}};
    if (resolved.error().names_object) return fail("`{}` is not a commit", text);
    return fail("`--since {}` is neither a commit this repository has nor a date like 2026-01-31", text);
}

Status run(Ctx& ctx, const cli::BackfillArgs& args, const Limits& limits) {
    auto repo = TRY(gitrepo::Repo::discover(ctx.cwd));
    TRY(repo.workdir());
    auto workdir = TRY(repo.data_root());
    if (!record::has_log(workdir)) {
        return fail(
            "there is no kestrow log in {} — run `kestrow init` first. `kestrow backfill` records history "
            "into an "
            "existing log; it does not start one.",
            util::shown(workdir));
    }
    auto stop = TRY(parse_since(repo, args.since));
    auto head = TRY(repo.head_sha());
    if (!head) return ctx.say("no commits in this repository yet, so there is no history to record");

    auto recorder = TRY(record::Recorder::open(repo));
    if (!recorder) return fail("the log in {} could not be opened", util::shown(workdir));

    auto walked = TRY(first_parents(repo, *head, stop, limits.walk));
    auto missing = missing_from(recorder->store, walked);
    if (missing.empty()) {
        return ctx.say(fmt::format("nothing to record: all {} commit{} on this branch are already in the log",
                                   walked.size(), plural(walked.size())));
    }
    std::vector<std::string> batch(
        missing.end() - static_cast<std::ptrdiff_t>(std::min(missing.size(), limits.batch)), missing.end());

    TRY(ctx.say(fmt::format("{} commit{} in this repository {} not recorded yet.", missing.size(),
                            plural(missing.size()), missing.size() == 1 ? "is" : "are")));
    if (missing.size() > limits.batch)
        TRY(ctx.say(fmt::format(
            "Recording the newest {}. Run `kestrow backfill --since <date|sha>` for the rest.", limits.batch)));
    if (!args.yes && !TRY(ctx.ask_yes_no("Record them now?", true))) return ctx.say("Nothing changed.");

    std::size_t recorded = 0, failed = 0;
    for (const auto& id : batch) {
        auto result = recorder->record(id, true);
        if (!result) {
            ++failed;
            record::print_error(
                fmt::format("kestrow: could not record {}: {}", short_(id), result.error().chain()));
        } else if (*result) {
            ++recorded;
        }
    }

    TRY(ctx.blank());
    TRY(ctx.say(fmt::format("recorded {} commit{}, oldest first", recorded, plural(recorded))));
    TRY(ctx.say(fmt::format("  from {}  to {}", short_(batch.front()), short_(batch.back()))));
    if (failed > 0)
        TRY(ctx.say(
            fmt::format("  {} could not be read and were left out; the details are on stderr", failed)));
    if (recorder->record_ai_sessions)
        TRY(ctx.say(
            "  no AI sessions were attached: the logs of a session that ran months ago are long gone, and "
            "guessing at one would be worse than leaving it out"));
    TRY(ctx.blank());
    return ctx.say(
        "note: backfilled commits carry no secs_since_prev signal. They were all recorded just now, so the "
        "gaps "
        "between records say nothing about the gaps between commits; the page uses committed_at for the "
        "timeline "
        "instead.");
}

}  // namespace kestrow::commands::backfill
