/*
 * Tests publish::Client against FakeService, which runs in-process in most tests and as a separate
 * program in one, and against a local TLS server. Each test scripts answers where needed, calls
 * register_device, publish_page, delete_page or healthz, and checks either the value returned or
 * the ApiError: its kind (Refused carrying the HTTP status, UnknownDevice, or another kind) and
 * the text() a user would read. requests() replays what the client sent, so bodies, methods,
 * targets and headers are compared exactly. Signatures come from a DeviceKey built from a filled
 * seed, signing publish_message or the delete text.
 */
#include "publish/client.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include "keys.hpp"
#include "support/fake_service.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace kestrow::publish {
namespace {

using testing::Answer;
using testing::FakeService;

keys::DeviceKey test_key(std::uint8_t fill = 7) {
    // The same fill always gives the same key, and different fills give different keys, which the
    // owner checks rely on.
    keys::DeviceKey::Seed seed;
    seed.fill(fill);
    return keys::DeviceKey::from_seed(seed);
}

const std::string ROOT(64, 'a');
const std::string TS = "2026-03-02T10:00:00Z";

PageRequest signed_request(const keys::DeviceKey& key, const std::string& device_id,
                           std::optional<std::string> slug = std::nullopt) {
    // Fields in order: device_id, slug, html, root, first_ts, then TS as both last_ts and
    // published_ts, with the signature left empty until the next line.
    PageRequest r{device_id, slug, "<html>hi</html>", ROOT, "2026-03-01T09:00:00Z", TS, TS, ""};
    // A new page signs an empty slug, and a republish signs its slug. This is the text the service
    // checks, since a mismatch comes back as 401.
    r.signature = key.sign_hex(publish_message(r.root, r.published_ts, slug.value_or("")));
    return r;
}

// Returns null when the error is of any other kind.
const ApiError::Refused* refused(const ApiError& e) { return std::get_if<ApiError::Refused>(&e.kind); }

TEST(PublishClient, NormaliseBase) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"  pages.example.org///  ", "https://pages.example.org"},
        {"http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
        {"https://example.org/base/path/", "https://example.org/base/path"},
        {"", "https://"},
        {"   ", "https://"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalise_base(c.in), c.out) << c.in;
    EXPECT_EQ(Client("example.org/").base(), "https://example.org");
}

TEST(PublishClient, SignedTextsAndAddresses) {
    EXPECT_EQ(publish_message("r", "t", "s"), "r\nt\ns");
    // The trailing newline stays even with an empty slug, so a new-page signature never equals one
    // for a slug.
    EXPECT_EQ(publish_message("r", "t", ""), "r\nt\n");
    EXPECT_EQ(page_url("https://x", "my-page"), "https://x/p/my-page");
    // The slug is one path segment, so space, slash and question mark are percent-encoded.
    EXPECT_EQ(verify_url("https://x", "a b/c?"), "https://x/v1/verify/a%20b%2Fc%3F");
}

TEST(PublishClient, SendsExactBodiesAndHeaders) {
    FakeService service;
    Client client(service.url());
    auto key = test_key();

    auto device = client.register_device(key.public_hex());
    ASSERT_TRUE(device) << device.error().text();
    auto first = client.publish_page(signed_request(key, *device));
    ASSERT_TRUE(first) << first.error().text();
    auto again = client.publish_page(signed_request(key, *device, first->slug));
    ASSERT_TRUE(again) << again.error().text();
    auto del_sig = key.sign_hex("delete\n" + first->slug);
    ASSERT_TRUE(client.delete_page(first->slug, *device, del_sig));
    ASSERT_TRUE(client.healthz());

    // The five calls above, in order: register, publish, republish, delete, health check.
    auto seen = service.requests();
    ASSERT_EQ(seen.size(), 5u);
    auto sig = [&](const std::string& slug) { return key.sign_hex(publish_message(ROOT, TS, slug)); };
    // Keys appear in a fixed order, and "slug" is present only when the request carries one.
    EXPECT_EQ(seen[0].body, R"({"public_key":")" + key.public_hex() + R"("})");
    EXPECT_EQ(seen[1].body, R"({"device_id":")" + *device + R"(","html":"<html>hi</html>","root":")" + ROOT +
                                R"(","first_ts":"2026-03-01T09:00:00Z","last_ts":")" + TS + R"(","published_ts":")" +
                                TS + R"(","signature":")" + sig("") + R"("})");
    EXPECT_EQ(seen[2].body, R"({"device_id":")" + *device + R"(","slug":")" + first->slug +
                                R"(","html":"<html>hi</html>","root":")" + ROOT +
                                R"(","first_ts":"2026-03-01T09:00:00Z","last_ts":")" + TS + R"(","published_ts":")" +
                                TS + R"(","signature":")" + sig(first->slug) + R"("})");
    EXPECT_EQ(seen[3].method, "DELETE");
    EXPECT_EQ(seen[3].body, R"({"device_id":")" + *device + R"(","signature":")" + del_sig + R"("})");
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(seen[i].header("content-type"), "application/json") << i;
        EXPECT_EQ(seen[i].header("accept"), "application/json") << i;
    }
    EXPECT_EQ(seen[4].path, "/healthz");
    // healthz sends neither header. header() returns an optional, so a missing header compares
    // false.
    EXPECT_FALSE(seen[4].header("content-type"));
    EXPECT_FALSE(seen[4].header("accept")) << *seen[4].header("accept");

    EXPECT_EQ(first->url, service.url() + "/p/" + first->slug);
    EXPECT_TRUE(service.pages().empty());  // deleted again
}

