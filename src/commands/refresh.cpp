#include "commands/refresh.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>

#include "commands/analyze.hpp"
#include "page/render.hpp"
#include "page/views.hpp"
#include "patterns.hpp"
#include "publish/client.hpp"
#include "summarize/ollama.hpp"
#include "summarize/weeks.hpp"
#include "utf8.hpp"
#include "gitrepo.hpp"

namespace kestrow::commands::refresh {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

}  // namespace

Result<std::uint64_t> analyse(store::Store& store) {
    auto events = TRY(store.all());
    auto found = patterns::detect(events);
    auto recorded = analyze::recorded(events);
    std::uint64_t appended = 0;
    for (const auto& pattern : found) {
        if (recorded.contains(analyze::fingerprint(pattern))) continue;
        std::optional<std::string> commit;
        if (!pattern.commits.empty() && gitrepo::is_full_id(pattern.commits.back())) commit = pattern.commits.back();
        TRY(store.append_at(event::now_ts(), event::EventKind::Pattern, commit, event::Payload(pattern).to_value()));
        ++appended;
    }
    return appended;
}

Result<std::uint64_t> summarise(const fs::path& root, store::Store& store, const kestrow::config::Config& config) {
    auto all = TRY(store.all());
    auto events = page::without_rewritten(all, root).events;
    auto weeks = summarize::weeks::bucket(events);
    if (weeks.empty()) return 0;

    std::map<std::string, event::SummaryPayload> latest;
    for (auto& s : summarize::latest_summaries(events)) latest.emplace(s.week_start, std::move(s));

    std::vector<const summarize::weeks::Week*> selected;
    for (const auto& week : weeks) {
        auto have = latest.find(summarize::weeks::date_text(week.start));
        bool last = &week == &weeks.back();
        if (have == latest.end() || (last && !have->second.edited)) selected.push_back(&week);
    }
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
        event::SummaryPayload payload{start, summarize::weeks::date_text(week->end), written.text, written.generated_by, false};
        TRY(store.append_at(event::now_ts(), event::EventKind::Summary, std::nullopt,
                            event::Payload(std::move(payload)).to_value()));
        ++appended;
    }
    return appended;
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

Result<Refreshed> refresh(const fs::path& root, store::Store& store, const kestrow::config::Config& config, bool force) {
    Refreshed out;
    out.patterns = TRY(analyse(store));
    out.summaries = TRY(summarise(root, store, config));
    std::error_code ec;
    bool page_exists = fs::exists(root / ".kestrow" / "site" / "index.html", ec);
    if (!force && out.patterns == 0 && out.summaries == 0 && page_exists) return out;
    TRY(page::render_local(root, published(config)));
    out.rendered = true;
    return out;
}

}  // namespace kestrow::commands::refresh
