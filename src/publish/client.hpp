// The client of the publishing service: a health check, device registration, and publishing and
// deleting a page, as compact JSON over HTTPS (plain HTTP only when the address names that scheme).
// One attempt per call: no retry, no cache. Whatever the service answers is cleaned before it can
// reach a terminal or a settings file.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "error.hpp"
#include "http.hpp"

namespace kestrow::publish {

// The largest page the service accepts, in bytes.
inline constexpr std::size_t MAX_PAGE_BYTES = 2u * 1024u * 1024u;

// The body of a publish. Its compact JSON keeps the keys in this order; without a slug the key is
// left out entirely.
struct PageRequest {
    std::string device_id;
    std::optional<std::string> slug;
    std::string html;
    std::string root;
    std::string first_ts;
    std::string last_ts;
    std::string published_ts;
    std::string signature;

    // Fails only when a text is not valid UTF-8.
    Result<std::string> to_json() const;
};

// The answer to a publish. Every field but `slug` is empty when the service left it out.
struct PageResponse {
    std::string slug;
    std::string url;
    std::string verify_url;
    std::string received_at;
    std::string pdf_url;

    bool operator==(const PageResponse&) const = default;
};

// Why a request failed.
struct ApiError {
    // A publish answered 404: the service has forgotten this device (the caller registers again).
    struct UnknownDevice {
        bool operator==(const UnknownDevice&) const = default;
    };
    // The service answered with a status it does not accept; `message` says what to do.
    struct Refused {
        std::uint16_t status = 0;
        std::string message;
        bool operator==(const Refused&) const = default;
    };
    // The request could not be built or sent, or its answer could not be read or decoded.
    struct Transport {
        Error error;
        http::Failure failure = http::Failure::other;  // why no answer came, when a request was sent
    };

    std::variant<UnknownDevice, Refused, Transport> kind;

    static ApiError transport(std::string message, http::Failure failure = http::Failure::other) {
        return {Transport{Error(std::move(message)), failure}};
    }

    std::string text() const;
    Error to_error() const { return Error(text()); }
};

template <class T>
using ApiResult = std::expected<T, ApiError>;

// The service address as a base URL: trimmed, trailing "/" removed, "https://" added when no scheme.
std::string normalise_base(std::string_view url);

// The addresses of a published page and of its verification, the slug percent-encoded.
std::string page_url(std::string_view base, std::string_view slug);
std::string verify_url(std::string_view base, std::string_view slug);

// The text a publish signs: "{root}\n{published_ts}\n{slug}" (slug empty when the request has none).
std::string publish_message(std::string_view root, std::string_view published_ts, std::string_view slug);

// The refusal for a status the service answered with, naming the operation (`what`) where it helps
// and adding the service's own words when the body carries any.
ApiError refusal(std::string_view what, std::uint16_t status, std::string_view body);

// The `message` of an error body, else its `error`, trimmed and cleaned; none when blank or unreadable.
std::optional<std::string> server_words(std::string_view body);

// The time limits of one client: every request, and the quicker health check.
struct Timeouts {
    std::chrono::milliseconds request{30000};
    std::chrono::milliseconds health{2000};
};

class Client {
public:
    explicit Client(std::string_view url, Timeouts timeouts = {});

    // The normalised base address, without a trailing "/".
    const std::string& base() const { return base_; }

    // Any HTTP status comes back as it is.
    ApiResult<std::uint16_t> healthz() const;
    // The device id the service gives this public key (64 lowercase hex digits).
    ApiResult<std::string> register_device(std::string_view public_key) const;
    ApiResult<PageResponse> publish_page(const PageRequest& request) const;
    // A page the service no longer has counts as deleted.
    ApiResult<void> delete_page(std::string_view slug, std::string_view device_id, std::string_view signature) const;

    // Sends a JSON body and returns the status and the answer text, whatever the status.
    ApiResult<std::pair<std::uint16_t, std::string>> send_json(std::string_view method, const std::string& url,
                                                               std::string body) const;

private:
    std::string base_;
    http::Client agent_;
    http::Client health_agent_;
};

}  // namespace kestrow::publish
