#include "page/tmpl/render.hpp"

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
    for (const auto& [name, filter] : TEXT_FILTERS) e.add_text_filter(std::string(name), filter);
    if (auto added = e.add_template(std::string(PAGE_TEMPLATE), source); !added)
        return std::unexpected(added.error().chain());
    return e;
}

Built build() { return build_from(template_source()); }

const Built& engine() {
    static const Built built = build();
    return built;
}

Json template_context(const PageContext& ctx) {
    Json j = ctx;
    j["ticks"] = day_ticks(ctx.project.first_ts, ctx.project.last_ts);
    j["ref_labels"] = ref_labels(ctx);
    j["ratio_view"] = ctx.ratio ? Json(ratio_view(*ctx.ratio)) : Json(nullptr);
    j["verdict"] = Verdict::of(ctx);
    return j;
}

Result<std::string> render_with(const Built& built, const PageContext& ctx) {
    const Json context = template_context(ctx);
    if (!built) return fail("the project page template does not compile: {}", built.error());
    return built->render(PAGE_TEMPLATE, context);
}

Result<std::string> render(const PageContext& ctx) { return render_with(engine(), ctx); }

Status render_to(const PageContext& ctx, const std::function<Status(std::string_view)>& write) {
    const Built& built = engine();
    const Json context = template_context(ctx);
    if (!built) return fail("the project page template does not compile: {}", built.error());
    return built->render_to(PAGE_TEMPLATE, context, write);
}

}  // namespace kestrow::page::tmpl
