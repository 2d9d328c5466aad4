#include "capture/claude.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <map>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "capture/files.hpp"
#include "capture/records.hpp"
#include "capture/written.hpp"
#include "home.hpp"
#include "utf8.hpp"
#include "util/parallel.hpp"

namespace kestrow::capture {

namespace fs = std::filesystem;
using nlohmann::json;

namespace claude {

namespace {

constexpr std::size_t worktree_scan_lines = 500;

// Of a prompt in a record too long to parse whole, this much is kept: far more than its shortened
// form and its first word need.
constexpr std::size_t prompt_bytes = std::size_t{64} << 10;

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool is_true(const json& record, std::string_view key) {
    const auto* m = member(record, key);
    return m && m->is_boolean() && m->get<bool>();
}

// An entry time in epoch milliseconds; a float or a value past the signed 64-bit range counts as missing.
std::optional<UtcTime> history_time(const json& entry) {
    const auto* t = member(entry, "timestamp");
    if (!t) return std::nullopt;
    if (t->is_number_unsigned()) {
        const auto v = t->get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return from_epoch_millis(static_cast<std::int64_t>(v));
    }
    if (t->is_number_integer()) return from_epoch_millis(t->get<std::int64_t>());
    return std::nullopt;
}

// "/clear", "/model opus", "/fix the failing test": commands, not prompts. "/path/to/x" and a
// lone "/" are prompts.
bool is_slash_command(std::string_view display) {
    std::string_view text = utf8::trim_start(display);
    if (!text.starts_with('/')) return false;
    std::string_view rest = utf8::trim_start(text.substr(1));
    std::size_t end = 0;
    while (end < rest.size()) {
        auto d = utf8::decode(rest, end);
        if (d.ok && utf8::is_white_space(d.c)) break;
        end += d.len;
    }
    const std::string_view word = rest.substr(0, end);
    if (word.empty()) return false;
    return std::all_of(word.begin(), word.end(),
                       [](char c) { return is_ascii_alnum(c) || c == '_' || c == ':' || c == '-'; });
}

bool is_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

bool is_dir(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

// The directory named by a "worktree-state" record: nested in "worktreeSession" as current
// Claude Code writes it, or at the top level.
std::vector<const std::string*> worktree_dirs(const json& record) {
    std::vector<const std::string*> dirs;
    if (const auto* session = member(record, "worktreeSession"))
        if (const auto* cwd = text_member(*session, "originalCwd")) dirs.push_back(cwd);
    if (const auto* cwd = text_member(record, "originalCwd")) dirs.push_back(cwd);
    return dirs;
}

// Whether a line can be a "worktree-state" record: the kind's text appears in it as written, or
// a \u escape could spell it. Every other line is passed over without being parsed.
bool may_hold_worktree_state(std::string_view line) {
    return line.find("worktree-state") != std::string_view::npos || line.find("\\u") != std::string_view::npos;
}

// A title record's text, under the key current Claude Code writes or the older "title".
const std::string* title_text(const json& record, std::string_view key) {
    for (std::string_view k : {key, std::string_view("title")}) {
        const auto* t = text_member(record, k);
        if (t && !utf8::trim(*t).empty()) return t;
    }
    return nullptr;
}

// The subagent transcripts of a session in one project directory, sorted by path.
std::vector<fs::path> subagent_transcripts(const fs::path& dir, const std::string& id) {
    std::vector<fs::path> found;
    const fs::path sub = dir / id / "subagents";
    if (is_dir(sub)) {
        collect_jsonl(sub, 4, found);
        std::sort(found.begin(), found.end(), path_less);
    }
    return found;
}

std::vector<fs::path> transcripts_of(const NameIndex& index, const std::string& id) {
    std::vector<fs::path> main;
    std::vector<fs::path> subagents;
    const std::string file_name = id + ".jsonl";
    for (std::size_t d : index.holding(file_name)) {
        fs::path transcript = index.dirs()[d] / file_name;
        if (is_file(transcript)) main.push_back(std::move(transcript));
    }
    for (std::size_t d : index.holding(id)) {
        auto found = subagent_transcripts(index.dirs()[d], id);
        subagents.insert(subagents.end(), found.begin(), found.end());
    }
    main.insert(main.end(), subagents.begin(), subagents.end());
    return main;
}

// The ids of the sessions with a transcript written since the cut-off: only these can be selected,
// so the history lines of every other session need not be parsed. None when a project directory
// could not be listed (then every line is read).
std::optional<std::unordered_set<std::string>> recently_written(const NameIndex& index, UtcTime cutoff) {
    if (!index.complete()) return std::nullopt;
    std::unordered_set<std::string> ids = index.fresh_transcripts(cutoff);
    // The other names may be sessions' directories, whose subagent transcripts count too.
    for (std::size_t d = 0; d < index.dirs().size(); ++d) {
        for (const auto name : index.session_dirs(d)) {
            std::string id(name);
            if (ids.contains(id)) continue;
            for (const auto& t : subagent_transcripts(index.dirs()[d], id))
                if (modified_since(t, cutoff)) {
                    ids.insert(std::move(id));
                    break;
                }
        }
    }
    return ids;
}

// The "sessionId" text of a history line as written, found without parsing the line; none when it
// cannot be told that simply (escapes, the key twice, an odd layout): such a line is parsed.
std::optional<std::string_view> quick_session_id(std::string_view line) {
    constexpr std::string_view key = "\"sessionId\"";
    const std::size_t at = line.find(key);
    if (at == std::string_view::npos || (at > 0 && line[at - 1] == '\\')) return std::nullopt;
    if (line.find(key, at + key.size()) != std::string_view::npos) return std::nullopt;
    std::size_t i = at + key.size();
    auto skip_space = [&] {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    };
    skip_space();
    if (i >= line.size() || line[i] != ':') return std::nullopt;
    ++i;
    skip_space();
    if (i >= line.size() || line[i] != '"') return std::nullopt;
    const std::size_t begin = ++i;
    while (i < line.size() && line[i] != '"' && line[i] != '\\') ++i;
    if (i >= line.size() || line[i] != '"') return std::nullopt;
    return line.substr(begin, i - begin);
}

// Whether a history line may belong to one of the wanted sessions (and so must be parsed).
bool may_belong(std::string_view line, const std::unordered_set<std::string_view>& wanted) {
    if (auto id = quick_session_id(line)) return wanted.contains(*id);
    // Without the key as written the line names no session, unless an escape spells the key.
    return line.find("\"sessionId\"") != std::string_view::npos || line.find("\\u") != std::string_view::npos;
}

// Whether a path lies in the working tree, remembered by its text: history sessions share a few
// project paths, and each answer costs a canonicalisation of both sides.
class WithinCache {
public:
    explicit WithinCache(const fs::path& workdir) : workdir_(workdir) {}

    bool operator()(const std::string& path) {
        auto it = known_.find(path);
        if (it == known_.end()) it = known_.emplace(path, is_within(workdir_, fs::path(path))).first;
        return it->second;
    }

private:
    const fs::path& workdir_;
    std::unordered_map<std::string, bool> known_;
};

// What one "user" record did to one file: the lines it wrote, the lines it took away, and
// whether it wrote the whole file anew (then nothing written before stays).
struct RecordWrite {
    fs::path path;
    std::vector<std::string> added;
    std::vector<std::string> removed;
    bool whole = false;
};

// The texts of a hunk list's lines that begin with `mark`, without it.
std::vector<std::string> patch_lines(const json& patch, char mark) {
    std::vector<std::string> out;
    if (!patch.is_array()) return out;
    for (const auto& hunk : patch) {
        const auto* hunk_lines = member(hunk, "lines");
        if (!hunk_lines || !hunk_lines->is_array()) continue;
        for (const auto& l : *hunk_lines)
            if (l.is_string() && l.get_ref<const std::string&>().starts_with(mark))
                out.push_back(l.get_ref<const std::string&>().substr(1));
    }
    return out;
}

// The old texts of an edit: its own, or those of each edit of a multi-edit.
std::vector<std::string> edited_away(const json& result) {
    std::vector<std::string> out;
    if (const auto* old = text_member(result, "oldString")) out = text_lines(*old);
    if (const auto* edits = member(result, "edits"); edits && edits->is_array())
        for (const auto& edit : *edits)
            if (const auto* old = text_member(edit, "old_string"))
                for (auto& line : text_lines(*old)) out.push_back(std::move(line));
    return out;
}

// What one "user" record did to a file inside the working tree; none when it wrote nothing.
std::optional<RecordWrite> written_lines(const json& record, const fs::path& workdir) {
    const auto* result = member(record, "toolUseResult");
    if (!result || !result->is_object() || result->empty()) return std::nullopt;
    if (const auto* message = member(record, "message")) {
        if (const auto* content = member(*message, "content"); content && content->is_array())
            for (const auto& item : *content)
                if (is_true(item, "is_error")) return std::nullopt;
    }
    const auto* file_path = text_member(*result, "filePath");
    if (!file_path) return std::nullopt;
    RecordWrite out;
    out.path = capture::canonical(fs::path(*file_path));
    if (!is_within(workdir, out.path)) return std::nullopt;

    const json none;
    const auto* patch = member(*result, "structuredPatch");
    if (const auto* content = text_member(*result, "content")) {
        out.added = text_lines(*content);
        out.whole = true;
    }
    if (const auto* replacement = text_member(*result, "newString")) merge_max(out.added, text_lines(*replacement));
    merge_max(out.added, patch_lines(patch ? *patch : none, '+'));
    std::erase_if(out.added, [](const std::string& l) { return utf8::trim(l).empty(); });

    out.removed = edited_away(*result);
    merge_max(out.removed, patch_lines(patch ? *patch : none, '-'));
    if (out.added.empty() && out.removed.empty() && !out.whole) return std::nullopt;
    return out;
}

struct PathLess {
    bool operator()(const fs::path& a, const fs::path& b) const { return path_less(a, b); }
};

// What the transcripts of one session add up to.
struct TranscriptFacts {
    std::optional<std::string> prompt;
    std::vector<std::string> models;
    std::optional<std::string> ai_title;
    std::optional<std::string> custom_title;
    std::optional<std::uint64_t> lines_added;
    std::optional<UtcTime> earliest;
    std::optional<UtcTime> latest;
    std::map<fs::path, written::Tracked, PathLess> writes;

    void apply(const json& record, const fs::path& workdir, UtcTime start, UtcTime end) {
        const auto time = [&]() -> std::optional<UtcTime> {
            const auto* t = member(record, "timestamp");
            return t ? parse_time(*t) : std::nullopt;
        }();
        if (time) {
            if (!earliest || *time < *earliest) earliest = time;
            if (!latest || *time > *latest) latest = time;
        }
        const auto* type = text_member(record, "type");
        if (!type) return;
        if (*type == "user") {
            apply_user(record, time, workdir, start, end);
        } else if (*type == "assistant") {
            const auto* message = member(record, "message");
            const auto* model = message ? text_member(*message, "model") : nullptr;
            // Synthetic replies (errors, interruptions) come from no model at all.
            if (model && !utf8::trim(*model).empty() && *model != "<synthetic>") models.push_back(*model);
        } else if (*type == "ai-title") {
            if (const auto* t = title_text(record, "aiTitle"); t && !ai_title) ai_title = std::string(utf8::trim(*t));
        } else if (*type == "custom-title") {
            if (const auto* t = title_text(record, "customTitle")) custom_title = std::string(utf8::trim(*t));
        } else if (*type == "cost-state") {
            const auto* n = member(record, "totalLinesAdded");
            if (n && n->is_number_unsigned())
                lines_added = n->get<std::uint64_t>();
            else if (n && n->is_number_integer() && n->get<std::int64_t>() >= 0)
                lines_added = static_cast<std::uint64_t>(n->get<std::int64_t>());
        }
    }

    void apply_user(const json& record, std::optional<UtcTime> time, const fs::path& workdir, UtcTime start,
                    UtcTime end) {
        if (!prompt && !is_true(record, "isSidechain") && !is_true(record, "isMeta") &&
            !is_true(record, "isCompactSummary")) {
            const auto* message = member(record, "message");
            if (const auto* content = message ? text_member(*message, "content") : nullptr) prompt = shorten(*content);
        }
        if (time && (*time < start || *time > end)) return;
        auto write = written_lines(record, workdir);
        if (!write) return;
        auto it = writes.find(write->path);
        if (it == writes.end()) {
            // Lines it only took away from a file it never wrote were a person's: nothing to follow.
            if (write->added.empty()) return;
            written::Tracked fresh{{write->path, write->added}, write->added};
            writes.emplace(write->path, std::move(fresh));
            return;
        }
        auto& tracked = it->second;
        if (write->whole)
            tracked.standing.clear();
        else
            written::take_away(tracked.standing, write->removed);
        merge_max(tracked.standing, write->added);
        merge_max(tracked.lines, write->added);
    }
};

}  // namespace

NameIndex::NameIndex(std::vector<fs::path> dirs) : dirs_(std::move(dirs)), listings_(dirs_.size()) {
    // Looking up thousands of files is mostly the kernel's work, shared by as many threads as help.
    util::for_each_index(
        dirs_.size(), [&](std::size_t d) { listings_[d] = list(dirs_[d]); }, 8);
    for (const auto& listing : listings_) complete_ = complete_ && listing.whole;
}

std::unordered_set<std::string> NameIndex::fresh_transcripts(UtcTime cutoff) const {
    std::unordered_set<std::string> fresh;
    for (const auto& listing : listings_)
        for (const auto& entry : listing.entries)
            if (entry.transcript && modified_since(entry.modified, cutoff)) {
                const auto name = listing.name(entry);
                fresh.emplace(name.substr(0, name.size() - 6));
            }
    return fresh;
}

std::vector<std::string_view> NameIndex::session_dirs(std::size_t d) const {
    std::vector<std::string_view> out;
    const auto& listing = listings_[d];
    for (const auto& entry : listing.entries)
        if (const auto name = listing.name(entry); !name.ends_with(".jsonl") && valid_session_id(name))
            out.push_back(name);
    return out;
}

std::vector<std::size_t> NameIndex::holding(std::string_view name) const {
    std::vector<std::size_t> out;
    for (std::size_t d = 0; d < listings_.size(); ++d)
        if (!listings_[d].whole || listings_[d].has(name)) out.push_back(d);
    return out;
}

bool NameIndex::Listing::has(std::string_view wanted) const {
    auto it = std::lower_bound(entries.begin(), entries.end(), wanted,
                               [&](const Entry& e, std::string_view w) { return name(e) < w; });
    return it != entries.end() && name(*it) == wanted;
}

// Each transcript is looked at beside its open directory, which spares walking the whole path
// thousands of times.
NameIndex::Listing NameIndex::list(const fs::path& dir) {
    Listing out;
    DIR* stream = ::opendir(dir.c_str());
    if (!stream) return out;
    for (;;) {
        // Only readdir's own errno tells a listing cut short; a failed look at one file is no such thing.
        errno = 0;
        const dirent* entry = ::readdir(stream);
        if (!entry) {
            out.whole = errno == 0;
            break;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        Entry e;
        e.at = out.text.size();
        e.size = name.size();
        out.text += name;
        // A regular file (links followed), from one look at its metadata.
        struct stat st {};
        if (name.ends_with(".jsonl") && valid_session_id(name.substr(0, name.size() - 6)) &&
            ::fstatat(::dirfd(stream), entry->d_name, &st, 0) == 0 && S_ISREG(st.st_mode)) {
            e.transcript = true;
            e.modified = timestamp::from_timespec(st.st_mtim);
        }
        out.entries.push_back(e);
    }
    ::closedir(stream);
    std::sort(out.entries.begin(), out.entries.end(),
              [&](const Entry& a, const Entry& b) { return out.name(a) < out.name(b); });
    return out;
}

std::optional<fs::path> home() { return home_override("KESTROW_CLAUDE_HOME", ".claude"); }

std::optional<fs::path> history_file() {
    auto h = home();
    if (!h) return std::nullopt;
    return *h / "history.jsonl";
}

std::optional<fs::path> projects_dir() {
    if (auto dir = kestrow::home::env_path("KESTROW_CLAUDE_PROJECTS_DIR")) return dir;
    auto h = home();
    if (!h) return std::nullopt;
    return *h / "projects";
}

std::vector<fs::path> project_dirs(const fs::path& projects) {
    std::vector<fs::path> dirs;
    std::error_code ec;
    fs::directory_iterator it(projects, ec);
    if (ec) return dirs;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (is_dir(it->path())) dirs.push_back(it->path());
    }
    std::sort(dirs.begin(), dirs.end(), path_less);
    return dirs;
}

// Such a record is mostly a tool's output or a file's old text: what it wrote is kept.
util::Pick transcript_pick() {
    using util::Pick;
    Pick content = Pick::text(prompt_bytes);
    content.items = {Pick::fields({{"is_error", {}}, {"type", {}}, {"text", Pick::text(prompt_bytes)}})};
    Pick result = Pick::fields({{"filePath", {}},
                                {"content", {}},
                                {"newString", {}},
                                {"oldString", {}},
                                {"structuredPatch", {}},
                                {"edits", {}}});
    result.text_bytes = prompt_bytes;  // a failed tool's text
    return Pick::fields({{"timestamp", {}},
                         {"type", {}},
                         {"isSidechain", {}},
                         {"isMeta", {}},
                         {"isCompactSummary", {}},
                         {"message", Pick::fields({{"content", content}, {"model", {}}})},
                         {"toolUseResult", result},
                         {"title", {}},
                         {"aiTitle", {}},
                         {"customTitle", {}},
                         {"totalLinesAdded", {}},
                         {"worktreeSession", Pick::fields({{"originalCwd", {}}})},
                         {"originalCwd", {}}});
}

namespace {

// What of a history entry too long to parse whole is read: a long one is a pasted prompt, and the
// entry may be all that tells its session exists.
util::Pick history_pick() {
    return util::Pick::fields(
        {{"timestamp", {}}, {"project", {}}, {"sessionId", {}}, {"display", util::Pick::text(prompt_bytes)}});
}

// The sessions of a run of history lines, in the order of their first entries.
struct HistoryPart {
    std::vector<HistorySession> sessions;
    std::unordered_map<std::string, std::size_t> index;
    bool failed = false;  // a read error ended the part early

