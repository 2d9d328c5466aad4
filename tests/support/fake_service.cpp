#include "support/fake_service.hpp"

#include <sodium.h>
#include <zlib.h>

#include <cctype>
#include <ctime>
#include <stdexcept>

#include <httplib.h>

namespace kestrow::testing {
namespace {

using nlohmann::json;

constexpr std::size_t MAX_PAGE = 2u * 1024u * 1024u;

Reply answer(int status, json body) { return {status, body.dump(), "application/json", false, {}}; }
Reply error(int status, const std::string& code, const std::string& message) {
    return answer(status, {{"error", code}, {"message", message}});
}

std::optional<std::vector<unsigned char>> unhex(const std::string& text, std::size_t bytes) {
    if (text.size() != 2 * bytes) return std::nullopt;
    std::vector<unsigned char> out(bytes);
    std::size_t len = 0;
    if (sodium_hex2bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, nullptr) != 0 || len != bytes)
        return std::nullopt;
    return out;
}

bool signed_by(const std::string& public_key, const std::string& message, const std::string& signature) {
    auto key = unhex(public_key, crypto_sign_PUBLICKEYBYTES);
    auto sig = unhex(signature, crypto_sign_BYTES);
    if (!key || !sig) return false;
    return crypto_sign_verify_detached(sig->data(), reinterpret_cast<const unsigned char*>(message.data()),
                                       message.size(), key->data()) == 0;
}

std::string text_of(const json& body, const char* key) {
    auto it = body.find(key);
    return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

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

std::string now_utc() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

}  // namespace

FakeService::FakeService() : server_(std::make_unique<httplib::Server>()) {
    if (sodium_init() < 0) throw std::runtime_error("libsodium did not initialise");
    routes();
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("the fake publishing service found no free port");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() only stops a loop that is running, so wait for it before anyone can stop it.
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeService::~FakeService() {
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

std::string FakeService::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeService::script(const std::string& route, Reply reply) {
    std::lock_guard lock(mutex_);
    script_[route].push_back(std::move(reply));
}

std::optional<Reply> FakeService::scripted(const std::string& route) {
    std::lock_guard lock(mutex_);
    auto it = script_.find(route);
    if (it == script_.end() || it->second.empty()) return std::nullopt;
    Reply reply = std::move(it->second.front());
    it->second.pop_front();
    return reply;
}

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

std::vector<SeenRequest> FakeService::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::map<std::string, std::string> FakeService::devices() const {
    std::lock_guard lock(mutex_);
    return devices_;
}

std::map<std::string, StoredPage> FakeService::pages() const {
    std::lock_guard lock(mutex_);
    return pages_;
}

json FakeService::state() const {
    std::lock_guard lock(mutex_);
    json out = {{"devices", devices_}, {"pages", json::object()}, {"requests", json::array()}};
    for (const auto& [slug, p] : pages_)
        out["pages"][slug] = {{"device_id", p.device_id}, {"html", p.html},           {"root", p.root},
                              {"first_ts", p.first_ts},   {"last_ts", p.last_ts}, {"published_ts", p.published_ts}};
    for (const auto& r : requests_)
        out["requests"].push_back(
            {{"method", r.method}, {"path", r.path}, {"target", r.target}, {"headers", r.headers}, {"body", r.body}});
    return out;
}

Reply FakeService::register_device(const std::string& body) {
    auto request = json::parse(body, nullptr, false);
    auto key = request.is_object() ? text_of(request, "public_key") : std::string();
    if (!unhex(key, crypto_sign_PUBLICKEYBYTES) || key != [&] {
            std::string lower = key;
            for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            return lower;
        }())
        return error(400, "bad_request", "public_key must be 64 lowercase hex digits");
    return answer(201, {{"device_id", add_device(key)}});
}

Reply FakeService::publish(const std::string& body) {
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
    auto message = root + "\n" + published_ts + "\n" + slug.value_or("");
    if (!signed_by(device->second, message, text_of(request, "signature")))
        return error(401, "bad_signature", "the signature does not verify");

    bool fresh = true;
    if (slug) {
        auto page = pages_.find(*slug);
        if (page != pages_.end() && page->second.device_id != device_id)
            return error(403, "forbidden", "that page belongs to another device");
        fresh = page == pages_.end();
    } else {
        slug = "page-" + std::to_string(next_page_++);
    }
    pages_[*slug] = {device_id, html, root, text_of(request, "first_ts"), text_of(request, "last_ts"), published_ts};
    return answer(fresh ? 201 : 200, {{"slug", *slug},
                                      {"url", url() + "/p/" + *slug},
                                      {"verify_url", url() + "/v1/verify/" + *slug},
                                      {"received_at", now_utc()},
                                      {"pdf_url", ""}});
}

Reply FakeService::remove(const std::string& slug, const std::string& body) {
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
    return {204, "", "application/json", false, {}};
}

void FakeService::routes() {
    auto serve = [this](const std::string& route, auto own) {
        return [this, route, own](const httplib::Request& req, httplib::Response& res) {
            SeenRequest seen{req.method, req.path, req.target, {}, req.body};
            for (const auto& [name, value] : req.headers) {
                std::string lower = name;
                for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                seen.headers[lower] = value;
            }
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(std::move(seen));
            }
            auto given = scripted(route);
            Reply reply = given ? std::move(*given) : own(req);
            if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
            res.status = reply.status;
            if (reply.gzip) {
                // A type the server does not compress again on its own.
                res.set_header("Content-Encoding", "gzip");
                res.set_content(gzip(reply.body), "application/octet-stream");
            } else {
                res.set_content(reply.body, reply.content_type);
            }
        };
    };
    server_->Get("/healthz", serve("GET /healthz", [](const httplib::Request&) {
                     return answer(200, {{"ok", true}});
                 }));
    server_->Post("/v1/devices", serve("POST /v1/devices", [this](const httplib::Request& req) {
                      return register_device(req.body);
                  }));
    server_->Post("/v1/pages", serve("POST /v1/pages", [this](const httplib::Request& req) {
                      return publish(req.body);
                  }));
    server_->Delete(R"(/v1/pages/(.+))", serve("DELETE /v1/pages", [this](const httplib::Request& req) {
                        return remove(req.matches[1].str(), req.body);
                    }));
    server_->Get(R"(/p/(.+))", serve("GET /p", [this](const httplib::Request& req) {
                     std::lock_guard lock(mutex_);
                     auto page = pages_.find(req.matches[1].str());
                     if (page == pages_.end()) return error(404, "not_found", "no such page");
                     return Reply{200, page->second.html, "text/html", false, {}};
                 }));
    server_->Get("/_fake/state", [this](const httplib::Request&, httplib::Response& res) {
        res.set_content(state().dump(), "application/json");
    });
}

}  // namespace kestrow::testing
