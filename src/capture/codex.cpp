/*
 * Reads the Codex JSONL rollouts of a working tree and turns each into a captured session.
 * rollouts_for keeps the rollouts whose first record names a directory inside the working tree.
 * read_rollout streams every record through fold_record into one SessionState, which holds the
 * time span, id, model, current cwd, prompt counters and the per-file writes. A patch call that
 * has a call_id waits in state.pending until its output settles it; settle_pending applies
 * whatever is left at the end of the file. Edits come from apply_patch envelopes, from change maps
 * with whole contents or unified diffs, and from patch_apply_end events, and all of them meet in
 * apply_edit and merge_write.
 */
#include "capture/codex.hpp"

#include <algorithm>
#include <charconv>
#include <system_error>

#include <fmt/format.h>

#include "capture/files.hpp"
#include "capture/records.hpp"
#include "utf8.hpp"

namespace kestrow::capture {

namespace fs = std::filesystem;
using nlohmann::json;

std::string Codex::name() const { return "codex"; }

// The error_code overload of is_directory reports a missing or unreadable directory as false
// instead of throwing.
std::pair<std::string, bool> Codex::detect() const {
    if (auto dir = codex::sessions_dir()) {
        std::error_code ec;
        if (fs::is_directory(*dir, ec)) return {fmt::format("rollouts found in {}", utf8::lossy(dir->string())), true};
    }
    return {"no rollouts in ~/.codex, so nothing to read", false};
}

// Only the time filter on modification happens in rollouts_for; the overlap test on record times
// happens per session below, after the whole rollout has been folded.
std::vector<CapturedSession> Codex::sessions(const fs::path& workdir, UtcTime start, UtcTime end) const {
    std::vector<CapturedSession> result;
    // A rollout untouched since before the window holds no record in it, so it yields no session.
    for (const auto& rollout : codex::rollouts_for(workdir, start - recency_slack)) {
        codex::SessionState state;
        codex::read_rollout(rollout, workdir, start, end, state);

        CapturedSession s;
        if (state.session_id) {
            s.session_id = *state.session_id;
        } else {
            // Without a session_meta id the file stem names the session, and a rollout whose stem
            // is empty yields nothing.
            s.session_id = utf8::lossy(rollout.stem().string());
            if (s.session_id.empty()) continue;
        }
        // A rollout with no parseable timestamp has no span, so it is skipped even if it held
        // edits.
        if (!state.earliest || !state.latest) continue;
        s.tool = "codex";
        s.model = state.model;
        s.started = *state.earliest;
        s.ended = *state.latest;
        s.prompt = state.prompt;
        s.prompt_count = state.prompt_count();
        s.writes_recorded = true;
        for (auto& [path, write] : state.writes) s.writes.push_back(std::move(write).finish());
        // The window is inclusive at both ends. For example, with a window of 10:00 to 11:00,
        // records from 09:00 to 09:30 give ended < start, so the session is dropped.
        if (s.ended < start || s.started > end) continue;
        result.push_back(std::move(s));
    }
    return result;
}

// The time window is ignored here. This counts every rollout whose first record's cwd lies in the
// working tree, and no modification-time cut-off is passed.
std::size_t Codex::touching(const fs::path& workdir, UtcTime, UtcTime) const {
    return codex::rollouts_for(workdir).size();
}

namespace codex {

// Yields no directory when home_override finds no Codex home.
std::optional<fs::path> sessions_dir() {
    auto home = home_override("KESTROW_CODEX_HOME", ".codex");
    if (!home) return std::nullopt;
    return *home / "sessions";
}

// The files are sorted before the filter, so the result comes in path_less order. Reading each
// file's first record decides membership, and a rollout whose first line is not a session_meta
// with a cwd is dropped.
std::vector<fs::path> rollouts_for(const fs::path& workdir, std::optional<UtcTime> modified_after) {
    auto dir = sessions_dir();
    if (!dir) return {};
    std::vector<fs::path> files;
    collect_jsonl(*dir, 4, files, modified_after);
    std::sort(files.begin(), files.end(), path_less);
    std::erase_if(files, [&](const fs::path& file) {
        auto cwd = meta_cwd(file);
        return !cwd || !is_within(workdir, *cwd);
    });
    return files;
}

namespace {

// What of a rollout record too long to parse whole is read: every member `fold_record` looks at.
// Such a record is mostly a command's output or the session's instructions.
util::Pick rollout_pick() {
    using util::Pick;
    // 64 << 10 is 65536. The user message text is the only member given this size bound when a
    // record is too long to parse whole.
    constexpr std::size_t prompt_bytes = std::size_t{64} << 10;
    // These are the payload members read by fold_record, fold_event, fold_response, output_failed
    // and patch_text. "output", "name", "input" and "arguments" are needed for settling calls and
    // extracting patches.
    Pick payload = Pick::fields({{"session_id", {}},
                                 {"id", {}},
                                 {"cwd", {}},
                                 {"model", {}},
                                 {"type", {}},
                                 {"item", {}},
                                 {"changes", {}},
                                 {"success", {}},
                                 {"call_id", {}},
                                 {"output", {}},
                                 {"name", {}},
                                 {"input", {}},
                                 {"arguments", {}},
                                 {"message", Pick::text(prompt_bytes)}});
    return Pick::fields({{"timestamp", {}}, {"type", {}}, {"payload", std::move(payload)}});
}

}  // namespace

// Returning false from the callback stops after the first record. An unparseable first line (a
// null record) also ends the search with no cwd.
std::optional<fs::path> meta_cwd(const fs::path& rollout) {
    std::optional<fs::path> cwd;
    const util::Pick pick = util::Pick::fields({{"type", {}}, {"payload", util::Pick::fields({{"cwd", {}}})}});
    for_each_record(rollout, {&pick}, [&](const json* record) {
        if (!record) return false;
        const auto* type = text_member(*record, "type");
        const auto* payload = member(*record, "payload");
        if (type && *type == "session_meta" && payload)
            if (const auto* dir = text_member(*payload, "cwd")) cwd = fs::path(*dir);
        return false;  // only the first line decides
    });
    return cwd;
}

// Null records are skipped but reading goes on. Calls still pending at the end had no recorded
// output, and settle_pending applies them as if they succeeded.
void read_rollout(const fs::path& rollout, const fs::path& workdir, UtcTime start, UtcTime end, SessionState& state) {
    const util::Pick pick = rollout_pick();
    for_each_record(rollout, {&pick}, [&](const json* record) {
        if (record) fold_record(*record, workdir, start, end, state);
        return true;
    });
    settle_pending(state);
}

namespace {

bool blank(std::string_view text) { return utf8::trim(text).empty(); }

void drop_blank(std::vector<std::string>& lines) {
    std::erase_if(lines, [](const std::string& l) { return blank(l); });
}

// Event and item prompts are counted separately. The first prompt from either source, shortened,
// becomes the session's prompt.
void count_prompt(std::uint64_t& counter, const std::string& text, SessionState& state) {
    ++counter;
    if (!state.prompt) state.prompt = shorten(text);
}

// The order matters: apply_edit removes lines from what earlier edits left standing.
void apply_all(SessionState& state, std::vector<Edit> edits) {
    for (auto& edit : edits) apply_edit(state, std::move(edit));
}

// A patch path is relative to the session's working directory; without one it stays relative
// and so lies within nothing.
std::vector<Edit> patch_edits(std::string_view patch, const fs::path& workdir, const SessionState& state) {
    std::vector<Edit> out;
    for (auto& file : patch_files(patch)) {
        fs::path path(file.target);
        // The cwd used is the latest one seen in session_meta or turn_context before this record,
        // because records fold in file order.
        if (path.is_relative() && state.cwd && state.cwd->is_absolute()) path = *state.cwd / path;
        path = capture::canonical(path);
        if (!is_within(workdir, path)) continue;
        // Blank added lines are dropped here. Op::remove yields a whole edit with no lines, which
        // clears the file's standing lines.
        drop_blank(file.added);
        out.push_back(
            {std::move(path), std::move(file.added), std::move(file.removed), file.op != PatchFile::Op::update});
    }
    return out;
}

// The outcome of the call `id` is known: its edits apply now, or never when it failed.
void settle(SessionState& state, std::string_view id, bool applied) {
    auto it = std::find_if(state.pending.begin(), state.pending.end(), [&](const auto& p) { return p.first == id; });
    if (it == state.pending.end()) return;
    auto edits = std::move(it->second);
    state.pending.erase(it);
    if (applied) apply_all(state, std::move(edits));
}

// A completed item holds its fields itself ({"type": ..., ...}) or under its one kind ({"Kind": {...}}).
const json* item_fields(const json& item) {
    if (!item.is_object()) return nullptr;
    if (item.contains("type")) return &item;
    if (item.empty()) return nullptr;
    return &*item.begin();
}

// A user prompt is counted whether or not it lies in the window, but file changes count only
// inside it.
void fold_event(const json& payload, const fs::path& workdir, bool in_window, SessionState& state) {
    const auto* kind = text_member(payload, "type");
    if (!kind) return;
    if (*kind == "item_completed") {
        const auto* item = member(payload, "item");
        if (!item) return;
        auto type = item_type(*item);
        if (type == "UserMessage") {
            if (auto text = user_message(*item)) count_prompt(state.item_prompts, *text, state);
        } else if (type == "FileChange" && in_window) {
            const json* fields = item_fields(*item);
            if (const auto* changes = fields ? member(*fields, "changes") : nullptr)
                apply_all(state, change_edits(*changes, workdir));
        }
    } else if (*kind == "user_message") {
        const auto* text = text_member(payload, "message");
        if (text && !blank(*text)) count_prompt(state.event_prompts, *text, state);
    } else if (*kind == "patch_apply_end") {
        const auto* success = member(payload, "success");
        // A missing or non-boolean success counts as not failed.
        const bool failed = success && success->is_boolean() && !success->get<bool>();
        if (!failed && in_window)
            if (const auto* changes = member(payload, "changes")) apply_all(state, change_edits(*changes, workdir));
        // When the same call was also held as pending, its patch edits apply as well. merge_write
        // still keeps each line only once in a file's lines.
        if (const auto* id = text_member(payload, "call_id")) settle(state, *id, !failed);
    }
}

// Outputs settle pending calls even outside the window. A patch call outside the window is never
// stored, so its later output finds nothing.
void fold_response(const json& payload, const fs::path& workdir, bool in_window, SessionState& state) {
    const auto* type = text_member(payload, "type");
    if (!type) return;
    if (*type == "function_call_output" || *type == "custom_tool_call_output") {
        if (const auto* id = text_member(payload, "call_id")) settle(state, *id, !output_failed(payload));
        return;
    }
    if (!in_window) return;
    auto patch = patch_text(payload);
    if (!patch) return;
    auto edits = patch_edits(*patch, workdir, state);
    // A call with an id waits for its outcome. One without an id is applied at once.
    if (const auto* id = text_member(payload, "call_id"))
        state.pending.emplace_back(*id, std::move(edits));
    else
        apply_all(state, std::move(edits));
}

}  // namespace

// A record with no parseable timestamp counts as inside the window. Every timestamped record
// widens the span, whatever its type. With a window of 10:00 to 11:00, a timestamp of 10:30 sets
// in_window to true, and 11:30 sets it to false.
void fold_record(const json& record, const fs::path& workdir, UtcTime start, UtcTime end, SessionState& state) {
    bool in_window = true;
    if (const auto* ts = member(record, "timestamp")) {
        if (auto time = parse_time(*ts)) {
            if (!state.earliest || *time < *state.earliest) state.earliest = *time;
            if (!state.latest || *time > *state.latest) state.latest = *time;
            in_window = start <= *time && *time <= end;
        }
    }
    const auto* type = text_member(record, "type");
    if (!type) return;
    // A missing payload is read as a null json value, so the branches below look it up like any
    // other payload.
    const json none;
    const auto* found = member(record, "payload");
    const json& payload = found ? *found : none;

    if (*type == "session_meta") {
        const json* id = member(payload, "session_id");
        if (!id) id = member(payload, "id");
        // session_id wins over id. A later session_meta replaces the id, and a non-string id
        // clears it.
        state.session_id = id && id->is_string() ? std::optional(id->get<std::string>()) : std::nullopt;
        if (const auto* cwd = text_member(payload, "cwd")) state.cwd = fs::path(*cwd);
    } else if (*type == "turn_context") {
        const auto* model = text_member(payload, "model");
        // A blank model name keeps the earlier model.
        if (model && !blank(*model)) state.model = *model;
        if (const auto* cwd = text_member(payload, "cwd")) state.cwd = fs::path(*cwd);
    } else if (*type == "event_msg") {
        fold_event(payload, workdir, in_window, state);
    } else if (*type == "response_item") {
        fold_response(payload, workdir, in_window, state);
    }
}

void settle_pending(SessionState& state) {
    // The pending list is moved out and then cleared, so it is empty afterwards whatever state the
    // move left it in. Entries apply in the order their calls were seen.
    auto pending = std::move(state.pending);
    state.pending.clear();
    for (auto& [id, edits] : pending) apply_all(state, std::move(edits));
}

namespace {

// "Exit code: N" as the first line of an output says; none when it does not begin so.
std::optional<long long> exit_code_line(std::string_view first) {
    // For example, "Exit code: 1" gives 1, while "Exit code: x" gives none because from_chars
    // reads no digits.
    constexpr std::string_view prefix = "Exit code:";
    if (!first.starts_with(prefix)) return std::nullopt;
    std::string_view rest = utf8::trim(first.substr(prefix.size()));
    long long code = 0;
    auto [p, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), code);
    if (ec != std::errc() || p == rest.data()) return std::nullopt;
    return code;
}

// Only the first non-blank line is judged, and an all-blank text is not failed. "Exit code: 0" is
// success even if later lines mention failure. Otherwise "Error: no such file" fails on its
// "error" start, and "Build failed" fails because it contains "failed".
bool text_says_failed(std::string_view text) {
    std::string_view first;
    for (std::string_view line : utf8::split_lines(text)) {
        first = utf8::trim(line);
        if (!first.empty()) break;
    }
    if (auto code = exit_code_line(first)) return *code != 0;
    const std::string lower = utf8::ascii_lower(first);
    return lower.find("failed") != std::string::npos || lower.starts_with("error");
}

}  // namespace

// No output means not failed. A string output that parses to a JSON object is inspected as
// structured data. Any other string, including one that fails to parse, goes to the first-line
// heuristics.
bool output_failed(const json& payload) {
    const auto* output = member(payload, "output");
    if (!output) return false;
    json parsed;
    const json* value = output;
    if (output->is_string()) {
        parsed = json::parse(output->get_ref<const std::string&>(), nullptr, false);
        if (!parsed.is_object()) return text_says_failed(output->get_ref<const std::string&>());
        value = &parsed;
    }
    // The checks run in order, and the first that applies decides: an integer metadata.exit_code,
    // then a boolean success, then the first of "output" or "content" that is text.
    if (const auto* metadata = member(*value, "metadata"))
        if (const auto* code = member(*metadata, "exit_code"); code && code->is_number_integer())
            return code->get<long long>() != 0;
    if (const auto* success = member(*value, "success"); success && success->is_boolean()) return !success->get<bool>();
    for (std::string_view key : {"output", "content"})
        if (const auto* text = text_member(*value, key)) return text_says_failed(*text);
    return false;
}

// The type is the "type" member or the wrapped form's first key. For example, {"UserMessage":
// {...}} gives "UserMessage".
std::optional<std::string> item_type(const json& item) {
    if (!item.is_object()) return std::nullopt;
    if (const auto* type = text_member(item, "type")) return *type;
    if (item.empty()) return std::nullopt;
    return item.begin().key();
}

// A "text" member wins. Otherwise the text parts of a "content" array are joined with single
// spaces, and parts without text are skipped. A blank result gives none.
std::optional<std::string> user_message(const json& item) {
    const json* fields = item_fields(item);
    if (!fields) return std::nullopt;
    if (const auto* text = text_member(*fields, "text")) {
        if (blank(*text)) return std::nullopt;
        return *text;
    }
    const auto* content = member(*fields, "content");
    if (!content || !content->is_array()) return std::nullopt;
    std::string joined;
    bool first = true;
    for (const auto& part : *content) {
        const auto* text = text_member(part, "text");
        if (!text) continue;
        if (!first) joined += ' ';
        joined += *text;
        first = false;
    }
    if (blank(joined)) return std::nullopt;
    return joined;
}

// Only edits with added lines are returned, so deletions and removal-only diffs yield nothing
// here.
std::vector<std::pair<fs::path, Write>> file_changes(const json& item, const fs::path& workdir) {
    const json* fields = item_fields(item);
    if (!fields) return {};
    const auto* changes = member(*fields, "changes");
    if (!changes) return {};
    std::vector<std::pair<fs::path, Write>> out;
    for (auto& edit : change_edits(*changes, workdir))
        if (!edit.added.empty()) out.emplace_back(edit.path, Write{edit.path, std::move(edit.added)});
    return out;
}

std::vector<Edit> change_edits(const json& changes, const fs::path& workdir) {
    if (!changes.is_object()) return {};
    std::vector<Edit> out;
    for (const auto& [name, change] : changes.items()) {  // keys in ascending byte order
        Edit edit;
        edit.path = capture::canonical(fs::path(name));
        if (!is_within(workdir, edit.path)) continue;
        const auto* type = text_member(change, "type");
        // Add and delete replace the whole file. A delete has no added lines, and an add takes its
        // lines from "content".
        if (type && (*type == "add" || *type == "delete")) {
            edit.whole = true;
            const auto* content = text_member(change, "content");
            if (*type == "add") edit.added = text_lines(content ? *content : std::string());
        } else {
            const auto* diff = text_member(change, "unified_diff");
            edit.added = diff_added_lines(diff ? *diff : std::string());
            edit.removed = diff_removed_lines(diff ? *diff : std::string());
        }
        drop_blank(edit.added);
        // Blank lines are dropped first, so a diff whose additions are all blank, with no
        // removals, yields no edit.
        if (edit.added.empty() && edit.removed.empty() && !edit.whole) continue;
        out.push_back(std::move(edit));
    }
    return out;
}

namespace {

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The line counts of a hunk header "@@ -a[,b] +c[,d] @@"; none when it does not read as one.
struct HunkCounts {
    std::uint64_t old_lines = 1;
    std::uint64_t new_lines = 1;
};

// The number is consumed from s. No digits, a leading "-", or a value too large for 64 bits give
// none and leave s unchanged.
std::optional<std::uint64_t> read_number(std::string_view& s) {
    std::uint64_t value = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || p == s.data()) return std::nullopt;
    s.remove_prefix(static_cast<std::size_t>(p - s.data()));
    return value;
}

// "{sign}start[,count]": the count, 1 when left out.
std::optional<std::uint64_t> read_range(std::string_view& s, char sign) {
    if (s.empty() || s.front() != sign) return std::nullopt;
    s.remove_prefix(1);
    if (!read_number(s)) return std::nullopt;
    // For example, "-3" gives 1 and "-3,0" gives 0.
    if (s.empty() || s.front() != ',') return 1;
    s.remove_prefix(1);
    return read_number(s);
}

// For example, "@@ -1,2 +1,3 @@ fn" gives {2, 3}; text after " @@" is allowed. "@@@" fails because
// a space must follow the first two "@".
std::optional<HunkCounts> hunk_counts(std::string_view line) {
    line.remove_prefix(2);  // "@@"
    if (line.empty() || line.front() != ' ') return std::nullopt;
    line.remove_prefix(1);
    auto old_lines = read_range(line, '-');
    if (!old_lines || line.empty() || line.front() != ' ') return std::nullopt;
    line.remove_prefix(1);
    auto new_lines = read_range(line, '+');
    if (!new_lines || !starts_with(line, " @@")) return std::nullopt;
    return HunkCounts{*old_lines, *new_lines};
}

}  // namespace

