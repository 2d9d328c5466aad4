/*
 * Tests http::Client against a local FakeServer. Method, URL, headers and body must reach the
 * server, and status, body and headers looked up in any letter case must come back. Error statuses
 * are answers unless fail_on_status is set, and redirects are not followed. The tests also cover
 * gzip decoding, the body size cap, and the Failure kinds for bad URLs, refused or cut
 * connections, TLS errors and timeouts.
 */
#include "http.hpp"

#include <gtest/gtest.h>

#include "support/fake_http.hpp"
#include "support/process.hpp"

namespace kestrow::http {
namespace {

using namespace std::chrono_literals;
using testing::Answer;
using testing::FakeServer;

// Sets only the url; every other Request field keeps its default.
Request get(std::string url) {
    Request request;
    request.url = std::move(url);
    return request;
}

// Options are filled by position as timeout, max_body, fail_on_status. The defaults are 2 s, 1 <<
// 20 = 1048576 bytes, and error statuses returned as answers.
Client client(std::chrono::milliseconds timeout = 2000ms, std::size_t max_body = 1 << 20, bool fail_on_status = false) {
    return Client(Options{timeout, max_body, fail_on_status});
}

TEST(Http, SendsTheRequestAndReadsTheAnswer) {
    FakeServer server;
    server.answer("POST", "/v1/things", Answer(201, "made", "text/plain").with_header("X-Thing-Id", "42"));
    auto got = client().send(Request{"POST",
                                     server.url() + "/v1/things?x=1",
                                     {{"Content-Type", "application/json"}, {"Authorization", "Bearer t"}},
                                     std::string(R"({"a":1})")});
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->status, 201);
    EXPECT_EQ(got->body, "made");
    // The server sent "X-Thing-Id" and the lookup uses "x-thing-id", so the header lookup ignores
    // case.
    EXPECT_EQ(got->header("x-thing-id"), "42");
    EXPECT_EQ(got->header("X-Missing"), std::nullopt);

    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].path, "/v1/things");
    // path is the URL path without the query; target is what the request line carried, query
    // included.
    EXPECT_EQ(seen[0].target, "/v1/things?x=1");
    EXPECT_EQ(seen[0].body, R"({"a":1})");
    EXPECT_EQ(seen[0].header("content-type"), "application/json");
    EXPECT_EQ(seen[0].header("Authorization"), "Bearer t");

    // No answer is registered for this DELETE, so the fake server's 404 comes back, as a success
    // because fail_on_status is off.
    auto gone = client().send(Request{"DELETE", server.url() + "/v1/things/42", {}, std::nullopt});
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->status, 404);
    EXPECT_EQ(server.count("DELETE", "/v1/things/42"), 1u);
}

TEST(Http, ErrorStatusIsAnAnswerUnlessTheClientRefusesIt) {
    FakeServer server;
    server.answer("GET", "/x", Answer(500, "boom"));
    auto plain = client().send(get(server.url() + "/x"));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->status, 500);
    EXPECT_EQ(plain->body, "boom");

    // The same 500 with fail_on_status on becomes Failure::status, and the body is not returned.
    auto strict = client(2000ms, 1 << 20, true).send(get(server.url() + "/x"));
    ASSERT_FALSE(strict);
    EXPECT_EQ(strict.error().kind, Failure::status);
    EXPECT_EQ(strict.error().message, "HTTP status 500");
}

TEST(Http, FollowsNoRedirect) {
    FakeServer server;
    server.answer("GET", "/old", Answer(302).with_header("Location", "/new"));
    server.answer("GET", "/new", Answer(200, "moved here"));
    // Even a strict client returns the 302 itself as a success, and /new is never requested.
    auto got = client(2000ms, 1 << 20, true).send(get(server.url() + "/old"));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, 302);
    EXPECT_EQ(server.count("GET", "/new"), 0u);
}

