/*
 * Loads, saves, shows and changes the kestrow settings file. One table, `setting`, gives each Key
 * its dotted name, a function returning a pointer into a Config, and an optional check. Reading
 * TOML, writing TOML, JSON output, `get` and `set` all go through that table and visit the
 * pointer's type to pick how to read or write the value. `sections` groups the keys by section in
 * enum order, which fixes both the tables accepted and the order written. A file that cannot be
 * stat'ed yields default settings; unknown tables or keys are refused with the known names listed.
 */
#include "config.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <variant>

#include <toml++/toml.h>
#include <nlohmann/json.hpp>

#include "atomic_file.hpp"
#include "gitrepo.hpp"
#include "utf8.hpp"
#include "util/shown.hpp"

namespace kestrow::config {
namespace fs = std::filesystem;

namespace {

using util::shown;

// The table of settings ----------------------------------------------------------------------------------

// Where a setting lives in the record; its alternative is the setting's type.
using Slot = std::variant<std::string*, std::optional<std::string>*, bool*, std::vector<std::string>*>;
// A value given to `set`, parsed by the setting's type, before it is checked.
using Value = std::variant<std::string, std::optional<std::string>, bool, std::vector<std::string>>;

// One row of the settings table.
struct Setting {
    std::string_view dotted;  // "{section}.{field}"
    // Captureless lambdas in `setting` convert to this function pointer.
    Slot (*slot)(Config&);
    // Refuses or normalises a value given to `set`; none accepts every value of the type.
    Status (*check)(Value&) = nullptr;

