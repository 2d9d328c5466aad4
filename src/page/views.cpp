#include "page/views.hpp"

#include "patterns.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "chain.hpp"
#include "gitrepo.hpp"
#include "utf8.hpp"

namespace kestrow::page {

using event::EventKind;

namespace {

// A commit event's id as its payload names it, without reading the rest of the payload (its file list).
std::optional<std::string_view> commit_sha(const Event& e) {
    if (e.kind != EventKind::Commit) return std::nullopt;
    return e.payload_string("sha");
}

// Appends a commit event's `parents` when there are some and every one is a full lower-case id; none
// otherwise (the commit is then read from the repository, which also settles a root commit). `texts` is
// room for the ids as written.
bool recorded_parents(const Event& e, std::vector<std::string_view>& texts, std::vector<gitrepo::ObjectId>& out) {
    texts.clear();
    if (!e.payload_strings("parents", texts) || texts.empty()) return false;
    const std::size_t from = out.size();
    for (const auto text : texts) {
        const auto read = gitrepo::lower_object_id(text);
        if (!read) {
            out.resize(from);
            return false;
        }
        out.push_back(*read);
    }
    return true;
}

}  // namespace

WithoutRewritten without_rewritten(std::vector<Event> events, const std::filesystem::path& root) {
    WithoutRewritten out{std::move(events), 0, {}};
    auto repo = gitrepo::Repo::discover(root);
    if (!repo) return out;

    std::vector<std::string_view> recorded;
    std::vector<std::optional<gitrepo::ObjectId>> recorded_ids;  // each of `recorded` read once
    std::vector<std::size_t> recorded_at;                        // where each of `recorded` is in the events
    // The parents each commit event recorded, in the lower case the repository writes: the walk from HEAD
    // reads only the commits the log lacks.
    std::vector<gitrepo::ObjectId> parents;
    std::vector<gitrepo::KnownCommitId> known;
    std::vector<std::string_view> texts;
    // Sized once for every commit event: these lists are held while the log and its commit view are, at
    // the refresh's peak, and growing them would hold half as much again while each moves.
    const auto commits = static_cast<std::size_t>(
        std::ranges::count_if(out.events, [](const Event& e) { return e.kind == EventKind::Commit; }));
    recorded.reserve(commits);
    recorded_ids.reserve(commits);
    recorded_at.reserve(commits);
    known.reserve(commits);
    parents.reserve(commits + commits / 8);
    for (std::size_t i = 0; i < out.events.size(); ++i) {
        const auto sha = commit_sha(out.events[i]);
        if (!sha) continue;
        recorded.push_back(*sha);
        recorded_at.push_back(i);
        const auto lower = gitrepo::lower_object_id(*sha);
        recorded_ids.push_back(lower ? lower : gitrepo::object_id(*sha));
        const std::size_t from = parents.size();
        if (lower && recorded_parents(out.events[i], texts, parents)) known.push_back({*lower, from, parents.size()});
    }
    if (recorded.empty()) return out;
    // One walk from HEAD answers for every commit at once; a history that cannot be read keeps them all.
    auto reached = repo->reachable_among(recorded_ids, known, parents);
    if (!reached) return out;

    // Only a commit the walk did not reach is looked up: one the repository still has was rewritten.
    std::unordered_set<std::string_view> rewritten;
    for (std::size_t i = 0; i < recorded.size(); ++i)
        if (!(*reached)[i] && !rewritten.contains(recorded[i]) && repo->has_commit(recorded[i]))
            rewritten.insert(recorded[i]);
    if (rewritten.empty()) return out;
    out.rewritten_commits = rewritten.size();

    // What leaves is settled before anything moves, while the views still point into the events; the
    // commits are known by their place, without reading their payloads again.
    std::vector<bool> gone(out.events.size(), false);
    for (std::size_t i = 0; i < recorded.size(); ++i) {
        if ((*reached)[i] || !rewritten.contains(recorded[i])) continue;
        gone[recorded_at[i]] = true;
        out.left_out_commits.push_back(out.events[recorded_at[i]].id);
    }
    for (std::size_t i = 0; i < out.events.size(); ++i) {
        const Event& e = out.events[i];
        if (e.kind == EventKind::AiSession && e.commit_sha && rewritten.contains(*e.commit_sha)) gone[i] = true;
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < out.events.size(); ++i) {
        if (gone[i]) continue;
        if (kept != i) out.events[kept] = std::move(out.events[i]);
        ++kept;
    }
    out.events.erase(out.events.begin() + static_cast<std::ptrdiff_t>(kept), out.events.end());
    return out;
}

LogView LogView::of(std::vector<Event> all, const std::filesystem::path& root) {
    LogView view;
    view.root = all.empty() ? std::string(chain::ZERO_HASH) : all.back().hash;
    view.chained_events = all.size();
    if (!all.empty()) {
        view.first_ts = all.front().ts;
        view.last_ts = all.back().ts;
    }
    view.kept = without_rewritten(std::move(all), root);
    return view;
}

void LogView::appended(const Event& event) {
    root = event.hash;
    ++chained_events;
    if (!first_ts) first_ts = event.ts;
    last_ts = event.ts;
    kept.events.push_back(event);
}

void LogView::fold() {
    if (root_of) return;
    Resolved resolved = resolve_amendments(std::move(kept.events));
    kept.events = std::move(resolved.events);
    root_of = std::move(resolved.root_of);
}

Chains chains_of(const std::vector<Event>& events) {
    Chains out;
    std::unordered_map<std::string, std::vector<std::string>> said;     // head id -> its chain's public texts
    std::unordered_map<std::string, std::vector<std::string>> members;  // head id -> its chain's ids
    for (std::size_t i = 0; i < events.size(); ++i) {
        const Event& e = events[i];
        if (e.kind != EventKind::Decision) continue;
        std::string root = e.id;
        auto payload = e.payload_as<event::DecisionPayload>();
        if (payload && payload->amends) {
            // Only an earlier decision can be amended, so a chain always leads back to its first one.
            if (auto known = out.root_of.find(*payload->amends); known != out.root_of.end()) root = known->second;
        }
        if (payload && !payload->private_) said[root].emplace_back(utf8::trim(payload->text));
        members[root].push_back(e.id);
        out.root_of[e.id] = root;
        out.last[root] = i;
    }

    // A chain's public texts stay said when its last decision is public, every one of them listed.
    std::set<std::string> still_said;
    for (const auto& [head, last] : out.last) {
        const auto shown = events[last].payload_as<event::DecisionPayload>();
        if (!shown) continue;
        const auto texts = said.find(head);
        if (!shown->private_) {
            if (texts != said.end()) still_said.insert(texts->second.begin(), texts->second.end());
            continue;
        }
        if (texts != said.end()) out.withdrawn.insert(texts->second.begin(), texts->second.end());
        const auto& ids = members.at(head);
        out.withdrawn_ids.insert(ids.begin(), ids.end());
    }
    for (const auto& text : still_said) out.withdrawn.erase(text);
    out.withdrawn.erase("");
    return out;
}

Resolved resolve_amendments(std::vector<Event> events) {
    Chains chains = chains_of(events);
    // In place: an event only ever moves to an earlier position, so a chain's last decision, always
    // after its head, is still where it was when the head reads it.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < events.size(); ++i) {
        Event& e = events[i];
        if (e.kind == EventKind::Decision) {
            if (chains.root_of.at(e.id) != e.id) continue;
            if (const std::size_t last = chains.last.at(e.id); last != i) {
                if (auto payload = events[last].payload_as<event::DecisionPayload>()) {
                    payload->amends.reset();
                    e.set_payload(payload->serialize());
                }
            }
        }
        if (kept != i) events[kept] = std::move(e);
        ++kept;
    }
    events.resize(kept);
    return {std::move(events), std::move(chains.root_of), std::move(chains.withdrawn)};
}

