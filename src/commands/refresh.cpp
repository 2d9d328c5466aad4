#include "commands/refresh.hpp"

#include <chrono>
#include <cstdint>
#include <span>
#include <string_view>
#include <unordered_set>

#include "gitrepo.hpp"
#include "hash.hpp"
#include "page/render.hpp"
#include "page/views.hpp"
#include "patterns.hpp"
#include "publish/client.hpp"
#include "summarize/ollama.hpp"
#include "summarize/weeks.hpp"
#include "utf8.hpp"

namespace kestrow::commands::refresh {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Appends the detected patterns whose fingerprint `events` does not hold yet; each appended event is
// handed to `added` (which may add it to `events`: the recorded fingerprints are read first).
template <class Added>
Result<std::uint64_t> record_patterns(store::Store& store, const std::vector<event::Event>& events,
                                      const std::vector<event::PatternPayload>& detected, Added&& added) {
    auto recorded = patterns::recorded(events);
    std::uint64_t appended = 0;
    for (const auto& pattern : detected) {
        if (recorded.contains(patterns::fingerprint(pattern))) continue;
        std::optional<std::string> commit;
        if (!pattern.commits.empty() && gitrepo::is_full_id(pattern.commits.back())) commit = pattern.commits.back();
        added(TRY(
            store.append_at(event::now_ts(), event::EventKind::Pattern, commit, event::Payload(pattern).to_value())));
        ++appended;
    }
    return appended;
}

// The summaries of the log without rewritten commits; each appended event is handed to `log`.
Result<std::uint64_t> record_summaries(store::Store& store, const kestrow::config::Config& config, page::LogView& log) {
    // Summaries are read by others: no decision of a chain that ends private is listed.
    const auto& events = log.kept.events;
    const auto chains = page::chains_of(events);
    if (!log.commits) log.commits = patterns::commits(events);
    if (!log.detected) log.detected = patterns::detect_in(*log.commits);
    summarize::weeks::Bucketing bucketing(events, *log.commits, chains.withdrawn_ids);
    bucketing.place(*log.detected);
    if (bucketing.weeks().empty()) return 0;

    const auto summaries = summarize::latest_summaries(events);
    std::map<std::string, event::SummaryPayload> latest;
    for (const auto& s : summaries) latest.emplace(s.week_start, s);

    // A week is written when it has no summary, when it is the last and its summary was not edited, and
    // when its summary quotes a withdrawn decision its digest does not say.
    const auto due = [&](const summarize::weeks::Week& week, bool last) {
        const auto have = latest.find(summarize::weeks::date_text(week.start));
        if (have == latest.end() || (last && !have->second.edited)) return true;
        return summarize::quotes_withdrawn(week, have->second, chains.withdrawn);
    };
    // Only the digest needs a week's commits: with nothing withdrawn, only the weeks written read it.
    std::optional<std::vector<std::uint32_t>> listed;
    if (chains.withdrawn.empty()) {
        const auto& all = bucketing.weeks();
        listed.emplace();
        for (const auto& week : all)
            if (due(week, &week == &all.back())) listed->push_back(week.index);
    }
    const auto weeks = std::move(bucketing).take_listed(listed);

    std::vector<const summarize::weeks::Week*> selected;
    for (const auto& week : weeks)
        if (due(week, &week == &weeks.back())) selected.push_back(&week);
    const auto emptied = summarize::emptied_weeks(weeks, summaries, chains.withdrawn);
    for (const auto& week : emptied) selected.push_back(&week);
    if (selected.empty()) return 0;

    auto provider = hook_provider(config);
    std::uint64_t appended = 0;
    for (const auto* week : selected) {
        auto written = provider.write(*week);
        auto start = summarize::weeks::date_text(week->start);
        if (auto have = latest.find(start); have != latest.end() &&
                                            utf8::trim(have->second.text) == utf8::trim(written.text) &&
                                            have->second.generated_by == written.generated_by)
            continue;
        event::SummaryPayload payload{start, summarize::weeks::date_text(week->end), written.text, written.generated_by,
                                      false};
        log.appended(TRY(store.append_at(event::now_ts(), event::EventKind::Summary, std::nullopt,
                                         event::Payload(std::move(payload)).to_value())));
        ++appended;
    }
    return appended;
}

// Where the commit events the rewrite left out are in the view of the whole log, ascending.
std::vector<std::size_t> left_out_of(const std::vector<patterns::Commit>& view, const std::vector<std::string>& ids) {
    std::vector<std::size_t> out;
    if (ids.empty()) return out;
    const std::unordered_set<std::string_view, hash::IdHash> gone(ids.begin(), ids.end(), ids.size());
    for (std::size_t i = 0; i < view.size(); ++i)
        if (gone.contains(view[i].event_id)) out.push_back(i);
    return out;
}

// The commit view of the kept events, taken from the view of the whole log: the rewritten commits leave
// with their AI sessions, so each kept commit keeps the sessions it had, and the order stays the sort's.
std::vector<patterns::Commit> kept_commits(std::vector<patterns::Commit> view, std::span<const std::size_t> left_out) {
    std::size_t kept = 0;
    auto gone = left_out.begin();
    for (std::size_t i = 0; i < view.size(); ++i) {
        if (gone != left_out.end() && *gone == i) {
            ++gone;
            continue;
        }
        if (kept != i) view[kept] = std::move(view[i]);
        ++kept;
    }
    view.erase(view.begin() + static_cast<std::ptrdiff_t>(kept), view.end());
    return view;
}

}  // namespace