    // E.g. "server.device_id" gives section "server" and field "device_id".
    std::string_view section() const { return dotted.substr(0, dotted.find('.')); }
    std::string_view field() const { return dotted.substr(dotted.find('.') + 1); }
};

// The accepted llm.provider values, also listed in its error.
constexpr std::array<std::string_view, 3> PROVIDERS = {"auto", "ollama", "none"};
constexpr std::array<std::string_view, 4> STATUSES = {"active", "paused", "delivered", "archived"};

// Exact, case-sensitive match.
template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& names, std::string_view value) {
    return std::find(names.begin(), names.end(), value) != names.end();
}

// E.g. PROVIDERS gives "auto, ollama, none".
template <std::size_t N>
std::string listed(const std::array<std::string_view, N>& names) {
    std::string out;
    for (auto n : names) out += (out.empty() ? "" : ", ") + std::string(n);
    return out;
}

// Exact match with no trimming or case folding, unlike project.status.
Status check_provider(Value& value) {
    const auto& v = std::get<std::string>(value);
    if (!one_of(PROVIDERS, v)) return fail("llm.provider must be one of {} (got `{}`)", listed(PROVIDERS), v);
    return {};
}

// Case and surrounding blanks do not matter; blank unsets it, so the page derives the status.
Status check_status(Value& value) {
    auto& v = std::get<std::optional<std::string>>(value);
    if (!v) return {};
    // E.g. " Paused " becomes "paused", which is what gets stored.
    const std::string normalised = utf8::ascii_lower(utf8::trim(*v));
    if (!one_of(STATUSES, normalised))
        return fail("project.status must be one of {} or empty to derive it (got `{}`)", listed(STATUSES), normalised);
    v = normalised;
    return {};
}

Status check_patterns(Value& value) {
    // Only to validate; the record keeps the texts.
    TRY(gitrepo::ExcerptFilter::make(std::get<std::vector<std::string>>(value)));
    return {};
}

// Each enumerator returns its row; rows with no check take any value of their type as parsed.
Setting setting(Key key) {
    switch (key) {
        case Key::LlmProvider:
            return {"llm.provider", [](Config& c) -> Slot { return &c.llm.provider; }, check_provider};
        case Key::LlmModel:
            return {"llm.model", [](Config& c) -> Slot { return &c.llm.model; }};
        case Key::LlmHost:
            return {"llm.host", [](Config& c) -> Slot { return &c.llm.host; }};
        case Key::LlmRemote:
            return {"llm.remote", [](Config& c) -> Slot { return &c.llm.remote; }};
        case Key::ServerUrl:
            return {"server.url", [](Config& c) -> Slot { return &c.server.url; }};
        case Key::ServerDeviceId:
            return {"server.device_id", [](Config& c) -> Slot { return &c.server.device_id; }};
        case Key::ServerSlug:
            return {"server.slug", [](Config& c) -> Slot { return &c.server.slug; }};
        case Key::ServerPublishedAt:
            return {"server.published_at", [](Config& c) -> Slot { return &c.server.published_at; }};
        case Key::PrivacyRedact:
            return {"privacy.redact", [](Config& c) -> Slot { return &c.privacy.redact; }, check_patterns};
        case Key::ProjectName:
            return {"project.name", [](Config& c) -> Slot { return &c.project.name; }};
        case Key::ProjectDeliveredUrl:
            return {"project.delivered_url", [](Config& c) -> Slot { return &c.project.delivered_url; }};
        case Key::ProjectScreenshot:
            return {"project.screenshot", [](Config& c) -> Slot { return &c.project.screenshot; }};
        case Key::ProjectStatus:
            return {"project.status", [](Config& c) -> Slot { return &c.project.status; }, check_status};
    }
    std::abort();  // every enumerator has its row above; -Wswitch names a missing one
}

// Reading only: the slots of a const record.
Slot slot_of(const Config& config, Key key) { return setting(key).slot(const_cast<Config&>(config)); }

// The sections in file order, each with its keys.
struct Section {
    std::string_view name;
    std::vector<Key> keys;
};

// Built once. A new section starts whenever the section name differs from the previous key's, so
// the keys of one section must be adjacent in enum order or that section would appear twice.
const std::vector<Section>& sections() {
    static const std::vector<Section> all = [] {
        std::vector<Section> out;
        for (Key key : all_keys()) {
            const auto section = setting(key).section();
            if (out.empty() || out.back().name != section) out.push_back({section, {}});
            out.back().keys.push_back(key);
        }
        return out;
    }();
    return all;
}

// Joins several lambdas into one visitor for std::visit over a Slot.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

// Mapping a parsed document onto the record ------------------------------------------------------------

std::string where(const toml::source_region& src) {
    return fmt::format("line {}, column {}", src.begin.line, src.begin.column);
}
std::string where(const toml::node& node) { return where(node.source()); }

std::unexpected<Error> expected_type(std::string_view key, const toml::node& node, std::string_view type) {
    return fail("`{}` at {} must be {}", key, where(node), type);
}

// Only TOML strings are accepted; a number or boolean where text is expected is refused, not
// converted.
Result<std::string> toml_text(std::string_view field, const toml::node& node) {
    if (auto s = node.as_string()) return s->get();
    return expected_type(field, node, "a string");
}

// The slot's type decides the TOML type required; an optional text written in the file counts as
// set even when it is "", unlike `set`, which unsets a blank value.
Status read_setting(Key key, const toml::node& node, Config& config) {
    const std::string_view field = setting(key).field();
    return std::visit(Overloaded{
                          [&](std::string* text) -> Status {
                              *text = TRY(toml_text(field, node));
                              return {};
                          },
                          [&](std::optional<std::string>* text) -> Status {
                              *text = TRY(toml_text(field, node));
                              return {};
                          },
                          [&](bool* flag) -> Status {
                              const auto* b = node.as_boolean();
                              if (!b) return expected_type(field, node, "a boolean");
                              *flag = b->get();
                              return {};
                          },
                          [&](std::vector<std::string>* list) -> Status {
                              const auto* array = node.as_array();
                              if (!array) return expected_type(field, node, "an array of strings");
                              std::vector<std::string> items;
                              // The first item that is not a string fails the whole array, and the
                              // list is assigned only after every item is read.
                              for (const auto& item : *array) items.push_back(TRY(toml_text(field, item)));
                              *list = std::move(items);
                              return {};
                          },
                      },
                      setting(key).slot(config));
}

std::string field_names(const Section& section) {
    std::string out;
    for (Key key : section.keys) out += (out.empty() ? "" : ", ") + std::string(setting(key).field());
    return out;
}

std::string section_names() {
    std::string out;
    for (const auto& section : sections()) out += (out.empty() ? "" : ", ") + std::string(section.name);
    return out;
}

// Every key in the table must be a field of this section; fields missing from the file keep their
// defaults.
Status read_section(const Section& section, const toml::table& table, Config& config) {
    for (const auto& [name, node] : table) {
        const auto key = std::find_if(section.keys.begin(), section.keys.end(),
                                      [&](Key k) { return setting(k).field() == name.str(); });
        if (key == section.keys.end())
            return fail("unknown key `{}` in [{}] at {}; known keys: {}", name.str(), section.name,
                        where(name.source()), field_names(section));
        TRY(read_setting(*key, node, config));
    }
    return {};
}

// Starts from a default Config; each top-level entry must name a known section and be a table, and
// the first error stops reading.
Result<Config> from_document(const toml::table& doc) {
    Config config;
    for (const auto& [name, node] : doc) {
        const auto section =
            std::find_if(sections().begin(), sections().end(), [&](const Section& s) { return s.name == name.str(); });
        if (section == sections().end())
            return fail("unknown table `{}` at {}; known tables: {}", name.str(), where(name.source()),
                        section_names());
        const auto* table = node.as_table();
        if (!table) return expected_type(name.str(), node, "a table");
        TRY(read_section(*section, *table, config));
    }
    return config;
}

// Writing ---------------------------------------------------------------------------------------------

bool is_control(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; }

// A basic string when nothing needs escaping, else a literal string where TOML allows one,
// else a basic string with escapes.
std::string toml_string(std::string_view text) {
    // E.g. `C:\dir` has a backslash but no quote or control character, so it is written as
    // 'C:\dir'; `it's "x"` has both kinds of quote, so it gets a basic string with escapes.
    bool needs_escape = false, literal_ok = true;
    for (unsigned char c : text) {
        if (c == '"' || c == '\\' || is_control(c)) needs_escape = true;
        if (c == '\'' || is_control(c)) literal_ok = false;
    }
    if (!needs_escape) return fmt::format("\"{}\"", text);
    if (literal_ok) return fmt::format("'{}'", text);
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (is_control(c))
                    out += fmt::format("\\u{:04X}", c);
                else
                    out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Empty gives "[]", one item stays inline, more items go one per line with a trailing comma, which
// TOML arrays allow.
std::string toml_list(const std::vector<std::string>& items) {
    if (items.empty()) return "[]";
    if (items.size() == 1) return "[" + toml_string(items.front()) + "]";
    std::string out = "[\n";
    for (const auto& item : items) out += "    " + toml_string(item) + ",\n";
    return out + "]";
}

// The TOML value of a setting; none for an unset optional text, which the file leaves out.
std::optional<std::string> toml_value(const Slot& slot) {
    return std::visit(Overloaded{
                          [](std::string* text) -> std::optional<std::string> { return toml_string(*text); },
                          [](std::optional<std::string>* text) -> std::optional<std::string> {
                              if (!*text) return std::nullopt;
                              return toml_string(**text);
                          },
                          [](bool* flag) -> std::optional<std::string> { return *flag ? "true" : "false"; },
                          [](std::vector<std::string>* list) -> std::optional<std::string> { return toml_list(*list); },
                      },
                      slot);
}

// Reading and changing single settings ----------------------------------------------------------------

std::string joined_lines(const std::vector<std::string>& items) {
    // Used by `get` to show a list one item per line.
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += '\n';
        out += items[i];
    }
    return out;
}

// E.g. "  " unsets the setting, while " x " is kept with its blanks.
std::optional<std::string> unset_when_blank(std::string_view value) {
    if (utf8::trim(value).empty()) return std::nullopt;
    return std::string(value);
}

// E.g. " Yes " is lowered and trimmed to "yes" and gives true; the error shows the normalised
// text.
Result<bool> parse_bool(std::string_view value) {
    const std::string v = utf8::ascii_lower(utf8::trim(value));
    for (auto yes : {"true", "yes", "y", "on", "1"})
        if (v == yes) return true;
    for (auto no : {"false", "no", "n", "off", "0"})
        if (v == no) return false;
    return fail("expected true or false, got `{}`", v);
}

// The text given to `set`, read by the setting's type.
Result<Value> parse_value(const Slot& slot, std::string_view text) {
    return std::visit(Overloaded{
                          [&](std::string*) -> Result<Value> { return std::string(text); },
                          [&](std::optional<std::string>*) -> Result<Value> { return unset_when_blank(text); },
                          [&](bool*) -> Result<Value> { return TRY(parse_bool(text)); },
                          [&](std::vector<std::string>*) -> Result<Value> { return utf8::split_list(text); },
                      },
                      slot);
}

// parse_value builds the Value from this same slot and the checks keep its alternative, so
// std::get finds the slot's type.
void store(const Slot& slot, Value value) {
    std::visit([&](auto* target) { *target = std::get<std::remove_reference_t<decltype(*target)>>(std::move(value)); },
               slot);
}

}  // namespace