namespace {

// The lines of a unified diff that begin with `mark` ('+' or '-'), without it. Inside a hunk every
// such line is content ("++i;" added is "+++i;"); "+++" and "---" are file headers only outside
// hunks. A hunk ends when its header's counts are used up; a header without readable counts
// lasts until the next file or hunk.
std::vector<std::string> diff_lines(std::string_view diff, char mark) {
    const std::string header(3, mark);
    std::vector<std::string> out;
    bool in_hunk = false;
    std::optional<HunkCounts> left;
    for (std::string_view line : utf8::split_lines(diff)) {
        // The hunk ends once both counts reach zero, checked before the next line. After "@@ -1,1
        // +1,2 @@", then " ctx" and "+new", both counts are zero, so a following "+++ b/x" reads
        // as a file header.
        if (in_hunk && left && left->old_lines == 0 && left->new_lines == 0) in_hunk = false;
        if (starts_with(line, "@@")) {
            in_hunk = true;
            left = hunk_counts(line);
            continue;
        }
        if (in_hunk && !left && starts_with(line, "diff ")) in_hunk = false;
        if (!in_hunk) {
            // Outside a hunk, marked lines that are not file headers are still collected, so a
            // diff without hunk headers yields its lines.
            if (!line.empty() && line.front() == mark && !starts_with(line, header)) out.emplace_back(line.substr(1));
            continue;
        }
        // An empty line inside a hunk counts as context and uses up one old and one new line.
        const char first = line.empty() ? ' ' : line.front();
        if (first == mark) out.emplace_back(line.substr(1));
        if (!left) continue;
        if ((first == '+' || first == ' ') && left->new_lines > 0) --left->new_lines;
        if ((first == '-' || first == ' ') && left->old_lines > 0) --left->old_lines;
    }
    return out;
}

}  // namespace

