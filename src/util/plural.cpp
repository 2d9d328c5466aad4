/*
 * Builds counted nouns for messages: noun picks the singular for exactly 1 and a plural otherwise,
 * and count prefixes the number.
 */
#include "util/plural.hpp"

#include <fmt/format.h>

namespace kestrow::util {

std::string noun(std::uint64_t n, std::string_view singular) {
    if (n == 1) return std::string(singular);
    // Needs at least two letters, so a lone "y" just gets "s"; "entry" has the consonant r before
    // its y and becomes "entries", while "day" becomes "days".
    const bool consonant_y = singular.size() >= 2 && singular.back() == 'y' &&
                             std::string_view("aeiou").find(singular[singular.size() - 2]) == std::string_view::npos;
    if (consonant_y) return fmt::format("{}ies", singular.substr(0, singular.size() - 1));
    return fmt::format("{}s", singular);
}

std::string count(std::uint64_t n, std::string_view singular) { return fmt::format("{} {}", n, noun(n, singular)); }

}  // namespace kestrow::util
