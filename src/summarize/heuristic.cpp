/*
 * Builds a plain-English summary of one week from its commits, decisions and detected patterns,
 * without asking any model. `summarize` always starts with an opening sentence that counts commits
 * and active days and names the busiest files. It then adds a decisions paragraph and a patterns
 * paragraph, or one sentence saying there were neither. Each decision and pattern detail passes
 * through `trim_stop` first, so its own trailing full stop never doubles the sentence's.
 */
#include "summarize/heuristic.hpp"

#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "utf8.hpp"
#include "util/plural.hpp"

namespace kestrow::summarize::heuristic {

namespace {

// An unknown kind is printed as its own name.
std::string_view phrase(std::string_view kind) {
    if (kind == "revert") return "a revert";
    if (kind == "retry") return "repeated attempts at the same files";
    if (kind == "fix_after_ai") return "a fix after an AI session";
    if (kind == "stall") return "a stall";
    return kind;
}

// "a", "a and b", "a, b and c".
std::string spoken_list(const std::vector<std::string>& items) {
    // No serial comma: {x, y, z} joins x and y with ", " and then adds " and z".
    if (items.size() < 2) return items.empty() ? std::string() : items[0];
    return fmt::format("{} and {}", fmt::join(items.begin(), items.end() - 1, ", "), items.back());
}

std::string opening(const weeks::Week& week) {
    const std::string start = weeks::date_text(week.start);
    if (week.commits.empty()) return fmt::format("In the week of {} there were no commits.", start);
    std::string text = fmt::format("In the week of {} you made {} over {}.", start,
                                   util::count(week.commits.size(), "commit"), util::count(week.days_active(), "day"));
    // The busiest-files sentence is left out when the week's commits touched no files.
    if (const auto top = week.top_files(); !top.empty())
        text += fmt::format(" Most of the changes landed in {}.", spoken_list(top));
    return text;
}

}  // namespace

std::string trim_stop(std::string_view text) {
    text = utf8::trim(text);
    while (!text.empty() && text.back() == '.') text.remove_suffix(1);
    return std::string(utf8::trim_end(text));
}

std::string summarize(const weeks::Week& week) {
    std::vector<std::string> paragraphs = {opening(week)};
    if (!week.decisions.empty()) {
        std::vector<std::string> texts;
        for (const auto& d : week.decisions) texts.push_back(trim_stop(d));
        paragraphs.push_back(fmt::format("You wrote down {}: {}.", util::count(week.decisions.size(), "decision"),
                                         fmt::join(texts, "; ")));
    }
    if (!week.patterns.empty()) {
        std::vector<std::string> items;
        for (const auto& p : week.patterns) {
            const auto detail = trim_stop(p.detail);
            // A detail that is empty after trimming gives the phrase alone, e.g. "a stall" rather
            // than "a stall ()".
            items.push_back(detail.empty() ? std::string(phrase(p.kind))
                                           : fmt::format("{} ({})", phrase(p.kind), detail));
        }
        paragraphs.push_back(fmt::format("The analysis found {} that week: {}.",
                                         util::count(week.patterns.size(), "pattern"), fmt::join(items, "; ")));
    }
    // This sentence appears only when both lists are empty; otherwise the missing paragraph is
    // simply left out.
    if (week.decisions.empty() && week.patterns.empty())
        paragraphs.emplace_back("No decisions were written down that week, and the analysis found no patterns.");
    return fmt::format("{}", fmt::join(paragraphs, "\n\n"));
}

}  // namespace kestrow::summarize::heuristic