std::vector<std::string> diff_added_lines(std::string_view diff) { return diff_lines(diff, '+'); }

std::vector<std::string> diff_removed_lines(std::string_view diff) { return diff_lines(diff, '-'); }

// Lines before "*** Begin Patch" are skipped. Markers are matched trimmed, but content lines are
// matched raw, so "+" or "-" must be the first character.
std::vector<PatchFile> patch_files(std::string_view patch) {
    std::vector<PatchFile> files;
    bool begun = false;
    bool in_file = false;  // inside an added or updated file's section
    for (std::string_view raw : utf8::split_lines(patch)) {
        std::string_view line = utf8::trim(raw);
        if (!begun) {
            begun = line == "*** Begin Patch";
            continue;
        }
        if (line == "*** End Patch") return files;
        const bool add = starts_with(line, "*** Add File: ");
        if (add || starts_with(line, "*** Update File: ")) {
            // The marker itself contains the colon, so find always lands on it and the path is the
            // trimmed rest.
            auto path = utf8::trim(line.substr(line.find(':') + 1));
            files.push_back({add ? PatchFile::Op::add : PatchFile::Op::update, std::string(path), {}, {}});
            // An add or update with an empty path is still pushed, but its content lines are not
            // collected.
            in_file = !path.empty();
            continue;
        }
        if (starts_with(line, "*** Delete File: ")) {
            auto path = utf8::trim(line.substr(line.find(':') + 1));
            if (!path.empty()) files.push_back({PatchFile::Op::remove, std::string(path), {}, {}});
            in_file = false;
            continue;
        }
        if (starts_with(line, "*** Move to: ")) {
            auto path = utf8::trim(line.substr(line.find(':') + 1));
            // A move renames the current added or updated file's target, and its lines go with it.
            if (in_file && !path.empty()) files.back().target = std::string(path);
            continue;
        }
        if (!in_file) continue;
        if (starts_with(raw, "+"))
            files.back().added.emplace_back(raw.substr(1));
        else if (starts_with(raw, "-"))
            files.back().removed.emplace_back(raw.substr(1));
    }
    return {};  // a patch that never ends was not applied
}

