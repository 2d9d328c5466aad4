/*
 * Tests render_local, which writes a project's page to .kestrow/site/index.html under the project
 * root and returns that path. Each test builds a project in a sandbox, either by appending a
 * decision to the store's log or by passing a ready context. The tests check that logged text
 * reaches the page escaped, that repeated renders leave only index.html, that a large page matches
 * tmpl::render's whole text, and that a failed settings read leaves no site directory.
 */
#include "page/render.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "page/context.hpp"
#include "page/tmpl/render.hpp"
#include "store.hpp"
#include "support/git_repo.hpp"
#include "support/temp_dir.hpp"

namespace kestrow::page {
namespace {

TEST(PageRenderLocal, WritesTheWholePageAndNoTemporaryFile) {
    testing::Sandbox sandbox;
    const auto root = sandbox.root() / "tern";
    {
        // The inner scope ends the store's lifetime before render_local opens the same log.
        auto store = store::Store::open(root / ".kestrow" / "log.db");
        ASSERT_TRUE(store);
        ASSERT_TRUE(
            store->append_payload(std::nullopt, event::DecisionPayload{"keep it <small>", false, std::nullopt}));
    }
    // A second render over an existing page must still succeed and leave one file.
    for (int i = 0; i < 2; ++i) {
        auto path = render_local(root, std::nullopt);
        ASSERT_TRUE(path) << path.error().chain();
        EXPECT_EQ(*path, root / ".kestrow" / "site" / "index.html");
        const std::string html = testing::read_file(*path);
        EXPECT_TRUE(html.starts_with("<!doctype html>"));
        EXPECT_NE(html.find("keep it &lt;small&gt;"), std::string::npos);
    }
    std::vector<std::string> files;
    for (const auto& f : std::filesystem::directory_iterator(root / ".kestrow" / "site"))
        files.push_back(f.path().filename());
    EXPECT_EQ(files, (std::vector<std::string>{"index.html"}));
}

// The page goes to the file in parts as it is rendered; the file holds exactly the text rendered whole.
TEST(PageRenderLocal, APageOfManyPartsIsTheTextRenderedWhole) {
    testing::Sandbox sandbox;
    const auto root = sandbox.root() / "tern";
    PageContext ctx;
    ctx.project.name = "tern";
    // 3,000 rows with 400-character diffs make a page of many written parts.
    for (int i = 0; i < 3'000; ++i)
        ctx.timeline.push_back({fmt::format("id-{}", i), "2026-03-01T10:00:00Z", "commit",
                                fmt::format("change <{}>", i), std::string(400, 'd'), "abcdef0", i / 3000.0});
    const auto whole = tmpl::render(ctx);
    ASSERT_TRUE(whole) << whole.error().chain();
    // 3u << 20 is 3,145,728 bytes, so the page must exceed 3 MiB.
    ASSERT_GT(whole->size(), 3u << 20);
    auto path = render_local(root, ctx);
    ASSERT_TRUE(path) << path.error().chain();
    EXPECT_EQ(testing::read_file(*path), *whole);
}

TEST(PageRenderLocal, NothingIsWrittenWhenTheSettingsCannotBeRead) {
    testing::Sandbox sandbox;
    const auto root = sandbox.root() / "tern";
    ASSERT_TRUE(store::Store::open(root / ".kestrow" / "log.db"));
    // The unknown key in [project] must fail the render before the site directory is created.
    testing::write_file(root / ".kestrow" / "config.toml", "[project]\nnonsense = 1\n");
    auto path = render_local(root, std::nullopt);
    ASSERT_FALSE(path);
    EXPECT_FALSE(std::filesystem::exists(root / ".kestrow" / "site"));
}

}  // namespace
}  // namespace kestrow::page
