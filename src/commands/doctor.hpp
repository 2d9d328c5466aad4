// Checks the set-up of one working tree and of the machine, one verdict per check, and repairs the
// hooks, the git exclude entry and the device key.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ctx.hpp"
#include "error.hpp"

namespace kestrow::commands::doctor {

enum class Verdict : std::uint8_t { Ok, Warn, Fail };

struct Line {
    Verdict verdict;
    std::string label, message;
    bool fixable = false;  // a failure `--fix` repairs
};

struct Report {
    std::vector<Line> lines;
    void add(Verdict verdict, std::string_view label, std::string message) {
        lines.push_back({verdict, std::string(label), std::move(message)});
    }
    void add_fixable(std::string_view label, std::string message) {
        lines.push_back({Verdict::Fail, std::string(label), std::move(message), true});
    }
};

Status run(Ctx& ctx, bool fix);

// The hook text without kestrow's marked block for `hook`: each marker line and the line after it.
std::string without_block(std::string_view text, std::string_view hook);

}  // namespace kestrow::commands::doctor
