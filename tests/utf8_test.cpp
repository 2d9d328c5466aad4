#include "utf8.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kestrow::utf8 {
namespace {

TEST(Utf8, LossyReplacesEachMaximalInvalidSubsequence) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        // A truncated three-byte sequence is one maximal subpart: one replacement.
        {"a\xE2\x82"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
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

TEST(Utf8, NeutralisedShowsTerminalControlsAsJsonEscapes) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"\x1b]52;c;ZXZpbA==\x07", "\\u001b]52;c;ZXZpbA==\\u0007"},  // clipboard write
        {"\x1b[2Jgone", "\\u001b[2Jgone"},                           // clear screen
        {"\x1b]8;;http://x\x1b\\link\x1b]8;;\x1b\\", "\\u001b]8;;http://x\\u001b\\link\\u001b]8;;\\u001b\\"},
        {"\x1b]0;title\x07", "\\u001b]0;title\\u0007"},
        {"back\b\b\x7f", "back\\u0008\\u0008\\u007f"},
        {std::string("nul\0!", 5), "nul\\u0000!"},
        {"a\xC2\x9B"
         "2Jb",
         "a\\u009b2Jb"},  // C1 control sequence introducer
        {"abc\xE2\x80\xAE"
         "fed",
         "abc\\u202efed"},                                 // right-to-left override
        {"\xE2\x81\xA6x\xE2\x81\xA9", "\\u2066x\\u2069"},  // isolates
        {"\xE2\x80\xAA\xE2\x80\xAD", "\\u202a\\u202d"},
        // What a terminal shows as it is stays, also marks and other format characters.
        {"tab\there\nnext", "tab\there\nnext"},
        {"crlf\r\nline", "crlf\nline"},
        {"lone\rcr", "lone\\u000dcr"},
        {"\xE6\xBC\xA2\xE5\xAD\x97 e\xCC\x81 \xE2\x80\x8F \xC2\xA0",
         "\xE6\xBC\xA2\xE5\xAD\x97 e\xCC\x81 \xE2\x80\x8F \xC2\xA0"},
        {"\xE2\x80\xA9\xE2\x81\xA5", "\xE2\x80\xA9\xE2\x81\xA5"},  // neighbours of the bidirectional controls
        {"\xff ok", "\xEF\xBF\xBD ok"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(neutralised(c.in), c.out) << c.in;
}

TEST(Utf8, NeutralisedJsonIsTheSameJson) {
    const std::string raw = "a\x1b[2J\xC2\x9B\x7f\xE2\x80\xAE\tz";
    const nlohmann::json value = {{"text", raw}};
    const auto shown = neutralised(value.dump(2));
    for (unsigned char b : shown) EXPECT_TRUE(b >= 0x20 ? b != 0x7f : b == '\n') << int(b);
    EXPECT_EQ(nlohmann::json::parse(shown), value);
}

TEST(Utf8, PrintableIsOneNeutralisedLine) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"\x1b[1;31mred\x1b[0m", "\\u001b[1;31mred\\u001b[0m"},
        {"a\x1b]0;title\x07"
         "b",
         "a\\u001b]0;title\\u0007b"},
        {"a\xC2\x9D"
         "0;t\xC2\x9C"
         "b",
         "a\\u009d0;t\\u009cb"},  // C1 operating system command
        {"tab\there\r\nnext", "tab here  next"},
        {"bell\x07\x7f\x01!", "bell\\u0007\\u007f\\u0001!"},
        {"\xff ok", "\xEF\xBF\xBD ok"},
        {"h\xC3\xA9llo w", "h\xC3\xA9llo w"},
    };
    for (const auto& c : cases) EXPECT_EQ(printable(c.in, 100), c.out) << c.in;
    EXPECT_EQ(printable("h\xC3\xA9llo", 2), "h\xC3\xA9");
    EXPECT_EQ(printable("\x1b[31m" + std::string(50, 'x'), 11), "\\u001b[31mx");
}

TEST(Utf8, ColumnsFollowDisplayWidth) {
    struct Case {
        char32_t c;
        int columns;
        bool mark;
    } cases[] = {
        {U'a', 1, false},          {U'\u00e9', 1, false}, {U'\u6f22', 2, false},  // 漢
        {U'\uff21', 2, false},                                                    // full-width A
        {U'\U0001F600', 2, false}, {U'\u0301', 0, true},  {U'\u20dd', 0, true},   // enclosing circle
        {U'\u200b', 0, false},     {U'\u00b7', 1, false}, {U'\u2500', 1, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(columns(c.c), c.columns) << static_cast<std::uint32_t>(c.c);
        EXPECT_EQ(is_mark(c.c), c.mark) << static_cast<std::uint32_t>(c.c);
    }
}

}  // namespace
}  // namespace kestrow::utf8
