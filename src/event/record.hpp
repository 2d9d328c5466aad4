// Payload records described once, field by field: the JSON writer and the strict reader both follow
// the description, so a field cannot be written under one key and read under another.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "error.hpp"
#include "event/canonical.hpp"
#include "event/kind.hpp"
#include "utf8.hpp"

namespace kestrow::event::record {

// How an optional field is written when it has no value; readers take a missing key and null alike.
enum class Absent { Null, Omitted };

// A field's values are written as themselves, not through a record description of their own.
struct Plain {};

template <class T, class M, class R = Plain>
struct Field {
    std::string_view key;
    M T::*member;
    Absent absent = Absent::Omitted;
    R record{};
};

template <class T, class M>
constexpr Field<T, M> field(std::string_view key, M T::*member) {
    return {key, member};
}

// A field whose value, or each item of whose sequence, is written through the given record description
// rather than its own `serialize()`. Such records are written only.
template <class T, class M, class R>
constexpr Field<T, M, R> field(std::string_view key, M T::*member, R record) {
    return {key, member, Absent::Omitted, record};
}

// An optional field written as null when it has no value.
template <class T, class M>
constexpr Field<T, std::optional<M>> nullable(std::string_view key, std::optional<M> T::*member) {
    return {key, member, Absent::Null};
}

// A record's name, as decoding errors give it, and its fields in declaration order.
template <class T, class... F>
struct Record {
    std::string_view name;
    std::tuple<F...> fields;
};

template <class T, class... M, class... R>
constexpr Record<T, Field<T, M, R>...> describe(std::string_view name, Field<T, M, R>... fields) {
    return {name, {fields...}};
}

// Decoding errors ----------------------------------------------------------------------------------------

std::unexpected<Error> invalid_type(const Json& v, std::string_view expected);
// "`a` or `b`", or "one of `a`, `b`, `c`".
std::string expected_keys(std::span<const std::string_view> keys);

// A string naming a variant, or an object with exactly one key naming a variant and a null value.
Result<std::size_t> read_variant(const Json& v, std::span<const std::string_view> names);

Result<bool> read_bool(const Json& v);
Result<std::uint64_t> read_u64(const Json& v);
Result<std::int64_t> read_i64(const Json& v);

// Values by their field type -----------------------------------------------------------------------------
// Enumerations take part through `names(E{})`, found by argument-dependent lookup, which gives the stored
// names in the order of the enumerators.

template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// Decodes into `out` in place, so strings are copied once, straight into the record.
template <class M>
Status read_into(const Json& v, M& out) {
    if constexpr (std::is_same_v<M, std::string>) {
        if (!v.is_string()) return invalid_type(v, "a string");
        out = std::string(v.get_ref<const std::string&>());  // sized to fit, as a copy-assignment may not be
    } else if constexpr (std::is_same_v<M, bool>) {
        out = TRY(read_bool(v));
    } else if constexpr (std::is_same_v<M, std::uint64_t>) {
        out = TRY(read_u64(v));
    } else if constexpr (std::is_same_v<M, std::int64_t>) {
        out = TRY(read_i64(v));
    } else if constexpr (std::is_enum_v<M>) {
        out = static_cast<M>(TRY(read_variant(v, names(M{}))));
    } else if constexpr (is_vector<M>::value) {
        if (!v.is_array()) return invalid_type(v, "a sequence");
        const auto& items = v.template get_ref<const Json::array_t&>();
        out.clear();
        out.reserve(items.size());
        for (const auto& item : items) TRY(read_into(item, out.emplace_back()));
    } else {
        out = TRY(M::deserialize(v));
    }
    return {};
}

template <class J, class M>
J write(const M& value) {
    if constexpr (std::is_enum_v<M>) {
        return J(names(M{})[static_cast<std::size_t>(value)]);
    } else if constexpr (is_vector<M>::value) {
        J out = J::array();
        for (const auto& item : value) out.push_back(write<J>(item));
        return out;
    } else if constexpr (requires { value.serialize(); }) {
        return J(value.serialize());
    } else {
        // Numbers, strings and types with a JSON conversion of their own.
        return J(value);
    }
}

// Whole records ------------------------------------------------------------------------------------------

template <class J, class T, class... F>
J write_record(const T& value, const Record<T, F...>& record);

template <class J, class M, class R>
J write_as(const M& value, const R& record) {
    if constexpr (std::is_same_v<R, Plain>) {
        return write<J>(value);
    } else if constexpr (is_vector<M>::value) {
        J out = J::array();
        for (const auto& item : value) out.push_back(write_record<J>(item, record));
        return out;
    } else {
        return write_record<J>(value, record);
    }
}

template <class J, class T, class... F>
J write_record(const T& value, const Record<T, F...>& record) {
    J out = J::object();
    // An ordered object is a vector whose pairs (const keys) are copied, not moved, when it grows: room for
    // every field up front keeps the values written so far from being copied whole.
    if constexpr (requires(typename J::object_t & members) { members.reserve(std::size_t{}); })
        out.template get_ref<typename J::object_t&>().reserve(sizeof...(F));
    std::apply(
        [&](const auto&... f) {
            const auto put = [&](const auto& field) {
                const auto& member = value.*field.member;
                using M = std::remove_cvref_t<decltype(member)>;
                if constexpr (is_optional<M>::value) {
                    if (member)
                        out[std::string(field.key)] = write_as<J>(*member, field.record);
                    else if (field.absent == Absent::Null)
                        out[std::string(field.key)] = nullptr;
                } else {
                    out[std::string(field.key)] = write_as<J>(member, field.record);
                }
            };
            (put(f), ...);
        },
        record.fields);
    return out;
}

template <class T, class M>
Status read_field(const Field<T, M>& field, const Json& v, T& out) {
    auto& member = out.*field.member;
    if constexpr (is_optional<M>::value) {
        if (v.is_null()) {
            member.reset();
            return {};
        }
        return read_into(v, member.emplace());
    } else {
        return read_into(v, member);
    }
}

// Reads the value of the record's field number I.
template <std::size_t I, class T, class... F>
Status read_nth(const Record<T, F...>& record, const Json& v, T& out) {
    return read_field(std::get<I>(record.fields), v, out);
}

// The record's keys in declaration order.
template <class T, class... F>
std::array<std::string_view, sizeof...(F)> keys_of(const Record<T, F...>& record) {
    return std::apply([](const auto&... f) { return std::array<std::string_view, sizeof...(F)>{f.key...}; },
                      record.fields);
}

// The first required (not optional) field in declaration order that `seen` lacks.
template <class T, class... F>
std::optional<std::string_view> first_missing(const Record<T, F...>& record,
                                              const std::array<bool, sizeof...(F)>& seen) {
    std::optional<std::string_view> missing;
    std::size_t k = 0;
    std::apply(
        [&](const auto&... f) {
            const auto check = [&](const auto& field) {
                using M = std::remove_cvref_t<decltype(std::declval<T&>().*field.member)>;
                if (!is_optional<M>::value && !seen[k] && !missing) missing = field.key;
                ++k;
            };
            (check(f), ...);
        },
        record.fields);
    return missing;
}

// Keys in ascending byte order; an unknown key or a bad value stops at once; then the first missing required
// (not optional) field in declaration order.
template <class T, class... F>
Result<T> read_record(const Json& value, const Record<T, F...>& record) {
    constexpr std::size_t N = sizeof...(F);
    if (!value.is_object()) return invalid_type(value, fmt::format("struct {}", record.name));
    const auto keys = keys_of(record);
    // One reader per field, by position, so a key goes straight to its own.
    constexpr auto readers = []<std::size_t... I>(std::index_sequence<I...>) {
        return std::array{&read_nth<I, T, F...>...};
    }
    (std::index_sequence_for<F...>{});
    T out{};
    std::array<bool, N> seen{};
    for (const auto& [key, item] : value.template get_ref<const Json::object_t&>()) {
        std::size_t i = 0;
        while (i < N && keys[i] != key) ++i;
        if (i == N) return fail("unknown field `{}`, expected {}", utf8::lossy(key), expected_keys(keys));
        TRY(readers[i](record, item, out));
        seen[i] = true;
    }
    if (const auto missing = first_missing(record, seen)) return fail("missing field `{}`", *missing);
    return out;
}

// Records read straight from canonical text -------------------------------------------------------------
// The same rules as the readers above, for a text that `is_canonical` accepts: a record read this way is the
// one the text's parsed value reads as. Whatever they would refuse, and whatever the text reader refuses,
// gives false: the caller then reads the parsed value, which also gives the error. Records nested in a field
// read through their own `read_text(reader, out)`.

template <class M>
bool read_text_into(CanonicalReader& r, M& out) {
    if constexpr (std::is_same_v<M, std::string>) {
        return r.string(out);
    } else if constexpr (std::is_same_v<M, bool>) {
        return r.boolean(out);
    } else if constexpr (std::is_same_v<M, std::uint64_t> || std::is_same_v<M, std::int64_t>) {
        std::uint64_t n = 0;
        bool negative = false;
        if (!r.integer(n, negative)) return false;
        if constexpr (std::is_same_v<M, std::uint64_t>) {
            if (negative) return false;
            out = n;
        } else {
            if (!negative && n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
            out = static_cast<std::int64_t>(negative ? 0 - n : n);  // wraps to the negative value
        }
        return true;
    } else if constexpr (std::is_enum_v<M>) {
        // A name, or a map of one name to null.
        std::string_view body;
        bool escaped = false;
        if (r.peek() == CanonicalReader::Type::Object) {
            std::string_view end;
            if (!r.object_begin() || !r.object_next(body) || !r.null() || r.object_next(end) || !r.ok()) return false;
        } else if (!r.raw_string(body, escaped) || escaped) {
            return false;
        }
        const auto all = names(M{});
        for (std::size_t i = 0; i < all.size(); ++i)
            if (all[i] == body) return out = static_cast<M>(i), true;
        return false;
    } else if constexpr (is_vector<M>::value) {
        out.clear();
        if (!r.array_begin()) return false;
        while (r.array_next())
            if (!read_text_into(r, out.emplace_back())) return false;
        return r.ok();
    } else {
        return M::read_text(r, out);
    }
}

template <std::size_t I, class T, class... F>
bool read_nth_text(const Record<T, F...>& record, CanonicalReader& r, T& out) {
    const auto& field = std::get<I>(record.fields);
    auto& member = out.*field.member;
    using M = std::remove_cvref_t<decltype(member)>;
    if constexpr (is_optional<M>::value) {
        if (r.peek() == CanonicalReader::Type::Null) {
            member.reset();
            return r.null();
        }
        return read_text_into(r, member.emplace());
    } else {
        return read_text_into(r, member);
    }
}

// Each key is told by its length and bytes and goes to its field's reader, written out for each field rather
// than called through a table: these records are read once per event of a whole-log pass.
template <class T, class... F>
bool read_record_text(CanonicalReader& r, T& out, const Record<T, F...>& record) {
    std::array<bool, sizeof...(F)> seen{};
    if (!r.object_begin()) return false;
    std::string_view key;
    while (r.object_next(key)) {
        int read = -1;  // no field of that key yet; then 0 refused, 1 read
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            const auto field = [&]<std::size_t J>(std::integral_constant<std::size_t, J>) {
                const std::string_view name = std::get<J>(record.fields).key;
                if (read >= 0 || name.size() != key.size() || std::memcmp(name.data(), key.data(), key.size()) != 0)
                    return;
                read = read_nth_text<J>(record, r, out) ? 1 : 0;
                seen[J] = true;
            };
            (field(std::integral_constant<std::size_t, I>{}), ...);
        }
        (std::index_sequence_for<F...>{});
        if (read != 1) return false;
    }
    return r.ok() && !first_missing(record, seen);
}

}  // namespace kestrow::event::record
