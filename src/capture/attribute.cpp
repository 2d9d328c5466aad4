/*
 * Turns captured assistant sessions into per-commit payloads, counting for each write how many of
 * its lines the commit added and how many the committed file no longer holds. `one` compares three
 * multisets of trimmed line texts: the write's own lines, the commit's added lines and the
 * committed file. `attribute` runs `one` for every session and then folds in the note records.
 * Note records of one session are first summed per file, because they are shares of its lines. A
 * note and a captured session with the same tool and session id are then merged by taking the
 * larger counter. File lists are kept sorted by path.
 */
#include "capture/attribute.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <string_view>

#include "capture/files.hpp"
#include "utf8.hpp"

namespace kestrow::capture::attribute {

namespace {

// The sort is stable, so entries with equal paths keep their relative order.
void sort_by_path(std::vector<event::AiSessionFile>& files) {
    std::stable_sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
}

// Trimmed line texts and how often each occurs; blank lines left out. Views into the lines.
using Multiset = std::map<std::string_view, std::uint64_t>;

// The keys are views into `lines`, so the multiset is valid only while those strings live
// unchanged. Lines that trim to nothing are not counted.
Multiset multiset(const std::vector<std::string>& lines) {
    Multiset m;
    for (const auto& line : lines)
        if (auto t = utf8::trim(line); !t.empty()) ++m[t];
    return m;
}

// The lines of the write that are still the session's own: those it took back do not count.
Multiset own_lines(const Write& write) {
    Multiset m = multiset(write.lines);
    // Each taken-back line removes one occurrence of its trimmed text. A count that reaches zero
    // drops its key, and a text that was never written is ignored. For example, lines "x", "x",
    // "y" with "x" taken back leave x:1 and y:1.
    for (const auto& line : write.taken_back) {
        auto it = m.find(utf8::trim(line));
        if (it == m.end()) continue;
        if (--it->second == 0) m.erase(it);
    }
    return m;
}

// Clamps at the largest uint64 instead of wrapping: a + b is computed only when a is no more than
// the room left above b.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// The note's records of one session, summed per file: lines owned by different attestation keys
// never overlap, so two records of one session are two shares of its lines, not two views of them.
std::vector<event::AiSessionPayload> summed_by_session(const std::vector<event::AiSessionPayload>& notes) {
    // A linear search keeps the output in the order sessions first appear. The first record of a
    // session is copied whole, and later records add into it.
    std::vector<event::AiSessionPayload> out;
    for (const auto& note : notes) {
        auto same = std::find_if(out.begin(), out.end(),
                                 [&](const auto& p) { return p.tool == note.tool && p.session_id == note.session_id; });
        if (same == out.end()) {
            out.push_back(note);
            continue;
        }
        for (const auto& file : note.files) {
            auto it = std::find_if(same->files.begin(), same->files.end(),
                                   [&](const auto& f) { return f.path == file.path; });
            if (it == same->files.end()) {
                same->files.push_back(file);
                continue;
            }
            // The counters are added with saturation, unlike `merge_files`, which takes the larger
            // of the two.
            it->ai_lines = saturating_add(it->ai_lines, file.ai_lines);
            it->ai_lines_modified_by_human =
                saturating_add(it->ai_lines_modified_by_human, file.ai_lines_modified_by_human);
        }
        // Paths appended from a later record can break the order, so the list is sorted again
        // after each merged record.
        sort_by_path(same->files);
        // `accepted` is true if any record says so. The model and the prompt come from the first
        // record that has one.
        same->accepted = same->accepted || note.accepted;
        if (!same->model) same->model = note.model;
        if (!same->prompt) same->prompt = note.prompt;
    }
    return out;
}

std::uint64_t count(const Multiset& m, std::string_view text) {
    auto it = m.find(text);
    return it == m.end() ? 0 : it->second;
}

}  // namespace

event::AiSessionPayload one(const CapturedSession& session, const gitrepo::CommitDiff& diff,
                            const std::filesystem::path& workdir) {
    event::AiSessionPayload payload;
    payload.tool = session.tool;
    payload.session_id = session.session_id;
    payload.model = session.model;
    payload.prompt = session.prompt;
    for (const auto& write : session.writes) {
        // A write outside the working tree, or to a file the commit does not change, contributes
        // no file.
        const auto rel = capture::relative(workdir, write.path);
        if (!rel) continue;
        auto file = std::find_if(diff.files.begin(), diff.files.end(), [&](const auto& f) { return f.path == *rel; });
        if (file == diff.files.end()) continue;
        const Multiset written = own_lines(write);
        const Multiset added = multiset(file->added);
        const Multiset committed = multiset(file->committed);
        std::uint64_t ai_lines = 0;
        std::uint64_t modified = 0;
        // For each distinct written text, written w times: `ai_lines` counts at most as many as
        // the commit added, and `modified` counts the written occurrences missing from the
        // committed file. For example, "foo" written 3 times, added twice and committed twice
        // gives ai_lines 2 and modified 1.
        for (const auto& [text, w] : written) {
            ai_lines += std::min(w, count(added, text));
            // A committed text that could not be read tells nothing about reworked lines.
            if (file->committed_readable) {
                const std::uint64_t c = count(committed, text);
                if (c < w) modified += w - c;
            }
        }
        // A file with both counters zero is left out, so a session with no lines in the commit
        // ends up with no files.
        if (ai_lines == 0 && modified == 0) continue;
        payload.files.push_back({*rel, ai_lines, modified});
    }
    sort_by_path(payload.files);
    // `accepted` needs at least one AI line in some file; a file that has only modified lines does
    // not make it true.
    payload.accepted =
        std::any_of(payload.files.begin(), payload.files.end(), [](const auto& f) { return f.ai_lines > 0; });
    return payload;
}

// A path found in both lists becomes one entry that holds the larger value of each counter, not
// their sum: ai_lines 3 and 5 give 5. `into` may gain entries and is sorted again.
void merge_files(std::vector<event::AiSessionFile>& into, const std::vector<event::AiSessionFile>& from) {
    for (const auto& file : from) {
        auto it = std::find_if(into.begin(), into.end(), [&](const auto& f) { return f.path == file.path; });
        if (it == into.end()) {
            into.push_back(file);
            continue;
        }
        it->ai_lines = std::max(it->ai_lines, file.ai_lines);
        it->ai_lines_modified_by_human = std::max(it->ai_lines_modified_by_human, file.ai_lines_modified_by_human);
    }
    sort_by_path(into);
}

std::vector<event::AiSessionPayload> attribute(const std::vector<CapturedSession>& sessions,
                                               const gitrepo::CommitDiff& diff, const std::filesystem::path& workdir,
                                               const std::vector<event::AiSessionPayload>& notes) {
    std::vector<event::AiSessionPayload> result;
    for (const auto& session : sessions) {
        auto payload = one(session, diff, workdir);
        // A session from a tool that records no writes is kept even with no files, because its
        // empty list says nothing about the commit. Any other session without attributed lines is
        // dropped.
        if (!payload.files.empty() || !session.writes_recorded) result.push_back(std::move(payload));
    }
    // Notes are summed per session first, so each note session meets the result only once. When a
    // twin is found, the files are merged by maximum; otherwise the summed record is appended
    // after the captured sessions.
    for (const auto& note : summed_by_session(notes)) {
        auto twin = std::find_if(result.begin(), result.end(),
                                 [&](const auto& p) { return p.tool == note.tool && p.session_id == note.session_id; });
        if (twin == result.end()) {
            result.push_back(note);
            continue;
        }
        merge_files(twin->files, note.files);
        twin->accepted = twin->accepted || note.accepted;
        // The captured session's model and prompt win, and the note's values fill only the ones
        // that are missing.
        if (!twin->model) twin->model = note.model;
        if (!twin->prompt) twin->prompt = note.prompt;
    }
    return result;
}

}  // namespace kestrow::capture::attribute