    void add(const json* entry, UtcTime end, const std::unordered_set<std::string_view>* only) {
        if (!entry) return;
        const auto time = history_time(*entry);
        const auto* project = text_member(*entry, "project");
        const auto* id = text_member(*entry, "sessionId");
        if (!time || !project || !id || *time > end) return;
        if (only && !only->contains(std::string_view(*id))) return;

        const auto* display = text_member(*entry, "display");
        const bool counted = display && !is_slash_command(*display);
        auto [it, fresh] = index.try_emplace(*id, sessions.size());
        if (fresh) {
            sessions.push_back(
                {*id, *project, counted ? shorten(*display) : std::nullopt, counted ? 1u : 0u, *time, *time});
            return;
        }
        auto& s = sessions[it->second];
        if (counted) ++s.prompt_count;
        if (!s.prompt && counted) s.prompt = shorten(*display);  // only until the session has one
        s.first = std::min(s.first, *time);
        s.last = std::max(s.last, *time);
    }

    // Adds the sessions of the part that follows this one in the file, as if its lines came next.
    void then(HistoryPart&& later) {
        for (auto& s : later.sessions) {
            auto [it, fresh] = index.try_emplace(s.session_id, sessions.size());
            if (fresh) {
                sessions.push_back(std::move(s));
                continue;
            }
            auto& kept = sessions[it->second];
            kept.prompt_count += s.prompt_count;
            if (!kept.prompt) kept.prompt = std::move(s.prompt);
            kept.first = std::min(kept.first, s.first);
            kept.last = std::max(kept.last, s.last);
        }
        failed = later.failed;
    }
};

}  // namespace

std::vector<HistorySession> history_sessions(const fs::path& history, UtcTime end,
                                             const std::unordered_set<std::string>* only) {
    // A long history (tens of megabytes after years of use) is read in a few parts at once, each from a
    // line boundary; putting the parts together in file order gives what one pass would.
    constexpr std::uint64_t PART_BYTES = std::uint64_t{4} << 20;
    struct stat st {};
    const std::uint64_t size = ::stat(history.c_str(), &st) == 0 && st.st_size > 0 ? st.st_size : 0;
    const std::size_t parts = std::clamp<std::uint64_t>(size / PART_BYTES, 1, 8);
    std::vector<HistoryPart> read(parts);
    // Looked up once per line, so by view: no copy of each line's id.
    std::optional<std::unordered_set<std::string_view>> wanted;
    if (only) wanted.emplace(only->begin(), only->end());
    const util::Pick pick = history_pick();
    RecordLines how{&pick, nullptr};
    if (wanted) how.wanted = [&](std::string_view line) { return may_belong(line, *wanted); };
    util::for_each_index(
        parts,
        [&](std::size_t p) {
            const std::uint64_t from = size * p / parts;
            // The last part reads on to the end, also what was appended meanwhile.
            const std::uint64_t to =
                p + 1 == parts ? std::numeric_limits<std::uint64_t>::max() : size * (p + 1) / parts;
            read[p].failed = !for_each_record(history, from, to, how, [&](const json* entry) {
                read[p].add(entry, end, wanted ? &*wanted : nullptr);
                return true;
            });
        },
        8);
    HistoryPart all = std::move(read.front());
    // A read error ends the history where it happened, as it would for one pass.
    for (std::size_t p = 1; p < parts && !all.failed; ++p) all.then(std::move(read[p]));
    return std::move(all.sessions);
}

bool valid_session_id(std::string_view id) {
    if (id.empty() || id.front() == '.') return false;
    return std::all_of(id.begin(), id.end(),
                       [](char c) { return is_ascii_alnum(c) || c == '.' || c == '_' || c == '-'; });
}

std::vector<Selected> select(const std::vector<fs::path>& project_dirs, const fs::path& workdir, UtcTime start,
                             UtcTime end, bool touching) {
    return select(NameIndex(project_dirs), workdir, start, end, touching);
}

std::vector<Selected> select(const NameIndex& index, const fs::path& workdir, UtcTime start, UtcTime end,
                             bool touching) {
    std::vector<Selected> selected;
    const auto history = history_file();
    if (!history) return selected;
    const UtcTime cutoff = start - recency_slack;
    const auto recent_ids = recently_written(index, cutoff);
    if (recent_ids && recent_ids->empty()) return selected;
    auto sessions = history_sessions(*history, end, recent_ids ? &*recent_ids : nullptr);
    if (sessions.empty()) return selected;
    struct Candidate {
        HistorySession* session;
        std::vector<fs::path> all, recent;
        bool kept;  // a session of this tree, or (known after the scan below) one that folds into it
    };
    std::vector<Candidate> candidates;
    WithinCache within(workdir);
    for (auto& session : sessions) {
        const bool ours = within(session.project);
        if (touching && !ours) continue;
        // The id becomes a file name below: nothing that could climb out of the project directory.
        if (!valid_session_id(session.session_id)) continue;
        auto all = transcripts_of(index, session.session_id);
        if (all.empty()) continue;
        std::vector<fs::path> recent;
        for (const auto& t : all)
            if (modified_since(t, cutoff)) recent.push_back(t);
        if (recent.empty()) continue;
        candidates.push_back({&session, std::move(all), std::move(recent), ours});
    }
    // Sessions of other trees are scanned for a worktree of this one, each on its own.
    util::for_each_index(
        candidates.size(),
        [&](std::size_t c) {
            auto& candidate = candidates[c];
            if (candidate.kept) return;
            const auto& first = candidate.all.front();
            candidate.kept = folds_into(first, workdir);
            for (std::size_t i = 0; !candidate.kept && i < candidate.recent.size(); ++i)
                if (candidate.recent[i] != first) candidate.kept = folds_into(candidate.recent[i], workdir);
        },
        8);
    for (auto& candidate : candidates)
        if (candidate.kept) selected.push_back({std::move(*candidate.session), std::move(candidate.recent)});
    return selected;
}

bool folds_into(const fs::path& transcript, const fs::path& workdir) {
    LineFile file(transcript, 8192 * 16);  // only the record kind and a directory matter here
    if (!file.is_open()) return false;
    std::string_view line;
    std::string scratch;
    std::size_t counted = 0;
    while (counted < worktree_scan_lines) {
        switch (file.next(line, scratch)) {
            case LineFile::Outcome::line: {
                ++counted;
                if (file.truncated() || !may_hold_worktree_state(line)) break;
                auto record = parse_record(utf8::trim(line));
                if (!record) break;
                const auto* type = text_member(*record, "type");
                if (!type || *type != "worktree-state") break;
                for (const auto* dir : worktree_dirs(*record))
                    if (is_within(workdir, fs::path(*dir))) return true;
                break;
            }
            case LineFile::Outcome::invalid:
                break;
            case LineFile::Outcome::end:
            case LineFile::Outcome::error:
                return false;
        }
    }
    return false;
}

void merge_max(std::vector<std::string>& kept, const std::vector<std::string>& fresh) {
    std::map<std::string_view, std::size_t> wanted;
    for (const auto& l : fresh) ++wanted[l];
    std::map<std::string_view, std::size_t> have;
    for (const auto& l : kept) ++have[l];
    std::vector<std::string> extra;
    for (const auto& [text, n] : wanted) {
        auto it = have.find(text);
        const std::size_t k = it == have.end() ? 0 : it->second;
        for (std::size_t i = k; i < n; ++i) extra.emplace_back(text);
    }
    kept.insert(kept.end(), std::make_move_iterator(extra.begin()), std::make_move_iterator(extra.end()));
}

std::optional<CapturedSession> read_session(const Selected& selected, const fs::path& workdir, UtcTime start,
                                            UtcTime end) {
    TranscriptFacts facts;
    const util::Pick pick = transcript_pick();
    for (const auto& transcript : selected.transcripts) {
        for_each_record(transcript, {&pick}, [&](const json* record) {
            if (record && record->is_object()) facts.apply(*record, workdir, start, end);
            return true;
        });
    }
    const HistorySession& h = selected.session;
    CapturedSession s;
    s.tool = "claude-code";
    s.session_id = h.session_id;
    s.model = mode_of(facts.models);
    s.started = facts.earliest ? std::min(h.first, *facts.earliest) : h.first;
    s.ended = facts.latest ? std::max(h.last, *facts.latest) : h.last;
    s.prompt = h.prompt ? h.prompt : facts.prompt;
    s.prompt_count = h.prompt_count;
    s.title = facts.custom_title ? facts.custom_title : facts.ai_title;
    s.writes_recorded = true;
    for (auto& [path, write] : facts.writes) s.writes.push_back(std::move(write).finish());
    s.lines_added_hint = facts.lines_added;
    if (s.writes.empty() && (s.ended < start || s.started > end)) return std::nullopt;
    return s;
}

}  // namespace claude

std::pair<std::string, bool> ClaudeCode::detect() const {
    if (auto dir = claude::projects_dir(); dir && claude::is_dir(*dir))
        return {fmt::format("transcripts found in {}", utf8::lossy(dir->string())), true};
    if (auto file = claude::history_file(); file && claude::is_file(*file))
        return {fmt::format("history found at {}", utf8::lossy(file->string())), true};
    return {"no transcripts in ~/.claude, so nothing to read", false};
}

std::vector<CapturedSession> ClaudeCode::sessions(const fs::path& workdir, UtcTime start, UtcTime end) const {
    std::vector<CapturedSession> result;
    const auto projects = claude::projects_dir();
    if (!projects) return result;
    const claude::NameIndex index(claude::project_dirs(*projects));
    const auto selected = claude::select(index, workdir, start, end, false);
    // Each session's transcripts are read on their own (about a megabyte of JSON for a busy one); the
    // results keep the selection's order.
    std::vector<std::optional<CapturedSession>> read(selected.size());
    // Parsing is the work here, not the kernel's: as many threads as the machine has, up to eight.
    util::for_each_index(
        selected.size(), [&](std::size_t i) { read[i] = claude::read_session(selected[i], workdir, start, end); }, 8);
    for (auto& s : read)
        if (s) result.push_back(std::move(*s));
    return result;
}

std::size_t ClaudeCode::touching(const fs::path& workdir, UtcTime start, UtcTime end) const {
    const auto projects = claude::projects_dir();
    if (!projects) return 0;
    return claude::select(claude::project_dirs(*projects), workdir, start, end, true).size();
}

}  // namespace kestrow::capture
