#include "page/render.hpp"

#include <gtest/gtest.h>

#include "store.hpp"
#include "support/git_repo.hpp"
#include "support/temp_dir.hpp"

namespace kestrow::page {
namespace {

TEST(PageRenderLocal, WritesTheWholePageAndNoTemporaryFile) {
    testing::Sandbox sandbox;
    const auto root = sandbox.root() / "tern";
    {
        auto store = store::Store::open(root / ".kestrow" / "log.db");
        ASSERT_TRUE(store);
        ASSERT_TRUE(store->append_payload(std::nullopt, event::DecisionPayload{"keep it <small>", false, std::nullopt}));
    }
    for (int i = 0; i < 2; ++i) {
        auto path = render_local(root, std::nullopt);
        ASSERT_TRUE(path) << path.error().chain();
        EXPECT_EQ(*path, root / ".kestrow" / "site" / "index.html");
        const std::string html = testing::read_file(*path);
        EXPECT_TRUE(html.starts_with("<!doctype html>"));
        EXPECT_NE(html.find("keep it &lt;small&gt;"), std::string::npos);
    }
    std::vector<std::string> files;
    for (const auto& f : std::filesystem::directory_iterator(root / ".kestrow" / "site")) files.push_back(f.path().filename());
    EXPECT_EQ(files, (std::vector<std::string>{"index.html"}));
}

TEST(PageRenderLocal, NothingIsWrittenWhenTheSettingsCannotBeRead) {
    testing::Sandbox sandbox;
    const auto root = sandbox.root() / "tern";
    ASSERT_TRUE(store::Store::open(root / ".kestrow" / "log.db"));
    testing::write_file(root / ".kestrow" / "config.toml", "[project]\nnonsense = 1\n");
    auto path = render_local(root, std::nullopt);
    ASSERT_FALSE(path);
    EXPECT_FALSE(std::filesystem::exists(root / ".kestrow" / "site"));
}

}  // namespace
}  // namespace kestrow::page
