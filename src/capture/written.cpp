/*
 * Follows which lines of a session's write still count as its own. `take_away` shrinks `standing`
 * as later removals are seen. `finish` then records as `taken_back` the written lines that no
 * longer stand, using `difference`. `take_away` matches by trimmed text, while `difference`
 * matches exact text.
 */
#include "capture/written.hpp"

#include <string_view>
#include <unordered_map>

#include "utf8.hpp"

namespace kestrow::capture::written {

Write Tracked::finish() && {
    Write out{std::move(path), std::move(lines)};
    // Example: lines {a, b, b} with standing {b} gives taken_back {a, b}. `standing` is not moved,
    // so it is still whole here.
    out.taken_back = difference(out.lines, standing);
    return out;
}

void take_away(std::vector<std::string>& standing, const std::vector<std::string>& removed) {
    if (standing.empty() || removed.empty()) return;
    // Counting per trimmed text lets two removals of the same line take away two standing copies.
    // The keys view into `removed`, which outlives this call.
    std::unordered_map<std::string_view, std::size_t> pending;
    for (const auto& line : removed)
        if (auto t = utf8::trim(line); !t.empty()) ++pending[t];
    if (pending.empty()) return;
    // `erase_if` walks in order, so the earliest matching standing lines go first. A blank
    // standing line is never removed, since no empty key is counted.
    std::erase_if(standing, [&](const std::string& line) {
        auto found = pending.find(utf8::trim(line));
        if (found == pending.end() || found->second == 0) return false;
        --found->second;
        return true;
    });
}

std::vector<std::string> difference(const std::vector<std::string>& lines, const std::vector<std::string>& standing) {
    std::unordered_map<std::string_view, std::size_t> left;
    // Counts each exact standing text; a line in `lines` is kept only once its standing count is
    // used up.
    for (const auto& line : standing) ++left[line];
    std::vector<std::string> out;
    for (const auto& line : lines) {
        auto it = left.find(line);
        if (it != left.end() && it->second > 0)
            --it->second;
        else
            out.push_back(line);
    }
    return out;
}

}  // namespace kestrow::capture::written