TEST(PublishClient, ServiceChecksSignaturesAndOwners) {
    FakeService service;
    Client client(service.url());
    auto mine = test_key(1), theirs = test_key(2);
    auto my_id = *client.register_device(mine.public_hex());
    auto their_id = *client.register_device(theirs.public_hex());

    auto bad = signed_request(mine, my_id);
    // A signature made by another key over the same text gives 401. The text joins fixed guidance
    // with the server's own message.
    bad.signature = theirs.sign_hex(publish_message(bad.root, bad.published_ts, ""));
    auto refused_401 = client.publish_page(bad);
    ASSERT_FALSE(refused_401);
    ASSERT_TRUE(refused(refused_401.error()));
    EXPECT_EQ(refused(refused_401.error())->status, 401);
    EXPECT_TRUE(refused_401.error().text().starts_with("the server did not accept this device's signature."));
    EXPECT_TRUE(refused_401.error().text().ends_with(" The server said: the signature does not verify"));

    auto page = *client.publish_page(signed_request(theirs, their_id));
    // Republishing a slug owned by another device gives 403, and deleting it is refused too.
    auto taken = client.publish_page(signed_request(mine, my_id, page.slug));
    ASSERT_FALSE(taken);
    EXPECT_EQ(refused(taken.error())->status, 403);
    EXPECT_FALSE(client.delete_page(page.slug, my_id, mine.sign_hex("delete\n" + page.slug)));

    // Once the service forgets the device, the error kind becomes UnknownDevice instead of
    // Refused.
    service.forget_device(my_id);
    auto unknown = client.publish_page(signed_request(mine, my_id));
    ASSERT_FALSE(unknown);
    EXPECT_TRUE(std::holds_alternative<ApiError::UnknownDevice>(unknown.error().kind));
    EXPECT_EQ(unknown.error().text(), "the server does not know this device any more");

    auto big = signed_request(theirs, their_id);
    // One byte over MAX_PAGE_BYTES is refused with a size message before any other outcome.
    big.html.assign(MAX_PAGE_BYTES + 1, 'x');
    auto too_big = client.publish_page(big);
    ASSERT_FALSE(too_big);
    EXPECT_TRUE(too_big.error().text().starts_with(
        "the page is larger than the 2 MB the server accepts. Trim the project page, or publish fewer sessions."));
}