// Removed files are left out, and a moved file is listed under its new target.
std::vector<std::pair<std::string, std::vector<std::string>>> patch_added_lines(std::string_view patch) {
    std::vector<std::pair<std::string, std::vector<std::string>>> out;
    for (auto& file : patch_files(patch))
        if (file.op != PatchFile::Op::remove) out.emplace_back(std::move(file.target), std::move(file.added));
    return out;
}

// Only two shapes are read: a custom_tool_call named apply_patch carrying its input, or a
// function_call whose arguments hold a "command" array of "apply_patch" and the patch text, such
// as {"command": ["apply_patch", "*** Begin Patch ..."]}.
std::optional<std::string> patch_text(const json& payload) {
    const auto* type = text_member(payload, "type");
    if (!type) return std::nullopt;
    if (*type == "custom_tool_call") {
        const auto* name = text_member(payload, "name");
        const auto* input = text_member(payload, "input");
        if (name && *name == "apply_patch" && input) return *input;
        return std::nullopt;
    }
    if (*type != "function_call") return std::nullopt;
    const auto* arguments = member(payload, "arguments");
    if (!arguments) return std::nullopt;
    json parsed;
    if (arguments->is_string()) {
        parsed = json::parse(arguments->get_ref<const std::string&>(), nullptr, false);
        // The non-throwing parse marks bad JSON as discarded, and that gives no patch.
        if (parsed.is_discarded()) return std::nullopt;
    } else {
        parsed = *arguments;
    }
    const auto* command = member(parsed, "command");
    if (!command || !command->is_array() || command->size() < 2) return std::nullopt;
    const auto& head = (*command)[0];
    const auto& body = (*command)[1];
    if (!head.is_string() || head.get_ref<const std::string&>() != "apply_patch" || !body.is_string())
        return std::nullopt;
    return body.get<std::string>();
}

