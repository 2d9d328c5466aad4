/*
 * Writes weekly summaries into the event log and lets the developer replace one by hand. `run`
 * reads the unchained events, drops recorded patterns and commits that rewriting left behind, and
 * buckets the rest into numbered weeks. It then picks the weeks that lack a summary, quote a
 * withdrawn decision or were emptied (or every week, with force), and appends one Summary event
 * per week from the chosen provider. `edit` finds a Summary event by id, takes new text from
 * standard input or from an editor run on a temporary file, and appends a new Summary event for
 * the same week and commit.
 */
#include "commands/summarize.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "child.hpp"
#include "config.hpp"
#include "page/views.hpp"
#include "patterns.hpp"
#include "store.hpp"
#include "summarize/provider.hpp"
#include "summarize/weeks.hpp"
#include "utf8.hpp"
#include "util/fd.hpp"
#include "uuid.hpp"

namespace kestrow::commands::summarize {

namespace weeks = kestrow::summarize::weeks;

// ---- summarize ----

namespace {

// Joins week indexes with ", ", e.g. weeks 1, 3 and 4 give "1, 3, 4"; it is only used to name the
// existing weeks when an unknown week is asked for.
std::string week_list(const std::vector<weeks::Week>& all) {
    std::string text;
    for (const auto& week : all) text += (text.empty() ? "" : ", ") + std::to_string(week.index);
    return text;
}

}  // namespace

// `week` limits the work to the week with that index; `force` writes weeks again even when they
// already have a summary.
Status run(Ctx& ctx, std::optional<std::uint32_t> week, bool force) {
    auto store = TRY(ctx.open_store());
    auto kestrow_dir = TRY(ctx.kestrow_dir());
    auto config = TRY(kestrow::config::Config::load(kestrow_dir / "config.toml"));

    // The project root is the parent of the kestrow directory, or the working directory when it
    // has none; the rewritten-commit filter below needs it.
    std::filesystem::path root = kestrow_dir.has_parent_path() ? kestrow_dir.parent_path() : ctx.cwd;
    // Commits that history rewriting left behind do not count towards any week.
    // Summaries are read by others: no decision of a chain that ends private is listed.
    auto read = TRY(store.all_unchained());
    // The weeks find their patterns afresh: the recorded ones are let go before the commit view is made.
    std::erase_if(read, [](const event::Event& e) { return e.kind == event::EventKind::Pattern; });
    const auto events = page::without_rewritten(std::move(read), root).events;
    const auto chains = page::chains_of(events);
    const auto summaries = kestrow::summarize::latest_summaries(events);
    // Keyed by the week's start date text; the pointers point into `summaries`, which lives until
    // run returns.
    std::map<std::string, const event::SummaryPayload*> summarised;
    for (const auto& summary : summaries) summarised.emplace(summary.week_start, &summary);
    // The commit view and the bucketing live only inside this immediately called lambda, which
    // returns the weeks either as they stand or after the detected patterns have been placed.
    auto all = [&] {
        auto view = patterns::commits(events);
        weeks::Bucketing bucketing(events, &view, weeks::local_date, chains.withdrawn_ids);
        // With every week summarised and no decision withdrawn nothing is written, and the patterns
        // would change no week's number: they are not looked for, and the weeks list no commit.
        const bool needed = force || !chains.withdrawn.empty() || bucketing.patterns_may_add_a_week() ||
                            std::ranges::any_of(bucketing.weeks(), [&](const weeks::Week& w) {
                                return !summarised.contains(weeks::date_text(w.start));
                            });
        if (!needed) return std::move(bucketing).numbered();
        // Patterns are detected only on this path, so a run with nothing to write skips detection
        // entirely.
        bucketing.place(patterns::detect_in(view));
        return std::move(bucketing).take(view);
    }();
    // Empty when nothing in the log falls into any week.
    if (all.empty()) return ctx.say("nothing to summarise yet — kestrow counts weeks from your first commit");
    // An asked-for week that does not exist fails before any provider is chosen.
    if (week && std::ranges::none_of(all, [&](const weeks::Week& w) { return w.index == *week; }))
        return fail("this log has no week {}. Weeks with anything in them: {}", *week, week_list(all));

    // Pointers into `all` and `emptied`, both of which outlive the writing loop below.
    std::vector<const weeks::Week*> selected;
    for (const auto& w : all) {
        if (week && w.index != *week) continue;
        auto have = summarised.find(weeks::date_text(w.start));
        // A week is chosen when forced, when its start date has no summary yet, or when its latest
        // summary quotes a decision now withdrawn.
        if (force || have == summarised.end() ||
            kestrow::summarize::quotes_withdrawn(w, *have->second, chains.withdrawn))
            selected.push_back(&w);
    }
    // A summary left quoting a withdrawn decision in a week with nothing else is written again too.
    const auto emptied = kestrow::summarize::emptied_weeks(all, summaries, chains.withdrawn);
    // Emptied weeks are added after the others, filtered by the asked-for week in the same way.
    for (const auto& w : emptied)
        if (!week || w.index == *week) selected.push_back(&w);
    if (selected.empty())
        return ctx.say("every week already has a summary — run `kestrow summarize --force` to write them again");

    // The provider is chosen only once there is something to write; any notes it gives are printed
    // once, followed by a blank line.
    auto choice = TRY(kestrow::summarize::choose_provider(config));
    for (const auto& note : choice.notes) TRY(ctx.say(note));
    if (!choice.notes.empty()) TRY(ctx.blank());

    for (const weeks::Week* w : selected) {
        // Weeks are written and appended one at a time, so a failed append stops the run with the
        // earlier weeks already stored.
        auto written = choice.provider.write(*w);
        if (written.warning) TRY(ctx.say(*written.warning));
        event::SummaryPayload payload{.week_start = weeks::date_text(w->start),
                                      .week_end = weeks::date_text(w->end),
                                      .text = written.text,
                                      .generated_by = written.generated_by,
                                      .edited = false};
        // A weekly summary is appended with no commit sha, unlike an edited one.
        auto appended = TRY(store.append_at(event::now_ts(), event::EventKind::Summary, std::nullopt,
                                            event::Payload(payload).to_value()));
        TRY(ctx.say(fmt::format("week {}  {} to {}  (generated)  {}  {}", w->index, payload.week_start,
                                payload.week_end, payload.generated_by, appended.id)));
        TRY(ctx.say(written.text));
        TRY(ctx.blank());
    }
    return ctx.say("edit any of them with `kestrow summary edit <id>`");
}

// ---- summary edit ----

namespace {

// The editor's file, removed when this goes out of scope, whatever path the edit took.
class TempFile {
public:
    TempFile() = default;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    // path_ is set only after open succeeds, so a failed create never removes a file that was
    // already there.
    ~TempFile() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }

