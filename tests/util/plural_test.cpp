/*
 * Checks util::noun and util::count: the singular stays only for a count of 1, zero and other
 * counts take the plural, and count puts the number and a space before it. Cases cover words
 * ending in y, phrases where only the last word changes, and a bare "y".
 */
#include "util/plural.hpp"

#include <gtest/gtest.h>

namespace kestrow::util {
namespace {

TEST(UtilPlural, NounsAndCounts) {
    struct Case {
        std::uint64_t n;
        const char* singular;
        const char* noun;
        const char* count;
    } cases[] = {
        {1, "entry", "entry", "1 entry"},
        {0, "summary", "summaries", "0 summaries"},
        {3, "file", "files", "3 files"},
        {2, "day", "days", "2 days"},
        {1, "AI session", "AI session", "1 AI session"},
        {12, "new pattern event", "new pattern events", "12 new pattern events"},
        {0, "y", "ys", "0 ys"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(noun(c.n, c.singular), c.noun) << c.singular;
        EXPECT_EQ(count(c.n, c.singular), c.count) << c.singular;
    }
}

}  // namespace
}  // namespace kestrow::util