// Key values 0 to KEY_COUNT-1 in order; each of them must be an enumerator, since `setting` aborts
// on any other.
const std::array<Key, KEY_COUNT>& all_keys() {
    static const auto keys = [] {
        std::array<Key, KEY_COUNT> out{};
        for (std::size_t i = 0; i < KEY_COUNT; ++i) out[i] = static_cast<Key>(i);
        return out;
    }();
    return keys;
}

std::string_view name(Key key) { return setting(key).dotted; }

// Exact match against the dotted names, in enum order.
std::optional<Key> key_named(std::string_view dotted) {
    for (Key key : all_keys())
        if (name(key) == dotted) return key;
    return std::nullopt;
}

// The error lists every dotted name in enum order.
Error unknown_key(std::string_view key) {
    std::string keys;
    for (Key k : all_keys()) {
        if (!keys.empty()) keys += ", ";
        keys += name(k);
    }
    return Error(fmt::format("unknown config key `{}`. Known keys: {}", key, keys));
}

// A settings file longer than this is refused unread ("reading {path}"): hand-written settings
// are a few lines.
constexpr std::size_t max_file_bytes = std::size_t{1} << 20;

// Any stat failure, such as a missing file, gives default settings rather than an error.
Result<Config> Config::load(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return Config{};
    // The read stops past max_file_bytes, so an oversized file fails here rather than being
    // parsed.
    auto text = atomic_file::read_at_most(path, max_file_bytes);
    if (!text) return std::unexpected(std::move(text).error().context("reading " + shown(path)));
    if (!utf8::valid(*text))
        return std::unexpected(Error("stream did not contain valid UTF-8").context("reading " + shown(path)));

    toml::table doc;
    try {
        // The path is given as the source name; a parse error is reported with its line and column
        // under "parsing {path}".
        doc = toml::parse(*text, path.string());
    } catch (const toml::parse_error& e) {
        const auto& src = e.source();
        return std::unexpected(
            Error(fmt::format("{} at line {}, column {}", e.description(), src.begin.line, src.begin.column))
                .context("parsing " + shown(path)));
    }
    return context(from_document(doc), "parsing " + shown(path));
}

