/*
 * Tests `kestrow publish` and `unpublish` against a FakeService that records requests and keeps
 * pages and devices. It also tests the size check, and the publish steps with a preview, called
 * in-process. A publish posts the page and then posts it again with the badge. The slug, device id
 * and publish time are saved in .kestrow/config.toml, which settings_of reads back. Scripted
 * answers make the service return chosen statuses for page posts, which covers re-registering a
 * forgotten device and a failed badge confirmation.
 */
#include "commands/publish.hpp"

#include <gtest/gtest.h>

#include "cli.hpp"
#include "config.hpp"
#include "support/fake_service.hpp"
#include "support/recording.hpp"
#include "support/temp_dir.hpp"

namespace kestrow::commands::publish {
namespace {

using testing::kestrow;
using testing::RecordingRepo;
using testing::Sandbox;

kestrow::config::Config settings_of(const RecordingRepo& r) {
    // Dereferences the load result, so it expects the config file to exist after a publish.
    return *kestrow::config::Config::load(r.path() / ".kestrow" / "config.toml");
}

std::size_t page_posts(const testing::FakeService& service) {
    std::size_t n = 0;
    // Counts only page posts, not device registrations or deletions; each matching request adds
    // true, which is 1.
    for (const auto& req : service.requests()) n += req.method == "POST" && req.path == "/v1/pages";
    return n;
}

TEST(CommandsPublish, PublishesTwiceWithTheBadgeAndUpdatesTheSamePage) {
    Sandbox sandbox;
    RecordingRepo r(sandbox.root() / "repo");
    testing::FakeService service;
    const auto in = sandbox.in(r.path());

    // The first run passes no --yes and still succeeds; its output carries a warning about the
    // one-event log.
    auto first = kestrow({"publish", "--server", service.url()}, in);
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_NE(first.out.find("warning: this project has 1 event so far"), std::string::npos);
    EXPECT_NE(first.out.find("\npublished  "), std::string::npos);
    EXPECT_NE(first.out.find("\nverify "), std::string::npos);
    EXPECT_NE(first.out.find("Send that link. `kestrow unpublish` takes it down again.\n"), std::string::npos);
    EXPECT_EQ(page_posts(service), 2u);  // the page, then the version with the badge
    auto settings = settings_of(r);
    ASSERT_TRUE(settings.server.slug && settings.server.device_id && settings.server.published_at);
    auto pages = service.pages();
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_NE(pages.begin()->second.html.find(*settings.server.slug), std::string::npos);
    EXPECT_EQ(pages.begin()->second.root.size(), 64u);

    // A second publish reuses the saved slug and device, so the service still holds one page and
    // one device.
    auto again = kestrow({"publish", "--yes", "--server", service.url()}, in);
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(service.pages().size(), 1u);
    EXPECT_EQ(service.devices().size(), 1u);
    EXPECT_EQ(settings_of(r).server.slug, settings.server.slug);

    // Taking it down keeps the device and forgets the page.
    auto gone = kestrow({"unpublish", "--server", service.url()}, in);
    ASSERT_EQ(gone.status, 0) << gone.err;
    EXPECT_EQ(gone.out, *settings.server.slug + " is gone from " + service.url() +
                            ". The chain is untouched, and `kestrow publish` can put it back.\n");
    // Only the page facts are cleared; the device id survives the unpublish.
    auto after = settings_of(r);
    EXPECT_FALSE(after.server.slug);
    EXPECT_FALSE(after.server.published_at);
    EXPECT_EQ(after.server.device_id, settings.server.device_id);
    EXPECT_TRUE(service.pages().empty());

    // With the slug gone there is nothing to take down, so the second unpublish exits 1.
    auto nothing = kestrow({"unpublish", "--server", service.url()}, in);
    EXPECT_EQ(nothing.status, 1);
    EXPECT_NE(nothing.err.find("this repository has no published page."), std::string::npos);
}

TEST(CommandsPublish, LocalSendsNothingAndBlankServerIsAUsageError) {
    Sandbox sandbox;
    RecordingRepo r(sandbox.root() / "repo");
    testing::FakeService service;
    const auto in = sandbox.in(r.path());

    // --local wins over --server: the page is written and printed, and the service sees no
    // request.
    auto local = kestrow({"publish", "--local", "--server", service.url()}, in);
    ASSERT_EQ(local.status, 0) << local.err;
    EXPECT_NE(local.out.find("page   "), std::string::npos);
    EXPECT_NE(local.out.find("not published. Run `kestrow publish` without --local to put it online.\n"),
              std::string::npos);
    EXPECT_TRUE(service.requests().empty());

    for (const char* verb : {"publish", "unpublish"}) {
        // Run outside any repository and still answered with usage status 2, so the blank url is
        // rejected before the repository check.
        auto blank = kestrow({verb, "--server", "  "}, sandbox.in(sandbox.root()));
        EXPECT_EQ(blank.status, 2) << verb;
        EXPECT_NE(blank.err.find("`--server` needs a url, for example `--server "), std::string::npos);
    }
    // The same place without a blank server reaches the repository check instead.
    auto outside = kestrow({"publish", "--yes"}, sandbox.in(sandbox.root()));
    EXPECT_NE(outside.err.find("`kestrow publish` runs inside a git repository"), std::string::npos);
}

TEST(CommandsPublish, ForgottenDeviceRegistersOnceMore) {
    Sandbox sandbox;
    RecordingRepo r(sandbox.root() / "repo");
    testing::FakeService service;
    const auto in = sandbox.in(r.path());
    // One 404 on the page post makes the command register a new device and retry, so two devices
    // exist and the saved id is the one the service lists last.
    service.script("POST /v1/pages", testing::Answer(404, "{}"));
    auto once = kestrow({"publish", "--yes", "--server", service.url()}, in);
    ASSERT_EQ(once.status, 0) << once.err;
    EXPECT_EQ(service.devices().size(), 2u);
    EXPECT_EQ(settings_of(r).server.device_id, service.devices().rbegin()->first);

    // Two 404s in a row: the second registration is not tried, so there is just one retry, and the
    // run ends with status 1.
    service.script("POST /v1/pages", testing::Answer(404, "{}"));
    service.script("POST /v1/pages", testing::Answer(404, "{}"));
    auto twice = kestrow({"publish", "--yes", "--server", service.url()}, in);
    EXPECT_EQ(twice.status, 1);
    EXPECT_NE(twice.err.find("the server does not know this device any more"), std::string::npos) << twice.err;
}

TEST(CommandsPublish, ConfirmFailureOnlyWarns) {
    Sandbox sandbox;
    RecordingRepo r(sandbox.root() / "repo");
    testing::FakeService service;
    const auto in = sandbox.in(r.path());
    // The first page post returns only a slug, and the badge post fails with 500; the publish
    // still exits 0 with a warning.
    service.script("POST /v1/pages", testing::Answer(201, R"({"slug":"my-page"})"));
    service.script("POST /v1/pages", testing::Answer(500, "{}"));
    auto result = kestrow({"publish", "--yes", "--server", service.url()}, in);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("warning: the page is online, but the confirmed badge could not be sent to it ("),
              std::string::npos);
    // Without url and verify_url in the answer the addresses are made from the base.
    EXPECT_NE(result.out.find("published  " + service.url() + "/p/my-page\n"), std::string::npos);
    EXPECT_NE(result.out.find("verify " + service.url() + "/v1/verify/my-page\n"), std::string::npos);
    // Nor is a pdf line printed when the answer names none.
    EXPECT_EQ(result.out.find("\npdf "), std::string::npos);
    EXPECT_EQ(settings_of(r).server.slug, "my-page");
}

TEST(CommandsPublish, SizeLimit) {
    // The limit is inclusive at 2097152 bytes. Sizes print in units of 1048576 bytes to one
    // decimal, so one byte over still reads 2.0 MB, and 3000000 bytes reads 2.9.
    EXPECT_TRUE(check_size(2097152, "/p/index.html"));
    auto over = check_size(2097153, "/p/index.html");
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().chain(),
              "the page is 2.0 MB and the server accepts 2.0 MB at most. It is written at /p/index.html; hide a "
              "session or two with `kestrow hide` and publish again.");
    EXPECT_NE(check_size(3000000, "x").error().chain().find("2.9 MB"), std::string::npos);
}

