/*
 * Runs an HTTP server on a loopback port in its own thread and answers every method and path
 * through one dispatcher. Each request is recorded, then answered by an exact handler, a prefix
 * handler, the next scripted answer, or 404, in that order. The mutex guards the scripts,
 * handlers, record and stop flag, shared between the test thread and server threads. The
 * destructor raises the stop flag first so delayed answers end early, then stops the server and
 * joins its thread.
 */
#include "support/fake_http.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <cctype>
#include <stdexcept>

namespace kestrow::testing {
namespace {

// ASCII-only case folding through unsigned char, as tolower needs for bytes above 127.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The key is "METHOD path", e.g. "GET /api"; the query is not part of it.
std::string route(const std::string& method, const std::string& path) { return method + " " + path; }

}  // namespace

std::optional<std::string> SeenRequest::header(std::string_view name) const {
    // Linear scan, so the first of repeated headers wins.
    for (const auto& [key, value] : headers)
        if (iequals(key, name)) return value;
    return std::nullopt;
}

FakeServer::FakeServer() : server_(std::make_unique<httplib::Server>()) {
    auto dispatch = [this](const httplib::Request& req, httplib::Response& res) {
        SeenRequest seen{req.method, req.path, req.target, {}, req.body};
        for (const auto& [key, value] : req.headers) seen.headers.emplace_back(key, value);
        Answer reply = next(seen);
        serve(seen, std::move(reply), &res);
    };
    // The regex ".*" matches any path, so every request of these methods reaches dispatch.
    server_->Get(".*", dispatch);
    server_->Post(".*", dispatch);
    server_->Put(".*", dispatch);
    server_->Patch(".*", dispatch);
    server_->Delete(".*", dispatch);
    server_->Options(".*", dispatch);
    // A non-positive port means binding failed.
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("the fake HTTP server cannot bind 127.0.0.1");
    // The socket listens already, so requests queue until this thread accepts them.
    thread_ = std::thread([this] {
        server_->listen_after_bind();
        // Set when the loop returns, so the wait below also ends if listening fails early.
        ended_ = true;
    });
    // stop() does nothing to a server whose loop has not started yet, so wait for the loop.
    while (!server_->is_running() && !ended_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeServer::~FakeServer() {
    {
        std::lock_guard lock(mutex_);
        // Set under the lock so a delayed serve() waiting on the condition cannot miss it.
        stopping_ = true;
    }
    stopping_cv_.notify_all();
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

std::string FakeServer::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeServer::script(const std::string& method, const std::string& path, std::vector<Answer> answers) {
    std::lock_guard lock(mutex_);
    // Replaces any earlier script for the same route.
    scripts_[route(method, path)] = std::move(answers);
}

void FakeServer::handle(const std::string& method, const std::string& path, Handler handler) {
    std::lock_guard lock(mutex_);
    handlers_[route(method, path)] = std::move(handler);
}

std::vector<SeenRequest> FakeServer::requests() const {
    std::lock_guard lock(mutex_);
    return seen_;
}

std::size_t FakeServer::count(const std::string& method, const std::string& path) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& seen : seen_)
        if (seen.method == method && seen.path == path) ++n;
    return n;
}

std::optional<FakeServer::Handler> FakeServer::prefix_handler(const std::string& key) const {
    // The map iterates in key order, so among overlapping prefixes the first key wins: "GET /a*"
    // sorts before "GET /ab*" and answers "GET /abc".
    for (const auto& [pattern, handler] : handlers_)
        if (pattern.ends_with('*') && key.starts_with(std::string_view(pattern).substr(0, pattern.size() - 1)))
            return handler;
    return std::nullopt;
}

Answer FakeServer::next(const SeenRequest& request) {
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        // Recorded before answering, so even 404s show in requests() and count().
        seen_.push_back(request);
        auto key = route(request.method, request.path);
        if (auto it = handlers_.find(key); it != handlers_.end()) {
            handler = it->second;
        } else if (auto prefix = prefix_handler(key)) {
            handler = *prefix;
        } else if (auto script = scripts_.find(key); script != scripts_.end() && !script->second.empty()) {
            Answer answer = script->second.front();
            // The last answer is never removed: a script of 500 then 200 gives 500 once and 200 to
            // every later request.
            if (script->second.size() > 1) script->second.erase(script->second.begin());
            return answer;
        } else {
            return Answer(404, "not found", "text/plain");
        }
    }
    // A copy of the handler runs outside the lock, so it may itself call requests() or count().
    return handler(request);
}

void FakeServer::serve(const SeenRequest&, Answer answer, void* response) {
    auto& res = *static_cast<httplib::Response*>(response);
    if (answer.delay.count() > 0) {
        std::unique_lock lock(mutex_);
        // The wait ends early once stopping_ is set.
        stopping_cv_.wait_for(lock, answer.delay, [this] { return stopping_; });
    }
    res.status = answer.status;
    for (const auto& [key, value] : answer.headers) res.set_header(key, value);
    if (answer.drop) {
        // Promise a longer body than is sent, send half of it, then give up: the client sees the
        // connection close in the middle of the answer.
        auto body = std::make_shared<std::string>(std::move(answer.body));
        // A declared length 16 bytes beyond the body guarantees the client notices the shortfall.
        res.set_content_provider(body->size() + 16, answer.content_type,
                                 [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     // A 10-byte body sends 5 of the promised 26 bytes; a body of
                                     // 0 or 1 byte sends none, and returning false aborts the
                                     // response.
                                     if (offset == 0 && body->size() > 1) sink.write(body->data(), body->size() / 2);
                                     return false;
                                 });
        return;
    }
    res.set_content(answer.body, answer.content_type);
}

std::string closed_port_url() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, read back with getsockname.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        throw std::runtime_error("bind failed");
    }
    int port = ntohs(addr.sin_port);
    ::close(fd);  // bound but never listening, and now closed: connecting is refused
    return "http://127.0.0.1:" + std::to_string(port);
}

}  // namespace kestrow::testing
