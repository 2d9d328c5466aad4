/*
 * Parses a Git AI note and works out how many lines each key owns. The text up to the first "---"
 * line lists file paths, each followed by indented lines that give a key and the line ranges it
 * attests. The JSON after the divider is streamed into a Meta by MetaReader, a SAX handler that
 * fills fields directly and skips values no record lists. owned_lines and attribution then turn
 * the attestations into line counts per key. Within a file, a later entry keeps the lines it
 * names, and claim merges the claimed ranges into OwnedLines so that no line is counted twice.
 */
#include "gitai/note.hpp"

#include <algorithm>
#include <iterator>
#include <limits>
#include <unordered_map>
#include <variant>

#include <nlohmann/json.hpp>

#include "utf8.hpp"

namespace kestrow::gitai::note {
namespace {

// The note divides at the first line that equals this exactly once a trailing "\r" is dropped, so
// " ---" or "--- " is read as an attestation line instead.
constexpr std::string_view kSeparator = "---";

// The next line of `text` from `pos`: its content without "\n" and without one "\r" before it.
struct Line {
    std::string_view text;
    std::size_t next = 0;  // where the following line starts
};

// For "a\r\nb" from 0 the content is "a" and next is 3; the last line, having no "\n", gives next
// equal to text.size(), which ends the callers' loops.
Line line_at(std::string_view text, std::size_t pos) {
    const std::size_t nl = text.find('\n', pos);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view content = text.substr(pos, end - pos);
    if (content.ends_with('\r')) content.remove_suffix(1);
    return {content, nl == std::string_view::npos ? text.size() : nl + 1};
}

// Skips leading white space, then takes the run up to the next white space.
std::optional<std::string_view> next_piece(std::string_view& rest) {
    rest = utf8::trim_start(rest);
    if (rest.empty()) return std::nullopt;
    std::size_t i = 0;
    // Bytes that do not decode as UTF-8 stay in the piece; only a well-formed white space code
    // point ends it.
    while (i < rest.size()) {
        const auto d = utf8::decode(rest, i);
        if (d.ok && utf8::is_white_space(d.c)) break;
        i += d.len;
    }
    const std::string_view piece = rest.substr(0, i);
    rest.remove_prefix(i);
    return piece;
}

// An unquoted line is the path as it stands, with trailing white space dropped and leading white
// space kept. A quoted one must close its quote: `"a\tb"` gives a, a tab and b, and `"a\"b"` gives
// a"b.
Result<std::string> file_path(std::string_view line, std::size_t number) {
    const std::string_view text = utf8::trim_end(line);
    if (!text.starts_with('"')) return std::string(text);
    // A lone `"` passes both starts_with and ends_with on its single byte, so the size check is
    // what rejects it.
    if (text.size() < 2 || !text.ends_with('"'))
        return fail("line {} of the Git AI note has an unterminated quoted path", number);
    const std::string_view inner = text.substr(1, text.size() - 2);
    std::string path;
    path.reserve(inner.size());
    for (std::size_t i = 0; i < inner.size(); ++i) {
        if (inner[i] != '\\') {
            path += inner[i];
            continue;
        }
        // A backslash as the last inner byte, as in `"a\"`, has nothing left to escape.
        if (++i == inner.size()) return fail("line {} of the Git AI note ends in a lone backslash", number);
        // Any other escaped character stands for itself (a multi-byte one is copied byte by byte).
        const char c = inner[i];
        path += c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
    }
    return path;
}

// An item is "N" or "N-M", 1-based and inclusive: "7" gives 7..7 and "5-9" gives 5..9. "0" and
// "9-5" fail as impossible, and "-5", "5-" and "5-6-7" fail as unreadable because number() gets
// "", "" or "6-7".
Result<LineRange> range_item(std::string_view item, std::size_t line) {
    const std::size_t hyphen = item.find('-');
    const std::string_view first = item.substr(0, hyphen);
    const auto n = TRY(number(first, item, line));
    auto m = n;
    if (hyphen != std::string_view::npos) m = TRY(number(item.substr(hyphen + 1), item, line));
    if (n == 0 || n > m) return fail("line {} of the Git AI note has the impossible range `{}`", line, item);
    return LineRange{n, m};
}

// The key is the first white-space-delimited piece and the range list is the second, split on
// commas with empty items skipped. So "1,,3," gives 1..1 and 3..3, while "," alone fails as an
// empty list; text after the second piece is not read.
Result<Entry> entry_line(std::string_view rest, std::size_t line) {
    Entry entry;
    entry.key = std::string(*next_piece(rest));  // the caller saw a non-blank line
    const auto list = next_piece(rest);
    if (!list) return fail("line {} of the Git AI note has the key `{}` but no line ranges", line, entry.key);
    std::string_view items = *list;
    while (!items.empty()) {
        const std::size_t comma = items.find(',');
        const std::string_view item = items.substr(0, comma);
        items = comma == std::string_view::npos ? std::string_view{} : items.substr(comma + 1);
        if (item.empty()) continue;
        entry.ranges.push_back(TRY(range_item(item, line)));
    }
    if (entry.ranges.empty()) return fail("line {} of the Git AI note has an empty range list", line);
    return entry;
}

// ---- metadata ----------------------------------------------------------------------------

// Reads the metadata straight into a Meta through the JSON library's event interface, so that
// a listed key given twice is caught (the library's own objects keep the last value) and the
// large values nobody reads (whole message lists) are skipped instead of built.
class MetaReader {
public:
    using json = nlohmann::json;
    using PromptMap = std::map<std::string, PromptRecord>;
    using HumanMap = std::map<std::string, HumanRecord>;
    using SessionMap = std::map<std::string, SessionRecord>;

