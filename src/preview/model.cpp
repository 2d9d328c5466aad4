/*
 * Turns the log's events into the preview model. Each commit, AI session and non-private decision
 * becomes an item with ready-made detail lines, and each latest summary is paired with the id of
 * the event that holds it. apply either moves the two selections or asks the Host to hide a
 * session or edit a summary, then swaps in a reloaded model with the selections clamped. LogHost
 * carries out those requests by running the handed-in actions against a private buffer, and it
 * keeps their non-blank output lines for later.
 */
#include "preview/model.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "page/views.hpp"
#include "store.hpp"
#include "summarize/provider.hpp"
#include "utf8.hpp"
#include "util/plural.hpp"

namespace kestrow::preview {

namespace {

using event::EventKind;
using event::Json;

// At most this many entries of a payload's files list are printed in a detail view. A commit adds
// an "and N more" line for the rest; a session just stops.
constexpr std::size_t LISTED_FILES = 20;
// A log with fewer events than this gets the thin_warning text.
constexpr std::uint64_t THIN_LOG = 15;

// Payload values are read leniently: a missing key or another type gives the default.
std::string text_of(const Json& payload, const char* key, std::string fallback = {}) {
    if (payload.is_object()) {
        auto it = payload.find(key);
        if (it != payload.end() && it->is_string()) return it->get<std::string>();
    }
    return fallback;
}

// Unsigned values are read as uint64 first, so ones above the int64 range keep their value. A
// negative signed value gives 0, as a missing key does.
std::uint64_t count_of(const Json& value, const char* key) {
    if (!value.is_object()) return 0;
    auto it = value.find(key);
    if (it == value.end() || !it->is_number_integer()) return 0;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    auto n = it->get<std::int64_t>();
    return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

// An empty array also gives null, so callers drop the whole section, heading included, when there
// are no files.
const Json* list_of(const Json& payload, const char* key) {
    if (!payload.is_object()) return nullptr;
    auto it = payload.find(key);
    return it != payload.end() && it->is_array() && !it->empty() ? &*it : nullptr;
}

void add_lines(std::vector<std::string>& out, std::string_view text) {
    for (auto line : utf8::split_lines(text)) out.emplace_back(line);
}

std::vector<std::string> decision_lines(const Event& e) {
    std::vector<std::string> out{"decision  " + day(e.ts), ""};
    add_lines(out, text_of(e.payload, "text"));
    return out;
}

std::vector<std::string> commit_lines(const Event& e) {
    auto sha = text_of(e.payload, "sha");
    // The short sha is the first seven characters, or the whole string if it is shorter. An empty
    // sha gives just "commit ".
    std::vector<std::string> out{"commit " + sha.substr(0, std::min<std::size_t>(7, sha.size())),
                                 day(e.ts) + "  " + text_of(e.payload, "author"), ""};
    add_lines(out, text_of(e.payload, "message"));
    if (const Json* files = list_of(e.payload, "files")) {
        out.emplace_back();
        // With 23 files, the heading counts 23, the loop prints 20 rows, and the line after it
        // adds "and 3 more".
        out.push_back(util::count(files->size(), "file") + ":");
        for (std::size_t i = 0; i < std::min(files->size(), LISTED_FILES); ++i) {
            const Json& f = (*files)[i];
            // Added and removed counts are left-aligned in five-wide fields, so a count wider than
            // five pushes the path right. A file without a path shows "?".
            out.push_back(fmt::format("  +{:<5} -{:<5} {}", count_of(f, "added"), count_of(f, "removed"),
                                      text_of(f, "path", "?")));
        }
        if (files->size() > LISTED_FILES) out.push_back(fmt::format("  and {} more", files->size() - LISTED_FILES));
    }
    return out;
}

std::vector<std::string> session_lines(const Event& e) {
    std::vector<std::string> out{
        text_of(e.payload, "tool") + "  " + text_of(e.payload, "model", "model not recorded"),
        day(e.ts) + "  session " + text_of(e.payload, "session_id"),
        "",
        "prompt:",
    };
    auto prompt = text_of(e.payload, "prompt");
    // A prompt made only of white space counts as not recorded.
    if (utf8::trim(prompt).empty())
        out.emplace_back("  (not recorded)");
    else
        add_lines(out, prompt);
    if (const Json* files = list_of(e.payload, "files")) {
        out.emplace_back();
        out.emplace_back("attributed lines:");
        for (std::size_t i = 0; i < std::min(files->size(), LISTED_FILES); ++i) {
            const Json& f = (*files)[i];
            out.push_back(fmt::format("  {:<5} ai  {:<5} reworked  {}", count_of(f, "ai_lines"),
                                      count_of(f, "ai_lines_modified_by_human"), text_of(f, "path", "?")));
        }
    }
    return out;
}

// Only a boolean true under "private" hides a decision. The string "true" or a missing key leaves
// it shown.
bool is_private(const Event& e) {
    if (!e.payload.is_object()) return false;
    auto it = e.payload.find("private");
    return it != e.payload.end() && it->is_boolean() && it->get<bool>();
}

// Keeps an index inside a list of `size` items, for example 7 in a list of 3 becomes 2. An empty
// list gives 0.
std::size_t clamp_index(std::size_t index, std::size_t size) { return size == 0 ? 0 : std::min(index, size - 1); }

// Runs one hosted command with its output captured, and keeps the lines it wrote.
template <class Command>
Status run_captured(const std::filesystem::path& root, LineReader& console, std::vector<std::string>& lines,
                    Command&& command) {
    // Each command gets a fresh Ctx that writes to its own buffer but still reads from the
    // console. The bytes are decoded lossily, split into lines, and blank lines are dropped before
    // the rest is appended to the shared list. The lines are kept whether or not the command
    // succeeded.
    BufferWriter buffer;
    Ctx ctx(root, console, buffer);
    Status result = command(ctx);
    auto text = utf8::lossy(buffer.bytes());
    std::vector<std::string> split;
    add_lines(split, text);
    for (auto& line : split)
        if (!utf8::trim(line).empty()) lines.push_back(std::move(line));
    return result;
}

}  // namespace

std::string Summary::heading() const {
    return fmt::format("{} to {}  ({})", week_start, week_end,
                       edited ? std::string("edited by you") : "generated, " + generated_by);
}

Result<Model> Model::build(const std::filesystem::path& root) {
    // The log lives at .kestrow/log.db under the root. A failure to open or read it is returned
    // before any model is built.
    auto store = TRY(store::Store::open(root / ".kestrow" / "log.db"));
    auto events = TRY(store.all());
    auto name = utf8::lossy(root.filename().string());
    // A root ending in a separator has an empty filename, so the parent's name is tried next, then
    // a fixed phrase.
    if (name.empty()) name = utf8::lossy(root.parent_path().filename().string());
    if (name.empty()) name = "this project";
    return from_events(std::move(name), events);
}

Model Model::from_events(std::string project, const std::vector<Event>& events) {
    Model model;
    model.project = std::move(project);
    // Hide targets are gathered from the raw events, while items are built from what
    // resolve_amendments returns.
    auto hidden = hidden_ids(events);
    auto resolved = page::resolve_amendments(events);
    for (const auto& e : resolved.events) {
        Item item;
        item.id = e.id;
        item.ts = e.ts;
        item.title = e.title();
        // Every kind other than commit, AI session and decision, and every private decision,
        // leaves through continue before it is counted or added.
        switch (e.kind) {
            case EventKind::Commit:
                item.kind = ItemKind::Commit;
                item.lines = commit_lines(e);
                break;
            case EventKind::AiSession:
                item.kind = ItemKind::Session;
                item.lines = session_lines(e);
                break;
            case EventKind::Decision:
                if (is_private(e)) continue;
                item.kind = ItemKind::Decision;
                item.lines = decision_lines(e);
                break;
            default:
                continue;
        }
        // hidden_count counts the items marked hidden, not the hide events. A hide aimed at a
        // skipped or unknown id adds nothing.
        item.hidden = hidden.contains(e.id);
        if (item.hidden) ++model.hidden_count;
        model.items.push_back(std::move(item));
    }
    for (const auto& payload : summarize::latest_summaries(events))
        model.summaries.push_back(summary_of(events, payload));
    return model;
}

std::string Model::status_line() const { return fmt::format("{}  \u00b7  {}", project, counts()); }

std::string Model::counts() const {
    auto line =
        fmt::format("{}  \u00b7  {}", util::count(items.size(), "entry"), util::count(summaries.size(), "summary"));
    if (hidden_count > 0) line += fmt::format("  \u00b7  {} hidden", util::count(hidden_count, "session"));
    return line;
}

void replace_keeping_selection(Model& model, Model fresh) {
    // Selections are plain indexes, so they are clamped to the new list sizes before the move
    // overwrites the old model.
    fresh.selected = clamp_index(model.selected, fresh.items.size());
    fresh.selected_summary = clamp_index(model.selected_summary, fresh.summaries.size());
    model = std::move(fresh);
}

Result<Outcome> apply(Action action, Model& model, Host& host) {
    const std::size_t rows = model.items.size();
    const std::size_t sums = model.summaries.size();
    switch (action) {
        case Action::Publish:
            return Outcome::Publish;
        case Action::Abort:
            return Outcome::Abort;
        case Action::Up:
            // Up stops at 0. The clamp also pulls a selection that lies past the list back onto
            // its last item, and gives 0 for an empty list.
            if (model.selected > 0) --model.selected;
            model.selected = clamp_index(model.selected, rows);
            return Outcome::Continue;
        case Action::NextSummary:
            // The summary selection wraps both ways. With 3 summaries, Next from 2 goes to 0 and
            // Previous from 0 goes to 2; with none, it stays put.
            if (sums > 0) model.selected_summary = (model.selected_summary + 1) % sums;
            return Outcome::Continue;
        case Action::PreviousSummary:
            if (sums > 0) model.selected_summary = model.selected_summary == 0 ? sums - 1 : model.selected_summary - 1;
            return Outcome::Continue;
        case Action::HideSession: {
            // Only a selected session that is not yet hidden can be hidden; anything else returns
            // Continue with nothing done.
            if (model.selected >= rows) return Outcome::Continue;
            const Item& item = model.items[model.selected];
            if (item.kind != ItemKind::Session || item.hidden) return Outcome::Continue;
            // The host changes the log first, and the model is then replaced by a fresh read of
            // the log rather than edited in place.
            TRY(host.hide_session(item.id));
            replace_keeping_selection(model, TRY(host.reload()));
            return Outcome::Continue;
        }
        case Action::EditSummary: {
            if (model.selected_summary >= sums) return Outcome::Continue;
            const auto& id = model.summaries[model.selected_summary].id;
            // A summary with no event id, or an empty one, has nothing to edit.
            if (!id || id->empty()) return Outcome::Continue;
            TRY(host.edit_summary(*id));
            replace_keeping_selection(model, TRY(host.reload()));
            return Outcome::Continue;
        }
        case Action::Down:
        default:
            // Down, and any action not listed above, moves down by one, clamped to the last item.
            model.selected = clamp_index(model.selected + 1, rows);
            return Outcome::Continue;
    }
}

std::optional<std::string> thin_warning(std::uint64_t event_count) {
    // With 4 events, the text says "4 events" and "fewer than 15". At 15 or more, there is no
    // warning.
    if (event_count >= THIN_LOG) return std::nullopt;
    return fmt::format(
        "this project has {} so far, and a page built from fewer than {} events says very little. "
        "It will still publish. Keep committing and run `kestrow publish` again later.",
        util::count(event_count, "event"), THIN_LOG);
}

std::string day(std::string_view ts) {
    // Keeps the part before the first T plus up to five characters after it. A T at the very end
    // leaves the date and a trailing space.
    auto t = ts.find('T');
    if (t == std::string_view::npos) return std::string(ts);
    return fmt::format("{} {}", ts.substr(0, t), ts.substr(t + 1, 5));
}

Summary summary_of(const std::vector<Event>& events, const event::SummaryPayload& payload) {
    Summary out;
    out.week_start = payload.week_start;
    out.week_end = payload.week_end;
    out.text = payload.text;
    out.generated_by = payload.generated_by;
    out.edited = payload.edited;
    // Only a summary that decodes can be the one shown, so its id and its text belong to one event.
    for (auto it = events.rbegin(); it != events.rend(); ++it) {
        if (it->kind != EventKind::Summary) continue;
        auto decoded = it->payload_as<event::SummaryPayload>();
        if (decoded && decoded->week_start == payload.week_start) {
            out.id = it->id;
            break;
        }
    }
    return out;
}

// Collects every string target_id of a hide event. A hide without one is ignored, and repeated
// targets collapse in the set.
std::set<std::string> hidden_ids(const std::vector<Event>& events) {
    std::set<std::string> out;
    for (const auto& e : events)
        if (e.kind == EventKind::Hide && e.payload.is_object()) {
            auto it = e.payload.find("target_id");
            if (it != e.payload.end() && it->is_string()) out.insert(it->get<std::string>());
        }
    return out;
}

Status LogHost::hide_session(std::string_view event_id) {
    // The action's output lands in `lines` instead of on the screen. The lambda refers to event_id
    // only for the length of the call.
    return run_captured(root, console_, lines, [&](Ctx& ctx) { return actions_.hide_session(ctx, event_id); });
}

Status LogHost::edit_summary(std::string_view summary_id) {
    return run_captured(root, console_, lines, [&](Ctx& ctx) { return actions_.edit_summary(ctx, summary_id); });
}

// A reload reads and rebuilds the whole log from disk.
Result<Model> LogHost::reload() { return Model::build(root); }

}  // namespace kestrow::preview
