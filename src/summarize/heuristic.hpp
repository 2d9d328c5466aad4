// The template summary of a week, written when no language model is chosen or the model fails.
#pragma once

#include <string>
#include <string_view>

#include "summarize/weeks.hpp"

namespace kestrow::summarize::heuristic {

// Up to three paragraphs joined by a blank line, no final line feed.
std::string summarize(const weeks::Week& week);

// Trimmed, the final run of "." removed, then trimmed at the end again.
std::string trim_stop(std::string_view text);

}  // namespace kestrow::summarize::heuristic