TEST(Http, DecodesGzip) {
    FakeServer server;
    std::string text = "a weekly summary, squeezed\n";
    // The body is compressed by running the external gzip program, so the test needs gzip on PATH.
    auto zipped =
        testing::run({"gzip", "-c"}, testing::RunOptions{.cwd = {}, .env = {}, .input = text, .close_stdout = false});
    ASSERT_EQ(zipped.status, 0);
    server.answer("GET", "/z",
                  Answer(200, zipped.out, "application/octet-stream").with_header("Content-Encoding", "gzip"));
    auto got = client().send(get(server.url() + "/z"));
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->body, text);
    // The client must advertise gzip in Accept-Encoding, and it returns the decompressed body.
    EXPECT_NE(server.requests()[0].header("Accept-Encoding").value_or("").find("gzip"), std::string::npos);
}

TEST(Http, CapsTheAnswerBody) {
    FakeServer server;
    server.answer("GET", "/ten", Answer(200, std::string(10, 'x')));
    server.answer("GET", "/eleven", Answer(200, std::string(11, 'x')));
    // The cap is inclusive: a 10-byte body passes a 10-byte limit, while 11 bytes gives
    // Failure::too_large.
    EXPECT_TRUE(client(2000ms, 10).send(get(server.url() + "/ten")));
    auto big = client(2000ms, 10).send(get(server.url() + "/eleven"));
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().kind, Failure::too_large);
}

// Nothing listening on this machine is the usual answer of the local model server; it comes at once,
// in libcurl's words, whichever way the address names the machine.
TEST(Http, ALoopbackPortNothingListensOnIsRefused) {
    const auto closed = testing::closed_port_url();
    // The port is everything after the last ':' of the closed URL.
    const auto port = closed.substr(closed.rfind(':') + 1);
    for (const std::string host : {"127.0.0.1", "localhost", "LocalHost", "[::1]"}) {
        auto got = client().send(get("http://" + host + ":" + port + "/api/tags"));
        ASSERT_FALSE(got) << host;
        EXPECT_EQ(got.error().kind, Failure::connect) << host;
        // The expected message shows the host as libcurl prints it: IPv6 without brackets and
        // "LocalHost" lowercased.
        const std::string shown = host == "[::1]" ? "::1" : host == "LocalHost" ? "localhost" : host;
        EXPECT_EQ(got.error().message,
                  "Failed to connect to " + shown + " port " + port + " after 0 ms: Couldn't connect to server");
    }

    // `localhost` is both loopback addresses: a server on one of them is reached.
    FakeServer server;
    server.answer("GET", "/api/tags", Answer(200, "{}"));
    // Only the port is taken from the fake server, and the request goes through the name
    // localhost.
    auto reached = client().send(get("http://localhost:" + std::to_string(server.port()) + "/api/tags"));
    ASSERT_TRUE(reached) << reached.error().message;
    EXPECT_EQ(reached->body, "{}");
}

TEST(Http, TellsFailuresApart) {
    FakeServer server;
    server.answer("GET", "/slow", Answer(200, "late").after(1500ms));
    server.answer("GET", "/cut", Answer(200, std::string(64, 'x')).dropped());
    // Non-HTTP schemes and a URL without a scheme are bad_url. A reply cut off mid-body is other,
    // and HTTPS spoken to the plain-HTTP fake server is tls.
    struct Case {
        std::string url;
        Failure kind;
    } cases[] = {
        {"ftp://127.0.0.1/file", Failure::bad_url},
        {"file:///etc/passwd", Failure::bad_url},
        {"127.0.0.1:1/no-scheme", Failure::bad_url},
        {testing::closed_port_url() + "/api", Failure::connect},
        {server.url() + "/cut", Failure::other},
        // TLS spoken to a server that answers in plain HTTP fails the handshake.
        {"https://127.0.0.1:" + std::to_string(server.port()) + "/x", Failure::tls},
    };
    for (const auto& c : cases) {
        auto got = client().send(get(c.url));
        ASSERT_FALSE(got) << c.url;
        EXPECT_EQ(got.error().kind, c.kind) << c.url << ": " << got.error().message;
        EXPECT_FALSE(got.error().message.empty());
    }

    // The limit covers the whole request: an answer that waits longer is given up on, as a time-out.
    auto late = client(200ms).send(get(server.url() + "/slow"));
    // The 200 ms limit is well below the 1500 ms delay, so only a time-out fits.
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().kind, Failure::timeout) << late.error().message;
    // Exactly one request reached the server, so the client made no second attempt.
    EXPECT_EQ(server.count("GET", "/slow"), 1u);
}

}  // namespace
}  // namespace kestrow::http