// Every section header is written, even when all its values are unset; sections are separated by a
// blank line, e.g. "[llm]\nprovider = \"auto\"\n".
std::string Config::to_toml() const {
    std::string out;
    for (const auto& section : sections()) {
        out += fmt::format("{}[{}]\n", out.empty() ? "" : "\n", section.name);
        for (Key key : section.keys)
            if (auto value = toml_value(slot_of(*this, key)))
                out += fmt::format("{} = {}\n", setting(key).field(), *value);
    }
    return out;
}

Status Config::save(const fs::path& path) const {
    // Parent directories are created first; a bare file name has an empty parent and skips this.
    if (const fs::path dir = path.parent_path(); !dir.empty()) {
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (ec) return fail(ec.message());
    }
    // HEADER goes before the settings, and the whole text replaces the file through
    // atomic_file::replace.
    const std::string content = std::string(HEADER) + to_toml();
    return context(atomic_file::replace(path, content), "writing " + shown(path));
}

// ordered_json keeps sections and fields in file order; unset optional texts are left out, as in
// the TOML file.
nlohmann::ordered_json Config::to_json() const {
    using J = nlohmann::ordered_json;
    J out = J::object();
    for (const auto& section : sections()) {
        J fields = J::object();
        for (Key key : section.keys) {
            const std::string field(setting(key).field());
            std::visit(Overloaded{
                           [&](std::string* text) { fields[field] = *text; },
                           [&](std::optional<std::string>* text) {
                               if (*text) fields[field] = **text;
                           },
                           [&](bool* flag) { fields[field] = *flag; },
                           [&](std::vector<std::string>* list) { fields[field] = *list; },
                       },
                       slot_of(*this, key));
        }
        out[std::string(section.name)] = std::move(fields);
    }
    return out;
}

// An unset optional text gives "", so unset and empty read the same; lists give one item per line.
Result<std::string> Config::get(std::string_view dotted) const {
    const auto key = key_named(dotted);
    if (!key) return std::unexpected(unknown_key(dotted));
    return std::visit(Overloaded{
                          [](std::string* text) { return *text; },
                          [](std::optional<std::string>* text) { return text->value_or(""); },
                          [](bool* flag) { return std::string(*flag ? "true" : "false"); },
                          [](std::vector<std::string>* list) { return joined_lines(*list); },
                      },
                      slot_of(*this, *key));
}

// Parse by type, then check (which may normalise), then store: a failure at any step leaves the
// record unchanged, and nothing reaches the file until save.
Status Config::set(std::string_view dotted, std::string_view text) {
    const auto key = key_named(dotted);
    if (!key) return std::unexpected(unknown_key(dotted));
    const Setting row = setting(*key);
    const Slot slot = row.slot(*this);
    Value value = TRY(parse_value(slot, text));
    if (row.check) TRY(row.check(value));
    store(slot, std::move(value));
    return {};
}

}  // namespace kestrow::config
