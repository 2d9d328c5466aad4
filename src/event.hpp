// The event record of the log. Its kinds, payloads and canonical text live in event/, included here, so
// one include gives the whole event.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
    // The decoded payload, or null while the event holds only the payload's text (below).
    Json payload;
    // The payload's canonical text, for an event read without decoding its payload (`Store::all_unchained`):
    // a whole-log pass reads each payload once into the record it needs, and the text takes a fraction of
    // the room of the decoded value. Empty when `payload` holds the value.
    std::string payload_text;
    std::string prev_hash;
    std::string hash;

    // Strictly decodes the payload into one record type (IntentPayload, CommitPayload, ...): from the text
    // when the event holds it, through the decoded value when the text reader cannot be sure, which also
    // gives the decoding error.
    template <class T>
    Result<T> payload_as() const {
        if (payload_text.empty()) return T::deserialize(payload);
        CanonicalReader reader(payload_text);
        T out{};
        if (T::read_text(reader, out) && reader.done()) return out;
        return T::deserialize(payload_value());
    }

    // The decoded payload; for an event that holds only the text, decoded at the first call and kept with the
    // event (so not to be called from two threads at once on one event).
    const Json& payload_value() const;
    // A string member of the payload object, seen where the event keeps it; nothing when there is no such
    // member or it holds no string.
    std::optional<std::string_view> payload_string(std::string_view key) const;
    // Appends the items of an array member of the payload object, seen in place; false, with `out` as it
    // was, when there is no such member, it is no array or an item is no string.
    bool payload_strings(std::string_view key, std::vector<std::string_view>& out) const;
    // Replaces the payload with a decoded value.
    void set_payload(Json value);
    // Gives back the room the payload takes, for a reader of a whole log that is done with this event: the
    // payload reads as null afterwards.
    void release_payload();

    // One line describing the event; reads payload keys leniently and never fails.
    std::string title() const;

    // The eight keys in declaration order; "commit_sha" is null when absent.
    OrderedJson to_json() const;

    // Payloads compare by value, whichever way each event holds its own.
    bool operator==(const Event& other) const;

private:
    mutable std::shared_ptr<const Json> decoded_;
};

void to_json(OrderedJson& j, const Event& e);

// A commit's time is its payload's non-empty `committed_at`; every other event's time is its `ts`.
std::string_view effective_ts(const Event& event);

// The text up to the first line feed (a carriage return before it dropped), trimmed of Unicode white space.
std::string first_line(std::string_view text);
// The same as a view into `text`.
std::string_view first_line_view(std::string_view text);

// The current UTC time, "%Y-%m-%dT%H:%M:%S.mmmZ" (24 characters, milliseconds cut).
std::string now_ts();
// Unix seconds as "%Y-%m-%dT%H:%M:%SZ"; nothing when the date is out of range.
std::optional<std::string> ts_from_unix(std::int64_t secs);

}  // namespace kestrow::event