// What each operation makes of a scripted answer.
TEST(PublishClient, AnswerTable) {
    // Outcomes starting with "ok" and "unknown" must match exactly, while error texts only need to
    // appear within the result. A 201 with only a slug gives empty url fields ("ok s||||"),
    // unknown fields such as "x" are ignored, and "ok  d1 " shows the device id kept with its
    // spaces.
    enum Op { Register, Publish, Delete };
    struct Case {
        Op op;
        int status;
        std::string body;
        std::string outcome;  // "ok", "ok {slug}|{url}|...", "unknown", or the error text
    } cases[] = {
        {Publish, 201, R"({"slug":"s"})", "ok s||||"},
        {Publish, 200, R"({"slug":"s","url":"u","verify_url":"v","received_at":"r","pdf_url":"p","x":[1]})",
         "ok s|u|v|r|p"},
        {Publish, 200, R"({"url":"u"})", "did not answer with a published page (missing field `slug`)"},
        {Publish, 200, R"({"slug":"  "})", "did not answer with a published page (blank field `slug`)"},
        {Publish, 200, R"({"slug":"a","slug":"b"})", "did not answer with a published page (duplicate field `slug`)"},
        {Publish, 200, R"({"slug":7})", "did not answer with a published page (invalid type"},
        {Publish, 200, "<html>", "did not answer with a published page ("},
        {Publish, 404, "", "unknown"},
        {Publish, 202, "", "the server answered 202 for publishing the page."},
        {Publish, 204, "", "the server answered 204 for publishing the page."},
        {Publish, 400, "",
         "the server could not read that request. This is a bug in kestrow; `kestrow publish --local` still works."},
        {Publish, 401, R"({"error":"bad signature","message":" "})",
         "the server did not accept this device's signature. Your device key at ~/.config/kestrow/device.key does "
         "not match the key it has on file — register again from this machine, or publish from the machine that "
         "first published this page. The server said: bad signature"},
        {Publish, 403, R"({"message":"not yours","error":"forbidden"})",
         "that page belongs to another device. Publish from the machine that created it, or run `kestrow "
         "unpublish` there first. The server said: not yours"},
        {Publish, 500, "Internal Server Error",
         "the server is having trouble. Try again in a minute; your page is already written locally."},
        {Publish, 599, R"({"error":""})",
         "the server is having trouble. Try again in a minute; your page is already written locally."},
        {Register, 201, R"({"device_id":" d1 "})", "ok  d1 "},
        {Register, 200, R"({"device_id":"  "})", "answered with an empty device id"},
        {Register, 200, R"({})", "answered with an empty device id"},
        {Register, 200, "nope", "did not answer with a device id ("},
        {Register, 404, "", "the server has nothing at that address (registering this device)."},
        {Register, 418, "", "the server answered 418 for registering this device."},
        {Delete, 200, "", "ok"},
        {Delete, 204, "", "ok"},
        {Delete, 404, R"({"error":"gone"})", "ok"},
        {Delete, 403, "", "that page belongs to another device."},
        {Delete, 409, "", "the server answered 409 for deleting the page."},
    };
    FakeService service;
    Client client(service.url());
    auto key = test_key();
    for (const auto& c : cases) {
        // Routes are keyed as "METHOD path", matching FakeService's script names.
        const char* route = c.op == Register  ? "POST /v1/devices"
                            : c.op == Publish ? "POST /v1/pages"
                                              : "DELETE /v1/pages";
        service.script(route, Answer(c.status, c.body));
        std::string got;
        std::optional<ApiError> err;
        if (c.op == Register) {
            auto r = client.register_device(key.public_hex());
            if (r)
                got = "ok " + *r;
            else
                err = r.error();
        } else if (c.op == Publish) {
            auto r = client.publish_page(signed_request(key, "dev"));
            if (r)
                got = fmt::format("ok {}|{}|{}|{}|{}", r->slug, r->url, r->verify_url, r->received_at, r->pdf_url);
            else
                err = r.error();
        } else {
            auto r = client.delete_page("s", "dev", "sig");
            if (r)
                got = "ok";
            else
                err = r.error();
        }
        if (err) {
            got = std::holds_alternative<ApiError::UnknownDevice>(err->kind) ? "unknown" : err->text();
            // A Refused error must carry the scripted status unchanged.
            if (auto* r = refused(*err)) {
                EXPECT_EQ(r->status, c.status) << c.body;
            }
        }
        if (c.outcome.starts_with("ok") || c.outcome == "unknown")
            EXPECT_EQ(got, c.outcome) << c.status << " " << c.body;
        else
            EXPECT_NE(got.find(c.outcome), std::string::npos) << c.status << " " << c.body << "\n  got: " << got;
    }
}