std::vector<std::string> pinned_order(const std::vector<Event>& events,
                                      const std::map<std::string, std::string>& root_of) {
    std::vector<std::string> pinned;
    for (const auto& e : events) {
        if (e.kind != EventKind::Pin) continue;
        auto pin = e.payload_as<event::PinPayload>();
        if (!pin) continue;
        auto root = root_of.find(pin->target_id);
        const std::string target = root != root_of.end() ? root->second : pin->target_id;
        if (!pin->pinned)
            std::erase(pinned, target);
        else if (std::find(pinned.begin(), pinned.end(), target) == pinned.end())
            pinned.push_back(target);
    }
    return pinned;
}

namespace {

std::optional<std::string> non_blank(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string_view trimmed = utf8::trim(*text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

}  // namespace

ProjectStatus status(const config::Config& settings, const std::vector<Event>& events, timestamp::UtcTime now) {
    if (auto set = non_blank(settings.project.status)) return {utf8::ascii_lower(*set), "set"};
    if (non_blank(settings.project.delivered_url)) return {"delivered", "derived"};

    std::optional<timestamp::UtcTime> latest;
    for (const auto& e : events) {
        if (e.kind != EventKind::Commit) continue;
        auto t = timestamp::parse_rfc3339(effective_ts(e));
        if (t && (!latest || *t > *latest)) latest = t;
    }
    if (!latest) return {"active", "derived"};
    const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - *latest).count();
    return {age < DORMANT_AFTER_SECS ? "active" : "dormant", "derived"};
}

// The same rule that keeps hidden sessions out of the patterns and moments.
std::set<std::string> hidden_session_ids(const std::vector<Event>& events) {
    return patterns::hidden_session_ids(events);
}

Span span_of_work(const std::vector<Event>& events) {
    // The earliest time first met and the latest time last met: the ends of a stable sort by time.
    std::optional<std::string_view> first, last;
    timestamp::UtcTime earliest{}, latest{};
    for (const auto& e : events) {
        if (e.kind != EventKind::Commit && e.kind != EventKind::AiSession && e.kind != EventKind::Decision) continue;
        const std::string_view ts = effective_ts(e);
        const auto t = timestamp::parse_rfc3339(ts);
        if (!t) continue;
        if (!first || *t < earliest) {
            first = ts;
            earliest = *t;
        }
        if (!last || *t >= latest) {
            last = ts;
            latest = *t;
        }
    }
    if (!first) return {};
    return {std::string(*first), std::string(*last)};
}

}  // namespace kestrow::page
