/*
 * Talks JSON to the publishing service through two `http::Client` agents that differ only in
 * timeout. Both cap the answer at `MAX_ANSWER_BYTES` and hand back every HTTP status instead of
 * failing, so each call checks the status itself. An unaccepted status becomes `Refused`: fixed
 * advice from `refusal_text`, plus the service's own words when `server_words` finds any. Bodies
 * are decoded by `text_fields`, which only accepts a JSON object with string values under the
 * listed keys. Every kept value passes through `utf8::printable` with a length cap, and slugs are
 * percent-encoded before they go into a path.
 */
#include "publish/client.hpp"

#include <algorithm>
#include <initializer_list>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "utf8.hpp"

namespace kestrow::publish {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Nothing the service sends back needs more than this; a longer answer is not read.
constexpr std::size_t MAX_ANSWER_BYTES = 256u * 1024u;
// How much of the service's own text may reach the terminal or the settings.
constexpr std::size_t MAX_WORDS = 300;
// Caps handed to `field`: `MAX_ID` for slugs, device ids and times, `MAX_URL` for addresses.
constexpr std::size_t MAX_ID = 200;
constexpr std::size_t MAX_URL = 2000;

// Sent on every `send_json` request; `healthz` builds its own header list and leaves these out.
const http::Header JSON_CONTENT{"content-type", "application/json"};
const http::Header JSON_ACCEPT{"accept", "application/json"};

// The listed text fields of a JSON object. Other keys are ignored; a listed key given twice or not
// holding a text is an error of the decoder, like an answer that is no JSON object.
Result<std::map<std::string, std::string>> text_fields(std::string_view body,
                                                       std::initializer_list<std::string_view> names) {
    // A linear search, which is enough for the handful of names each caller passes.
    auto listed = [&](const std::string& key) { return std::find(names.begin(), names.end(), key) != names.end(); };
    std::set<std::string> seen;
    std::optional<std::string> twice;
    // The parser calls this for each event; keys at depth 1 belong to the outermost object. A
    // nested duplicate or an unlisted duplicate is ignored, and only the first listed duplicate is
    // kept. For example, `{"slug":"a","slug":"b"}` sets `twice` to "slug". Returning true keeps
    // every value in the parsed result.
    auto note_keys = [&](int depth, json::parse_event_t event, json& parsed) {
        if (event == json::parse_event_t::key && depth == 1 && !twice) {
            auto key = parsed.get<std::string>();
            if (listed(key) && !seen.insert(key).second) twice = key;
        }
        return true;
    };
    json value;
    try {
        // Malformed JSON or trailing text throws here; the parser's own message becomes the error.
        value = json::parse(body, note_keys);
    } catch (const json::exception& e) {
        return fail(e.what());
    }
    // Checked before the type, so a duplicate is reported even if the rest would decode.
    if (twice) return fail("duplicate field `{}`", *twice);
    // For example, the body `[1]` fails with "invalid type: array, expected an object".
    if (!value.is_object()) return fail("invalid type: {}, expected an object", value.type_name());
    std::map<std::string, std::string> out;
    // Names are taken in the caller's order. A missing key is skipped, and the caller decides
    // whether it is required. A listed key holding a non-string, e.g. `{"url":5}`, fails the whole
    // decode.
    for (auto name : names) {
        auto it = value.find(name);
        if (it == value.end()) continue;
        if (!it->is_string()) return fail("invalid type: {} for `{}`, expected a string", it->type_name(), name);
        out.emplace(name, it->get<std::string>());
    }
    return out;
}

// An absent field and an empty one both come back as "", so callers test `contains` when the
// difference matters.
std::string field(const std::map<std::string, std::string>& fields, const std::string& name, std::size_t max) {
    auto it = fields.find(name);
    return it == fields.end() ? std::string() : utf8::printable(it->second, max);
}

// The unreserved characters of RFC 3986; every other byte is escaped.
bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// Works byte by byte, so a multi-byte UTF-8 character becomes several escapes. For example, "a
// b/é" gives "a%20b%2F%C3%A9". Escaping "/" keeps a slug inside one path segment.
std::string percent_encode(std::string_view text) {
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (is_unreserved(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // High nibble, then low nibble, in upper-case hex: a space (0x20) becomes "%20".
            out += DIGITS[c >> 4];
            out += DIGITS[c & 0xF];
        }
    }
    return out;
}

// Only the 404 text and the fallback text name `what`. Within this file a 404 reaches here only
// from `register_device`: `publish_page` turns it into `UnknownDevice` and `delete_page` accepts
// it.
std::string refusal_text(std::string_view what, std::uint16_t status) {
    switch (status) {
        case 400:
            return "the server could not read that request. This is a bug in kestrow; `kestrow publish --local` "
                   "still works.";
        case 401:
            return "the server did not accept this device's signature. Your device key at "
                   "~/.config/kestrow/device.key does not match the key it has on file — register again from this "
                   "machine, or publish from the machine that first published this page.";
        case 403:
            return "that page belongs to another device. Publish from the machine that created it, or run "
                   "`kestrow unpublish` there first.";
        case 404:
            return fmt::format("the server has nothing at that address ({}).", what);
        // Integer division: 2 MiB gives "2 MB".
        case 413:
            return fmt::format(
                "the page is larger than the {} MB the server accepts. Trim the project page, or "
                "publish fewer sessions.",
                MAX_PAGE_BYTES / (1024u * 1024u));
        default:
            // Every 5xx status shares one message; any other status, e.g. 429, falls to the
            // generic "answered 429 for …" form.
            if (status >= 500 && status <= 599)
                return "the server is having trouble. Try again in a minute; your page is already written locally.";
            return fmt::format("the server answered {} for {}.", status, what);
    }
}

// With `fail_on_error_status` off, a 4xx or 5xx arrives as an answer carrying its body, which
// `refusal` then mines for the server's words.
http::Client agent(std::chrono::milliseconds timeout) {
    http::Options options;
    options.timeout = timeout;
    options.max_body = MAX_ANSWER_BYTES;
    options.fail_on_error_status = false;
    return http::Client(options);
}

}  // namespace

