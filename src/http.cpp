/*
 * Sends one HTTP or HTTPS request through libcurl, opened with dlopen on the first request that
 * needs it and kept for the process in the table curl() returns. For a plain-http address naming
 * this machine with no proxy set, send first probes the port itself and fails at once when nothing
 * listens. Otherwise it builds the header list and options, runs the transfer with two callbacks
 * that fill a Transfer, and maps libcurl's result codes onto Failure kinds.
 */
#include "http.hpp"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// The calls go through pointers into the library loaded at run time, which the type-checking macros of the
// header cannot follow.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <charconv>
#include <cstdlib>
#include <memory>
#include <type_traits>

#include <fmt/format.h>

namespace kestrow::http {
namespace {

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && iequals(text.substr(0, prefix.size()), prefix);
}

// libcurl, and the two dozen libraries it brings, are loaded at the first request rather than at every start
// of the program: most runs (every hook among them) never speak HTTP.
struct Curl {
    // Each field has the type of the libcurl function of the same name and stays null until
    // load_curl binds it.
    decltype(&curl_global_init) global_init = nullptr;
    decltype(&curl_easy_init) easy_init = nullptr;
    decltype(&curl_easy_setopt) easy_setopt = nullptr;
    decltype(&curl_easy_perform) easy_perform = nullptr;
    decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&curl_easy_strerror) easy_strerror = nullptr;
    decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&curl_slist_append) slist_append = nullptr;
    decltype(&curl_slist_free_all) slist_free_all = nullptr;
};

std::expected<Curl, std::string> load_curl() {
    // Never unloaded: its threads and handlers live as long as the process.
    void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        const char* why = dlerror();
        return std::unexpected(fmt::format("cannot load libcurl: {}", why ? why : "unknown error"));
    }
    Curl c;
    bool complete = true;
    const auto bind = [&](auto& fn, const char* name) {
        // Casts dlsym's result to the field's own pointer type; a missing symbol leaves the field
        // null and `complete` false, but binding carries on so every field is tried.
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name));
        complete = complete && fn != nullptr;
    };
    bind(c.global_init, "curl_global_init");
    bind(c.easy_init, "curl_easy_init");
    bind(c.easy_setopt, "curl_easy_setopt");
    bind(c.easy_perform, "curl_easy_perform");
    bind(c.easy_getinfo, "curl_easy_getinfo");
    bind(c.easy_strerror, "curl_easy_strerror");
    bind(c.easy_cleanup, "curl_easy_cleanup");
    bind(c.slist_append, "curl_slist_append");
    bind(c.slist_free_all, "curl_slist_free_all");
    if (!complete) return std::unexpected(std::string("cannot load libcurl: a function is missing"));
    if (c.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
        return std::unexpected(std::string("cannot initialise libcurl"));
    return c;
}

// Loaded once per process, safely across threads.
const std::expected<Curl, std::string>& curl() {
    // A function-local static is initialized once even under concurrent calls, and a failure is
    // kept as well, so later requests get the same message without a new dlopen.
    static const auto loaded = load_curl();
    return loaded;
}

struct EasyDeleter {
    // Handles and lists are only made in send after curl() has succeeded, so the table is loaded
    // when these run.
    void operator()(CURL* handle) const { curl()->easy_cleanup(handle); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl()->slist_free_all(list); }
};

