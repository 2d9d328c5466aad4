/*
 * Turns the commit view and detected patterns into short told moments, each with a title, body
 * sentences and the event ids it rests on. Fix-after-AI and stall moments come from patterns whose
 * first two commits are looked up by sha. Direction changes come from a decision followed by a
 * commit that adds or deletes files in a directory no earlier commit touched. candidates lists all
 * three; pick keeps at most five with distinct kind and last ref. ByCommit and EarlierDirs hold
 * the view by reference and index it lazily, so it must outlive them unchanged.
 */
#include "moments.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "utf8.hpp"

namespace kestrow::moments {

using event::Event;
using event::EventKind;
using event::FileStatus;
using event::PatternKind;
using event::PatternPayload;
using patterns::Commit;

namespace {

// Character limits handed to patterns::quotable for a commit subject and for decision text; MOST
// caps how many moments a Picker keeps.
constexpr std::size_t SUBJECT_LIMIT = 60;
constexpr std::size_t DECISION_LIMIT = 120;
constexpr std::size_t MOST = 5;

std::string quoted(std::string_view text, std::size_t limit) {
    return fmt::format("\"{}\"", patterns::quotable(text, limit));
}

std::string quoted_subject(const Commit& c) { return quoted(c.subject(), SUBJECT_LIMIT); }

// Finds commits by sha: the first of the view, in time order, with that sha. The view is indexed only as far
// as a search needs: the few moments kept are mostly found near its start.
class ByCommit {
public:
    explicit ByCommit(const std::vector<Commit>& view) : view_(view) {}

    const Commit* find(std::string_view sha) {
        // Indexed shas map to their first position, so a repeated sha always resolves to its
        // earliest commit.
        if (const auto it = index_.find(sha); it != index_.end()) return &view_[it->second];
        // Not among the commits indexed so far, so its first one, if any, is further on.
        while (indexed_ < view_.size()) {
            const std::size_t i = indexed_++;
            // try_emplace leaves an earlier position of a repeated sha in place, and a match here
            // can only be newly indexed. For shas [a, b, a, c], find("c") indexes a→0 and b→1,
            // skips the second a and returns position 3; a later find("a") returns position 0
            // without scanning.
            if (index_.try_emplace(view_[i].sha, i).second && view_[i].sha == sha) return &view_[i];
        }
        return nullptr;
    }