// A `Transport` error shows its whole error chain rather than a single message.
std::string ApiError::text() const {
    struct Text {
        std::string operator()(const UnknownDevice&) const { return "the server does not know this device any more"; }
        std::string operator()(const Refused& r) const { return r.message; }
        std::string operator()(const Transport& t) const { return t.error.chain(); }
    };
    return std::visit(Text{}, kind);
}

// `ordered_json` keeps insertion order, so the keys come out in the order they are assigned here.
// `dump` throws on a text that is not valid UTF-8, and that is turned into a failure.
Result<std::string> PageRequest::to_json() const {
    ordered_json body;
    body["device_id"] = device_id;
    if (slug) body["slug"] = *slug;
    body["html"] = html;
    body["root"] = root;
    body["first_ts"] = first_ts;
    body["last_ts"] = last_ts;
    body["published_ts"] = published_ts;
    body["signature"] = signature;
    try {
        return body.dump();
    } catch (const json::exception& e) {
        return fail(e.what());
    }
}

std::string normalise_base(std::string_view url) {
    auto base = utf8::trim(url);
    while (base.ends_with('/')) base.remove_suffix(1);
    if (base.find("://") == std::string_view::npos) return "https://" + std::string(base);
    return std::string(base);
}

std::string page_url(std::string_view base, std::string_view slug) {
    return fmt::format("{}/p/{}", base, percent_encode(slug));
}

std::string verify_url(std::string_view base, std::string_view slug) {
    return fmt::format("{}/v1/verify/{}", base, percent_encode(slug));
}

// Newline-joined, so the signed text for a request without a slug ends in "\n".
std::string publish_message(std::string_view root, std::string_view published_ts, std::string_view slug) {
    return fmt::format("{}\n{}\n{}", root, published_ts, slug);
}

// A plain-text or HTML error body fails to decode and adds nothing. `message` wins unless it is
// blank after trimming: `{"error":"quota","message":"  "}` gives "quota".
std::optional<std::string> server_words(std::string_view body) {
    auto fields = text_fields(utf8::trim(body), {"error", "message"});
    if (!fields) return std::nullopt;
    auto message = field(*fields, "message", MAX_WORDS);
    auto chosen = utf8::trim(message).empty() ? field(*fields, "error", MAX_WORDS) : message;
    auto words = utf8::trim(chosen);
    if (words.empty()) return std::nullopt;
    return std::string(words);
}

// The fixed advice always comes first; the server's words are only appended.
ApiError refusal(std::string_view what, std::uint16_t status, std::string_view body) {
    auto message = refusal_text(what, status);
    if (auto words = server_words(body)) message += " The server said: " + *words;
    return {ApiError::Refused{status, std::move(message)}};
}

// The base is normalised once here, and every URL below is built by plain concatenation onto it.
Client::Client(std::string_view url, Timeouts timeouts)
    : base_(normalise_base(url)), agent_(agent(timeouts.request)), health_agent_(agent(timeouts.health)) {}