// What the callbacks collect while one transfer runs.
struct Transfer {
    std::size_t max_body = 0;
    // Lets classify tell a write error caused by the cap from any other.
    bool too_large = false;
    Response response;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    std::size_t bytes = size * count;
    // Example: max_body 1000 with 900 bytes held and a 200-byte chunk gives 1100, over the cap;
    // returning 0 makes libcurl fail with CURLE_WRITE_ERROR. A body of exactly max_body bytes
    // passes.
    if (transfer.response.body.size() + bytes > transfer.max_body) {
        transfer.too_large = true;
        return 0;  // a short count makes libcurl stop the transfer
    }
    transfer.response.body.append(data, bytes);
    return bytes;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    std::size_t bytes = size * count;
    // Example: `Content-Type:  text/html \r\n` gives the name `Content-Type` and the value
    // `text/html`; the blank line ending the headers has no colon and is skipped.
    std::string_view line(data, bytes);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    // A new status line (after an interim 100 Continue) starts the headers afresh.
    if (line.starts_with("HTTP/")) {
        transfer.response.headers.clear();
        return bytes;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return bytes;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    transfer.response.headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
    return bytes;
}

Failure classify(CURLcode code, bool too_large) {
    switch (code) {
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
            return Failure::bad_url;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return Failure::dns;
        case CURLE_COULDNT_CONNECT:
            return Failure::connect;
        case CURLE_OPERATION_TIMEDOUT:
            return Failure::timeout;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_USE_SSL_FAILED:
            return Failure::tls;
        case CURLE_FILESIZE_EXCEEDED:
            return Failure::too_large;
        case CURLE_WRITE_ERROR:
            // A write error is the cap only when on_body set the flag; otherwise it came from
            // elsewhere.
            return too_large ? Failure::too_large : Failure::other;
        default:
            return Failure::other;
    }
}

std::unexpected<Failed> failed(Failure kind, std::string message) {
    return std::unexpected(Failed{kind, std::move(message)});
}

// The loopback addresses a plain http:// address names when it names this machine by a literal (or
// `localhost`, which libcurl resolves to both), with its port; nothing for any other address.
struct Loopback {
    std::string shown;  // the host as libcurl names it in its messages
    unsigned port = 80;
    std::vector<sockaddr_storage> addresses;
};

std::optional<Loopback> loopback_of(std::string_view url) {
    if (!starts_with_nocase(url, "http://")) return std::nullopt;
    std::string_view authority = url.substr(7);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (authority.find('@') != std::string_view::npos) return std::nullopt;

    std::string_view host = authority, port_text;
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = authority.substr(1, close - 1);
        port_text = authority.substr(close + 1);
    } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port_text = authority.substr(colon);
    }
    unsigned port = 80;
    if (!port_text.empty()) {
        // After a bracketed host anything but `:digits`, and a bare trailing colon anywhere, is
        // left to libcurl.
        if (port_text.front() != ':' || port_text.size() == 1) return std::nullopt;
        const auto digits = port_text.substr(1);
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
        if (ec != std::errc() || end != digits.data() + digits.size() || port == 0 || port > 65535) return std::nullopt;
    }

    const auto v4 = [&] {
        sockaddr_storage any{};
        auto& a = reinterpret_cast<sockaddr_in&>(any);
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return any;
    };
    const auto v6 = [&] {
        sockaddr_storage any{};
        auto& a = reinterpret_cast<sockaddr_in6&>(any);
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(static_cast<std::uint16_t>(port));
        a.sin6_addr = in6addr_loopback;
        return any;
    };
    if (iequals(host, "localhost")) return Loopback{"localhost", port, {v6(), v4()}};
    if (host == "127.0.0.1") return Loopback{"127.0.0.1", port, {v4()}};
    if (host == "::1") return Loopback{"::1", port, {v6()}};
    return std::nullopt;
}

bool proxy_set() {
    // With a proxy set, libcurl would connect to the proxy, so a probe of the address says
    // nothing.
    for (const char* name : {"http_proxy", "all_proxy", "ALL_PROXY"})
        if (const char* value = std::getenv(name); value && *value) return true;
    return false;
}

// Whether something accepts connections at the address before the time limit; an address that is
// refused, unreachable or silent counts as not listening.
bool accepts(const sockaddr_storage& address, std::chrono::milliseconds limit) {
    // A non-blocking connect either completes at once or reports EINPROGRESS, after which poll
    // waits up to `limit` for the socket to become writable and SO_ERROR says whether the
    // connection succeeded. A refusal at once, a timeout or a pending error all give false.
    const int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return true;  // cannot tell: let libcurl try
    const socklen_t size = address.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), size) == 0;
    if (!ok && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        int error = 0;
        socklen_t length = sizeof error;
        ok = ::poll(&p, 1, static_cast<int>(limit.count())) == 1 &&
             ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
    ::close(fd);
    return ok;
}

// A server on this machine that is not running is the common case for the local model, and is
// answered without loading libcurl at all. The message is the one libcurl gives.
std::optional<Failed> refused_locally(std::string_view url, std::chrono::milliseconds limit) {
    // Fails only when no address accepts; one that accepts leaves the request to libcurl. Each
    // probe may use the whole limit, so `localhost` can wait for it twice.
    auto loopback = loopback_of(url);
    if (!loopback || proxy_set()) return std::nullopt;
    for (const auto& address : loopback->addresses)
        if (accepts(address, limit)) return std::nullopt;
    return Failed{Failure::connect,
                  fmt::format("Failed to connect to {} port {} after 0 ms: Couldn't connect to server", loopback->shown,
                              loopback->port)};
}

}  // namespace

