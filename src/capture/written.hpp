// The lines a session wrote to one file, followed through its records in order: a line the
// session itself removed or replaced later (by an edit, a patch's "-" lines, or writing the whole
// file anew) no longer counts as its own, so a person's rework is not confused with the
// assistant's second thoughts.
#pragma once

#include <string>
#include <vector>

#include "capture/adapter.hpp"

namespace kestrow::capture::written {

// A write while a session's records are read: the lines as the reader merges them (`lines`),
// and beside them the lines that still stand after the session's own later edits.
struct Tracked : Write {
    std::vector<std::string> standing;

    // Hands out the write with `taken_back` filled in.
    Write finish() &&;
};

// Removes one standing line per removed line, matched by trimmed text; a removed line that
// does not stand (a person's line, or one never written) changes nothing.
void take_away(std::vector<std::string>& standing, const std::vector<std::string>& removed);

// `lines` minus `standing` as multisets of exact texts, in the order of `lines`.
std::vector<std::string> difference(const std::vector<std::string>& lines, const std::vector<std::string>& standing);

}  // namespace kestrow::capture::written