TEST(PublishClient, ServiceTextIsCleanedAndSlugsEncoded) {
    FakeService service;
    Client client(service.url());
    auto key = test_key();

    std::string noisy = "\x1b[31mbusy\x1b[0m\x1b]0;owned\x07 now\r\n\x07" + std::string(5000, 'w');
    service.script("POST /v1/pages", Answer(503, nlohmann::json{{"message", noisy}}.dump()));
    auto busy = client.publish_page(signed_request(key, "dev"));
    ASSERT_FALSE(busy);
    auto text = busy.error().text();
    EXPECT_NE(text.find("The server said: \\u001b[31mbusy\\u001b[0m\\u001b]0;owned\\u0007 now  \\u0007w"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    EXPECT_LT(text.size(), 600u);

    service.script("POST /v1/pages", Answer(201, nlohmann::json{{"slug", "\x1b[2Jab\ncd"},
                                                                {"url",
                                                                 "http://x/\xc2\x9b"
                                                                 "31mp"}}
                                                     .dump()));
    auto page = client.publish_page(signed_request(key, "dev"));
    ASSERT_TRUE(page) << page.error().text();
    EXPECT_EQ(page->slug, "\\u001b[2Jab cd");
    EXPECT_EQ(page->url, "http://x/\\u009b31mp");

    ASSERT_TRUE(client.delete_page("a b/c", "dev", "sig"));
    // The slug is percent-encoded into the DELETE target.
    EXPECT_EQ(service.requests().back().target, "/v1/pages/a%20b%2Fc");

    // Answers are capped: nothing the service has to say needs more.
    service.script("POST /v1/devices", Answer(200, std::string(1024 * 1024, ' ')));
    auto huge = client.register_device(key.public_hex());
    ASSERT_FALSE(huge);
    EXPECT_TRUE(huge.error().text().starts_with("reading the answer from " + service.url() + "/v1/devices: "))
        << huge.error().text();
}

TEST(PublishClient, GzipAnswer) {
    FakeService service;
    // The gzip-encoded body is decoded before the JSON is read.
    service.script("POST /v1/pages", testing::gzipped(201, R"({"slug":"zipped"})"));
    auto page = Client(service.url()).publish_page(signed_request(test_key(), "dev"));
    ASSERT_TRUE(page) << page.error().text();
    EXPECT_EQ(page->slug, "zipped");
}

TEST(PublishClient, TransportFailures) {
    FakeService service;
    // The answer is delayed by 800 ms while both client timeouts are 200 ms, so the request fails
    // as a transport error. Only publish failures add the note about the local page.
    service.script("POST /v1/pages", Answer(200, R"({"slug":"late"})").after(std::chrono::milliseconds(800)));
    Client slow(service.url(), Timeouts{std::chrono::milliseconds(200), std::chrono::milliseconds(200)});
    auto late = slow.publish_page(signed_request(test_key(), "dev"));
    ASSERT_FALSE(late);
    auto text = late.error().text();
    EXPECT_TRUE(text.starts_with("could not reach " + service.url() + "/v1/pages: ")) << text;
    EXPECT_TRUE(text.ends_with(". Your page is written locally either way.")) << text;

    auto status = Client(service.url()).healthz();
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 200);
    service.script("GET /healthz", Answer(503));
    // A non-2xx health answer comes back as the status code, not as an error.
    EXPECT_EQ(*Client(service.url()).healthz(), 503);

    auto base = testing::closed_port_url();
    auto down = Client(base).healthz();
    ASSERT_FALSE(down);
    EXPECT_TRUE(down.error().text().starts_with("could not reach " + base + "/healthz: ")) << down.error().text();
    // The health check's failure text has no note about the page.
    EXPECT_EQ(down.error().text().find("Your page"), std::string::npos);

    // An unsupported scheme fails while the request is being built, before any connection is
    // tried.
    auto bad = Client("ftp://example.org").register_device("k");
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().text().starts_with("building a request to ftp://example.org/v1/devices: "))
        << bad.error().text();
}

// TLS is always verified: a self-signed local server is not reached.
TEST(PublishClient, SelfSignedServerIsNotTrusted) {
    testing::TempDir dir;
    auto cert = dir / "cert.pem", key = dir / "key.pem";
    testing::sh(
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -addext "
        "subjectAltName=IP:127.0.0.1 -keyout " +
        key.string() + " -out " + cert.string() + " 2>/dev/null");
    httplib::SSLServer server(cert.c_str(), key.c_str());
    ASSERT_TRUE(server.is_valid());
    server.Get("/healthz",
               [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
    server.Post("/v1/pages", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"slug":"s"})", "application/json");
    });
    // Binding first gives the port, and the loop waits until the server is running before the
    // client connects.
    int port = server.bind_to_any_port("127.0.0.1");
    std::thread thread([&] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    auto base = "https://127.0.0.1:" + std::to_string(port);
    Client client(base);
    auto health = client.healthz();
    auto page = client.publish_page(signed_request(test_key(), "dev"));
    // The server is stopped and the thread joined before any ASSERT can return early, because a
    // joinable std::thread destroyed on return would terminate the program.
    server.stop();
    thread.join();

    ASSERT_FALSE(health);
    EXPECT_TRUE(health.error().text().starts_with("could not reach " + base + "/healthz: ")) << health.error().text();
    ASSERT_FALSE(page);
    EXPECT_TRUE(page.error().text().starts_with("could not reach " + base + "/v1/pages: ")) << page.error().text();
}

// The program form: prints its port, serves, and stops on SIGTERM.
TEST(PublishClient, FakeServiceRunsAsAProgram) {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        // --reply scripts the devices route to answer 500. The first registration fails with that
        // status, and the second succeeds, so the scripted reply is used once.
        execl(KESTROW_FAKE_SERVICE, KESTROW_FAKE_SERVICE, "--reply", "POST /v1/devices", "500", "{}", nullptr);
        _exit(127);
    }
    close(out[1]);
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    ASSERT_FALSE(line.empty());

    Client client("http://127.0.0.1:" + line);
    auto first = client.register_device(test_key().public_hex());
    auto second = client.register_device(test_key().public_hex());
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);

    ASSERT_FALSE(first);
    EXPECT_EQ(refused(first.error())->status, 500);
    ASSERT_TRUE(second) << second.error().text();
    // SIGTERM must end the program with exit status 0.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace kestrow::publish