    // Only the top-level value is aimed at meta; every later target is set by key() for the value
    // right after a listed key.
    explicit MetaReader(Meta& meta) : pending_(&meta) {}

    const std::string& error() const { return error_; }

    // Only optional fields accept null, which clears them; null anywhere else fails, for example
    // null as the whole document gives "invalid type: null, expected struct Meta".
    bool null() {
        if (skipping()) return true;
        const Target target = take();
        return std::visit(
            [&](auto* t) {
                using T = std::remove_pointer_t<decltype(t)>;
                if constexpr (std::is_same_v<T, std::optional<std::string>> ||
                              std::is_same_v<T, std::optional<AgentId>>) {
                    t->reset();
                    return true;
                } else {
                    return refuse_as(target, "null");
                }
            },
            target);
    }
    // Booleans, signed integers, floats and bytes fill no field of these records, so they pass
    // only where the target is Ignored. The parser reports only negative integers through
    // number_integer, so `-1` under a count field fails.
    bool boolean(bool value) { return scalar(value ? "boolean `true`" : "boolean `false`"); }
    bool number_integer(json::number_integer_t value) { return scalar(fmt::format("integer `{}`", value)); }
    bool number_float(json::number_float_t, const json::string_t& text) {
        return scalar(fmt::format("floating point `{}`", text));
    }
    bool binary(json::binary_t&) { return scalar("bytes"); }
    // Non-negative integers arrive here and fill only a std::uint64_t target; under a string field
    // they fail with that target's expected type.
    bool number_unsigned(json::number_unsigned_t value) {
        if (skipping()) return true;
        auto target = take();
        if (auto* n = std::get_if<std::uint64_t*>(&target)) {
            **n = value;
            return true;
        }
        return refuse_as(target, fmt::format("integer `{}`", value));
    }
    // The value is moved out of the parser's string into the field, and both plain and optional
    // string fields take it.
    bool string(json::string_t& value) {
        if (skipping()) return true;
        auto target = take();
        if (auto* s = std::get_if<std::string*>(&target)) {
            **s = std::move(value);
            return true;
        }
        if (auto* s = std::get_if<std::optional<std::string>*>(&target)) {
            **s = std::move(value);
            return true;
        }
        return refuse_as(target, "string");
    }

    // No listed field takes a sequence, so an array under a listed key fails with "invalid type:
    // sequence"; under an unlisted key, or inside a skipped value, it only raises the skip depth.
    bool start_array(std::size_t) {
        if (skipping() || std::holds_alternative<Ignored*>(pending_)) return begin_skip();
        return refuse("sequence");
    }
    // Reached only for arrays that begin_skip counted, since every other start_array stops the
    // parse.
    bool end_array() {
        --skip_;
        return true;
    }