std::optional<std::string> Response::header(std::string_view name) const {
    // Names compare case-insensitively, and the first match wins when a header repeats.
    for (const auto& h : headers)
        if (iequals(h.name, name)) return h.value;
    return std::nullopt;
}

std::expected<Response, Failed> Client::send(const Request& request) const {
    // Other schemes fail here, before the probe or any library loading.
    if (!starts_with_nocase(request.url, "http://") && !starts_with_nocase(request.url, "https://"))
        return failed(Failure::bad_url,
                      fmt::format("unsupported address `{}`: only http and https are spoken", request.url));

    if (auto refused = refused_locally(request.url, options_.timeout)) return std::unexpected(std::move(*refused));
    const auto& lib = curl();
    if (!lib) return failed(Failure::other, lib.error());
    std::unique_ptr<CURL, EasyDeleter> easy(lib->easy_init());
    if (!easy) return failed(Failure::other, "cannot start an HTTP request");
    CURL* h = easy.get();

    Transfer transfer;
    transfer.max_body = options_.max_body;
    // libcurl writes its detailed message into this buffer during the transfer, so it must outlive
    // easy_perform.
    char error_text[CURL_ERROR_SIZE] = {};

    std::unique_ptr<curl_slist, ListDeleter> headers;
    auto add_header = [&](const std::string& line) {
        // slist_append returns the list's head. Releasing before reset keeps reset from freeing
        // the old head, which is the same list now grown; a null result drops this one header and
        // keeps the list.
        curl_slist* grown = lib->slist_append(headers.get(), line.c_str());
        if (grown) {
            (void)headers.release();
            headers.reset(grown);
        }
    };
    // "name:" alone is libcurl's way of leaving a header out that it would add by itself.
    for (const auto& header : request.headers)
        add_header(header.value.empty() ? header.name + ":" : header.name + ": " + header.value);
    // A body goes out at once rather than after a wait for "100 Continue".
    if (request.body) add_header("Expect:");

    lib->easy_setopt(h, CURLOPT_URL, request.url.c_str());
    lib->easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    lib->easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Redirects are not followed, so a 3xx answer comes back as a Response; the protocol lists
    // still forbid anything but http and https.
    lib->easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    lib->easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    lib->easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    // Signals would disturb the program; the time limit is kept by libcurl's threaded resolver instead.
    lib->easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    lib->easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.timeout.count()));
    // libcurl asks for gzip and decodes it, so on_body sees decoded bytes and max_body counts
    // those.
    lib->easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
    lib->easy_setopt(h, CURLOPT_USERAGENT, "kestrow/" KESTROW_VERSION);
    lib->easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
    lib->easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    lib->easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    lib->easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    lib->easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    if (headers) lib->easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

    // A GET without a body is a plain GET; HEAD asks for no body and ignores any request body.
    // Every other case hands over the body and, unless it is a POST with a body, names the method
    // itself, so PUT with a body sends it under PUT.
    if (request.method == "GET" && !request.body) {
        lib->easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        lib->easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else {
        if (request.body) {
            // The size is set so a body holding NUL bytes is sent whole; POSTFIELDS keeps a
            // pointer to request.body rather than copying it.
            lib->easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
            lib->easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
        }
        if (request.method != "POST" || !request.body)
            lib->easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }

    CURLcode code = lib->easy_perform(h);
    if (code != CURLE_OK) {
        Failure kind = classify(code, transfer.too_large);
        // The cap gets its own message naming the limit instead of libcurl's write error.
        if (kind == Failure::too_large)
            return failed(kind,
                          fmt::format("the answer from {} is longer than {} bytes", request.url, options_.max_body));
        // The buffer's detailed text is preferred; when libcurl left it empty, the generic text
        // for the code is used.
        return failed(kind, error_text[0] ? std::string(error_text) : std::string(lib->easy_strerror(code)));
    }

    lib->easy_getinfo(h, CURLINFO_RESPONSE_CODE, &transfer.response.status);
    // Example: a 404 with fail_on_error_status set fails as `HTTP status 404`; without the option
    // it returns as a Response carrying the status.
    if (options_.fail_on_error_status && transfer.response.status >= 400)
        return failed(Failure::status, fmt::format("HTTP status {}", transfer.response.status));
    return std::move(transfer.response);
}

}  // namespace kestrow::http