    // The commits a pattern of this kind names first and second, when both are in the view.
    std::optional<std::pair<const Commit*, const Commit*>> pair_of(const PatternPayload& p, PatternKind kind) {
        // Commits beyond the second are ignored; a sha missing from the view drops the pattern.
        if (p.pattern != kind || p.commits.size() < 2) return std::nullopt;
        const Commit* first = find(p.commits[0]);
        const Commit* second = find(p.commits[1]);
        if (!first || !second) return std::nullopt;
        return std::pair(first, second);
    }

private:
    const std::vector<Commit>& view_;
    std::size_t indexed_ = 0;                                  // the view's commits before this one
    std::unordered_map<std::string_view, std::size_t> index_;  // views of their shas
};

std::string joined(const std::vector<std::string>& sentences) { return fmt::format("{}", fmt::join(sentences, " ")); }

// For "src/net/a.cpp" this gives "src/net"; a path with no slash gives "", the top level.
std::string parent_dir(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

using Dirs = std::set<std::string, std::less<>>;

// Every directory that holds a file of the commits seen so far, at any depth; "" is the top level.
class EarlierDirs {
public:
    explicit EarlierDirs(const std::vector<Commit>& view) : view_(view) {}

    // The directories of the commits before index `end` (which only grows).
    const Dirs& before(std::size_t end) {
        // Only commits from seen_ up to end are added, so passing a smaller end than before
        // returns the set with later commits' directories already in it.
        for (; seen_ < end; ++seen_)
            for (const auto& f : view_[seen_].files) {
                // Each file adds the top level and every directory prefix: "a/b/c.txt" adds "",
                // "a" and "a/b". A commit with no files adds nothing.
                add("");
                const std::string_view path = f.path;
                for (auto slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1))
                    add(path.substr(0, slash));
            }
        return dirs_;
    }

private:
    // Most directories are known already: look before copying.
    void add(std::string_view dir) {
        // std::less<> lets the string_view be looked up without building a string; only a new
        // directory is copied.
        if (!dirs_.contains(dir)) dirs_.emplace(dir);
    }

    const std::vector<Commit>& view_;
    std::size_t seen_ = 0;
    Dirs dirs_;
};

std::optional<Moment> direction_change(const Event& decision_event, const Commit& n, const Dirs& earlier) {
    const auto decision = decision_event.payload_as<event::DecisionPayload>();
    // Decisions without a decision payload, private ones and those with blank text give no moment.
    if (!decision || decision->private_ || utf8::trim(decision->text).empty()) return std::nullopt;

    std::vector<std::string> fresh;
    for (const auto& f : n.files) {
        // Only added and deleted files count, one entry per file, so a directory repeats once for
        // each of its files.
        if (f.status != FileStatus::Added && f.status != FileStatus::Deleted) continue;
        auto dir = parent_dir(f.path);
        if (!earlier.contains(dir)) fresh.push_back(std::move(dir));
    }
    if (fresh.empty()) return std::nullopt;

    // The story is about the alphabetically first fresh directory; count is how many of its added
    // or deleted files there are.
    const std::string d = *std::ranges::min_element(fresh);
    const auto count = static_cast<std::size_t>(std::ranges::count(fresh, d));
    const bool only_d = count == fresh.size();
    // Every file directly in d, of any status, must be deleted for "removed"; files in its
    // subdirectories are not looked at.
    const bool all_deleted = std::ranges::all_of(
        n.files, [&](const auto& f) { return parent_dir(f.path) != d || f.status == FileStatus::Deleted; });
    // Example: earlier {"", "src"}, a commit adding src/net/a.cpp and src/net/b.cpp and modifying
    // src/x.cpp gives fresh [src/net, src/net], count 2, only_d true, all_deleted false, so
    // "added".
    const std::string_view verb = only_d && all_deleted ? "removed" : "added";
    const bool top = d.empty();

    return Moment{
        .title = top ? "A decision, then new files at the top level" : fmt::format("A decision, then a new {}/", d),
        .kind = MomentKind::DirectionChange,
        .body = joined({
            fmt::format("You wrote down a decision: {}.", quoted(decision->text, DECISION_LIMIT)),
            fmt::format("The next commit, {}, {} {} under {}.", n.short_id(), verb, patterns::file_count(count),
                        top ? "the repository root" : d + "/"),
            fmt::format("It was called {}.", quoted_subject(n)),
        }),
        .refs = {decision_event.id, n.event_id},
        .generated = false,
    };
}

}  // namespace

std::string_view name(MomentKind kind) {
    switch (kind) {
        case MomentKind::FixAfterAi:
            return "fix_after_ai";
        case MomentKind::DirectionChange:
            return "direction_change";
        case MomentKind::Stall:
            return "stall";
    }
    // Reached only for a value outside the enumerators.
    return "";
}

event::Json Moment::to_json() const {
    return event::Json{
        {"title", title}, {"kind", name(kind)}, {"body", body}, {"refs", refs}, {"generated", generated}};
}

void to_json(event::Json& j, const Moment& m) { j = m.to_json(); }
void to_json(event::OrderedJson& j, const Moment& m) { j = event::OrderedJson(m.to_json()); }

namespace {

Moment fix_after_ai_moment(const Commit& ai, const Commit& fix) {
    const auto overlap = patterns::ai_overlap(ai, fix);

    std::vector<std::string> sentences = {
        fmt::format("{} ({}) carried AI-written lines in {}.", ai.short_id(), quoted_subject(ai),
                    patterns::path_phrase(overlap)),
        fmt::format("{} later, {} went back to the same code: {}.",
                    patterns::capitalize(patterns::humanize_gap(patterns::gap(ai, fix))), fix.short_id(),
                    quoted_subject(fix)),
        fmt::format("{} lines in {} were written by the model.", ai.ai_lines(), ai.short_id()),
    };
    // The sentence on hand-changed lines appears only when there were some.
    if (const auto by_hand = fix.human_changed_ai_lines(); by_hand > 0)
        sentences.push_back(
            fmt::format("In {}, {} of the model's lines were changed by hand.", fix.short_id(), by_hand));

    std::vector<std::string> refs = {ai.event_id};
    refs.insert(refs.end(), ai.ai_session_ids.begin(), ai.ai_session_ids.end());
    // The fix's event id goes last: moments are keyed by their last ref, so one fix commit yields
    // at most one kept fix-after-AI moment.
    refs.push_back(fix.event_id);
    return {.title = overlap.size() == 1 ? "Fixing AI-written code in " + overlap[0]
                                         : std::string("Fixing what the AI wrote"),
            .kind = MomentKind::FixAfterAi,
            .body = joined(sentences),
            .refs = std::move(refs),
            .generated = false};
}

// The moments kept so far: at most five, one per (kind, last ref).
class Picker {
public:
    bool full() const { return out_.size() >= MOST; }

    // Whether a moment of this kind ending with `last` is kept; its key is taken when it is.
    bool take(MomentKind kind, std::optional<std::string> last) {
        // The key pairs the kind's name with the last ref; false means a moment with that key was
        // already kept.
        return seen_.emplace(name(kind), std::move(last)).second;
    }

    // Adds without checking full() or the key; callers take first.
    void keep(Moment m) { out_.push_back(std::move(m)); }

    // Offers each moment in turn until five are kept.
    void offer(const std::vector<Moment>& moments) {
        for (const auto& m : moments) {
            if (full()) return;
            std::optional<std::string> last;
            // Moments of one kind with no refs all share the empty last ref, so at most one of
            // them is kept.
            if (!m.refs.empty()) last = m.refs.back();
            if (take(m.kind, std::move(last))) keep(m);
        }
    }

