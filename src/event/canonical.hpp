// The canonical JSON text that events are hashed over, the hash itself, and the pretty text of values.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "event/kind.hpp"
#include "hash.hpp"

namespace kestrow::event {

// Appends the canonical text of the value: no white space, keys sorted bytewise at every depth, only the
// escapes \" \\ \b \f \n \r \t and \u00xx for other control characters. Never throws; a string holding
// invalid UTF-8 is written with each maximal invalid subsequence replaced by U+FFFD.
void write_canonical(const Json& value, std::string& out);
void write_canonical(const OrderedJson& value, std::string& out);
std::string canonical(const Json& value);

// Shortest text that reads back as the same double, with a fraction digit when there is no exponent;
// "null" for infinities and NaN.
std::string float_text(double x);

// Replaces invalid UTF-8 in every string and key of the value by U+FFFD, so the value stored is the value
// hashed.
void make_valid_utf8(Json& value);

// SHA-256 over prev_hash, "\n", ts, "\n", the kind's name, "\n", the canonical payload; lower-case hex.
std::string hash_for(std::string_view prev_hash, std::string_view ts, EventKind kind, const Json& payload);
// The same hash over a payload already given as its canonical text, without allocating.
hash::HexDigest hash_for_text(std::string_view prev_hash, std::string_view ts, EventKind kind,
                              std::string_view canonical_payload);

// True only when the text is JSON that write_canonical would write back byte for byte, so hashing the text
// equals hashing its parsed value. Conservative: false for anything it is not sure of (floats, escaped keys,
// white space, very deep nesting), which then takes the parse-and-write road.
bool is_canonical(std::string_view text);
// The value of a text that is_canonical accepts, read in the same pass and several times faster than the
// general parser; nothing for any other text.
std::optional<Json> read_canonical(std::string_view text);

// Appends the text of a string body that `CanonicalReader::raw_string` gave with escapes.
void append_unescaped(std::string& out, std::string_view body);

// Reads a text that is_canonical accepted (or that write_canonical wrote) one value at a time, so a record can
// be decoded straight from the stored text without building its JSON value. What the check already made sure
// of (the strings, the order of keys) is not checked again. Anything the check would refuse that it does meet
// (white space, floats, escaped keys, nesting past a few levels) is refused: the call fails, every later one
// fails too, and `done` stays false; the caller then takes the general road, which also finds the error to
// report.
class CanonicalReader {
public:
    enum class Type { Null, Boolean, Integer, String, Array, Object, Other };

    explicit CanonicalReader(std::string_view text) : s_(text) {}

    // The type of the value at hand.
    Type peek() const;
    bool null();
    bool boolean(bool& out);
    // An integer the general parser keeps as a 64-bit one: its magnitude and sign.
    bool integer(std::uint64_t& magnitude, bool& negative);
    // A string's body as written, and whether it holds escapes.
    bool raw_string(std::string_view& body, bool& escaped);
    // A string's text, assigned to `out`.
    bool string(std::string& out);
    // `array_begin`, then `array_next` before each item: false at the closing bracket (or on a refusal).
    bool array_begin();
    bool array_next();
    // `object_begin`, then `object_next` before each member gives its key: false at the closing brace.
    bool object_begin();
    bool object_next(std::string_view& key);
    // Any one value, read and left. It is only looked through for where it ends: for the stored text of an
    // event, which was checked when it was read.
    bool skip();
    // Nothing refused so far.
    bool ok() const { return !bad_; }
    // The whole text read, every bracket closed, nothing refused.
    bool done() const;

private:
    static constexpr std::size_t MAX_DEPTH = 16;

    bool refuse();
    bool word(std::string_view w);
    bool open(char bracket);
    bool more(char close);
    bool skip_string();
    bool skip_nested();

    std::string_view s_;
    std::size_t pos_ = 0;
    std::size_t depth_ = 0;
    bool bad_ = false;
    std::array<bool, MAX_DEPTH> first_{};
};

// Pretty JSON with two-space indentation, no trailing line feed. Never throws: invalid UTF-8 in a
// string is written with U+FFFD.
std::string dump_pretty(const OrderedJson& value);
std::string dump_pretty(const Json& value);

}  // namespace kestrow::event
