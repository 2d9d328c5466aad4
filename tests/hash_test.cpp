/*
 * Checks the hex SHA-256 helpers against known digests of the empty string and "abc". It also
 * checks that hashing a list of pieces, embedded NUL included, equals hashing their concatenation,
 * and that hex output is lowercase.
 */
#include "hash.hpp"

#include <gtest/gtest.h>

namespace kestrow::hash {
namespace {

TEST(Hash, Sha256KnownDigests) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256_hex(std::string_view("a\0b", 3)), hex(sha256({"a", std::string_view("\0", 1), "b"})));
    EXPECT_EQ(hex_digest(sha256("abc")).view(), sha256_hex("abc"));
}

TEST(Hash, HexIsLowerCaseTwoDigitsPerByte) {
    EXPECT_EQ(hex(std::string_view("\x00\xff\x0a\x9B", 4)), "00ff0a9b");
    EXPECT_EQ(hex(std::string_view()), "");
}

}  // namespace
}  // namespace kestrow::hash