Result<std::uint64_t> analyse(store::Store& store) {
    auto events = TRY(store.all_unchained());
    return record_patterns(store, events, patterns::detect(events), [](const event::Event&) {});
}

Result<std::uint64_t> summarise(const fs::path& root, store::Store& store, const kestrow::config::Config& config) {
    auto log = page::LogView::of(TRY(store.all_unchained()), root);
    return record_summaries(store, config, log);
}

summarize::Provider hook_provider(const kestrow::config::Config& config) {
    auto model = std::string(utf8::trim(config.llm.model));
    auto kind = utf8::trim(config.llm.provider);
    if (!config.llm.remote && !model.empty() && (kind == "auto" || kind == "ollama")) {
        auto client = summarize::ollama::Ollama::with_timeouts(summarize::ollama::host(config), 1s, 3s);
        // One budget for every model request of this hook run, the model list included.
        auto limits = summarize::RunLimits::for_hooks();
        if (client.has_model(model)) return summarize::Provider::model(model, std::move(client), std::move(limits));
    }
    return summarize::Provider::heuristic();
}

std::optional<page::Published> published(const kestrow::config::Config& config) {
    const auto& slug = config.server.slug;
    if (!slug || utf8::trim(*slug).empty()) return std::nullopt;
    auto base = publish::normalise_base(config.server.url);
    return page::Published{*slug, publish::page_url(base, *slug), config.server.published_at.value_or(""),
                           publish::verify_url(base, *slug)};
}

Result<Refreshed> refresh(const fs::path& root, store::Store& store, const kestrow::config::Config& config,
                          bool force) {
    // The log is read once; what the refresh appends is added to what was read.
    Refreshed out;
    auto all = TRY(store.all_unchained());
    // Patterns are found in the whole log, rewritten commits included.
    auto view = patterns::commits(all);
    patterns::Detection detection(view);
    auto log = page::LogView::of(std::move(all), root);
    // No pattern event is left out with the rewritten commits, so the kept events know every recorded one.
    out.patterns = TRY(
        record_patterns(store, log.kept.events, detection.patterns(), [&](const event::Event& e) { log.appended(e); }));
    // The view and the patterns come from commits, AI sessions and hidden sessions alone, so the kept
    // events' view is the whole log's less the commits left out, and their patterns are found once more in
    // it, once for the summaries and the page alike.
    const auto left_out = left_out_of(view, log.kept.left_out_commits);
    log.detected = left_out.empty() ? std::move(detection).patterns() : std::move(detection).without(left_out);
    log.commits = kept_commits(std::move(view), left_out);
    out.summaries = TRY(record_summaries(store, config, log));

    std::error_code ec;
    bool page_exists = fs::exists(root / ".kestrow" / "site" / "index.html", ec);
    if (!force && out.patterns == 0 && out.summaries == 0 && page_exists) return out;
    // The context is made in a statement of its own: the log handed over to it is then freed before the
    // page is rendered, not at the end of a statement that also renders.
    auto context = page::build_context(root, std::move(log), config, published(config));
    TRY(page::render_local(root, std::move(context)));
    out.rendered = true;
    return out;
}

}  // namespace kestrow::commands::refresh
