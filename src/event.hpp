// The event record of the log. Its kinds, payloads and canonical text live in event/, included here, so
// one include gives the whole event.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "error.hpp"
#include "event/canonical.hpp"
#include "event/kind.hpp"
#include "event/payload.hpp"

namespace kestrow::event {

// The value, or JSON null when there is none.
template <class T>
OrderedJson or_null(const std::optional<T>& value) {
    return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

struct Event {
    Event() = default;
    Event(const Event&) = default;
    Event(Event&&) noexcept = default;
    Event& operator=(const Event&) = default;
    Event& operator=(Event&&) noexcept = default;
    // Takes the payload apart depth first: the library's own way moves every value onto a stack it
    // allocates, which is most of the cost of dropping a log read whole.
    ~Event();

    std::int64_t seq = 0;
    std::string id;
    std::string ts;
    EventKind kind;
    std::optional<std::string> commit_sha;
    Json payload;
    std::string prev_hash;
    std::string hash;

    // Strictly decodes a copy of the payload into one record type (IntentPayload, CommitPayload, ...).
    template <class T>
    Result<T> payload_as() const {
        return T::deserialize(payload);
    }

    // One line describing the event; reads payload keys leniently and never fails.
    std::string title() const;

    // The eight keys in declaration order; "commit_sha" is null when absent.
    OrderedJson to_json() const;

    bool operator==(const Event&) const = default;
};

void to_json(OrderedJson& j, const Event& e);

// The text up to the first line feed (a carriage return before it dropped), trimmed of Unicode white space.
std::string first_line(std::string_view text);
// The same as a view into `text`.
std::string_view first_line_view(std::string_view text);

// The current UTC time, "%Y-%m-%dT%H:%M:%S.mmmZ" (24 characters, milliseconds cut).
std::string now_ts();
// Unix seconds as "%Y-%m-%dT%H:%M:%SZ"; nothing when the date is out of range.
std::optional<std::string> ts_from_unix(std::int64_t secs);

}  // namespace kestrow::event
