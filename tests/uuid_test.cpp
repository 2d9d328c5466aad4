/*
 * Tests version 7 UUIDs: v7_from lays a millisecond value and ten random bytes into lowercase
 * hyphenated text, v7 makes fresh unique and time-ordered ids, and is_v7 accepts only that exact
 * form.
 */
#include "uuid.hpp"

#include <chrono>
#include <set>
#include <thread>

#include <gtest/gtest.h>

namespace kestrow::uuid {
namespace {

TEST(Uuid, LaysOutMillisVersionVariantAndRandomBits) {
    // The example of RFC 9562, appendix A.6.
    const std::array<std::uint8_t, 10> random = {0x0C, 0xC3, 0x18, 0xC4, 0xDC, 0x0C, 0x0C, 0x07, 0x39, 0x8F};
    // Random byte 0x0C loses its top nibble to the version, giving 7cc3, and 0x18 gets variant
    // bits 10 on top, giving 0x98.
    EXPECT_EQ(v7_from(0x017F22E279B0, random), "017f22e2-79b0-7cc3-98c4-dc0c0c07398f");
    // Version and variant bits are forced whatever the random bytes say.
    EXPECT_EQ(v7_from(0, std::array<std::uint8_t, 10>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
              "00000000-0000-7fff-bfff-ffffffffffff");
}

TEST(Uuid, NewIdsAreVersion7UniqueAndTimeOrdered) {
    std::set<std::string> ids;
    for (int i = 0; i < 1000; ++i) {
        const auto id = v7();
        EXPECT_TRUE(is_v7(id)) << id;
        ids.insert(id);
    }
    // A set of 1000 after 1000 insertions means no two ids repeated.
    EXPECT_EQ(ids.size(), 1000u);

    const auto earlier = v7();
    // Two milliseconds guarantee a larger timestamp prefix, so plain string comparison orders the
    // ids.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_LT(earlier, v7());
}

TEST(Uuid, RecognisesOnlyTheLowerCaseVersion7Form) {
    EXPECT_TRUE(is_v7("017f22e2-79b0-7cc3-98c4-dc0c0c07398f"));
    // Refused: upper case, version 4, variant nibble c, no hyphens, one digit short, and empty
    // text.
    for (const char* text : {"017F22E2-79B0-7CC3-98C4-DC0C0C07398F", "017f22e2-79b0-4cc3-98c4-dc0c0c07398f",
                             "017f22e2-79b0-7cc3-c8c4-dc0c0c07398f", "017f22e279b07cc398c4dc0c0c07398f",
                             "017f22e2-79b0-7cc3-98c4-dc0c0c07398", ""})
        EXPECT_FALSE(is_v7(text)) << text;
}

}  // namespace
}  // namespace kestrow::uuid
