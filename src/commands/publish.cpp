/*
 * Renders the project page and uploads it to a publishing server, and deletes it again on
 * unpublish. run_with checks the server flag, finds the project root, runs the handed-in steps,
 * may show a preview, renders the page and, unless local, passes it to upload. upload signs and
 * sends the page and saves the device id and slug to the settings. It then renders the page again
 * with the publication facts and sends that version through confirm. The settings are saved twice,
 * and published_at ends as either the confirmation time or the first request's timestamp.
 */
#include "commands/publish.hpp"

#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "commands/refresh.hpp"
#include "event.hpp"
#include "gitrepo.hpp"
#include "page/render.hpp"
#include "preview/tui.hpp"
#include "store.hpp"
#include "timestamp.hpp"
#include "utf8.hpp"

namespace kestrow::commands::publish {

namespace {

namespace api = kestrow::publish;
using kestrow::config::Config;

constexpr std::string_view ZERO_ROOT = "0000000000000000000000000000000000000000000000000000000000000000";

// Only a flag that is given but blank is refused, with exit code 2; an absent flag passes, and
// server_url then falls back to the settings.
Status refuse_blank_server(const std::optional<std::string>& flag) {
    if (flag && utf8::trim(*flag).empty())
        return fail(ExitError::make(
            2, fmt::format("`--server` needs a url, for example `--server {}`. Leave the flag off to use "
                           "`server.url`, or pass `--local` to stay offline.",
                           kestrow::config::DEFAULT_SERVER_URL)));
    return {};
}

Result<std::string> read_text(const std::filesystem::path& path) {
    // Binary mode keeps the uploaded bytes identical to the file; bad() after the copy reports a
    // read failure partway through.
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail("cannot open it");
    std::ostringstream out;
    out << in.rdbuf();
    if (in.bad()) return fail("cannot read it");
    return out.str();
}

// The root is the last event's hash, and the span runs from the front event's ts to the back
// event's ts; an empty log yields ZERO_ROOT with the current time at both ends.
Facts facts_of(const std::vector<event::Event>& events) {
    if (events.empty()) {
        auto now = now_rfc3339();
        return {std::string(ZERO_ROOT), now, now};
    }
    return {events.back().hash, events.front().ts, events.back().ts};
}

// Divides by 1048576, so 3145728 bytes print as "3.0 MB".
std::string mb(std::size_t bytes) { return fmt::format("{:.1f} MB", static_cast<double>(bytes) / 1048576.0); }

// A device id the settings hold, else a new registration of the key.
Result<std::string> device_id(const Config& settings, const api::Client& client, const keys::DeviceKey& key) {
    // A blank stored id counts as missing through present and leads to a registration; the caller
    // decides whether the returned id is saved.
    if (auto id = present(settings.server.device_id)) return *id;
    auto registered = client.register_device(key.public_hex());
    if (!registered) return std::unexpected(registered.error().to_error());
    return *registered;
}

}  // namespace

Status run(Ctx& ctx, const Args& args, const Steps& steps) {
    preview::tui::Tui tui;
    tui.detail_scroll = 0;
    return run_with(ctx, args, tui, steps);
}

Status run_with(Ctx& ctx, const Args& args, preview::Preview& preview, const Steps& steps) {
    TRY(refuse_blank_server(args.server));
    auto root = TRY(project_root(ctx.cwd));
    TRY(steps.analyze(ctx));
    TRY(ctx.blank());
    TRY(steps.summarize(ctx));
    TRY(ctx.blank());

    // The thin-log warning is best-effort: a store that fails to open, or a failed or negative
    // count, skips it without error.
    if (auto store = store::Store::open(root / ".kestrow" / "log.db")) {
        if (auto count = store->count(); count && *count >= 0)
            if (auto text = preview::thin_warning(static_cast<std::uint64_t>(*count))) {
                TRY(ctx.say("warning: " + *text));
                TRY(ctx.blank());
            }
    }

    // The preview runs only without --yes and when it reports itself available; the host's
    // collected lines are printed before the outcome is checked, so they show even on abort, which
    // exits with code 1.
    if (!args.yes && preview.is_available()) {
        auto model = TRY(preview::Model::build(root));
        preview::LogHost host(root, ctx.input, steps.preview);
        auto answer = TRY(preview.run(host, std::move(model)));
        for (const auto& line : host.lines) TRY(ctx.say(line));
        if (answer == preview::Outcome::Abort) return fail(ExitError::make(1, "publish aborted"));
    }

    std::optional<page::Published> facts;
    // Only a local render takes publication facts from the settings; the online path renders
    // without them here, because upload renders again with the server's answer.
    if (args.local) facts = refresh::published(TRY(Config::load(config_path(root))));
    auto page = TRY(page::render_local(root, facts));
    TRY(ctx.say("page   " + page.string()));
    if (args.local) return ctx.say("not published. Run `kestrow publish` without --local to put it online.");
    return upload(ctx, root, page, args.server);
}

Status upload(Ctx& ctx, const std::filesystem::path& root, const std::filesystem::path& page,
              const std::optional<std::string>& server_flag) {
    auto settings = TRY(Config::load(config_path(root)));
    api::Client client(TRY(server_url(settings, server_flag)));
    auto html = TRY_CTX(read_text(page), fmt::format("reading {}", page.string()));
    // The size check comes before the store, key and network are touched, so an oversize page
    // fails without registering a device.
    TRY(check_size(html.size(), page));
    auto store = TRY(store::Store::open(root / ".kestrow" / "log.db"));
    auto facts = facts_of(TRY(store.all()));
    auto key = TRY(keys::DeviceKey::load_or_create());

    api::PageRequest request;
    request.device_id = TRY(device_id(settings, client, key));
    request.slug = present(settings.server.slug);
    request.html = std::move(html);
    request.root = facts.root;
    request.first_ts = facts.first_ts;
    request.last_ts = facts.last_ts;
    request.published_ts = now_rfc3339();
    // The signed message combines the root, the publish timestamp and the slug, with an empty slug
    // when the settings hold none; confirm signs again with the slug the server returned.
    request.signature = key.sign_hex(api::publish_message(facts.root, request.published_ts, request.slug.value_or("")));

    auto answer = client.publish_page(request);
    // An UnknownDevice answer leads to one fresh registration and one retry with the new id; any
    // other error, or a failed retry, is returned.
    if (!answer && std::holds_alternative<api::ApiError::UnknownDevice>(answer.error().kind)) {
        auto again = client.register_device(key.public_hex());
        if (!again) return std::unexpected(again.error().to_error());
        request.device_id = *again;
        answer = client.publish_page(request);
    }
    if (!answer) return std::unexpected(answer.error().to_error());
    const api::PageResponse& response = *answer;

    // Blank URLs in the response are rebuilt from the client's base and the returned slug.
    const std::string page_address =
        utf8::trim(response.url).empty() ? api::page_url(client.base(), response.slug) : response.url;
    const std::string verify_address =
        utf8::trim(response.verify_url).empty() ? api::verify_url(client.base(), response.slug) : response.verify_url;
    // The page is online from here on: a failed save must still tell the user where it is.
    auto save = [&]() -> Status {
        auto saved = settings.save(config_path(root));
        if (!saved)
            return std::unexpected(std::move(saved.error())
                                       .context(fmt::format("the page is online at {} as `{}`, but the settings do not "
                                                            "record it; run `kestrow config set server.slug {}`",
                                                            page_address, response.slug, response.slug)));
        return {};
    };
    // Device id and slug are saved before confirm runs, so a failure there still leaves the
    // publication recorded.
    settings.server.device_id = request.device_id;
    settings.server.slug = response.slug;
    TRY(save());

    page::Published published{response.slug, page_address, response.received_at, verify_address};
    // The page is rendered again with the server's slug, URLs and received_at, and that version is
    // sent a second time by confirm.
    auto badge_page = TRY(page::render_local(root, published));
    bool confirmed = TRY(confirm(ctx, client, key, request, response.slug, badge_page));
    // published_at becomes the time after a confirmed second send, otherwise the first request's
    // timestamp; status compares the page file's modification time against this value.
    settings.server.published_at = confirmed ? event::now_ts() : request.published_ts;
    TRY(save());

    TRY(ctx.say("page   " + badge_page.string()));
    TRY(ctx.say("verify " + verify_address));
    TRY(ctx.blank());
    TRY(ctx.say("published  " + page_address));
    if (auto pdf = utf8::trim(response.pdf_url); !pdf.empty()) TRY(ctx.say("pdf        " + std::string(pdf)));
    return ctx.say("Send that link. `kestrow unpublish` takes it down again.");
}

// A failure here never fails publish: a read error, an oversize page or a send error each print
// warn and give false, leaving the first upload online. The request is taken by value, so the new
// html, slug and signature do not touch the caller's copy.
Result<bool> confirm(Ctx& ctx, const api::Client& client, const keys::DeviceKey& key, api::PageRequest request,
                     const std::string& slug, const std::filesystem::path& page) {
    auto html = read_text(page);
    if (!html) {
        TRY(warn(ctx, fmt::format("reading {}: {}", page.string(), html.error().chain())));
        return false;
    }
    if (auto size = check_size(html->size(), page); !size) {
        TRY(warn(ctx, size.error().chain()));
        return false;
    }
    request.html = std::move(*html);
    request.slug = slug;
    request.signature = key.sign_hex(api::publish_message(request.root, request.published_ts, slug));
    auto sent = client.publish_page(request);
    if (!sent) {
        TRY(warn(ctx, sent.error().text()));
        return false;
    }
    return true;
}

Status warn(Ctx& ctx, std::string_view reason) {
    return ctx.say(
        fmt::format("warning: the page is online, but the confirmed badge could not be sent to it ({}). "
                    "Visitors see \"not yet published\" until the next `kestrow publish`.",
                    reason));
}

// Requires a nonblank slug in the settings and signs "delete\n" plus the slug with the device key.
// The slug and published_at are cleared only after the server accepts the delete, and the device
// id, possibly newly registered, is saved.
Status unpublish(Ctx& ctx, const UnpublishArgs& args) {
    TRY(refuse_blank_server(args.server));
    auto root = TRY(project_root(ctx.cwd));
    auto settings = TRY(Config::load(config_path(root)));
    auto slug = present(settings.server.slug);
    if (!slug)
        return fail(
            "this repository has no published page. `kestrow publish` first, or check `kestrow config get "
            "server.slug`.");
    api::Client client(TRY(server_url(settings, args.server)));
    auto key = TRY(keys::DeviceKey::load_or_create());
    auto device = TRY(device_id(settings, client, key));
    auto deleted = client.delete_page(*slug, device, key.sign_hex("delete\n" + *slug));
    if (!deleted) return std::unexpected(deleted.error().to_error());
    settings.server.slug.reset();
    settings.server.published_at.reset();
    settings.server.device_id = device;
    TRY(settings.save(config_path(root)));
    return ctx.say(fmt::format("{} is gone from {}. The chain is untouched, and `kestrow publish` can put it back.",
                               *slug, client.base()));
}

Result<std::filesystem::path> project_root(const std::filesystem::path& dir) {
    auto repo = TRY_CTX(gitrepo::Repo::discover(dir), "`kestrow publish` runs inside a git repository");
    auto root = TRY(repo.workdir());
    std::error_code ec;
    // The error_code overload makes a failed existence check count as absent, so the user sees the
    // init hint instead of an exception.
    if (!std::filesystem::exists(root / ".kestrow" / "log.db", ec))
        return fail(
            "there is no kestrow log in {} — run `kestrow init` first, then commit something. "
            "`kestrow publish` has nothing to publish until then.",
            root.string());
    return root;
}

Result<std::string> server_url(const Config& settings, const std::optional<std::string>& flag) {
    // Order is a nonblank flag, then a nonblank server.url, else an error; the chosen value is
    // returned untrimmed.
    if (flag && !utf8::trim(*flag).empty()) return *flag;
    if (!utf8::trim(settings.server.url).empty()) return settings.server.url;
    return fail(
        "no server to publish to. Set one with `kestrow config set server.url <url>`, pass `--server <url>`, "
        "or stay offline with `kestrow publish --local`.");
}

Status check_size(std::size_t length, const std::filesystem::path& page) {
    // The limit is inclusive: a page of exactly PAGE_LIMIT bytes passes.
    if (length <= PAGE_LIMIT) return {};
    return fail(
        "the page is {} and the server accepts {} at most. It is written at {}; hide a session or two with "
        "`kestrow hide` and publish again.",
        mb(length), mb(PAGE_LIMIT), page.string());
}

std::string now_rfc3339() { return timestamp::format_utc_seconds(timestamp::now()); }

std::filesystem::path config_path(const std::filesystem::path& root) { return root / ".kestrow" / "config.toml"; }

std::optional<std::string> present(const std::optional<std::string>& text) {
    // Whitespace-only text counts as absent; anything else is returned untrimmed.
    if (!text || utf8::trim(*text).empty()) return std::nullopt;
    return text;
}

}  // namespace kestrow::commands::publish
