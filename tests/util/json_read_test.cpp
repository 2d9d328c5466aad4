#include "util/json_read.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrow::util {
namespace {

using nlohmann::json;

// Equal values of equal types all the way down: 1 read as unsigned is not 1 read as signed.
bool same(const json& a, const json& b) {
    if (a.type() != b.type() || a != b) return false;
    if (a.is_array())
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!same(a[i], b[i])) return false;
    if (a.is_object())
        for (const auto& [key, value] : a.items())
            if (!same(value, b.at(key))) return false;
    return true;
}

// The reader must give the library's answer for every text: the same value, or none where the
// library discards the text.
void expect_library_result(const std::string& text) {
    const auto library = json::parse(text, nullptr, false);
    const auto read = read_json(text);
    if (library.is_discarded()) {
        EXPECT_FALSE(read.has_value()) << "accepted: " << text;
    } else {
        ASSERT_TRUE(read.has_value()) << "refused: " << text;
        EXPECT_TRUE(same(*read, library)) << text << " read as " << read->dump();
    }
}

TEST(JsonRead, GivesTheLibrarysResult) {
    const std::string deep = std::string(300, '[') + std::string(300, ']');
    const std::string cases[] = {
        // Values of every kind, with the spacing and order other programs write.
        R"({"type":"user","message":{"content":[{"type":"tool_result","is_error":false}]},"n":3})",
        " { \"b\" : 1 ,\t\"a\" : [ true , false , null ] }\r\n",
        "[0,-0,1,-1,18446744073709551615,-9223372036854775808,18446744073709551616,-9223372036854775809]",
        "[1.5,-0.0,1e3,1E-3,2.5e+2,0.1,123456789012345678901234567890,4.9e-324,2.2250738585072014e-308]",
        "1e400", "-1e400", "1e-400",
        // Repeated keys: the later value stays, whatever its kind.
        R"({"a":{"x":1},"a":[2]})", R"({"a":1,"b":2,"a":{"c":3}})",
        // Strings: escapes, surrogate pairs, NUL, UTF-8 of every length, control bytes.
        R"("\"\\\/\b\f\n\r\t\u0000\u001f\u0041\u00e9\u20AC\ud83d\ude00")",
        "\"\x7f\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"",
        R"("\ud83d")", R"("\ude00")", R"("\ud83d\u0041")", R"("\ud83dx")", R"("\u12")", R"("\x")", R"("\u12g4")",
        "\"\x01\"", "\"a\nb\"", "\"\xff\"", "\"\xc3\"", "\"\xc0\x80\"", "\"\xed\xa0\x80\"", "\"\xf4\x90\x80\x80\"",
        // Broken or odd texts.
        "", " ", "{", "}", "[1,]", "[,1]", R"({"a":1,})", R"({"a"})", R"({1:2})", "01", "-", "1.", ".5", "+1",
        "1e", "1e+", "tru", "nul", "falsey", "{}x", "{} {}", "\xef\xbb\xbf{}", "\xef{}", std::string("{}\0x", 4),
        std::string("\0", 1), "[\"a\"\x0b]", deep,
        std::string(2000, '[') + std::string(2000, ']'),
        "{\"k\":\"" + std::string(100000, 'x') + "\"}",
    };
    for (const auto& text : cases) expect_library_result(text);
}

// Cutting a record anywhere (a line still being written) or putting a byte that needs care at any
// place: plain runs are scanned several bytes at a time, so every offset is tried.
TEST(JsonRead, AgreesWithTheLibraryOnEveryCutAndChangedByte) {
    const std::string record =
        R"({"uuid":"5d1c","toolUseResult":{"filePath":"/w/a.js","content":"line one\nline \"two\"\té\u00e9"},)"
        R"("n":[12,-3,4.25e1],"ok":true,"no":null})";
    for (std::size_t cut = 0; cut <= record.size(); ++cut) expect_library_result(record.substr(0, cut));
    const std::string bytes[] = {"\"", "\\", "\x01", "\x1f", " ", "\xc3", "\xff", "\xe9", "}", ",", "0", "\\u"};
    for (std::size_t at = 0; at < record.size(); ++at)
        for (const auto& b : bytes) {
            std::string changed = record;
            changed.replace(at, 1, b);
            expect_library_result(changed);
        }
}

}  // namespace
}  // namespace kestrow::util