    // A map under a listed key pushes a frame that key() consults until the matching end_object;
    // an optional AgentId is emplaced first so its fields have somewhere to go.
    bool start_object(std::size_t) {
        if (skipping() || std::holds_alternative<Ignored*>(pending_)) return begin_skip();
        auto target = take();
        return std::visit(
            [&](auto* t) {
                using T = std::remove_pointer_t<decltype(t)>;
                if constexpr (std::is_same_v<T, std::optional<AgentId>>) {
                    t->emplace();
                    objects_.push_back({&**t});
                    return true;
                } else if constexpr (std::is_same_v<T, Meta> || std::is_same_v<T, AgentId> ||
                                     std::is_same_v<T, PromptRecord> || std::is_same_v<T, HumanRecord> ||
                                     std::is_same_v<T, SessionRecord> || std::is_same_v<T, PromptMap> ||
                                     std::is_same_v<T, HumanMap> || std::is_same_v<T, SessionMap>) {
                    objects_.push_back({t});
                    return true;
                } else {
                    return refuse_as(target, "map");
                }
            },
            target);
    }
    // Only the root Meta checks for a required key: without `schema_version` (bit 0) the document
    // fails even if every other field came.
    bool end_object() {
        if (skipping()) {
            --skip_;
            return true;
        }
        const Object done = objects_.back();
        objects_.pop_back();
        if (std::holds_alternative<Meta*>(done.target) && !(done.seen & 1u)) {
            error_ = "missing field `schema_version`";
            return false;
        }
        return true;
    }

    // Keys are matched against the innermost open frame; an unlisted key leaves pending_ at
    // Ignored, so its value, however deep, is read for its form and dropped.
    bool key(json::string_t& name) {
        if (skipping()) return true;
        Object& object = objects_.back();
        return std::visit([&](auto* t) { return key_in(*t, object.seen, name); }, object.target);
    }

    // Returning false stops sax_parse, and read_meta then reports this message.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
        // Drop the library's "[json.exception.parse_error.101] " tag; the rest says where and why.
        std::string_view what = ex.what();
        if (const auto close = what.find("] "); what.starts_with('[') && close != std::string_view::npos)
            what.remove_prefix(close + 2);
        error_ = std::string(what);
        return false;
    }

private:
    struct Ignored {};
    // What the next value fills. Ignored: a key no record lists, read for its form alone.
    using Target = std::variant<Ignored*, Meta*, std::string*, std::optional<std::string>*, std::uint64_t*,
                                std::optional<AgentId>*, AgentId*, PromptRecord*, HumanRecord*, SessionRecord*,
                                PromptMap*, HumanMap*, SessionMap*>;
    // One frame per open object that fills a record or a map; the map overloads of key_in ignore
    // seen.
    struct Object {
        std::variant<Meta*, AgentId*, PromptRecord*, HumanRecord*, SessionRecord*, PromptMap*, HumanMap*, SessionMap*>
            target;
        unsigned seen = 0;  // one bit per listed key, in field order
    };

    // The placeholder take() leaves in pending_, so any value that no key claimed is ignored.
    static inline Ignored ignored_{};

    bool skipping() const { return skip_ > 0; }
    bool begin_skip() {
        ++skip_;
        return true;
    }
    // Each value uses its target once, so the next value is filled only if a fresh key sets a new
    // target.
    Target take() {
        Target t = pending_;
        pending_ = &ignored_;
        return t;
    }
    bool scalar(const std::string& found) {
        if (skipping()) return true;
        return refuse_as(take(), found);
    }
    bool refuse(const std::string& found) { return refuse_as(take(), found); }
    // Gives, for example, "invalid type: integer `5`, expected a string"; an Ignored target
    // accepts anything.
    bool refuse_as(const Target& target, const std::string& found) {
        if (std::holds_alternative<Ignored*>(target)) return true;
        error_ = fmt::format("invalid type: {}, expected {}", found, expected(target));
        return false;
    }
    static std::string expected(const Target& target) {
        struct Name {
            std::string operator()(Ignored*) const { return "any value"; }
            std::string operator()(Meta*) const { return "struct Meta"; }
            std::string operator()(std::string*) const { return "a string"; }
            std::string operator()(std::optional<std::string>*) const { return "a string or null"; }
            std::string operator()(std::uint64_t*) const { return "an unsigned 64-bit integer"; }
            std::string operator()(std::optional<AgentId>*) const { return "struct AgentId or null"; }
            std::string operator()(AgentId*) const { return "struct AgentId"; }
            std::string operator()(PromptRecord*) const { return "struct PromptRecord"; }
            std::string operator()(HumanRecord*) const { return "struct HumanRecord"; }
            std::string operator()(SessionRecord*) const { return "struct SessionRecord"; }
            std::string operator()(PromptMap*) const { return "a map of prompt records"; }
            std::string operator()(HumanMap*) const { return "a map of human records"; }
            std::string operator()(SessionMap*) const { return "a map of session records"; }
        };
        return std::visit(Name{}, target);
    }

