// Counted nouns in messages: the singular for one, the plural for every other count.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrow::util {

// The noun as the count takes it: "commit" for 1, else "commits"; a consonant and "y" at the end become
// "ies" ("summaries", "entries"), a vowel and "y" do not ("days"). Only the last word changes.
std::string noun(std::uint64_t n, std::string_view singular);

// "{n} {noun}": "1 commit", "0 commits", "3 summaries".
std::string count(std::uint64_t n, std::string_view singular);

}  // namespace kestrow::util
