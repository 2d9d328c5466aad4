// Reading JSON text that other programs wrote (assistants' records, megabytes of tool output) into
// nlohmann values, faster than the library's own parser and with exactly its result.
#pragma once

#include <cstddef>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestrow::util {

// What `nlohmann::json::parse(text, nullptr, false)` gives, with none for the discarded value:
// the same value, number types and all. Plain text (the common case) is read in runs rather than
// character by character; anything unusual (a byte-order mark, a number the quick road cannot
// convert, nesting past a few hundred levels, or any error) is handed to the library as it is.
std::optional<nlohmann::json> read_json(std::string_view text);

// What `pick_json` keeps of a value: all of it, or its shape as the fields below say.
struct Pick {
    struct Member;

    bool whole = true;
    // Not whole: a text is kept cut to this many bytes (on a character boundary).
    std::size_t text_bytes = std::numeric_limits<std::size_t>::max();
    // Not whole: the members an object keeps, each as its pick says; the others are passed over.
    std::vector<Member> members;
    // Not whole: how each item of an array is kept (at most one pick); without one, no items are.
    std::vector<Pick> items;

    // An object's members of these names, nothing else (texts and other values kept whole).
    static Pick fields(std::vector<Member> members);
    // A text cut to `bytes`.
    static Pick text(std::size_t bytes);
};

struct Pick::Member {
    std::string name;
    Pick pick;
};

// Reads one JSON value from text handed over a piece at a time (`next` gives an empty piece at its
// end), keeping only what `pick` names: the text is never held whole, so a record of gigabytes
// costs the little that is kept. None when the text is not one JSON value (as the library judges
// it; nesting past a few hundred levels counts as not), or when what is kept would take more than
// about `budget` bytes.
std::optional<nlohmann::json> pick_json(const std::function<std::string_view()>& next, const Pick& pick,
                                        std::size_t budget);

}  // namespace kestrow::util
