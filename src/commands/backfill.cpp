/*
 * Records the commits that HEAD's first-parent walk finds missing from the log. `run` requires an
 * existing log and a HEAD, turns `--since` into a stop for the walk, and keeps the missing
 * commits. It cuts them to the newest `limits.batch`, asks before recording unless `--yes`, and
 * records each through the recorder, oldest first. A commit that fails to record is reported on
 * stderr and counted, and the rest still go on.
 */
#include "commands/backfill.hpp"

#include <algorithm>
#include <cctype>

#include "event.hpp"
#include "gitrepo.hpp"
#include "history.hpp"
#include "record/recorder.hpp"
#include "store.hpp"
#include "utf8.hpp"
#include "util/plural.hpp"
#include "util/shown.hpp"

namespace kestrow::commands::backfill {
namespace {

// "%Y-%m-%d": a four-digit year, then a month and a day of one or two digits each.
std::optional<std::chrono::year_month_day> parse_day(std::string_view text) {
    // Reads at least `min` and at most `max` digits and consumes them from `text`: on "2026-1-31"
    // the three calls read 2026, 1 and 31. A fifth year digit fails, because the dash check then
    // sees a digit.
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
    // Anything left after the day, such as a time, rejects the whole text.
    if (!d || !text.empty()) return std::nullopt;
    std::chrono::year_month_day day{std::chrono::year{*y}, std::chrono::month{static_cast<unsigned>(*m)},
                                    std::chrono::day{static_cast<unsigned>(*d)}};
    // ok() rejects days the calendar lacks, such as 2026-02-30.
    if (!day.ok()) return std::nullopt;
    return day;
}

}  // namespace

// Ids shorter than seven characters are returned whole.
std::string short_(std::string_view id) { return std::string(id.substr(0, 7)); }

Result<Stop> parse_since(const gitrepo::Repo& repo, const std::optional<std::string>& since) {
    if (!since) return Stop{};
    const std::string text(utf8::trim(*since));
    if (text.empty()) return Stop{};
    // A date is tried before revision lookup, so text shaped like a date is never resolved as a
    // commit.
    if (auto day = parse_day(text)) return Stop{*day};
    auto resolved = repo.resolve_commit(text);
    if (resolved) return Stop{StopAtCommit{*resolved}};
    // `names_object` separates text that names an object which is not a commit from text that
    // resolves to nothing, and each gets its own message.
    if (resolved.error().names_object) return fail("`{}` is not a commit", text);
    return fail("`--since {}` is neither a commit this repository has nor a date like 2026-01-31", text);
}

Status run(Ctx& ctx, const Args& args, const Limits& limits) {
    auto repo = TRY(gitrepo::Repo::discover(ctx.cwd));
    TRY(repo.workdir());
    auto workdir = TRY(repo.data_root());
    if (!record::has_log(workdir)) {
        return fail(
            "there is no kestrow log in {} — run `kestrow init` first. `kestrow backfill` records history into an "
            "existing log; it does not start one.",
            util::shown(workdir));
    }
    auto stop = TRY(parse_since(repo, args.since));
    auto head = TRY(repo.head_sha());
    // An empty repository is not an error: the run ends successfully after saying so.
    if (!head) return ctx.say("no commits in this repository yet, so there is no history to record");

    auto recorder = TRY(record::Recorder::open(repo));
    if (!recorder) return fail("the log in {} could not be opened", util::shown(workdir));

    auto walked = TRY(history::first_parents(repo, *head, stop, limits.walk));
    auto missing = history::missing_from(recorder->store, walked);
    if (missing.empty()) {
        return ctx.say(fmt::format("nothing to record: all {} on this branch are already in the log",
                                   util::count(walked.size(), "commit")));
    }
    // Takes the last `limits.batch` entries of `missing`, the newest, keeping their order: with
    // 2500 missing and a batch of 2000, the oldest 500 are left for a later run with `--since`.
    std::vector<std::string> batch(missing.end() - static_cast<std::ptrdiff_t>(std::min(missing.size(), limits.batch)),
                                   missing.end());

    TRY(ctx.say(fmt::format("{} in this repository {} not recorded yet.", util::count(missing.size(), "commit"),
                            missing.size() == 1 ? "is" : "are")));
    if (missing.size() > limits.batch)
        TRY(ctx.say(fmt::format("Recording the newest {}. Run `kestrow backfill --since <date|sha>` for the rest.",
                                limits.batch)));
    // The prompt defaults to yes; declining ends the run with nothing recorded.
    if (!args.yes && !TRY(ctx.ask_yes_no("Record them now?", true))) return ctx.say("Nothing changed.");

    std::size_t recorded = 0, failed = 0;
    for (const auto& id : batch) {
        auto result = recorder->record(id, true);
        // A failed record does not stop the loop; a result that is false counts as neither
        // recorded nor failed, so `recorded` can be below the batch size.
        if (!result) {
            ++failed;
            record::print_error(fmt::format("kestrow: could not record {}: {}", short_(id), result.error().chain()));
        } else if (*result) {
            ++recorded;
        }
    }

    TRY(ctx.blank());
    TRY(ctx.say(fmt::format("recorded {}, oldest first", util::count(recorded, "commit"))));
    TRY(ctx.say(fmt::format("  from {}  to {}", short_(batch.front()), short_(batch.back()))));
    if (failed > 0)
        TRY(ctx.say(fmt::format("  {} could not be read and were left out; the details are on stderr", failed)));
    if (recorder->record_ai_sessions)
        TRY(
            ctx.say("  no AI sessions were attached: the logs of a session that ran months ago are long gone, and "
                    "guessing at one would be worse than leaving it out"));
    TRY(ctx.blank());
    return ctx.say(
        "note: backfilled commits carry no secs_since_prev signal. They were all recorded just now, so the gaps "
        "between records say nothing about the gaps between commits; the page uses committed_at for the timeline "
        "instead.");
}

}  // namespace kestrow::commands::backfill
