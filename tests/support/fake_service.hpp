// A stand-in for the publishing service on 127.0.0.1 (a free port, plain HTTP), for the tests in this
// process and, through the `kestrow_fake_service` program, for tests that need it as a separate process.
// It keeps devices and pages, checks every signature with libsodium, and can be told what to answer.
//
//   GET    /healthz              200
//   POST   /v1/devices           {"public_key"} -> 201 {"device_id"}; 400 for a key that is no 64 hex digits
//   POST   /v1/pages             a page request -> 201 (new page) or 200 (update) with slug, url, verify_url,
//                                received_at, pdf_url; 404 unknown device, 401 bad signature, 403 another
//                                device's page, 413 a page above 2 MiB, 400 an unreadable body
//   DELETE /v1/pages/{slug}      {"device_id","signature"} -> 204; 404 unknown device or page, 401, 403
//   GET    /p/{slug}             the page's HTML
//   GET    /_fake/state          devices, pages and requests seen, as JSON (for the process form)
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fake_http.hpp"

namespace kestrow::testing {

struct StoredPage {
    std::string device_id;
    std::string html;
    std::string root;
    std::string first_ts;
    std::string last_ts;
    std::string published_ts;
};

// An answer whose body goes out gzip-compressed, under a type the server does not compress again.
Answer gzipped(int status, const std::string& body);

class FakeService {
public:
    FakeService();
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    int port() const { return http_.port(); }
    std::string url() const { return http_.url(); }

    // The next request to a route gets this answer instead of the service's own; several answers for one
    // route are used in turn. Routes: "GET /healthz", "POST /v1/devices", "POST /v1/pages",
    // "DELETE /v1/pages" (any slug), "GET /p" (any slug).
    void script(const std::string& route, Answer answer);

    // Registers a key as the service would and returns its device id.
    std::string add_device(const std::string& public_key);
    // Forgets a device, as a service that lost its records would.
    void forget_device(const std::string& device_id);

    std::vector<SeenRequest> requests() const { return http_.requests(); }
    std::map<std::string, std::string> devices() const;  // device id -> public key
    std::map<std::string, StoredPage> pages() const;     // slug -> page
    nlohmann::json state() const;

private:
    void route(const std::string& method, const std::string& path, const std::string& name,
               std::function<Answer(const SeenRequest&)> own);
    std::optional<Answer> scripted(const std::string& route);
    Answer register_device(const std::string& body);
    Answer publish(const std::string& body);
    Answer remove(const std::string& slug, const std::string& body);

    mutable std::mutex mutex_;
    std::map<std::string, std::deque<Answer>> script_;
    std::map<std::string, std::string> devices_;
    std::map<std::string, StoredPage> pages_;
    unsigned next_device_ = 1;
    unsigned next_page_ = 1;

    FakeServer http_;  // last: it stops answering before the state above goes away
};

}  // namespace kestrow::testing