    // Sets the next value's target for a listed key, refusing it the second time.
    bool listed(unsigned& seen, unsigned bit, std::string_view name, Target target) {
        // Bits belong to one object frame, so the same key in two different records is not a
        // duplicate.
        if (seen & (1u << bit)) {
            error_ = fmt::format("duplicate field `{}`", name);
            return false;
        }
        seen |= 1u << bit;
        pending_ = target;
        return true;
    }

    // Bit 0 is schema_version, which end_object requires; keys outside this list return true
    // without setting a target.
    bool key_in(Meta& m, unsigned& seen, const std::string& name) {
        if (name == "schema_version") return listed(seen, 0, name, &m.schema_version);
        if (name == "git_ai_version") return listed(seen, 1, name, &m.git_ai_version);
        if (name == "base_commit_sha") return listed(seen, 2, name, &m.base_commit_sha);
        if (name == "prompts") return listed(seen, 3, name, &m.prompts);
        if (name == "humans") return listed(seen, 4, name, &m.humans);
        if (name == "sessions") return listed(seen, 5, name, &m.sessions);
        return true;
    }
    bool key_in(AgentId& a, unsigned& seen, const std::string& name) {
        if (name == "tool") return listed(seen, 0, name, &a.tool);
        if (name == "id") return listed(seen, 1, name, &a.id);
        if (name == "model") return listed(seen, 2, name, &a.model);
        return true;
    }
    bool key_in(SessionRecord& r, unsigned& seen, const std::string& name) {
        if (name == "agent_id") return listed(seen, 0, name, &r.agent_id);
        if (name == "human_author") return listed(seen, 1, name, &r.human_author);
        return true;
    }
    bool key_in(PromptRecord& r, unsigned& seen, const std::string& name) {
        if (name == "agent_id") return listed(seen, 0, name, &r.agent_id);
        if (name == "human_author") return listed(seen, 1, name, &r.human_author);
        if (name == "accepted_lines") return listed(seen, 2, name, &r.accepted_lines);
        if (name == "overriden_lines") return listed(seen, 3, name, &r.overriden_lines);
        return true;
    }
    bool key_in(HumanRecord& r, unsigned& seen, const std::string& name) {
        if (name == "author") return listed(seen, 0, name, &r.author);
        return true;
    }
    // In the three maps a repeated key replaces the earlier record.
    template <class Record>
    bool key_in(std::map<std::string, Record>& map, unsigned&, std::string& name) {
        // Resetting the slot means `{"p":{A},"p":{B}}` keeps only B's fields instead of a blend of
        // A and B.
        Record& slot = map[std::move(name)];
        slot = Record{};
        pending_ = &slot;
        return true;
    }

    // Starts at the Meta, then holds either Ignored or the target set by the last listed key.
    Target pending_;
    // Open frames, innermost last; key() reads back(), which is non-empty whenever a key arrives
    // outside a skip.
    std::vector<Object> objects_;
    std::size_t skip_ = 0;  // depth inside a value that is only read for its form
    std::string error_;
};

// The handler writes straight into meta, so the value is returned only when sax_parse succeeds; a
// failure without a handler message is reported as "malformed JSON".
Result<Meta> read_meta(std::string_view text) {
    Meta meta;
    MetaReader reader(meta);
    const bool ok = nlohmann::json::sax_parse(text.data(), text.data() + text.size(), &reader);
    if (!ok) return fail(reader.error().empty() ? std::string("malformed JSON") : reader.error());
    return meta;
}

}  // namespace

// Takes an optional leading '+' and then decimal digits only: "+12" gives 12, while "1 2" or "0x1"
// fails. The bound is checked after each digit, so "4294967296" fails as it passes 4294967295,
// long before the uint64 could overflow.
Result<std::uint32_t> number(std::string_view digits, std::string_view item, std::size_t line) {
    auto unreadable = [&] { return fail("line {} of the Git AI note has the unreadable range `{}`", line, item); };
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return unreadable();
    std::uint64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return unreadable();
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > std::numeric_limits<std::uint32_t>::max()) return unreadable();
    }
    return static_cast<std::uint32_t>(value);
}

std::uint64_t claim(OwnedLines& owned, LineRange range) {
    auto& spans = owned.spans_;
    std::uint64_t start = range.start, end = range.end;
    std::uint64_t fresh = end - start + 1;
    // The first span that overlaps or touches [start, end]: the one before start's position may reach it.
    auto it = spans.upper_bound(start);
    if (it != spans.begin() && std::prev(it)->second + 1 >= start) --it;
    // end + 1 also takes in a span that starts right after the range, so adjacent spans are joined
    // and never stored apart.
    while (it != spans.end() && it->first <= end + 1) {
        const std::uint64_t lo = std::max(it->first, start), hi = std::min(it->second, end);
        if (lo <= hi) fresh -= hi - lo + 1;
        start = std::min(start, it->first);
        end = std::max(end, it->second);
        it = spans.erase(it);
    }
    spans.emplace(start, end);
    return fresh;
}

