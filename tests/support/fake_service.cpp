/*
 * Runs a fake publishing service over a FakeServer: each named route first hands out any answers
 * queued for it by script(), in order, and otherwise falls through to the service's own handler.
 * Devices (id to hex public key) and pages (slug to StoredPage) live in maps guarded by mutex_.
 * Publishing and deleting check a detached libsodium signature against the device's registered key
 * before touching pages_. state() gives the same data as JSON, together with the requests the
 * server has seen.
 */
#include "support/fake_service.hpp"

#include <sodium.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <stdexcept>

namespace kestrow::testing {
namespace {

using nlohmann::json;

// Compared with the HTML's byte length, so a page of exactly 2097152 bytes is still accepted.
constexpr std::size_t MAX_PAGE = 2u * 1024u * 1024u;

Answer answer(int status, const json& body) { return Answer(status, body.dump()); }
// Every error body has the shape {"error": code, "message": message}.
Answer error(int status, const std::string& code, const std::string& message) {
    return answer(status, {{"error", code}, {"message", message}});
}

// Demands exactly two characters per byte, so a 32-byte key needs 64 hex digits. With no ignore
// set, any separator or non-hex character makes sodium_hex2bin fail. libsodium accepts upper- and
// lower-case digits alike.
std::optional<std::vector<unsigned char>> unhex(const std::string& text, std::size_t bytes) {
    if (text.size() != 2 * bytes) return std::nullopt;
    std::vector<unsigned char> out(bytes);
    std::size_t len = 0;
    if (sodium_hex2bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, nullptr) != 0 || len != bytes)
        return std::nullopt;
    return out;
}

// A key or signature that is not well-formed hex of the right length counts as unsigned rather
// than raising an error.
bool signed_by(const std::string& public_key, const std::string& message, const std::string& signature) {
    auto key = unhex(public_key, crypto_sign_PUBLICKEYBYTES);
    auto sig = unhex(signature, crypto_sign_BYTES);
    if (!key || !sig) return false;
    return crypto_sign_verify_detached(sig->data(), reinterpret_cast<const unsigned char*>(message.data()),
                                       message.size(), key->data()) == 0;
}

// Missing keys and non-string values both come back as the empty string. Absent fields therefore
// sign and store the same as empty ones.
std::string text_of(const json& body, const char* key) {
    auto it = body.find(key);
    return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Window bits of 15 + 16 ask zlib for a gzip wrapper instead of a zlib one. The output buffer is
// sized from deflateBound with slack, so a single Z_FINISH call can write the whole stream before
// it is trimmed to total_out.
std::string gzip(const std::string& data) {
    z_stream z{};
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    std::string out(deflateBound(&z, data.size()) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Second-precision UTC in ISO 8601 form, for example 2020-01-02T03:04:05Z; gmtime_r keeps
// concurrent handlers apart.
std::string now_utc() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

}  // namespace

Answer gzipped(int status, const std::string& body) {
    return Answer(status, gzip(body), "application/octet-stream").with_header("Content-Encoding", "gzip");
}

// sodium_init must succeed before any signature check. Each route's name is the key that script()
// matches. /_fake/state is registered directly on the server, so it can never be scripted.
FakeService::FakeService() {
    if (sodium_init() < 0) throw std::runtime_error("libsodium did not initialise");
    route("GET", "/healthz", "GET /healthz", [](const SeenRequest&) { return answer(200, {{"ok", true}}); });
    route("POST", "/v1/devices", "POST /v1/devices", [this](const SeenRequest& r) { return register_device(r.body); });
    route("POST", "/v1/pages", "POST /v1/pages", [this](const SeenRequest& r) { return publish(r.body); });
    route("DELETE", "/v1/pages/*", "DELETE /v1/pages", [this](const SeenRequest& r) {
        // The slug is everything after the prefix, including any further slashes.
        return remove(r.path.substr(std::string_view("/v1/pages/").size()), r.body);
    });
    route("GET", "/p/*", "GET /p", [this](const SeenRequest& r) {
        std::lock_guard lock(mutex_);
        // Dropping the first three characters strips "/p/".
        auto page = pages_.find(r.path.substr(3));
        if (page == pages_.end()) return error(404, "not_found", "no such page");
        return Answer(200, page->second.html, "text/html");
    });
    http_.handle("GET", "/_fake/state", [this](const SeenRequest&) { return Answer(200, state().dump()); });
}

// scripted() takes and releases mutex_ before own runs. Handlers that lock mutex_ themselves
// therefore do not deadlock on the non-recursive mutex. A queued answer is consumed whatever the
// request contains.
void FakeService::route(const std::string& method, const std::string& path, const std::string& name,
                        std::function<Answer(const SeenRequest&)> own) {
    http_.handle(method, path, [this, name, own](const SeenRequest& request) {
        auto given = scripted(name);
        return given ? std::move(*given) : own(request);
    });
}

// A name that matches no route is queued but never consumed.
void FakeService::script(const std::string& route, Answer answer) {
    std::lock_guard lock(mutex_);
    script_[route].push_back(std::move(answer));
}

// First in, first out; once a route's queue is empty, its own handler answers again.
std::optional<Answer> FakeService::scripted(const std::string& route) {
    std::lock_guard lock(mutex_);
    auto it = script_.find(route);
    if (it == script_.end() || it->second.empty()) return std::nullopt;
    Answer given = std::move(it->second.front());
    it->second.pop_front();
    return given;
}

// Ids run dev-1, dev-2 and so on from a counter that forget_device never rewinds, so ids are not
// reused. The key is stored unchecked.
std::string FakeService::add_device(const std::string& public_key) {
    std::lock_guard lock(mutex_);
    auto id = "dev-" + std::to_string(next_device_++);
    devices_[id] = public_key;
    return id;
}

void FakeService::forget_device(const std::string& device_id) {
    std::lock_guard lock(mutex_);
    devices_.erase(device_id);
}

std::map<std::string, std::string> FakeService::devices() const {
    std::lock_guard lock(mutex_);
    return devices_;
}

std::map<std::string, StoredPage> FakeService::pages() const {
    std::lock_guard lock(mutex_);
    return pages_;
}

// The request list is fetched before mutex_ is taken, so mutex_ is never held while calling into
// the server. Headers are flattened into an object, and a repeated header name keeps its last
// value.
json FakeService::state() const {
    auto seen = requests();
    std::lock_guard lock(mutex_);
    json out = {{"devices", devices_}, {"pages", json::object()}, {"requests", json::array()}};
    for (const auto& [slug, p] : pages_)
        out["pages"][slug] = {{"device_id", p.device_id}, {"html", p.html},       {"root", p.root},
                              {"first_ts", p.first_ts},   {"last_ts", p.last_ts}, {"published_ts", p.published_ts}};
    for (const auto& r : seen) {
        json headers = json::object();
        for (const auto& [name, value] : r.headers) headers[name] = value;
        out["requests"].push_back(
            {{"method", r.method}, {"path", r.path}, {"target", r.target}, {"headers", headers}, {"body", r.body}});
    }
    return out;
}

// Unparseable JSON gives a discarded value rather than an exception; a non-object body then yields
// an empty key and fails the hex check. The same key registered twice gets two device ids.
Answer FakeService::register_device(const std::string& body) {
    auto request = json::parse(body, nullptr, false);
    auto key = request.is_object() ? text_of(request, "public_key") : std::string();
    bool lower =
        std::none_of(key.begin(), key.end(), [](char c) { return std::isupper(static_cast<unsigned char>(c)); });
    if (!unhex(key, crypto_sign_PUBLICKEYBYTES) || !lower)
        return error(400, "bad_request", "public_key must be 64 lowercase hex digits");
    return answer(201, {{"device_id", add_device(key)}});
}

// Checks run in a fixed order: body shape (400), size (413), device (404), signature (401),
// ownership (403). A present but non-string slug becomes the empty slug.
Answer FakeService::publish(const std::string& body) {
    auto request = json::parse(body, nullptr, false);
    if (!request.is_object()) return error(400, "bad_request", "the body is not a JSON object");
    auto device_id = text_of(request, "device_id");
    auto html = text_of(request, "html");
    auto root = text_of(request, "root");
    auto published_ts = text_of(request, "published_ts");
    auto slug = request.contains("slug") ? std::optional(text_of(request, "slug")) : std::nullopt;
    if (html.size() > MAX_PAGE) return error(413, "too_large", "pages are limited to 2 MiB");

    std::lock_guard lock(mutex_);
    auto device = devices_.find(device_id);
    if (device == devices_.end()) return error(404, "unknown_device", "no such device");
    // The signature covers only root, published_ts and slug; for example, root "abc" and ts "t"
    // with no slug give "abc\nt\n". The HTML and the first and last timestamps are not signed.
    auto message = root + "\n" + published_ts + "\n" + slug.value_or("");
    if (!signed_by(device->second, message, text_of(request, "signature")))
        return error(401, "bad_signature", "the signature does not verify");

    bool fresh = true;
    if (slug) {
        auto page = pages_.find(*slug);
        if (page != pages_.end() && page->second.device_id != device_id)
            return error(403, "forbidden", "that page belongs to another device");
        // Reposting an existing slug from its own device is an update and answers 200 instead of
        // 201.
        fresh = page == pages_.end();
    } else {
        // Generated slugs come from their own counter, page-1, page-2, and so on.
        slug = "page-" + std::to_string(next_page_++);
    }
    // Replaces every field of an existing page.
    pages_[*slug] = {device_id, html, root, text_of(request, "first_ts"), text_of(request, "last_ts"), published_ts};
    return answer(fresh ? 201 : 200, {{"slug", *slug},
                                      {"url", url() + "/p/" + *slug},
                                      {"verify_url", url() + "/v1/verify/" + *slug},
                                      {"received_at", now_utc()},
                                      {"pdf_url", ""}});
}

// The signed message is "delete\n" plus the slug. The signature is checked before the page is
// looked up, so a bad signature on an unknown slug gives 401, not 404.
Answer FakeService::remove(const std::string& slug, const std::string& body) {
    auto request = json::parse(body, nullptr, false);
    if (!request.is_object()) return error(400, "bad_request", "the body is not a JSON object");
    std::lock_guard lock(mutex_);
    auto device = devices_.find(text_of(request, "device_id"));
    if (device == devices_.end()) return error(404, "unknown_device", "no such device");
    if (!signed_by(device->second, "delete\n" + slug, text_of(request, "signature")))
        return error(401, "bad_signature", "the signature does not verify");
    auto page = pages_.find(slug);
    if (page == pages_.end()) return error(404, "not_found", "no such page");
    if (page->second.device_id != device->first) return error(403, "forbidden", "that page belongs to another device");
    pages_.erase(page);
    return Answer(204);
}

}  // namespace kestrow::testing
