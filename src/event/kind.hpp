// The eight kinds of event and their stored names.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <ostream>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json_fwd.hpp>

#include "error.hpp"

namespace kestrow::event {

// Payload values: objects keep their keys unique and in ascending byte order.
using Json = nlohmann::json;
// For texts written straight from a record, where keys stay in declaration order.
using OrderedJson = nlohmann::ordered_json;

// A text that names none of the eight kinds.
struct UnknownEventKind {
    std::string name;
    // "unknown event kind `{name}`"
    std::string message() const;
    Error to_error() const { return Error(message()); }
};

class EventKind {
public:
    enum Value : std::uint8_t { Intent, Commit, AiSession, Decision, Pattern, Summary, Hide, Pin };

    constexpr EventKind() = default;
    constexpr EventKind(Value v) : value_(v) {}  // implicit: EventKind::Commit is a kind
    constexpr operator Value() const { return value_; }

    // The stored name: "intent", "commit", "ai_session", ...
    std::string_view name() const;

    // Exact match of the stored name: no trimming, no case folding.
    static std::expected<EventKind, UnknownEventKind> from_str(std::string_view text);
    // from_str with the UnknownEventKind turned into an Error.
    static Result<EventKind> parse(std::string_view text);

    static constexpr std::array<Value, 8> all() {
        return {Intent, Commit, AiSession, Decision, Pattern, Summary, Hide, Pin};
    }

private:
    Value value_ = Intent;
};

std::ostream& operator<<(std::ostream& os, EventKind kind);
void to_json(Json& j, EventKind kind);
void to_json(OrderedJson& j, EventKind kind);

}  // namespace kestrow::event

template <>
struct fmt::formatter<kestrow::event::EventKind> : fmt::formatter<std::string_view> {
    template <class FormatContext>
    auto format(kestrow::event::EventKind kind, FormatContext& ctx) const {
        return fmt::formatter<std::string_view>::format(kind.name(), ctx);
    }
};