// The status is returned whatever it is; only a failure to get an answer at all becomes an error
// here. That error keeps the default `Failure::other` kind, whereas `healthz` passes on the real
// kind.
ApiResult<std::pair<std::uint16_t, std::string>> Client::send_json(std::string_view method, const std::string& url,
                                                                   std::string body) const {
    http::Request request;
    request.method = std::string(method);
    request.url = url;
    request.headers = {JSON_CONTENT, JSON_ACCEPT};
    request.body = std::move(body);
    auto answer = agent_.send(request);
    if (!answer) {
        switch (answer.error().kind) {
            case http::Failure::bad_url:
                return std::unexpected(
                    ApiError::transport(fmt::format("building a request to {}: {}", url, answer.error().message)));
            case http::Failure::too_large:
                return std::unexpected(
                    ApiError::transport(fmt::format("reading the answer from {}: {}", url, answer.error().message)));
            // Timeouts, refused connections and the like all get the "could not reach" wording.
            default:
                return std::unexpected(ApiError::transport(fmt::format(
                    "could not reach {}: {}. Your page is written locally either way.", url, answer.error().message)));
        }
    }
    return std::pair{static_cast<std::uint16_t>(answer->status), std::move(answer->body)};
}

ApiResult<std::uint16_t> Client::healthz() const {
    auto url = base_ + "/healthz";
    http::Request request;
    request.url = url;
    request.headers = {{"accept", ""}};  // the health check carries neither header
    auto answer = health_agent_.send(request);
    // The transport's failure kind is passed on, so a caller of the health check can tell, for
    // example, a timeout from other failures.
    if (!answer)
        return std::unexpected(ApiError::transport(fmt::format("could not reach {}: {}", url, answer.error().message),
                                                   answer.error().kind));
    return static_cast<std::uint16_t>(answer->status);
}

// Only 200 and 201 are accepted. A body without `device_id` decodes to "" and is reported as an
// empty id rather than as undecodable.
ApiResult<std::string> Client::register_device(std::string_view public_key) const {
    auto url = base_ + "/v1/devices";
    ordered_json body;
    body["public_key"] = std::string(public_key);
    auto [status, text] = TRY(send_json("POST", url, body.dump()));
    if (status != 200 && status != 201) return std::unexpected(refusal("registering this device", status, text));

    auto fields = text_fields(utf8::trim(text), {"device_id"});
    if (!fields)
        return std::unexpected(ApiError::transport(fmt::format(
            "{} did not answer with a device id ({}); is that really a kestrow server?", url, fields.error().chain())));
    auto device_id = field(*fields, "device_id", MAX_ID);
    if (utf8::trim(device_id).empty())
        return std::unexpected(ApiError::transport(fmt::format("{} answered with an empty device id", url)));
    return device_id;
}

// A 404 is singled out before the general refusal, so the caller can re-register and retry instead
// of showing an error.
ApiResult<PageResponse> Client::publish_page(const PageRequest& request) const {
    auto url = base_ + "/v1/pages";
    auto body = request.to_json();
    if (!body) return std::unexpected(ApiError::transport("building the request: " + body.error().chain()));
    auto [status, text] = TRY(send_json("POST", url, std::move(*body)));
    if (status == 404) return std::unexpected(ApiError{ApiError::UnknownDevice{}});
    if (status != 200 && status != 201) return std::unexpected(refusal("publishing the page", status, text));

    // Shared by the decode failures below, each passing its own reason.
    auto not_a_page = [&](const std::string& why) {
        return std::unexpected(ApiError::transport(
            fmt::format("{} did not answer with a published page ({}); is that really a kestrow server?", url, why)));
    };
    auto fields = text_fields(utf8::trim(text), {"slug", "url", "verify_url", "received_at", "pdf_url"});
    if (!fields) return not_a_page(fields.error().chain());
    // Only presence is checked here; a present but blank slug is caught after cleaning.
    if (!fields->contains("slug")) return not_a_page("missing field `slug`");
    // Positional initialisation: the order must match the field order of `PageResponse`.
    PageResponse page{field(*fields, "slug", MAX_ID), field(*fields, "url", MAX_URL),
                      field(*fields, "verify_url", MAX_URL), field(*fields, "received_at", MAX_ID),
                      field(*fields, "pdf_url", MAX_URL)};
    // A page at "{base}/p/" is no page: a slug with nothing printable in it counts as missing.
    if (utf8::trim(page.slug).empty()) return not_a_page("blank field `slug`");
    return page;
}

// The slug goes into the path, percent-encoded; the device id and signature travel in the JSON
// body.
ApiResult<void> Client::delete_page(std::string_view slug, std::string_view device_id,
                                    std::string_view signature) const {
    auto url = fmt::format("{}/v1/pages/{}", base_, percent_encode(slug));
    ordered_json body;
    body["device_id"] = std::string(device_id);
    body["signature"] = std::string(signature);
    auto [status, text] = TRY(send_json("DELETE", url, body.dump()));
    // A 404 counts as success, so deleting twice does not fail.
    if (status == 200 || status == 204 || status == 404) return {};
    return std::unexpected(refusal("deleting the page", status, text));
}

}  // namespace kestrow::publish
