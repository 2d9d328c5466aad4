#include "commands/refresh.hpp"

#include <gtest/gtest.h>

#include "config.hpp"
#include "summarize/weeks.hpp"
#include "support/fake_service.hpp"
#include "support/recording.hpp"

namespace kestrow::commands::refresh {
namespace {

namespace fs = std::filesystem;
using event::EventKind;
using testing::kestrow;
using testing::RecordingRepo;
using testing::Sandbox;

TEST(CommandsRefreshPublished, FactsFromTheSettings) {
    kestrow::config::Config c;
    EXPECT_FALSE(published(c));
    c.server.slug = "  ";
    EXPECT_FALSE(published(c));

    c.server.url = " http://127.0.0.1:8080// ";
    c.server.slug = "kites";
    auto facts = published(c);
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->slug, "kites");
    EXPECT_EQ(facts->url, "http://127.0.0.1:8080/p/kites");
    EXPECT_EQ(facts->verify_url, "http://127.0.0.1:8080/v1/verify/kites");
    EXPECT_EQ(facts->received_at, "");

    c.server.url = "pages.example.org";
    c.server.slug = "a b";
    c.server.published_at = "2026-03-02T10:00:00Z";
    facts = published(c);
    EXPECT_EQ(facts->slug, "a b");
    EXPECT_EQ(facts->url, "https://pages.example.org/p/a%20b");
    EXPECT_EQ(facts->received_at, "2026-03-02T10:00:00Z");
}

// Settings that rule the model out are decided without asking any server.
TEST(CommandsRefreshProvider, TemplateWithoutAsking) {
    testing::FakeService server;
    auto base = [&] {
        kestrow::config::Config c;
        c.llm.host = server.url();
        return c;
    };
    auto remote = base(), blank = base(), none = base(), unknown = base();
    remote.llm.remote = true;
    blank.llm.model = "  ";
    none.llm.provider = "none";
    for (const auto* c : {&remote, &blank, &none}) {
        auto provider = hook_provider(*c);
        EXPECT_EQ(provider.write(summarize::weeks::Week{}).generated_by, "heuristic");
    }
    EXPECT_TRUE(server.requests().empty());
    // With a model allowed the server is asked once for its models; it has none, so the template writes.
    hook_provider(unknown);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].path, "/api/tags");
}

}  // namespace
}  // namespace kestrow::commands::refresh
