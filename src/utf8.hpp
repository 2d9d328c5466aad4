// UTF-8 text helpers: every text that enters the log or the output is valid UTF-8.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestrow::utf8 {

bool valid(std::string_view bytes);

// The length of the leading run of ASCII bytes, read eight at a time.
std::size_t ascii_prefix(std::string_view bytes);

// Replaces each maximal invalid subsequence by U+FFFD; valid input comes back unchanged.
std::string lossy(std::string_view bytes);

// Strips characters with the Unicode White_Space property from both ends.
// Invalid sequences are kept as they are (they are not white space).
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

bool is_white_space(char32_t c);

// Lower-cases A-Z only; every other byte is unchanged.
std::string ascii_lower(std::string_view text);

// Full Unicode case mappings, locale-independent: upper("ß") is "SS". Invalid sequences become U+FFFD.
std::string lower(std::string_view text);
std::string upper(std::string_view text);

// Letters (Alphabetic) and numbers (Nd, Nl, No).
bool is_alphanumeric(char32_t c);

// Decodes one character at `pos`; returns the character and its length in bytes,
// or {U+FFFD, length of the maximal invalid subsequence} for invalid input.
struct Decoded {
    char32_t c;
    std::size_t len;
    bool ok;
};
Decoded decode(std::string_view bytes, std::size_t pos);

void append(std::string& out, char32_t c);

// The lines of a text split at "\n", a "\r" before it dropped; no empty last line for a final "\n".
std::vector<std::string_view> split_lines(std::string_view text);

// The fields of a text split at runs of Unicode white space.
std::vector<std::string_view> fields(std::string_view text);

// The pieces between the separators, each trimmed; empty pieces are dropped ("a, ,b" gives a and b).
std::vector<std::string> split_list(std::string_view text, char separator = ',');

// Number of characters (invalid subsequences count as one each).
std::size_t length(std::string_view text);

// The longest prefix of at most `max_chars` characters.
std::string_view prefix_chars(std::string_view text, std::size_t max_chars);

// Whether the character acts on a terminal instead of showing: C0 controls other than line feed and
// tab, DEL, C1 controls, and the bidirectional embeddings, overrides and isolates (U+202A-U+202E,
// U+2066-U+2069).
bool is_terminal_control(char32_t c);

// Recorded or outside text made safe for a terminal: each terminal control is shown the way JSON
// escapes it ("\u001b"), so a JSON text stays JSON with the same meaning; a carriage return right
// before a line feed is dropped, invalid sequences become U+FFFD, line feeds and tabs stay.
std::string neutralised(std::string_view text);

// One line of outside text for a message: white-space controls turned into spaces, the rest
// neutralised, and the result cut to at most `max_chars` characters.
std::string printable(std::string_view text, std::size_t max_chars);

// The columns a character takes on a terminal: 0 for combining marks (Mn, Me) and format characters
// (Cf), 2 for East Asian wide and full-width ones, 1 for every other.
int columns(char32_t c);

// Whether the character is a combining mark (general category Mn or Me), drawn over the one before.
bool is_mark(char32_t c);

}  // namespace kestrow::utf8
