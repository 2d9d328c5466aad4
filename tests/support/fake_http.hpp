// A scripted HTTP server on 127.0.0.1 for tests that talk to a remote peer over real sockets.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace kestrow::testing {

// One request as the server received it.
struct SeenRequest {
    std::string method;
    std::string path;    // without the query
    std::string target;  // as sent, query included
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // The first header of that name, compared without letter case.
    std::optional<std::string> header(std::string_view name) const;
};

// One scripted answer: `Answer(500, "{}")`, `Answer(200, body).after(300ms)`, `Answer().dropped()`.
struct Answer {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds delay{0};  // waited before answering
    bool drop = false;                   // send the status line and headers, then close the connection mid-body

    Answer() = default;
    explicit Answer(int status, std::string body = {}, std::string content_type = "application/json")
        : status(status), body(std::move(body)), content_type(std::move(content_type)) {}
    Answer&& with_header(std::string name, std::string value) && {
        headers.emplace_back(std::move(name), std::move(value));
        return std::move(*this);
    }
    Answer&& after(std::chrono::milliseconds wait) && {
        delay = wait;
        return std::move(*this);
    }
    Answer&& dropped() && {
        drop = true;
        return std::move(*this);
    }
};

class FakeServer {
public:
    using Handler = std::function<Answer(const SeenRequest&)>;

    // Listens on a free port of 127.0.0.1 at once; a request nothing is scripted for gets 404.
    FakeServer();
    ~FakeServer();
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:{port}".
    std::string url() const;

    // Answers for `method path`, used one per request in order; the last one repeats.
    void script(const std::string& method, const std::string& path, std::vector<Answer> answers);
    void answer(const std::string& method, const std::string& path, Answer answer) {
        script(method, path, {std::move(answer)});
    }
    // Computes the answer for `method path` from the request itself (takes precedence over a script).
    // A path ending in "*" stands for every path that starts with the text before it.
    void handle(const std::string& method, const std::string& path, Handler handler);

    std::vector<SeenRequest> requests() const;
    std::size_t count(const std::string& method, const std::string& path) const;

private:
    Answer next(const SeenRequest& request);
    std::optional<Handler> prefix_handler(const std::string& key) const;  // with mutex_ held
    void serve(const SeenRequest& request, Answer answer, void* response);

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    std::atomic<bool> ended_ = false;
    int port_ = 0;

    mutable std::mutex mutex_;
    std::condition_variable stopping_cv_;
    bool stopping_ = false;
    std::map<std::string, std::vector<Answer>> scripts_;
    std::map<std::string, Handler> handlers_;
    std::vector<SeenRequest> seen_;
};

// An address on 127.0.0.1 whose port nothing listens on.
std::string closed_port_url();

}  // namespace kestrow::testing
