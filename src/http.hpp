// One small HTTP/1.1 client over libcurl, shared by the local model client and the publishing client.
// Every request has one overall time limit (connecting, sending and reading), follows no redirect,
// speaks only http and https, always verifies TLS, decodes gzip and caps the answer body it keeps.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"

namespace kestrow::http {

struct Header {
    std::string name, value;  // an empty value sends no such header, not even the library's own
};

struct Request {
    std::string method = "GET";  // "GET", "POST", "DELETE", ...
    std::string url;             // http:// or https:// only; anything else fails before any connection
    std::vector<Header> headers;
    std::optional<std::string> body;  // sent as is; give the Content-Type header yourself
};

struct Response {
    long status = 0;
    std::vector<Header> headers;  // names as the server sent them
    std::string body;             // decoded (gzip), never longer than the client's body cap
    // The first header of that name, compared without letter case.
    std::optional<std::string> header(std::string_view name) const;
};

// Why a request got no answer, so callers (doctor) can tell a name that does not resolve from a
// refused connection, a TLS failure or a time-out.
enum class Failure { bad_url, dns, connect, tls, timeout, too_large, status, other };

// A request that got no usable answer: its kind and libcurl's own text ("HTTP status {n}" for a status
// refused by fail_on_error_status; an address that is not http or https and an answer over the cap
// are described by the client itself).
struct Failed {
    Failure kind = Failure::other;
    std::string message;
    Error error() const { return Error(message); }
};

struct Options {
    std::chrono::milliseconds timeout{1000};    // overall limit of one request
    std::size_t max_body = 8u * 1024u * 1024u;  // a longer answer fails with Failure::too_large
    // The model client counts a status of 400 or above as a failed request; the publishing client
    // reads such answers as ordinary ones.
    bool fail_on_error_status = false;
};

class Client {
public:
    explicit Client(Options options = {}) : options_(options) {}
    const Options& options() const { return options_; }

    std::expected<Response, Failed> send(const Request& request) const;

private:
    Options options_;
};

}  // namespace kestrow::http