// Entries are walked from last to first, so a later entry keeps every line it names and an earlier
// one is credited only with what is left: A 1-10 then B 5-6 gives A 8 and B 2. Ranges that overlap
// within one entry count once.
std::vector<std::uint64_t> FileAttestation::owned_lines() const {
    std::vector<std::uint64_t> counts(entries.size(), 0);
    OwnedLines owned;
    for (std::size_t i = entries.size(); i-- > 0;)
        for (const auto& range : entries[i].ranges) counts[i] += claim(owned, range);
    return counts;
}

// The prefix alone picks the route, so any key that starts with neither "s_" nor "h_", an empty
// one included, counts as a prompt.
Route route_of(std::string_view key) {
    if (key.starts_with("s_")) return Route::Session;
    if (key.starts_with("h_")) return Route::Human;
    return Route::Prompt;
}

// Session keys are cut at the first "::", so "s_a::1" and "s_a::2" share the attribution "s_a";
// other keys are kept whole.
std::string_view attribution_key(std::string_view key) {
    if (route_of(key) != Route::Session) return key;
    return key.substr(0, key.find("::"));
}

// Keys come out in the order they first own a line, taking files in note order and their entries
// in order. Within a key, paths are in bytewise order, and a path listed in two blocks has its
// counts added. Entries owning nothing are dropped, so no key appears with zero lines.
std::vector<Attribution> Note::attribution() const {
    struct Key {
        Route route;
        std::map<std::string, std::uint64_t> lines;  // path -> owned lines, bytewise order
    };
    std::vector<std::string> order;
    std::unordered_map<std::string, Key> keys;
    for (const auto& block : files) {
        const auto counts = block.owned_lines();
        for (std::size_t i = 0; i < block.entries.size(); ++i) {
            if (counts[i] == 0) continue;
            const std::string key(attribution_key(block.entries[i].key));
            // The cut key still starts with "s_", so route_of gives the same route as for the full
            // key.
            auto [it, fresh] = keys.try_emplace(key, Key{route_of(key), {}});
            if (fresh) order.push_back(key);
            it->second.lines[block.path] += counts[i];
        }
    }
    std::vector<Attribution> out;
    out.reserve(order.size());
    for (auto& name : order) {
        Key& key = keys.at(name);
        Attribution a{std::move(name), key.route, {}};
        a.files.reserve(key.lines.size());
        for (auto& [path, lines] : key.lines) a.files.push_back({path, lines});
        out.push_back(std::move(a));
    }
    return out;
}

// Two passes: the first finds the divider, and a text without one fails before anything else is
// read. The second reads the lines before the divider, counting from 1 with blank lines included
// so that messages name the right line.
Result<Note> parse(std::string_view text) {
    std::optional<std::size_t> separator_at, meta_at;
    for (std::size_t pos = 0; pos < text.size();) {
        const Line line = line_at(text, pos);
        if (line.text == kSeparator) {
            separator_at = pos;
            meta_at = line.next;
            break;
        }
        pos = line.next;
    }
    if (!separator_at) return fail("the Git AI note has no `{}` line between attestations and metadata", kSeparator);

    Note note;
    std::size_t number = 0;
    for (std::size_t pos = 0; pos < *separator_at;) {
        const Line line = line_at(text, pos);
        pos = line.next;
        ++number;
        if (utf8::trim(line.text).empty()) continue;
        // Exactly two leading spaces mark an entry of the last file, with deeper indents trimmed
        // by next_piece. Any other line, even one indented by a single space or a tab, opens a new
        // file block that keeps that leading white space in its path.
        if (line.text.starts_with("  ")) {
            if (note.files.empty()) return fail("line {} of the Git AI note attributes lines before any file", number);
            note.files.back().entries.push_back(TRY(entry_line(line.text.substr(2), number)));
        } else {
            note.files.push_back({TRY(file_path(line.text, number)), {}});
        }
    }

    // Everything after the divider, trimmed, must be one JSON document; a failure keeps the
    // reader's message under this context.
    note.meta =
        TRY_CTX(read_meta(utf8::trim(text.substr(*meta_at))), "the JSON metadata of the Git AI note is not readable");
    return note;
}

}  // namespace kestrow::gitai::note
