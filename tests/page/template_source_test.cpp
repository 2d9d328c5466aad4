#include "page/template_source.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace kestrow::page {
namespace {

// The build step must carry the file over byte for byte, whatever quotes, backslashes or braces it holds.
TEST(PageTemplateSource, EmbedsTheTemplateFileUnchanged) {
    EXPECT_EQ(template_source(), testing::read_file(KESTROW_PAGE_TEMPLATE));
    EXPECT_TRUE(template_source().starts_with("<!doctype html>"));
}

}  // namespace
}  // namespace kestrow::page