// A preview that says it is available, reports one line through the host and then aborts.
struct AbortingPreview : preview::Preview {
    bool is_available() override { return true; }
    Result<preview::Outcome> run(preview::Host& host, preview::Model) override {
        host.report("a line from the preview");
        return preview::Outcome::Abort;
    }
};

TEST(CommandsPublish, AbortPrintsTheHostLinesAndRendersNothing) {
    Sandbox sandbox;
    RecordingRepo r(sandbox.root() / "repo");
    // run_with runs in this process, not as a child, so the sandbox environment is copied into it;
    // entries without a value are skipped, not unset.
    for (const auto& [k, v] : sandbox.env())
        if (v) setenv(k.c_str(), v->c_str(), 1);
    StringReader input;
    BufferWriter output;
    Ctx ctx(r.path(), input, output);
    AbortingPreview preview;
    // An abort must come back as an exit error with code 1, the host's line must reach the output
    // writer, and no page file may be written.
    auto result = run_with(ctx, Args{.local = false, .server = "http://127.0.0.1:9", .yes = false}, preview,
                           cli::publish_steps());
    ASSERT_FALSE(result);
    ASSERT_TRUE(result.error().exit_error());
    EXPECT_EQ(result.error().exit_error()->code, 1);
    EXPECT_EQ(result.error().exit_error()->message, "publish aborted");
    EXPECT_NE(output.bytes().find("a line from the preview\n"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(r.path() / ".kestrow" / "site" / "index.html"));
}

}  // namespace
}  // namespace kestrow::commands::publish