    // Creates a new file only this user can read (never an existing one or a link planted there)
    // and writes the text into it.
    Status create(std::filesystem::path path, std::string_view text) {
        // O_EXCL fails if the path already exists, O_NOFOLLOW refuses a symbolic link as the last
        // part of the path, and mode 0600 keeps the file to its owner.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) return fail(std::strerror(errno));
        // The path is kept before writing, so a partial file left by a failed write is still
        // removed.
        path_ = std::move(path);
        const int err = util::write_all(fd, text);
        // A close error is reported only when the write succeeded; when both fail, the write's
        // error is the one returned.
        if (::close(fd) != 0 && err == 0) return fail(std::strerror(errno));
        if (err != 0) return fail(std::strerror(err));
        return {};
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

Result<std::string> read_text_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(std::strerror(errno));
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Only badbit counts as a failure, since reaching the end of the file is how the read is meant
    // to stop.
    if (in.bad()) return fail("read error");
    if (!utf8::valid(bytes)) return fail("the file is not valid UTF-8 text");
    return bytes;
}

// Lines are appended as read_line returns them, with nothing added between them, until it yields
// none.
Result<std::string> read_all_input(LineReader& input) {
    std::string text;
    for (;;) {
        auto line = TRY(input.read_line());
        if (!line) break;
        text += *line;
    }
    if (!utf8::valid(text)) return fail("the input is not valid UTF-8 text");
    return text;
}

// Lets the developer's editor change the text; nothing of the temporary file outlives the call.
Result<std::string> edit_in_editor(Ctx& ctx, const std::string& editor, std::string_view text) {
    // A fresh uuid in the name keeps runs apart; a name that exists anyway makes create fail
    // rather than reuse it.
    auto path = std::filesystem::temp_directory_path() / fmt::format("kestrow-summary-{}.md", uuid::v7());
    TempFile file;
    TRY_CTX(file.create(path, text), fmt::format("writing {}", path.string()));

    // The editor text is split into words, and the file path is passed as the last argument.
    std::vector<std::string> argv = child::words(editor);
    argv.push_back(path.string());
    // Earlier output is flushed before the editor takes the terminal, so it appears first.
    TRY(ctx.output.flush());
    int status = TRY_CTX(child::run(argv), fmt::format("starting your editor (`{}`)", editor));
    if (status != 0) return fail("your editor (`{}`) exited without saving; nothing was changed", editor);
    // The file is read back before TempFile's destructor removes it on return.
    return context(read_text_file(path), fmt::format("reading {} back", path.string()));
}

}  // namespace

Status edit(Ctx& ctx, std::string_view event_id) {
    auto store = TRY(ctx.open_store());
    auto found = TRY(store.by_id(event_id));
    if (!found) return fail("no event with id `{}` in this log", event_id);
    // Only a Summary event can be edited; any other kind fails with its kind named.
    if (found->kind != event::EventKind::Summary)
        return fail("`kestrow summary edit` takes a summary event; event `{}` is a {}", event_id, found->kind.name());
    auto summary =
        TRY_CTX(found->payload_as<event::SummaryPayload>(), fmt::format("reading summary event `{}`", event_id));

    // KESTROW_EDITOR set to "stdin" reads the new text from input; otherwise KESTROW_EDITOR, then
    // EDITOR, then VISUAL, then vi is run.
    std::optional<std::string> chosen = child::env_command("KESTROW_EDITOR");
    std::string edited;
    if (chosen && *chosen == "stdin") {
        edited = TRY_CTX(read_all_input(ctx.input), "reading the edited summary");
    } else {
        std::string editor =
            chosen ? *chosen : child::env_command("EDITOR").value_or(child::env_command("VISUAL").value_or("vi"));
        edited = TRY(edit_in_editor(ctx, editor, summary.text));
    }

    // Both sides are compared trimmed, so a change only in blanks at the ends counts as unchanged
    // and appends nothing.
    std::string text(utf8::trim(edited));
    if (text.empty()) return fail("a summary cannot be empty — nothing was changed");
    if (text == utf8::trim(summary.text)) return ctx.say("unchanged — nothing appended");

    // The edited summary keeps the week range and is marked as written by the user.
    event::SummaryPayload payload{.week_start = summary.week_start,
                                  .week_end = summary.week_end,
                                  .text = text,
                                  .generated_by = "user",
                                  .edited = true};
    // The new event keeps the commit sha of the event it replaces.
    auto appended = TRY(store.append_at(event::now_ts(), event::EventKind::Summary, found->commit_sha,
                                        event::Payload(std::move(payload)).to_value()));
    TRY(ctx.say(
        fmt::format("week of {} to {}  (edited by you)  {}", summary.week_start, summary.week_end, appended.id)));
    return ctx.say(text);
}

}  // namespace kestrow::commands::summarize
