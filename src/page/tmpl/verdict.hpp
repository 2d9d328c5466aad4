// The at-a-glance summary of a page context: headline, span, highlights, the decisions of the printed
// sheet and the line on AI use. The page shows it and the report exports it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "page/context.hpp"

namespace kestrow::page::tmpl {

struct SheetDecision {
    std::string id;
    std::string text;
    bool operator==(const SheetDecision&) const = default;
};

struct Verdict {
    std::string headline;
    bool headline_is_cut = false;  // the page then shows the whole `project.what` below it
    std::string span;
    std::vector<std::string> highlights;         // at most 3
    std::vector<SheetDecision> sheet_decisions;  // at most 6
    std::uint64_t more_decisions = 0;
    std::string ai_line;

    static Verdict of(const PageContext& ctx);
    bool operator==(const Verdict&) const = default;
};

// The decision entries with a non-blank title as (id, trimmed title): the pinned ones first in pin
// order, then the others in timeline order.
std::vector<std::pair<std::string, std::string>> ordered_decisions(const PageContext& ctx);

void to_json(OrderedJson& j, const SheetDecision& v);
void to_json(OrderedJson& j, const Verdict& v);

}  // namespace kestrow::page::tmpl
