#include "patterns.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "event/record.hpp"
#include "event/seen.hpp"
#include "utf8.hpp"

namespace kestrow::patterns {

using event::Event;
using event::EventKind;
using event::PatternKind;
using event::PatternPayload;

namespace {

constexpr std::int64_t MINUTE = 60;
constexpr std::int64_t HOUR = 3600;
constexpr std::int64_t DAY = 86400;

constexpr std::int64_t REVERT_WINDOW = 2 * DAY;
constexpr std::int64_t RETRY_WINDOW = 2 * HOUR;
constexpr std::size_t RETRY_MIN_RUN = 3;
constexpr double RETRY_SIMILARITY = 0.6;
constexpr std::int64_t FIX_WINDOW = DAY;
constexpr std::int64_t STALL_PAUSE = 5 * DAY;
constexpr std::size_t STALL_MANY_FILES = 10;
constexpr std::uint64_t STALL_MANY_LINES = 300;

constexpr std::array<std::string_view, 6> FIX_WORDS = {"fix", "bug", "oops", "wrong", "broke", "revert"};

bool is_ascii(std::string_view text) { return utf8::ascii_prefix(text) == text.size(); }

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr bool ascii_alphanumeric(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A table of the bytes that are ASCII letters or digits, the letters marked apart when they begin a fix word.
enum : std::uint8_t { OTHER = 0, ALNUM = 1, FIX_HEAD = 2 };

constexpr std::array<std::uint8_t, 256> ASCII_CLASS = [] {
    std::array<std::uint8_t, 256> t{};
    for (int c = 0; c < 256; ++c)
        if (ascii_alphanumeric(static_cast<char>(c))) t[static_cast<std::size_t>(c)] = ALNUM;
    for (const auto word : FIX_WORDS) {
        const auto head = static_cast<unsigned char>(word[0]);
        t[head] = t[head - 'a' + 'A'] = FIX_HEAD;
    }
    return t;
}();

std::uint8_t ascii_class(char c) { return ASCII_CLASS[static_cast<unsigned char>(c)]; }

// The pieces of a text between characters that are neither letters nor numbers, in order, as views into
// `low`, which is given the text's lower-case mapping. Plain ASCII, the usual case, needs no Unicode case
// mapping.
std::vector<std::string_view> pieces(std::string_view text, std::string& low) {
    std::vector<std::string_view> out;
    out.reserve(16);
    if (is_ascii(text)) {
        low.assign(text);
        for (auto& c : low) c = ascii_lower(c);
        for (std::size_t i = 0; i < low.size();) {
            if (ascii_class(low[i]) == OTHER) {
                ++i;
                continue;
            }
            const std::size_t start = i;
            while (i < low.size() && ascii_class(low[i]) != OTHER) ++i;
            out.emplace_back(low.data() + start, i - start);
        }
        return out;
    }
    low = utf8::lower(text);
    std::size_t start = 0;
    std::size_t end = 0;  // the piece at hand is [start, end)
    for (std::size_t i = 0; i < low.size();) {
        const auto d = utf8::decode(low, i);
        if (d.ok && utf8::is_alphanumeric(d.c)) {
            if (end == start) start = i;
            end = i + d.len;
        } else if (end != start) {
            out.emplace_back(low.data() + start, end - start);
            start = end;
        }
        i += d.len;
    }
    if (end != start) out.emplace_back(low.data() + start, end - start);
    return out;
}

// The distinct pieces, byte-wise order, viewing `low` as `pieces` does.
std::vector<std::string_view> token_views(std::string_view text, std::string& low) {
    auto list = pieces(text, low);
    std::ranges::sort(list);
    list.erase(std::ranges::unique(list).begin(), list.end());
    return list;
}

// Whether the lower-case mapping of `text` starts with `word` (lower-case ASCII). A plain ASCII head maps
// to itself whatever follows, so only other heads need the whole mapping.
bool ascii_starts_with(std::string_view text, std::string_view word) {
    if (text.size() < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (ascii_lower(text[i]) != word[i]) return false;
    return true;
}

bool lower_starts_with(std::string_view text, std::string_view word) {
    if (!is_ascii(text.substr(0, word.size()))) return utf8::lower(text).starts_with(word);
    return ascii_starts_with(text, word);
}

// The first line of the message, trimmed, as `Commit::subject` gives it, without the copy.
std::string_view subject_of(const Commit& c) { return event::first_line_view(c.message); }

using Paths = std::vector<std::string_view>;  // distinct, byte-wise order, viewing the commit's own strings

Paths sorted_unique(Paths list) {
    std::ranges::sort(list);
    list.erase(std::ranges::unique(list).begin(), list.end());
    return list;
}

Paths unique_paths(const Commit& c) {
    Paths list;
    list.reserve(c.files.size());
    for (const auto& f : c.files) list.emplace_back(f.path);
    return sorted_unique(std::move(list));
}

Paths unique_ai_paths(const Commit& c) {
    Paths list;
    for (const auto& s : c.ai_sessions)
        for (const auto& f : s.files)
            if (f.ai_lines != 0) list.emplace_back(f.path);
    return sorted_unique(std::move(list));
}

Paths common(const Paths& a, const Paths& b) {
    Paths out;
    std::ranges::set_intersection(a, b, std::back_inserter(out));
    return out;
}

std::vector<std::string> owned(const Paths& paths) { return {paths.begin(), paths.end()}; }

// ---- reading the log: only what the detectors use is copied, yet a payload is taken only when its full
// record would decode, so what is left out stays the same ----

namespace record = event::record;

using event::seen::Seen;

// A commit's files as the view keeps them: without their diff excerpts.
std::vector<event::CommitFile> files_of(const event::seen::CommitPayload& commit) {
    std::vector<event::CommitFile> out;
    out.reserve(commit.files.size());
    for (const auto& f : commit.files)
        out.push_back({.path = f.path.text(),
                       .added = f.added,
                       .removed = f.removed,
                       .status = f.status,
                       .diff_excerpt = std::nullopt});
    return out;
}

// A pattern event as `recorded` reads it: its detail is never read, its commits are seen in place.
struct PatternRead {
    PatternKind pattern = PatternKind::Revert;
    std::vector<Seen> commits;
    Seen detail;

    static Result<PatternRead> deserialize(const event::Json& v);
    static bool read_text(event::CanonicalReader& r, PatternRead& out);
};

// The keys of `event::PatternPayload`.
using PR = PatternRead;
constexpr auto PATTERN_READ =
    record::describe<PR>("PatternPayload", record::field("pattern", &PR::pattern),
                         record::field("commits", &PR::commits), record::field("detail", &PR::detail));

Result<PatternRead> PatternRead::deserialize(const event::Json& v) { return record::read_record(v, PATTERN_READ); }
bool PatternRead::read_text(event::CanonicalReader& r, PatternRead& out) {
    return record::read_record_text(r, out, PATTERN_READ);
}

// "{kind} {commits}", `commits` sorted here.
std::string fingerprint_of(PatternKind kind, std::vector<std::string_view>& commits) {
    std::ranges::sort(commits);
    const std::string_view name = event::name(kind);
    std::size_t size = name.size() + 1;
    for (const auto c : commits) size += c.size() + 1;
    std::string text;
    text.reserve(size);
    text.append(name).push_back(' ');
    for (std::size_t i = 0; i < commits.size(); ++i) {
        if (i) text.push_back(' ');
        text.append(commits[i]);
    }
    return text;
}

struct CommitTime {
    timestamp::UtcTime time;
    bool effective = true;  // as `Commit::time_is_effective`
};

std::optional<CommitTime> commit_time(const Event& e, const event::seen::CommitPayload& payload) {
    const auto ts = timestamp::parse_rfc3339(e.ts);
    if (!ts) return std::nullopt;
    if (!payload.committed_at) return CommitTime{*ts, true};
    const Seen& at = *payload.committed_at;
    std::string room;
    if (auto made = timestamp::parse_rfc3339(at.view(room))) return CommitTime{*made, true};
    // `event::effective_ts` is a non-empty `committed_at` whether it reads or not.
    return CommitTime{*ts, at.body.empty()};
}

// `path_phrase` of `n` paths, the i-th given by `path(i)`.
template <class Path>
std::string phrase_of(std::size_t n, const Path& path) {
    switch (n) {
        case 0:
            return "the same files";
        case 1:
            return std::string(path(0));
        case 2:
            return fmt::format("{} and {}", path(0), path(1));
        default:
            return fmt::format("{} and {} other files", path(0), n - 1);
    }
}

constexpr std::uint32_t NONE = UINT32_MAX;

// What the rules read of every commit, worked out once for all of them: its subject, and its distinct paths
// and AI-written paths as numbers. Each distinct path of the view has a number, given in the paths' byte-wise
// order, so a commit's list of numbers, ascending, is its paths in that order; the lists of every commit are
// held in one array.
class ViewIndex {
public:
    explicit ViewIndex(const std::vector<Commit>& view);

    std::string_view subject(std::size_t i) const { return subjects_[i]; }
    // The distinct paths `view[i]` changes.
    std::span<const std::uint32_t> changed(std::size_t i) const { return list(2 * i); }
    // The distinct paths the sessions attached to `view[i]` wrote lines in.
    std::span<const std::uint32_t> ai_written(std::size_t i) const { return list(2 * i + 1); }
    // Equal for two commits exactly when they change the same paths.
    std::uint32_t path_set(std::size_t i) const { return sets_[i]; }
    std::size_t path_sets() const { return set_count_; }
    std::size_t paths() const { return names_.size(); }
    // `path_phrase` of the paths numbered so.
    std::string phrase(std::span<const std::uint32_t> numbers) const {
        return phrase_of(numbers.size(), [&](std::size_t i) { return names_[numbers[i]]; });
    }

private:
    std::span<const std::uint32_t> list(std::size_t k) const {
        return {numbers_.data() + starts_[k], numbers_.data() + starts_[k + 1]};
    }

    std::vector<std::string_view> subjects_;
    std::vector<std::string_view> names_;  // by number
    std::vector<std::uint32_t> numbers_;
    std::vector<std::uint32_t> starts_;  // where each commit's two lists start, then the end
    std::vector<std::uint32_t> sets_;
    std::size_t set_count_ = 0;
};

ViewIndex::ViewIndex(const std::vector<Commit>& view) {
    subjects_.reserve(view.size());
    starts_.reserve(2 * view.size() + 1);
    // Numbered first in the order met, then renumbered in byte-wise order.
    std::unordered_map<std::string_view, std::uint32_t> met;
    const auto number = [&](std::string_view path) {
        const auto [it, fresh] = met.try_emplace(path, static_cast<std::uint32_t>(names_.size()));
        if (fresh) names_.push_back(path);
        numbers_.push_back(it->second);
    };
    for (const auto& c : view) {
        subjects_.push_back(subject_of(c));
        starts_.push_back(static_cast<std::uint32_t>(numbers_.size()));
        for (const auto& f : c.files) number(f.path);
        starts_.push_back(static_cast<std::uint32_t>(numbers_.size()));
        for (const auto& s : c.ai_sessions)
            for (const auto& f : s.files)
                if (f.ai_lines != 0) number(f.path);
    }
    starts_.push_back(static_cast<std::uint32_t>(numbers_.size()));

    std::vector<std::uint32_t> order(names_.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::ranges::sort(order, {}, [&](std::uint32_t i) { return names_[i]; });
    std::vector<std::uint32_t> renumbered(order.size());
    std::vector<std::string_view> sorted(order.size());
    for (std::uint32_t r = 0; r < order.size(); ++r) renumbered[order[r]] = r, sorted[r] = names_[order[r]];
    names_ = std::move(sorted);

    // Each list sorted and its repeats dropped, the lists moved down over what was dropped.
    std::uint32_t kept = 0;
    for (std::size_t k = 0; k + 1 < starts_.size(); ++k) {
        const auto begin = numbers_.begin() + starts_[k];
        const auto end = numbers_.begin() + starts_[k + 1];
        for (auto it = begin; it != end; ++it) *it = renumbered[*it];
        std::sort(begin, end);
        starts_[k] = kept;
        for (auto it = begin; it != end; ++it)
            if (it == begin || *it != *(it - 1)) numbers_[kept++] = *it;
    }
    starts_.back() = kept;
    numbers_.resize(kept);

    // The number lists seen as bytes, so equal path sets meet in one hash table.
    std::unordered_map<std::string_view, std::uint32_t> sets;
    sets.reserve(view.size());
    sets_.reserve(view.size());
    for (std::size_t i = 0; i < view.size(); ++i) {
        const auto paths = changed(i);
        const std::string_view bytes(reinterpret_cast<const char*>(paths.data()), paths.size_bytes());
        sets_.push_back(sets.try_emplace(bytes, static_cast<std::uint32_t>(sets.size())).first->second);
    }
    set_count_ = sets.size();
}

std::vector<std::uint32_t> common(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b) {
    std::vector<std::uint32_t> out;
    std::ranges::set_intersection(a, b, std::back_inserter(out));
    return out;
}

bool undoes(const Commit& later, const Commit& earlier) {
    for (const auto& f : later.files) {
        const auto g = std::ranges::find(earlier.files, f.path, &event::CommitFile::path);
        if (g == earlier.files.end() || g->added != f.removed || g->removed != f.added) return false;
    }
    return true;
}

using Tokens = std::vector<std::string_view>;  // distinct, byte-wise order

// `a` and `b` are distinct tokens in byte-wise order.
bool similar(const Tokens& a, const Tokens& b) {
    if (a.empty() && b.empty()) return true;
    std::size_t shared = 0;
    for (auto i = a.begin(), j = b.begin(); i != a.end() && j != b.end();) {
        const int order = i->compare(*j);
        if (order == 0) {
            ++shared, ++i, ++j;
        } else if (order < 0) {
            ++i;
        } else {
            ++j;
        }
    }
    const std::size_t either = a.size() + b.size() - shared;
    return static_cast<double>(shared) / static_cast<double>(either) >= RETRY_SIMILARITY;
}

// Whether a piece of the subject starts with a fix word.
bool says_fix(std::string_view subject) {
    if (!is_ascii(subject)) {
        std::string low;
        for (const auto piece : pieces(subject, low))
            for (const auto word : FIX_WORDS)
                if (piece.starts_with(word)) return true;
        return false;
    }
    for (std::size_t i = 0; i < subject.size(); ++i) {
        // Only where a piece starts.
        if (ascii_class(subject[i]) != FIX_HEAD || (i > 0 && ascii_class(subject[i - 1]) != OTHER)) continue;
        // The words are letters only, so a match lies inside the piece starting here.
        const char first = ascii_lower(subject[i]);
        for (const auto word : FIX_WORDS)
            if (word[0] == first && ascii_starts_with(subject.substr(i), word)) return true;
    }
    return false;
}

// Each commit's subject tokens, worked out when first asked for.
class SubjectTokens {
public:
    explicit SubjectTokens(const ViewIndex& index, std::size_t size) : index_(index), low_(size), lists_(size) {}

    const Tokens& of(std::size_t i) {
        // `low_` never grows, so the tokens' views of its strings hold.
        if (!lists_[i]) lists_[i] = token_views(index_.subject(i), low_[i]);
        return *lists_[i];
    }

private:
    const ViewIndex& index_;
    std::vector<std::string> low_;
    std::vector<std::optional<Tokens>> lists_;
};

// ---- the rules over commits of a view and its index ----

// What a rule's pattern is made of, as view indices: the commit it is reported on, the other commit it
// names (none for a revert known by its subject alone; the first of a retry run) and how many commits it
// names. Two findings of one rule with the same key word the same pattern, whatever else the commits
// the rule ran over hold: a retry run of that many commits from the one to the other takes every commit
// between them.
struct Key {
    std::uint32_t anchor = NONE;
    std::uint32_t partner = NONE;
    std::uint32_t count = 0;
    bool operator==(const Key&) const = default;
};

// The shas of two commits, each copied once (a list made from braces copies them twice).
std::vector<std::string> shas_of(const Commit& first, const Commit& second) {
    std::vector<std::string> out;
    out.reserve(2);
    out.push_back(first.sha);
    out.push_back(second.sha);
    return out;
}

struct Finding {
    std::size_t at = 0;  // where the anchor is among the commits the rule ran over
    Key key;
    PatternPayload pattern;
};

using Findings = std::vector<Finding>;
// A rule's keys in anchor order, each with the place of its pattern in the merged list.
using Keys = std::vector<std::pair<Key, std::uint32_t>>;

// The commits a rule runs over: the entries of the view at `at`, ascending indices.
struct Over {
    const std::vector<Commit>& view;
    std::span<const std::uint32_t> at;

    std::size_t size() const { return at.size(); }
    const Commit& operator[](std::size_t k) const { return view[at[k]]; }
};

// The patterns an earlier run of a rule found over more of the view, lent to a run over fewer of its
// commits: a finding whose key is among the earlier ones takes its pattern instead of wording it again.
// Asked in ascending anchor order, as the rules find them.
class Lent {
public:
    Lent() = default;
    Lent(const Keys& keys, std::vector<PatternPayload>& patterns) : keys_(keys), patterns_(&patterns) {}

    template <class Make>
    PatternPayload operator()(const Key& key, const Make& make) {
        while (next_ < keys_.size() && keys_[next_].first.anchor < key.anchor) ++next_;
        if (next_ < keys_.size() && keys_[next_].first == key) return std::move((*patterns_)[keys_[next_++].second]);
        return make();
    }

private:
    std::span<const std::pair<Key, std::uint32_t>> keys_;
    std::vector<PatternPayload>* patterns_ = nullptr;
    std::size_t next_ = 0;
};

Findings reverts_in(const Over& o, const ViewIndex& index, Lent lent) {
    // The latest earlier commit with the same paths, so each commit is compared only with those that changed
    // the same files.
    std::vector<std::uint32_t> latest(index.path_sets(), NONE);
    std::vector<std::uint32_t> before(o.size(), NONE);
    Findings out;
    for (std::size_t k = 0; k < o.size(); ++k) {
        const std::uint32_t v = o.at[k];
        const Commit& c = o.view[v];
        before[k] = std::exchange(latest[index.path_set(v)], static_cast<std::uint32_t>(k));
        const bool uneven = std::ranges::any_of(c.files, [](const auto& f) { return f.added != f.removed; });
        std::optional<std::size_t> undone;
        // The view is in time order, so once one commit is too old, all before it are too.
        for (auto j = before[k]; uneven && j != NONE && gap(o[j], c) <= REVERT_WINDOW; j = before[j]) {
            if (undoes(c, o[j])) {
                undone = j;
                break;
            }
        }
        if (undone) {
            const Commit& u = o[*undone];
            const Key key{v, o.at[*undone], 2};
            out.push_back({k, key, lent(key, [&] {
                               return PatternPayload{
                                   PatternKind::Revert, shas_of(u, c),
                                   fmt::format("Reverted {} changed in {} {} earlier.", file_count(u.files.size()),
                                               u.short_id(), humanize_gap(gap(u, c)))};
                           })});
        } else if (lower_starts_with(index.subject(v), "revert")) {
            const Key key{v, NONE, 1};
            out.push_back({k, key, lent(key, [&] {
                               return PatternPayload{PatternKind::Revert,
                                                     {c.sha},
                                                     fmt::format("{} undoes earlier work in {}.", c.short_id(),
                                                                 file_count(c.files.size()))};
                           })});
        }
    }
    return out;
}

Findings retries_in(const Over& o, const ViewIndex& index, SubjectTokens& tokens, Lent lent) {
    Findings out;
    for (std::size_t s = 0; s + RETRY_MIN_RUN <= o.size();) {
        const std::uint32_t first_at = o.at[s];
        const Commit& first = o.view[first_at];
        const std::size_t paths = index.changed(first_at).size();
        std::size_t end = s + 1;
        while (end < o.size() && paths != 0 && index.path_set(o.at[end]) == index.path_set(first_at) &&
               gap(first, o[end]) <= RETRY_WINDOW && similar(tokens.of(first_at), tokens.of(o.at[end])))
            ++end;
        if (end - s < RETRY_MIN_RUN) {
            ++s;
            continue;
        }
        const Key key{o.at[end - 1], first_at, static_cast<std::uint32_t>(end - s)};
        out.push_back(
            {end - 1, key, lent(key, [&] {
                 std::vector<std::string> shas;
                 shas.reserve(end - s);
                 for (std::size_t k = s; k < end; ++k) shas.push_back(o[k].sha);
                 const std::string same = paths == 1 ? "the same file" : fmt::format("the same {} files", paths);
                 return PatternPayload{PatternKind::Retry, std::move(shas),
                                       fmt::format("{} commits in {} reworked {}.",
                                                   capitalize(number_word(static_cast<std::int64_t>(end - s))),
                                                   humanize_gap(gap(first, o[end - 1])), same)};
             })});
        s = end;
    }
    return out;
}

Findings fixes_after_ai_in(const Over& o, const ViewIndex& index, Lent lent) {
    // By path, the latest earlier commit whose sessions wrote lines in it. The view is in time order, so
    // the latest is also the nearest in time.
    std::vector<std::uint32_t> written(index.paths(), NONE);
    Findings out;
    for (std::size_t k = 0; k < o.size(); ++k) {
        const std::uint32_t v = o.at[k];
        const Commit& fix = o.view[v];
        // The nearest earlier commit, within a day, whose AI-written paths this one changes again; looked
        // for first, as most commits have none and their subjects need not be read.
        const auto changed = index.changed(v);
        std::uint32_t j = NONE;
        for (const auto p : changed)
            if (written[p] != NONE && (j == NONE || written[p] > j)) j = written[p];
        if (j != NONE && gap(o[j], fix) <= FIX_WINDOW &&
            (fix.human_changed_ai_lines() > 0 || says_fix(index.subject(v)))) {
            const std::uint32_t ai_at = o.at[j];
            const Commit& ai = o.view[ai_at];
            const Key key{v, ai_at, 2};
            out.push_back({k, key, lent(key, [&] {
                               // Put together piece by piece: the rule most often found in a long log.
                               std::string detail = fix.short_id();
                               detail += " reworked AI-written code in ";
                               detail += index.phrase(common(index.ai_written(ai_at), changed));
                               detail += ' ';
                               detail += humanize_gap(gap(ai, fix));
                               detail += " after ";
                               detail += ai.short_id();
                               detail += '.';
                               return PatternPayload{PatternKind::FixAfterAi, shas_of(ai, fix), std::move(detail)};
                           })});
        }
        if (!fix.ai_sessions.empty() && fix.ai_lines() > 0)
            for (const auto p : index.ai_written(v)) written[p] = static_cast<std::uint32_t>(k);
    }
    return out;
}

Findings stalls_in(const Over& o, Lent lent) {
    Findings out;
    for (std::size_t k = 1; k < o.size(); ++k) {
        const Commit& before = o[k - 1];
        const Commit& c = o[k];
        const std::int64_t g = gap(before, c);
        const std::size_t n = c.files.size();
        const bool large = n >= STALL_MANY_FILES || (n >= 1 && c.lines() >= STALL_MANY_LINES);
        if (g < STALL_PAUSE || !large) continue;
        const Key key{o.at[k], o.at[k - 1], 2};
        out.push_back({k, key, lent(key, [&] {
                           return PatternPayload{PatternKind::Stall, shas_of(before, c),
                                                 fmt::format("After {} without commits, {} changed {} ({} lines).",
                                                             humanize_gap(g), c.short_id(), file_count(n), c.lines())};
                       })});
    }
    return out;
}

// The rules in rank order: revert, retry, fix_after_ai, stall.
constexpr std::size_t RULES = 4;

// Each rule's findings come in anchor order, and the rules in rank order: merged by anchor, the earlier rule
// first at one anchor. `keys`, when given, gets each rule's keys with the places of their patterns.
std::vector<PatternPayload> merged(std::array<Findings, RULES>& found, std::array<Keys, RULES>* keys) {
    std::array<std::size_t, RULES> next{};
    std::size_t total = 0;
    for (const auto& f : found) total += f.size();
    std::vector<PatternPayload> out;
    out.reserve(total);
    while (out.size() < total) {
        std::size_t pick = RULES;
        for (std::size_t r = 0; r < RULES; ++r)
            if (next[r] < found[r].size() && (pick == RULES || found[r][next[r]].at < found[pick][next[pick]].at))
                pick = r;
        Finding& f = found[pick][next[pick]++];
        if (keys) (*keys)[pick].emplace_back(f.key, static_cast<std::uint32_t>(out.size()));
        out.push_back(std::move(f.pattern));
    }
    return out;
}

std::vector<std::uint32_t> every_index(std::size_t size) {
    std::vector<std::uint32_t> at(size);
    for (std::uint32_t i = 0; i < at.size(); ++i) at[i] = i;
    return at;
}

std::vector<Anchored> anchored(Findings found) {
    std::vector<Anchored> out;
    out.reserve(found.size());
    for (auto& f : found) out.push_back({f.at, std::move(f.pattern)});
    return out;
}

}  // namespace

// ---- detection ----

struct Detection::State {
    explicit State(const std::vector<Commit>& v) : view(v), index(v), tokens(index, v.size()) {}

    // The rules over the commits at `at`; with `keys_out`, telling each finding's key, and with `lend`,
    // taking the patterns of the first run's findings instead of wording them again.
    std::vector<PatternPayload> run(std::span<const std::uint32_t> at, std::array<Keys, RULES>* keys_out, bool lend) {
        const Over o{view, at};
        const auto lent = [&](std::size_t rule) { return lend ? Lent(keys[rule], patterns) : Lent(); };
        std::array<Findings, RULES> found = {reverts_in(o, index, lent(0)), retries_in(o, index, tokens, lent(1)),
                                             fixes_after_ai_in(o, index, lent(2)), stalls_in(o, lent(3))};
        return merged(found, keys_out);
    }

    const std::vector<Commit>& view;
    const ViewIndex index;
    SubjectTokens tokens;
    std::vector<PatternPayload> patterns;
    std::array<Keys, RULES> keys;
};

Detection::Detection(const std::vector<Commit>& view) : state_(std::make_unique<State>(view)) {
    state_->patterns = state_->run(every_index(view.size()), &state_->keys, false);
}

Detection::~Detection() = default;
Detection::Detection(Detection&&) noexcept = default;
Detection& Detection::operator=(Detection&&) noexcept = default;

const std::vector<PatternPayload>& Detection::patterns() const& { return state_->patterns; }

std::vector<PatternPayload> Detection::patterns() && {
    auto out = std::move(state_->patterns);
    state_.reset();
    return out;
}

std::vector<PatternPayload> Detection::without(std::span<const std::size_t> left_out) && {
    // An index of the view serves any of its commits: a path keeps its number, and the numbers keep the
    // paths' order.
    std::vector<std::uint32_t> at;
    at.reserve(state_->view.size());
    auto gone = left_out.begin();
    for (std::uint32_t i = 0; i < state_->view.size(); ++i) {
        while (gone != left_out.end() && *gone < i) ++gone;
        if (gone == left_out.end() || *gone != i) at.push_back(i);
    }
    auto out = state_->run(at, nullptr, true);
    state_.reset();
    return out;
}

// ---- the commit view ----

std::string Commit::subject() const { return event::first_line(message); }

std::set<std::string> Commit::paths() const {
    std::set<std::string> out;
    for (const auto& f : files) out.insert(f.path);
    return out;
}

std::vector<std::string> Commit::ai_paths() const {
    std::vector<std::string> out;
    for (const auto& s : ai_sessions)
        for (const auto& f : s.files)
            if (f.ai_lines != 0) out.push_back(f.path);
    return out;
}

std::uint64_t Commit::ai_lines() const {
    std::uint64_t n = 0;
    for (const auto& s : ai_sessions)
        for (const auto& f : s.files) n += f.ai_lines;
    return n;
}

std::uint64_t Commit::human_changed_ai_lines() const {
    std::uint64_t n = 0;
    for (const auto& s : ai_sessions)
        for (const auto& f : s.files) n += f.ai_lines_modified_by_human;
    return n;
}

std::uint64_t Commit::lines() const {
    std::uint64_t n = 0;
    for (const auto& f : files) n += f.added + f.removed;
    return n;
}

std::string Commit::short_id() const { return sha.substr(0, 7); }

std::unordered_map<std::string, std::size_t> first_by_sha(const std::vector<Commit>& view) {
    std::unordered_map<std::string, std::size_t> out;
    for (std::size_t i = 0; i < view.size(); ++i) out.try_emplace(view[i].sha, i);
    return out;
}

std::set<std::string> hidden_session_ids(std::span<const Event> events) {
    std::set<std::string> out;
    for (const auto& e : events) {
        if (e.kind != EventKind::Hide) continue;
        if (auto hide = e.payload_as<event::HidePayload>()) out.insert(std::move(hide->target_id));
    }
    return out;
}

std::vector<Commit> commits(std::span<const Event> events) {
    std::vector<Commit> view;
    view.reserve(static_cast<std::size_t>(
        std::ranges::count_if(events, [](const Event& e) { return e.kind == EventKind::Commit; })));
    for (const auto& e : events) {
        if (e.kind != EventKind::Commit) continue;
        const auto payload = e.payload_as<event::seen::CommitPayload>();
        if (!payload) continue;
        const auto time = commit_time(e, *payload);
        if (!time) continue;
        view.push_back(Commit{.event_id = e.id,
                              .sha = payload->sha.text(),
                              .message = payload->message.text(),
                              .files = files_of(*payload),
                              .ai_sessions = {},
                              .ai_session_ids = {},
                              .time = time->time,
                              .time_is_effective = time->effective});
    }

    const auto hidden = hidden_session_ids(events);
    // The first commit of each sha; the view no longer grows, so its shas can be viewed until the sort.
    std::unordered_map<std::string_view, std::size_t> owners;
    owners.reserve(view.size());
    for (std::size_t i = 0; i < view.size(); ++i) owners.try_emplace(view[i].sha, i);
    for (const auto& e : events) {
        if (e.kind != EventKind::AiSession || !e.commit_sha || hidden.contains(e.id)) continue;
        const auto owner = owners.find(*e.commit_sha);
        if (owner == owners.end()) continue;
        auto payload = e.payload_as<event::seen::AiSessionPayload>();
        if (!payload) continue;
        view[owner->second].ai_sessions.push_back({std::move(payload->files)});
        view[owner->second].ai_session_ids.push_back(e.id);
    }

    // The log is nearly always in time order already; otherwise the commits move once, by a sorted order.
    if (std::ranges::is_sorted(view, {}, &Commit::time)) return view;
    std::vector<std::size_t> order(view.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::ranges::stable_sort(order, {}, [&](std::size_t i) { return view[i].time; });
    std::vector<Commit> sorted;
    sorted.reserve(view.size());
    for (const auto i : order) sorted.push_back(std::move(view[i]));
    return sorted;
}

// ---- measures ----

std::int64_t gap(const Commit& earlier, const Commit& later) {
    return std::chrono::duration_cast<std::chrono::seconds>(later.time - earlier.time).count();
}

std::vector<std::string> ai_overlap(const Commit& earlier, const Commit& later) {
    return owned(common(unique_ai_paths(earlier), unique_paths(later)));
}

std::string file_count(std::size_t n) { return n == 1 ? "1 file" : fmt::format("{} files", n); }

std::set<std::string> tokens_of(std::string_view text) {
    std::string low;
    const auto list = token_views(text, low);
    return {list.begin(), list.end()};
}

// ---- rules ----

namespace {

// One rule over the whole view, on its own.
template <class Rule>
std::vector<Anchored> alone(const std::vector<Commit>& view, const Rule& rule) {
    const ViewIndex index(view);
    const auto at = every_index(view.size());
    return anchored(rule(Over{view, at}, index));
}

}  // namespace

std::vector<Anchored> reverts(const std::vector<Commit>& view) {
    return alone(view, [](const Over& o, const ViewIndex& index) { return reverts_in(o, index, {}); });
}

std::vector<Anchored> retries(const std::vector<Commit>& view) {
    return alone(view, [&](const Over& o, const ViewIndex& index) {
        SubjectTokens tokens(index, view.size());
        return retries_in(o, index, tokens, {});
    });
}

std::vector<Anchored> fixes_after_ai(const std::vector<Commit>& view) {
    return alone(view, [](const Over& o, const ViewIndex& index) { return fixes_after_ai_in(o, index, {}); });
}

std::vector<Anchored> stalls(const std::vector<Commit>& view) {
    const auto at = every_index(view.size());
    return anchored(stalls_in(Over{view, at}, {}));
}

std::vector<PatternPayload> detect(std::span<const Event> events) { return detect_in(commits(events)); }

std::vector<PatternPayload> detect_in(const std::vector<Commit>& view) { return Detection(view).patterns(); }

// ---- wording ----

std::string humanize_gap(std::int64_t s) {
    if (s < MINUTE) return "less than a minute";
    std::int64_t count;
    std::string_view unit;
    if (s < HOUR) {
        count = s / MINUTE, unit = "minute";
    } else if (s < 2 * DAY) {
        count = s / HOUR, unit = "hour";
    } else {
        count = s / DAY, unit = "day";
    }
    std::string out = count == 1 ? "one" : number_word(count);
    out += ' ';
    out += unit;
    if (count != 1) out += 's';
    return out;
}

std::string number_word(std::int64_t n) {
    static constexpr std::array<std::string_view, 13> WORDS = {
        "zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten", "eleven", "twelve"};
    if (n >= 0 && n < static_cast<std::int64_t>(WORDS.size())) return std::string(WORDS[static_cast<std::size_t>(n)]);
    return std::to_string(n);
}

std::string capitalize(std::string_view text) {
    if (text.empty()) return {};
    const std::size_t len = utf8::decode(text, 0).len;
    return utf8::upper(text.substr(0, len)) + std::string(text.substr(len));
}

std::string path_phrase(const std::vector<std::string>& paths) {
    return phrase_of(paths.size(), [&](std::size_t i) -> std::string_view { return paths[i]; });
}

std::string quotable(std::string_view text, std::size_t limit) {
    std::string line = event::first_line(text);
    while (!line.empty() && std::string_view(" .!?").find(line.back()) != std::string_view::npos) line.pop_back();
    if (utf8::length(line) <= limit) return line;
    return std::string(utf8::trim_end(utf8::prefix_chars(line, limit))) + "...";
}

std::string fingerprint(const event::PatternPayload& pattern) {
    std::vector<std::string_view> commits(pattern.commits.begin(), pattern.commits.end());
    return fingerprint_of(pattern.pattern, commits);
}

std::unordered_set<std::string> recorded(std::span<const event::Event> events) {
    std::unordered_set<std::string> prints;
    std::vector<std::string_view> commits;
    std::vector<std::string> unescaped;  // room enough for every commit of the pattern, so none moves
    for (const auto& event : events) {
        if (event.kind != event::EventKind::Pattern) continue;
        if (auto pattern = event.payload_as<PatternRead>()) {
            commits.clear();
            unescaped.clear();
            unescaped.reserve(pattern->commits.size());
            for (const auto& c : pattern->commits) commits.push_back(c.view(unescaped.emplace_back()));
            prints.insert(fingerprint_of(pattern->pattern, commits));
        }
    }
    return prints;
}

}  // namespace kestrow::patterns
