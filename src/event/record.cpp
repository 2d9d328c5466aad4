/*
 * Builds the decoding errors that the generic record readers return, and reads the scalar and
 * enumeration values they delegate to. Each reader checks the JSON type first; on a mismatch it
 * names what it found through found() and quote_text, so the message shows the refused value. The
 * integer readers also check range across nlohmann's separate signed and unsigned integer kinds.
 */
#include "event/record.hpp"

namespace kestrow::event::record {
namespace {

std::string quote_text(std::string_view raw) {
    const std::string s = utf8::lossy(raw);
    std::string out = "\"";
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c == 0x7f)
                    out += fmt::format("\\u{{{:x}}}", c);
                else
                    out.push_back(ch);
        }
    }
    return out + "\"";
}

// How a decoding error names the value it refused.
std::string found(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return fmt::format("boolean `{}`", v.get<bool>());
        case Json::value_t::number_integer:
            return fmt::format("integer `{}`", v.get<std::int64_t>());
        case Json::value_t::number_unsigned:
            return fmt::format("integer `{}`", v.get<std::uint64_t>());
        case Json::value_t::number_float:
            return fmt::format("floating point `{}`", float_text(v.get<double>()));
        case Json::value_t::string:
            return "string " + quote_text(v.get_ref<const std::string&>());
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
        case Json::value_t::binary:
            return "byte array";
        case Json::value_t::discarded:
            break;
    }
    // Reached only for discarded values, the one case the switch breaks out of.
    return "unit";
}

}  // namespace

std::unexpected<Error> invalid_type(const Json& v, std::string_view expected) {
    return fail("invalid type: {}, expected {}", found(v), expected);
}

// An empty span falls through to the last case and gives just "one of ".
std::string expected_keys(std::span<const std::string_view> keys) {
    if (keys.size() == 1) return fmt::format("`{}`", keys[0]);
    if (keys.size() == 2) return fmt::format("`{}` or `{}`", keys[0], keys[1]);
    std::string out = "one of ";
    for (std::size_t i = 0; i < keys.size(); ++i) out += fmt::format("{}`{}`", i ? ", " : "", keys[i]);
    return out;
}

// Accepts a plain name, or a one-key map whose value is null. For PatternKind names,
// {"retry":null} gives 1, while {"retry":true} is refused as an invalid type, expected unit.
Result<std::size_t> read_variant(const Json& v, std::span<const std::string_view> names) {
    const auto lookup = [&](const std::string& key) -> Result<std::size_t> {
        for (std::size_t i = 0; i < names.size(); ++i)
            if (names[i] == key) return i;
        return fail("unknown variant `{}`, expected {}", utf8::lossy(key), expected_keys(names));
    };
    if (v.is_string()) return lookup(v.get_ref<const std::string&>());
    if (v.is_object()) {
        if (v.size() != 1) return fail("invalid value: map, expected map with a single key");
        const std::size_t i = TRY(lookup(v.begin().key()));
        if (!v.begin().value().is_null()) return invalid_type(v.begin().value(), "unit");
        return i;
    }
    return invalid_type(v, "string or map");
}

Result<bool> read_bool(const Json& v) {
    if (!v.is_boolean()) return invalid_type(v, "a boolean");
    return v.get<bool>();
}

Result<std::uint64_t> read_u64(const Json& v) {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer()) {
        const auto n = v.get<std::int64_t>();
        // Unsigned values were taken above, so this branch sees signed integers; only the negative
        // ones are refused.
        if (n < 0) return fail("invalid value: integer `{}`, expected u64", n);
        return static_cast<std::uint64_t>(n);
    }
    return invalid_type(v, "u64");
}

Result<std::int64_t> read_i64(const Json& v) {
    if (v.is_number_unsigned()) {
        const auto n = v.get<std::uint64_t>();
        // Values above 9223372036854775807 fit a u64 but not an i64 and are refused. Anything at
        // or below that limit keeps its value through the cast.
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return fail("invalid value: integer `{}`, expected i64", n);
        return static_cast<std::int64_t>(n);
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    return invalid_type(v, "i64");
}

}  // namespace kestrow::event::record
