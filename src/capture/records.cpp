/*
 * Reads JSON-lines files one record at a time. `for_each_line_of` hands over each line together
 * with its `LineFile`. `for_each_record` trims an ordinary line, asks the optional `wanted`
 * filter, and parses the line whole. A line the file reports as truncated is instead streamed
 * through `util::pick_json` over the file's remaining bytes. The callback receives a pointer to a
 * record local to that one line, or nullptr. The small accessors look up object members and times
 * without assuming the value's type.
 */
#include "capture/records.hpp"

#include "capture/files.hpp"
#include "utf8.hpp"
#include "util/json_read.hpp"

namespace kestrow::capture {

// ---------------------------------------------------------------------------------------------
// Times

std::optional<UtcTime> from_epoch_millis(std::int64_t ms) { return timestamp::from_unix_millis(ms); }

std::optional<UtcTime> parse_time(const nlohmann::json& value) {
    // Only text is parsed; a number, such as epoch milliseconds, gives none here.
    if (!value.is_string()) return std::nullopt;
    return timestamp::parse_lenient(value.get_ref<const std::string&>());
}

// ---------------------------------------------------------------------------------------------
// Records

std::optional<nlohmann::json> parse_record(std::string_view line) {
    // Lines arrive already trimmed from `for_each_record`, so a blank line reaches here empty and
    // never reaches the JSON reader.
    if (line.empty()) return std::nullopt;
    return util::read_json(line);
}

namespace {

// The record of a line cut at the limit, read on through the rest of the line.
std::optional<nlohmann::json> picked(LineFile& file, std::string_view head, const util::Pick& pick) {
    // `head` is the part of the cut line that was kept. When it trims to nothing, `head_given`
    // starts true and the first pull goes straight to `file.rest()`. Otherwise the first pull
    // yields the head, and every later pull reads on through the rest of the line. At most
    // `max_kept_bytes` are kept.
    head = utf8::trim_start(head);
    bool head_given = head.empty();
    return util::pick_json(
        [&]() -> std::string_view {
            if (head_given) return file.rest();
            head_given = true;
            return head;
        },
        pick, max_kept_bytes);
}

}  // namespace

bool for_each_record(const std::filesystem::path& path, std::uint64_t from, std::uint64_t to, const RecordLines& how,
                     const std::function<bool(const nlohmann::json*)>& callback) {
    return for_each_line_of(path, from, to, [&](LineFile& file, std::string_view line) {
        std::optional<nlohmann::json> record;
        // A truncated line is never shown to `wanted`. Without a pick it yields nullptr, so the
        // callback still sees one call for it.
        if (file.truncated()) {
            if (how.pick) record = picked(file, line, *how.pick);
        } else if (line = utf8::trim(line); !how.wanted || how.wanted(line)) {
            record = parse_record(line);
        }
        // The pointer refers to `record`, which ends with this lambda, so the callback must not
        // keep it. Returning false stops the reading.
        return callback(record ? &*record : nullptr);
    });
}

// The result is dropped, so a read error is not reported through this overload.
void for_each_record(const std::filesystem::path& path, const RecordLines& how,
                     const std::function<bool(const nlohmann::json*)>& callback) {
    (void)for_each_record(path, 0, std::numeric_limits<std::uint64_t>::max(), how, callback);
}

const nlohmann::json* member(const nlohmann::json& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

const std::string* text_member(const nlohmann::json& value, std::string_view key) {
    const auto* m = member(value, key);
    // The returned pointer points into `value` and lives only as long as it.
    return m && m->is_string() ? &m->get_ref<const std::string&>() : nullptr;
}

}  // namespace kestrow::capture
