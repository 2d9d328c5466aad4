/*
 * Checks the argument parser's help layout at the one-hundred-column limit, its strict 32-bit
 * number parsing and the similarity score used to suggest names.
 */
#include "argparse.hpp"

#include <gtest/gtest.h>

namespace kestrow::argparse {
namespace {

// A command with one long option, so the widest entry and the help text's width are fixed and only
// the text varies.
Command tool(std::string help_text) {
    Command c;
    c.name = "tool";
    c.about = "A tool";
    c.args.push_back(option("long_option_name_here", "VALUE", std::move(help_text)));
    return c;
}

TEST(Argparse, ShortHelpMovesTextsUnderTheirEntriesOnlyWhenALineWouldPassOneHundredColumns) {
    // The widest entry "    --long-option-name-here <VALUE>" is 35 wide: W = 35 + 12 = 47, leaving 53
    // columns.
    const std::string fits(53, 'f');
    // One column too many: every entry's text, the built-in help entry's included, moves to its
    // own line indented ten spaces.
    const std::string too_wide(54, 'w');
    EXPECT_EQ(help(tool(fits), {"tool"}, false),
              "A tool\n\nUsage: tool [OPTIONS]\n\nOptions:\n"
              "      --long-option-name-here <VALUE>  " +
                  fits +
                  "\n"
                  "  -h, --help" +
                  std::string(27, ' ') + "Print help\n");
    EXPECT_EQ(help(tool(too_wide), {"tool"}, false),
              "A tool\n\nUsage: tool [OPTIONS]\n\nOptions:\n"
              "      --long-option-name-here <VALUE>\n          " +
                  too_wide +
                  "\n"
                  "  -h, --help\n          Print help\n");
}

// Only plain decimal digits pass, leading zeros included; a sign, surrounding space, hex prefix,
// decimal point, empty text or a value above 4294967295 gives no value.
TEST(Argparse, WholeNumbersUpToThirtyTwoBits) {
    const std::vector<std::pair<std::string, std::optional<std::uint32_t>>> cases = {
        {"0", 0u},          {"3", 3u},
        {"007", 7u},        {"4294967295", 4294967295u},
        {"4294967296", {}}, {"99999999999999999999", {}},
        {"", {}},           {"-1", {}},
        {"+3", {}},         {" 3", {}},
        {"3 ", {}},         {"0x10", {}},
        {"3.0", {}},        {"three", {}},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parse_u32(text), expected) << "'" << text << "'";
}

// The 0.7 threshold separates swapped or transposed letters from unrelated names; identical names
// score exactly 1.
TEST(Argparse, SimilarNames) {
    EXPECT_GT(similarity("inti", "init"), 0.7);
    EXPECT_GT(similarity("jsno", "json"), 0.7);
    EXPECT_GT(similarity("stauts", "status"), 0.7);
    EXPECT_LT(similarity("bogus", "init"), 0.7);
    EXPECT_LT(similarity("publish", "verify"), 0.7);
    EXPECT_DOUBLE_EQ(similarity("same", "same"), 1.0);
}

}  // namespace
}  // namespace kestrow::argparse
