#include "utf8.hpp"

#include <gtest/gtest.h>

namespace kestrow::utf8 {
namespace {

TEST(Utf8, LossyReplacesEachMaximalInvalidSubsequence) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
        // A truncated three-byte sequence is one maximal subpart: one replacement.
        {"a\xE2\x82" "b", "a\xEF\xBF\xBD" "b"},
        // Two stray continuation bytes are two subparts.
        {"\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        // A surrogate encoded in UTF-8 is invalid at its second byte.
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xF0\x9F\x98", "\xEF\xBF\xBD"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lossy(c.in), c.out) << c.in;
        EXPECT_TRUE(valid(lossy(c.in)));
    }
}

// ASCII runs are read several bytes at a time: an invalid sequence is found wherever it falls.
TEST(Utf8, ValidFindsInvalidBytesAtAnyOffsetOfLongRuns) {
    const std::pair<std::string, bool> inserted[] = {
        {"\xff", false}, {"\xc3", false}, {"\xed\xa0\x80", false}, {"\xc3\xa9", true}, {"\xf0\x9f\x98\x80", true},
    };
    for (const auto& [bytes, expected] : inserted) {
        for (std::size_t at = 0; at <= 20; ++at) {
            const std::string text = std::string(at, 'a') + bytes + std::string(20 - at, 'b') + bytes;
            EXPECT_EQ(valid(text), expected) << at;
            EXPECT_EQ(ascii_prefix(text), at);
        }
    }
}

TEST(Utf8, TrimUsesUnicodeWhiteSpace) {
    EXPECT_EQ(trim("  word \n"), "word");
    // U+00A0 no-break space and U+3000 ideographic space are White_Space; U+200B is not.
    EXPECT_EQ(trim("\xC2\xA0word\xE3\x80\x80"), "word");
    EXPECT_EQ(trim("\xE2\x80\x8Bword"), "\xE2\x80\x8Bword");
    EXPECT_EQ(trim(" \t\r\n"), "");
    EXPECT_EQ(trim(""), "");
    // Other white space behind the ASCII kind, and bytes that are no character at all.
    EXPECT_EQ(trim_end("word\xE3\x80\x80 \t"), "word");
    EXPECT_EQ(trim_end("word\x1F"), "word\x1F");
    EXPECT_EQ(trim_end("word\xC2 "), "word\xC2");
}

TEST(Utf8, AsciiLowerLeavesOtherLettersAlone) { EXPECT_EQ(ascii_lower("YeS \xC3\x89"), "yes \xC3\x89"); }

TEST(Utf8, PrefixCountsCharacters) {
    EXPECT_EQ(prefix_chars("h\xC3\xA9llo", 2), "h\xC3\xA9");
    EXPECT_EQ(length("h\xC3\xA9llo"), 5u);
}

TEST(Utf8, PrintableDropsEscapesAndControls) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"\x1b[1;31mred\x1b[0m", "red"},
        {"a\x1b]0;title\x07" "b", "ab"},           // window title, ended by BEL
        {"a\x1b]8;;http://x\x1b\\b", "ab"},    // hyperlink, ended by ESC backslash
        {"a\x1b" "Pq#0\x1b\\b", "ab"},         // device control string
        {"a\x1b" "cb", "ab"},                   // two-character escape
        {"a\xC2\x9B" "2Jb", "ab"},              // C1 control sequence introducer
        {"a\xC2\x9D" "0;t\xC2\x9C" "b", "ab"},  // C1 operating system command
        {"tab\there\r\nnext", "tab here  next"},
        {"bell\x07\x7f\x01!", "bell!"},
        {"\xff ok", "\xEF\xBF\xBD ok"},
        {"unfinished \x1b[12", "unfinished "},
        {"h\xC3\xA9llo w", "h\xC3\xA9llo w"},
    };
    for (const auto& c : cases) EXPECT_EQ(printable(c.in, 100), c.out) << c.in;
    EXPECT_EQ(printable("h\xC3\xA9llo", 2), "h\xC3\xA9");
    EXPECT_EQ(printable("\x1b[31m" + std::string(50, 'x'), 10), std::string(10, 'x'));
}

}  // namespace
}  // namespace kestrow::utf8