    std::vector<Moment> kept() && { return std::move(out_); }

private:
    std::set<std::pair<std::string_view, std::optional<std::string>>> seen_;
    std::vector<Moment> out_;
};

}  // namespace

std::vector<Moment> fix_after_ai_moments(const std::vector<Commit>& view, const std::vector<PatternPayload>& patterns) {
    // One index serves every pattern, so the view is scanned at most once.
    ByCommit by_commit(view);
    std::vector<Moment> out;
    for (const auto& p : patterns)
        if (const auto found = by_commit.pair_of(p, PatternKind::FixAfterAi))
            out.push_back(fix_after_ai_moment(*found->first, *found->second));
    return out;
}

std::vector<Moment> direction_changes(std::span<const Event> events, const std::vector<Commit>& view) {
    std::vector<Moment> out;
    EarlierDirs earlier(view);
    std::size_t commits_seen = 0;
    for (const auto& e : events) {
        // commits_seen counts the commit events before this decision, and view[commits_seen] is
        // taken as the commit that follows it.
        if (e.kind == EventKind::Commit) ++commits_seen;
        // A decision after the last commit in the view is skipped. For events [commit, decision,
        // commit], the decision meets view[1] with the directories of view[0]; commits_seen never
        // decreases, as EarlierDirs::before needs.
        if (e.kind != EventKind::Decision || commits_seen >= view.size()) continue;
        if (auto m = direction_change(e, view[commits_seen], earlier.before(commits_seen)))
            out.push_back(std::move(*m));
    }
    return out;
}

std::vector<Moment> stall_moments(const std::vector<Commit>& view, const std::vector<PatternPayload>& patterns) {
    ByCommit by_commit(view);
    std::vector<std::pair<std::int64_t, Moment>> found;
    for (const auto& p : patterns) {
        const auto pair = by_commit.pair_of(p, PatternKind::Stall);
        if (!pair) continue;
        const auto& [before, after] = *pair;
        const std::int64_t pause = patterns::gap(*before, *after);
        // The first commit strictly later than the restart; this needs the view sorted by time,
        // and a commit at the same instant is passed over.
        const auto next = std::ranges::upper_bound(view, after->time, {}, &Commit::time);
        const std::string files = patterns::file_count(after->files.size());
        found.emplace_back(
            pause, Moment{.title = fmt::format("{} away, then {} at once",
                                               patterns::capitalize(patterns::humanize_gap(pause)), files),
                          .kind = MomentKind::Stall,
                          .body = joined({
                              fmt::format("Nothing was committed for {}.", patterns::humanize_gap(pause)),
                              fmt::format("Work restarted with {} ({}), touching {} and {} lines.", after->short_id(),
                                          quoted_subject(*after), files, after->lines()),
                              next == view.end() ? std::string("That is the last commit recorded.")
                                                 : fmt::format("The next commit followed {} later.",
                                                               patterns::humanize_gap(patterns::gap(*after, *next))),
                          }),
                          .refs = {before->event_id, after->event_id},
                          .generated = false});
    }
    // Longest pause first; equal pauses keep pattern order.
    std::ranges::stable_sort(found, std::greater{}, &std::pair<std::int64_t, Moment>::first);
    std::vector<Moment> out;
    for (auto& [pause, m] : found) out.push_back(std::move(m));
    return out;
}

std::vector<Moment> candidates(std::span<const Event> events, const std::vector<PatternPayload>& patterns) {
    // Builds the commit view from the events, then lists as the other overload does.
    return candidates(events, patterns::commits(events), patterns);
}

std::vector<Moment> candidates(std::span<const Event> events, const std::vector<patterns::Commit>& view,
                               const std::vector<PatternPayload>& patterns) {
    // Fix-after-AI moments first, then direction changes, then stalls: the order pick offers them
    // in.
    auto out = fix_after_ai_moments(view, patterns);
    for (auto& more : {direction_changes(events, view), stall_moments(view, patterns)})
        out.insert(out.end(), more.begin(), more.end());
    return out;
}

// The first five moments, in the order given, whose kind and last ref differ from every moment
// kept before them.
std::vector<Moment> pick(const std::vector<Moment>& moments) {
    Picker picker;
    picker.offer(moments);
    return std::move(picker).kept();
}

std::vector<Moment> pick(std::span<const Event> events, const std::vector<patterns::Commit>& view,
                         const std::vector<PatternPayload>& patterns) {
    // Keeps the same moments as pick over candidates(events, view, patterns), since a fix-after-AI
    // moment's last ref is the fix commit's event id; direction changes and stalls are computed
    // only while room is left.
    Picker picker;
    // Fix-after-AI moments can be many: only those kept are written out.
    ByCommit by_commit(view);
    for (const auto& p : patterns) {
        if (picker.full()) break;
        const auto found = by_commit.pair_of(p, PatternKind::FixAfterAi);
        if (found && picker.take(MomentKind::FixAfterAi, found->second->event_id))
            picker.keep(fix_after_ai_moment(*found->first, *found->second));
    }
    if (!picker.full()) picker.offer(direction_changes(events, view));
    if (!picker.full()) picker.offer(stall_moments(view, patterns));
    return std::move(picker).kept();
}

}  // namespace kestrow::moments