namespace {

// Appends each line of `fresh` that `kept` does not hold yet; into an empty list all of them.
void merge_distinct(std::vector<std::string>& kept, const std::vector<std::string>& fresh) {
    if (kept.empty()) {
        kept = fresh;
        return;
    }
    // The set holds views into kept, so new lines are gathered in extra and appended only at the
    // end. Appending during the loop could reallocate kept under those views.
    std::unordered_set<std::string_view> have(kept.begin(), kept.end());
    std::vector<std::string> extra;
    for (const auto& line : fresh)
        if (have.insert(line).second) extra.push_back(line);
    kept.insert(kept.end(), std::make_move_iterator(extra.begin()), std::make_move_iterator(extra.end()));
}

}  // namespace

// lines only grows, with each line kept once in first-seen order, while standing can shrink
// through apply_edit. For example, a file written ["a", "b"] and then rewritten whole with ["c"]
// ends with standing ["c"] and lines ["a", "b", "c"].
void merge_write(WriteMap& writes, const fs::path& path, Write write) {
    auto it = writes.find(path);
    if (it == writes.end()) {
        TrackedWrite tracked;
        tracked.seen.insert(write.lines.begin(), write.lines.end());
        tracked.standing = write.lines;  // a fresh write stands as a whole
        // The incoming Write fills the TrackedWrite's Write part, keeping the seen and standing
        // sets made above.
        static_cast<Write&>(tracked) = std::move(write);
        writes.emplace(path, std::move(tracked));
        return;
    }
    auto& tracked = it->second;
    merge_distinct(tracked.standing, write.lines);
    for (auto& line : write.lines)
        if (tracked.seen.insert(line).second) tracked.lines.push_back(std::move(line));
}

// Removals touch only a file already written in this session. A whole edit clears its standing
// lines before new lines merge in, and a delete adds nothing.
void apply_edit(SessionState& state, Edit edit) {
    auto it = state.writes.find(edit.path);
    if (it != state.writes.end()) {
        if (edit.whole)
            it->second.standing.clear();
        else
            written::take_away(it->second.standing, edit.removed);
    }
    if (edit.added.empty()) return;
    merge_write(state.writes, edit.path, Write{edit.path, std::move(edit.added)});
}

}  // namespace codex
}  // namespace kestrow::capture
