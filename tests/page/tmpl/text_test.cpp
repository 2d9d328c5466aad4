/*
 * Checks the text helpers the page filters rely on. fmt formats RFC 3339 timestamps or plain dates
 * in UTC with a strftime-like pattern, and gives an empty string for input it cannot read. num
 * groups thousands, cut_words shortens text at a word boundary and adds an ellipsis, and escape
 * and escape_to escape HTML's five special characters and drop control characters. diff_html_to
 * wraps each diff line in a span chosen by its first character. The escape and diff tests compare
 * the real output with small reference lambdas over every byte value at many positions, in texts
 * shorter and longer than one block of the scan.
 */
#include "page/tmpl/text.hpp"

#include <gtest/gtest.h>

namespace kestrow::page::tmpl {
namespace {

TEST(PageText, FormatsTimesAndDatesInUtcOrGivesNothing) {
    struct Case {
        std::string text, pattern, expected;
    };
    // The second case shows that an offset moves the time into UTC: 23:30 at -02:00 is 01:30 the
    // next day. A plain date reads as midnight. In the fourth case the fraction is dropped, %e
    // pads the day with a space, %% gives a percent sign and an unknown %q is kept as written. An
    // impossible date such as 30 February gives nothing, as does any text that is not a timestamp.
    const std::vector<Case> cases = {
        {"2026-03-04T09:05:59Z", "%-d %b %Y", "4 Mar 2026"},
        {"2026-03-04T23:30:00-02:00", "%-d %b, %H:%M", "5 Mar, 01:30"},
        {"2026-12-25", "%-d %B %Y, %H:%M UTC", "25 December 2026, 00:00 UTC"},
        {"2026-03-04T09:05:07.123Z", "%Y-%m-%d %S %e|%%|%q", "2026-03-04 07  4|%|%q"},
        {"2026-02-30", "%-d %b", ""},
        {"4 Mar 2026", "%-d %b", ""},
        {"", "%Y", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(fmt(c.text, c.pattern), c.expected) << c.text;
}

TEST(PageText, GroupsThousands) {
    EXPECT_EQ(num(0), "0");
    EXPECT_EQ(num(999), "999");
    EXPECT_EQ(num(1000), "1,000");
    EXPECT_EQ(num(1234567), "1,234,567");
    // This is the largest std::uint64_t, so the grouping must work up to the type's full range.
    EXPECT_EQ(num(18446744073709551615ull), "18,446,744,073,709,551,615");
}

TEST(PageText, CutsAtTheLastSpaceWithinTheLimit) {
    std::string hundred_words;
    for (int i = 0; i < 100; ++i) hundred_words += (i ? " " : "") + std::string("word") + std::to_string(i);
    // word0 to word9 take 59 characters and " word10" brings the total to 66. Adding " word11"
    // would make 73, which is over 72, so the cut falls after word10.
    const std::string cut = cut_words(hundred_words, 72);
    EXPECT_EQ(cut, "word0 word1 word2 word3 word4 word5 word6 word7 word8 word9 word10\u2026");
    // The ellipsis U+2026 is three bytes in UTF-8, so size minus 3 is the length of the text that
    // was kept.
    EXPECT_LE(cut.size() - 3, 72u);

    struct Case {
        std::string text;
        std::size_t n;
        std::string expected;
    };
    // These cases show that surrounding spaces are trimmed and that text exactly at the limit gets
    // no ellipsis. Punctuation left before the cut is dropped ("one two," becomes "one two"), and
    // a word longer than the limit is cut inside the word. The limit counts characters: "héllo
    // wörld" is 11 characters but 13 bytes. If only punctuation would remain, the result is the
    // ellipsis alone.
    const std::vector<Case> cases = {
        {"  short enough  ", 20, "short enough"},       {"exactly ten", 11, "exactly ten"},
        {"one two, three", 9, "one two\u2026"},         {"nospacesatallhere", 6, "nospac\u2026"},
        {"héllo wörld again", 12, "héllo wörld\u2026"}, {"...; more", 4, "\u2026"},
    };
    for (const auto& c : cases) EXPECT_EQ(cut_words(c.text, c.n), c.expected) << c.text;
}

TEST(PageText, EscapesTheFiveCharactersAndLeavesOutControls) {
    EXPECT_EQ(escape(R"(<a href="x">it's & </a>)"), "&lt;a href=&quot;x&quot;&gt;it&#x27;s &amp; &lt;/a&gt;");
    // The slash and non-ASCII letters pass through unchanged.
    EXPECT_EQ(escape("a/b é"), "a/b é");
    // ESC, BEL, BS, DEL and the C1 controls U+009B and U+0085 are removed. Tab, line feed,
    // carriage return, form feed, the no-break space U+00A0 and U+00BF are kept.
    EXPECT_EQ(escape("a\x1b[2J\x07\x08\x7f\xC2\x9B\xC2\x85"
                     "b\t\n\r\f\xC2\xA0\xC2\xBF"),
              "a[2Jb\t\n\r\f\xC2\xA0\xC2\xBF");
    // The string is built with an explicit length of 5 so that the NUL byte is really part of the
    // input. The NUL is then removed.
    EXPECT_EQ(escape(std::string("nul\0<", 5)), "nul&lt;");
    // A lead byte of 0xC2 that starts no C1 control stays, also last or before a byte that is escaped.
    EXPECT_EQ(escape("x\xC2"), "x\xC2");
    // Here the first 0xC2 is followed by '<', so it starts no C1 pair and stays. The pair 0xC2
    // 0x9F that comes next is removed.
    EXPECT_EQ(escape("\xC2<\xC2\x9F>"), "\xC2&lt;&gt;");
    std::string out = "kept ";
    // escape_to appends to what is already in the string and does not clear it.
    escape_to(out, "<&>");
    EXPECT_EQ(out, "kept &lt;&amp;&gt;");
}

// Every byte at every place of a text longer than one block of the scan, with the C1 pair and the
// lead byte that starts none.
TEST(PageText, EscapeFindsEveryByteWherever) {
    // A reference for what a single byte becomes. Any byte of 0x80 or above standing alone is
    // kept, since one byte cannot form a C1 pair.
    const auto expected_of = [](unsigned char b) -> std::string {
        switch (b) {
            case '"':
                return "&quot;";
            case '&':
                return "&amp;";
            case '\'':
                return "&#x27;";
            case '<':
                return "&lt;";
            case '>':
                return "&gt;";
            default:
                break;
        }
        const bool white = b == '\t' || b == '\n' || b == '\f' || b == '\r';
        // C0 control characters other than the four whitespace characters vanish, and so does DEL.
        if ((b < 0x20 && !white) || b == 0x7F) return "";
        return std::string(1, static_cast<char>(b));
    };
    for (const std::size_t size : {15, 16, 17, 40}) {
        const std::string plain(size, 'a');
        for (int b = 0; b < 256; ++b)
            for (std::size_t at = 0; at < plain.size(); ++at) {
                std::string text = plain;
                text[at] = static_cast<char>(b);
                const std::string want =
                    plain.substr(0, at) + expected_of(static_cast<unsigned char>(b)) + plain.substr(at + 1);
                ASSERT_EQ(escape(text), want) << b << " at " << at << " of " << size;
            }
    }
    // The two-byte C1 control U+0085 must vanish at every offset, including where it straddles a
    // block edge, while the no-break space, which also starts with 0xC2, must stay.
    const std::string plain(40, 'a');
    for (std::size_t at = 0; at + 1 < plain.size(); ++at) {
        std::string c1 = plain, nbsp = plain;
        c1.replace(at, 2, "\xC2\x85");
        nbsp.replace(at, 2, "\xC2\xA0");
        ASSERT_EQ(escape(c1), plain.substr(0, at) + plain.substr(at + 2)) << at;
        ASSERT_EQ(escape(nbsp), nbsp) << at;
    }
}

// A diff's html is its lines split at line feeds, each without its final carriage return, escaped in the span
// its first character picks, whatever bytes stand at a line's ends or next to a line feed.
TEST(PageText, DiffHtmlIsEachLineEscapedInItsSpan) {
    // A reference renderer. It splits the text at line feeds, strips one final carriage return
    // from each line, and wraps each line in the add, del or ctx span. A feed at the very end
    // starts no extra line, so "a\n" gives one span.
    const auto by_lines = [](std::string_view text) {
        std::string out;
        for (std::string_view rest = text; !rest.empty();) {
            const std::size_t nl = rest.find('\n');
            std::string_view line = rest.substr(0, nl);
            rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            // Comparing the line's address with the start of the text tells the first line apart,
            // so a line feed is written only between spans.
            if (line.data() != text.data()) out += '\n';
            out += line.starts_with('+')   ? "<span class=\"add\">"
                   : line.starts_with('-') ? "<span class=\"del\">"
                                           : "<span class=\"ctx\">";
            out += escape(line);
            out += "</span>";
        }
        return out;
    };
    std::vector<std::string> texts = {"",   "\n",     "\n\n",   "a\n",           "\r\n",           "a\r",
                                      "\r", "x\r\ny", "\r\r\n", "+a\n-b\n c\n+", "\xC2\n\xC2\r\n", "<\r\n>\r"};
    // Every byte before, at and after a line feed, in lines shorter and longer than one block of the scan.
    for (const std::size_t size : {3, 20}) {
        const std::string line(size, 'a');
        for (int b = 0; b < 256; ++b)
            for (const std::size_t at : {std::size_t{0}, size - 1, size, size + 1, 2 * size})
                for (const char* feed : {"\n", "\r\n"}) {
                    std::string text = line + feed + "-" + line;
                    if (at < text.size()) text[at] = static_cast<char>(b);
                    texts.push_back(text);
                    // Each generated text is also tested with a leading '+' and a trailing feed,
                    // so the first line becomes an add span and the text ends on a line feed.
                    texts.push_back("+" + text + "\n");
                }
    }
    for (const std::string& text : texts) {
        std::string out = "kept:";
        diff_html_to(out, text);
        ASSERT_EQ(out, "kept:" + by_lines(text)) << ::testing::PrintToString(text);
    }
}

}  // namespace
}  // namespace kestrow::page::tmpl
