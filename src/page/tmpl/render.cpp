/*
 * Sets up the page's template engine once per process and renders a page context through it, into
 * one string or in pieces handed to a writer. Each render turns the context into JSON with its
 * derived fields while a DaytimeMemo lives on the thread, and only then fails if the engine did
 * not build.
 */
#include "page/tmpl/render.hpp"

#include <algorithm>

#include "page/template_source.hpp"
#include "page/tmpl/derived.hpp"
#include "page/tmpl/filters.hpp"
#include "page/tmpl/text.hpp"
#include "page/tmpl/verdict.hpp"

namespace kestrow::page::tmpl {

Built build_from(std::string_view source) {
    Engine e;
    e.set_autoescape([](std::string_view name) { return name.ends_with(".html") || name.ends_with(".j2"); });
    e.set_escape(escape_to);
    for (const auto& [name, filter] : FILTERS) e.add_filter(std::string(name), filter);
    // Each text form is flagged plain when PLAIN_TEXT_FILTERS lists it, as its text is one that
    // escaping leaves unchanged.
    for (const auto& [name, filter] : TEXT_FILTERS)
        e.add_text_filter(std::string(name), filter,
                          std::ranges::find(PLAIN_TEXT_FILTERS, name) != PLAIN_TEXT_FILTERS.end());
    if (auto added = e.add_template(std::string(PAGE_TEMPLATE), source); !added)
        return std::unexpected(added.error().chain());
    return e;
}

Built build() { return build_from(template_source()); }

const Built& engine() {
    // Built by the first call, once even across threads; a failed build is kept too and returned
    // to every later call.
    static const Built built = build();
    return built;
}

Json template_context(PageContext ctx) {
    // What is worked out from the context is made before its texts move into the page's object.
    Json ticks = day_ticks(ctx.project.first_ts, ctx.project.last_ts);
    Json labels = ref_labels(ctx);
    Json shares = ctx.ratio ? Json(ratio_view(*ctx.ratio)) : Json(nullptr);
    Json verdict = Verdict::of(ctx);
    Json j = into_json(std::move(ctx));
    j["ticks"] = std::move(ticks);
    j["ref_labels"] = std::move(labels);
    j["ratio_view"] = std::move(shares);
    j["verdict"] = std::move(verdict);
    return j;
}

Result<std::string> render_with(const Built& built, PageContext ctx) {
    // Every record's time is printed.
    const DaytimeMemo memo(ctx.timeline.size());
    const Json context = template_context(std::move(ctx));
    if (!built) return fail("the project page template does not compile: {}", built.error());
    return built->render(PAGE_TEMPLATE, context);
}

Result<std::string> render(PageContext ctx) { return render_with(engine(), std::move(ctx)); }

Status render_to(PageContext ctx, const std::function<Status(std::string_view)>& write) {
    const Built& built = engine();
    const DaytimeMemo memo(ctx.timeline.size());
    const Json context = template_context(std::move(ctx));
    if (!built) return fail("the project page template does not compile: {}", built.error());
    return built->render_to(PAGE_TEMPLATE, context, write);
}

}  // namespace kestrow::page::tmpl
