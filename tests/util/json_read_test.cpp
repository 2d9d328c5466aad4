#include "util/json_read.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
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

// The text handed to `pick_json` in pieces of `size` bytes.
std::optional<json> picked(const std::string& text, const Pick& pick, std::size_t size,
                           std::size_t budget = std::size_t{1} << 30) {
    std::size_t at = 0;
    return pick_json(
        [&]() -> std::string_view {
            const std::string_view piece = std::string_view(text).substr(at, size);
            at += piece.size();
            return piece;
        },
        pick, budget);
}

// Picked whole, in pieces of any size, a text reads as the library reads it.
void expect_library_result_picked(const std::string& text) {
    const auto library = json::parse(text, nullptr, false);
    for (std::size_t size : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, text.size() + 1}) {
        const auto read = picked(text, Pick{}, size);
        if (library.is_discarded()) {
            EXPECT_FALSE(read.has_value()) << "accepted in pieces of " << size << ": " << text;
        } else {
            ASSERT_TRUE(read.has_value()) << "refused in pieces of " << size << ": " << text;
            EXPECT_TRUE(same(*read, library)) << text << " read as " << read->dump();
        }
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
        "1e400",
        "-1e400",
        "1e-400",
        // Repeated keys: the later value stays, whatever its kind.
        R"({"a":{"x":1},"a":[2]})",
        R"({"a":1,"b":2,"a":{"c":3}})",
        // Strings: escapes, surrogate pairs, NUL, UTF-8 of every length, control bytes.
        R"("\"\\\/\b\f\n\r\t\u0000\u001f\u0041\u00e9\u20AC\ud83d\ude00")",
        "\"\x7f\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"",
        R"("\ud83d")",
        R"("\ude00")",
        R"("\ud83d\u0041")",
        R"("\ud83dx")",
        R"("\u12")",
        R"("\x")",
        R"("\u12g4")",
        "\"\x01\"",
        "\"a\nb\"",
        "\"\xff\"",
        "\"\xc3\"",
        "\"\xc0\x80\"",
        "\"\xed\xa0\x80\"",
        "\"\xf4\x90\x80\x80\"",
        // Broken or odd texts.
        "",
        " ",
        "{",
        "}",
        "[1,]",
        "[,1]",
        R"({"a":1,})",
        R"({"a"})",
        R"({1:2})",
        "01",
        "-",
        "1.",
        ".5",
        "+1",
        "1e",
        "1e+",
        "tru",
        "nul",
        "falsey",
        "{}x",
        "{} {}",
        "\xef\xbb\xbf{}",
        "\xef{}",
        std::string("{}\0x", 4),
        std::string("\0", 1),
        "[\"a\"\x0b]",
        deep,
        std::string(2000, '[') + std::string(2000, ']'),
        "{\"k\":\"" + std::string(100000, 'x') + "\"}",
    };
    for (const auto& text : cases) {
        expect_library_result(text);
        // Read in pieces, nesting past a few hundred levels and a byte-order mark are refused, and a
        // NUL byte after the value does not end the text as it does for the library.
        if (text.starts_with("[[[") || text.starts_with("\xef") || text.find('\0') != std::string::npos) {
            if (text.size() > 256 * 2 + 2) {
                EXPECT_FALSE(picked(text, Pick{}, 5)) << text.substr(0, 10);
            }
            continue;
        }
        expect_library_result_picked(text);
    }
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
            expect_library_result_picked(changed);
        }
}

// Only what the pick names is kept; everything else is checked and passed over.
TEST(JsonRead, PickKeepsTheNamedMembersOnly) {
    const Pick pick = Pick::fields({
        {"type", {}},
        {"display", Pick::text(5)},
        {"message", Pick::fields({{"content",
                                   [] {
                                       Pick content = Pick::text(3);
                                       content.items = {Pick::fields({{"is_error", {}}})};
                                       return content;
                                   }()}})},
        {"result", {}},
    });
    struct Case {
        std::string name, text;
        std::optional<json> kept;
    };
    const std::string big(100000, 'x');
    const std::vector<Case> cases = {
        {"unnamed members go, whatever they hold",
         R"({"type":"user","originalFile":")" + big + R"(","n":[1,{"a":"é"}],"result":{"k":[1,2]}})",
         json{{"type", "user"}, {"result", {{"k", {1, 2}}}}}},
        {"a text is cut on a character boundary", R"({"display":"abcdéfg"})", json{{"display", "abcd"}}},
        {"a short text is kept whole", R"({"display":"ab"})", json{{"display", "ab"}}},
        {"a text where an object is named is kept whole", R"({"message":"a long text"})",
         json{{"message", "a long text"}}},
        {"an array's items keep their own members",
         R"({"message":{"content":[{"is_error":true,"content":")" + big + R"("},7,"text"],"model":"m"}})",
         json{{"message", {{"content", json::array({json{{"is_error", true}}, 7, "text"})}}}}},
        {"a named text of the content", R"({"message":{"content":"hello"}})", json{{"message", {{"content", "hel"}}}}},
        {"a repeated key takes the later value", R"({"type":{"a":1},"type":2,"message":{"x":1},"message":{}})",
         json{{"type", 2}, {"message", json::object()}}},
        {"a broken value where nothing is kept fails all", R"({"type":"user","other":[1,]})", std::nullopt},
        {"invalid UTF-8 where nothing is kept fails all", "{\"other\":\"\xc3(\"}", std::nullopt},
        {"text after the value fails", R"({"type":"user"} x)", std::nullopt},
    };
    for (const auto& c : cases)
        for (std::size_t size : {std::size_t{1}, std::size_t{4}, std::size_t{4096}}) {
            const auto read = picked(c.text, pick, size);
            EXPECT_EQ(read, c.kept) << c.name << " in pieces of " << size;
        }
}

// What is kept is bounded: over the budget, the record is not read at all.
TEST(JsonRead, PickRefusesToKeepMoreThanTheBudget) {
    const std::string text =
        R"({"result":")" + std::string(5000, 'r') + R"(","skipped":")" + std::string(50000, 's') + R"("})";
    const Pick pick = Pick::fields({{"result", {}}});
    EXPECT_EQ(picked(text, pick, 64, 6000), json({{"result", std::string(5000, 'r')}}));
    EXPECT_FALSE(picked(text, pick, 64, 4000));
    EXPECT_FALSE(picked(text, Pick{}, 64, 6000));  // kept whole, the skipped text counts too
}

}  // namespace
}  // namespace kestrow::util
