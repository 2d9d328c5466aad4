#include "config.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <functional>

#include <toml++/toml.h>

#include "atomic_file.hpp"
#include "gitrepo.hpp"
#include "utf8.hpp"

namespace kestrow::config {
namespace fs = std::filesystem;

namespace {

std::string shown(const fs::path& p) { return utf8::lossy(p.string()); }

// Mapping a parsed document onto the record ------------------------------------------------------------

std::string where(const toml::source_region& src) {
    return fmt::format("line {}, column {}", src.begin.line, src.begin.column);
}
std::string where(const toml::node& node) { return where(node.source()); }

// One field of a section: its name and how a TOML value is stored into the record.
struct Field {
    std::string_view name;
    std::function<Status(const toml::node&, Config&)> read;
};

std::unexpected<Error> expected_type(std::string_view key, const toml::node& node, std::string_view type) {
    return fail("`{}` at {} must be {}", key, where(node), type);
}

template <class Get>
Field text_field(std::string_view name, Get get) {
    return {name, [name, get](const toml::node& node, Config& c) -> Status {
                if (auto s = node.as_string()) {
                    *get(c) = s->get();
                    return {};
                }
                return expected_type(name, node, "a string");
            }};
}

struct Section {
    std::string_view name;
    std::vector<Field> fields;
};

const std::vector<Section>& sections() {
    static const std::vector<Section> all = {
        {"llm",
         {text_field("provider", [](Config& c) { return &c.llm.provider; }),
          text_field("model", [](Config& c) { return &c.llm.model; }),
          text_field("host", [](Config& c) { return &c.llm.host.emplace(); }),
          {"remote",
           [](const toml::node& node, Config& c) -> Status {
               if (auto b = node.as_boolean()) {
                   c.llm.remote = b->get();
                   return {};
               }
               return expected_type("remote", node, "a boolean");
           }}}},
        {"server",
         {text_field("url", [](Config& c) { return &c.server.url; }),
          text_field("device_id", [](Config& c) { return &c.server.device_id.emplace(); }),
          text_field("slug", [](Config& c) { return &c.server.slug.emplace(); }),
          text_field("published_at", [](Config& c) { return &c.server.published_at.emplace(); })}},
        {"privacy",
         {{"redact",
           [](const toml::node& node, Config& c) -> Status {
               const auto* array = node.as_array();
               if (!array) return expected_type("redact", node, "an array of strings");
               std::vector<std::string> patterns;
               for (const auto& item : *array) {
                   const auto* s = item.as_string();
                   if (!s) return expected_type("redact", item, "a string");
                   patterns.push_back(s->get());
               }
               c.privacy.redact = std::move(patterns);
               return {};
           }}}},
        {"project",
         {text_field("name", [](Config& c) { return &c.project.name; }),
          text_field("delivered_url", [](Config& c) { return &c.project.delivered_url.emplace(); }),
          text_field("screenshot", [](Config& c) { return &c.project.screenshot.emplace(); }),
          text_field("status", [](Config& c) { return &c.project.status.emplace(); })}},
    };
    return all;
}

template <class Items>
std::string names_of(const Items& items) {
    std::string out;
    for (const auto& item : items) {
        if (!out.empty()) out += ", ";
        out += item.name;
    }
    return out;
}

Status read_section(const Section& section, const toml::table& table, Config& config) {
    for (const auto& [key, node] : table) {
        const auto field = std::find_if(section.fields.begin(), section.fields.end(),
                                        [&](const Field& f) { return f.name == key.str(); });
        if (field == section.fields.end())
            return fail("unknown key `{}` in [{}] at {}; known keys: {}", key.str(), section.name, where(key.source()),
                        names_of(section.fields));
        TRY(field->read(node, config));
    }
    return {};
}

Result<Config> from_document(const toml::table& doc) {
    Config config;
    for (const auto& [key, node] : doc) {
        const auto section = std::find_if(sections().begin(), sections().end(),
                                          [&](const Section& s) { return s.name == key.str(); });
        if (section == sections().end())
            return fail("unknown table `{}` at {}; known tables: {}", key.str(), where(key.source()),
                        names_of(sections()));
        const auto* table = node.as_table();
        if (!table) return expected_type(key.str(), node, "a table");
        TRY(read_section(*section, *table, config));
    }
    return config;
}

// Writing ---------------------------------------------------------------------------------------------

bool is_control(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; }

// A basic string when nothing needs escaping, else a literal string where TOML allows one,
// else a basic string with escapes.
std::string toml_string(std::string_view text) {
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
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (is_control(c))
                    out += fmt::format("\\u{:04X}", c);
                else
                    out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

void line(std::string& out, std::string_view key, std::string_view value) {
    out += key;
    out += " = ";
    out += value;
    out += '\n';
}

void optional_line(std::string& out, std::string_view key, const std::optional<std::string>& value) {
    if (value) line(out, key, toml_string(*value));
}

std::string toml_list(const std::vector<std::string>& items) {
    if (items.empty()) return "[]";
    if (items.size() == 1) return "[" + toml_string(items.front()) + "]";
    std::string out = "[\n";
    for (const auto& item : items) out += "    " + toml_string(item) + ",\n";
    return out + "]";
}

// Reading and changing single settings ----------------------------------------------------------------

std::string optional_text(const std::optional<std::string>& value) { return value.value_or(""); }

std::string joined_lines(const std::vector<std::string>& items) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += '\n';
        out += items[i];
    }
    return out;
}

std::optional<std::string> unset_when_blank(std::string_view value) {
    if (utf8::trim(value).empty()) return std::nullopt;
    return std::string(value);
}

Result<bool> parse_bool(std::string_view value) {
    const std::string v = utf8::ascii_lower(utf8::trim(value));
    for (auto yes : {"true", "yes", "y", "on", "1"})
        if (v == yes) return true;
    for (auto no : {"false", "no", "n", "off", "0"})
        if (v == no) return false;
    return fail("expected true or false, got `{}`", v);
}

std::vector<std::string> split_patterns(std::string_view value) {
    std::vector<std::string> patterns;
    for (;;) {
        const auto comma = value.find(',');
        const auto piece = utf8::trim(value.substr(0, comma));
        if (!piece.empty()) patterns.emplace_back(piece);
        if (comma == std::string_view::npos) break;
        value.remove_prefix(comma + 1);
    }
    return patterns;
}

bool known(std::string_view key) { return std::find(KEYS.begin(), KEYS.end(), key) != KEYS.end(); }

}  // namespace

Error unknown_key(std::string_view key) {
    std::string keys;
    for (auto k : KEYS) {
        if (!keys.empty()) keys += ", ";
        keys += k;
    }
    return Error(fmt::format("unknown config key `{}`. Known keys: {}", key, keys));
}

Result<Config> Config::load(const fs::path& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return Config{};
    auto text = atomic_file::read(path);
    if (!text) return std::unexpected(std::move(text).error().context("reading " + shown(path)));
    if (!utf8::valid(*text))
        return std::unexpected(Error("stream did not contain valid UTF-8").context("reading " + shown(path)));

    toml::table doc;
    try {
        doc = toml::parse(*text, path.string());
    } catch (const toml::parse_error& e) {
        const auto& src = e.source();
        return std::unexpected(Error(fmt::format("{} at line {}, column {}", e.description(), src.begin.line,
                                                 src.begin.column))
                                   .context("parsing " + shown(path)));
    }
    return context(from_document(doc), "parsing " + shown(path));
}

std::string Config::to_toml() const {
    std::string out = "[llm]\n";
    line(out, "provider", toml_string(llm.provider));
    line(out, "model", toml_string(llm.model));
    optional_line(out, "host", llm.host);
    line(out, "remote", llm.remote ? "true" : "false");
    out += "\n[server]\n";
    line(out, "url", toml_string(server.url));
    optional_line(out, "device_id", server.device_id);
    optional_line(out, "slug", server.slug);
    optional_line(out, "published_at", server.published_at);
    out += "\n[privacy]\n";
    line(out, "redact", toml_list(privacy.redact));
    out += "\n[project]\n";
    line(out, "name", toml_string(project.name));
    optional_line(out, "delivered_url", project.delivered_url);
    optional_line(out, "screenshot", project.screenshot);
    optional_line(out, "status", project.status);
    return out;
}

Status Config::save(const fs::path& path) const {
    if (const fs::path dir = path.parent_path(); !dir.empty()) {
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (ec) return fail(ec.message());
    }
    const std::string content = std::string(HEADER) + to_toml();
    return context(atomic_file::replace(path, content), "writing " + shown(path));
}

nlohmann::ordered_json Config::to_json() const {
    using J = nlohmann::ordered_json;
    auto put = [](J& obj, const char* key, const std::optional<std::string>& value) {
        if (value) obj[key] = *value;
    };
    J out = J::object();
    J l = J::object();
    l["provider"] = llm.provider;
    l["model"] = llm.model;
    put(l, "host", llm.host);
    l["remote"] = llm.remote;
    J s = J::object();
    s["url"] = server.url;
    put(s, "device_id", server.device_id);
    put(s, "slug", server.slug);
    put(s, "published_at", server.published_at);
    J p = J::object();
    p["redact"] = privacy.redact;
    J pr = J::object();
    pr["name"] = project.name;
    put(pr, "delivered_url", project.delivered_url);
    put(pr, "screenshot", project.screenshot);
    put(pr, "status", project.status);
    out["llm"] = std::move(l);
    out["server"] = std::move(s);
    out["privacy"] = std::move(p);
    out["project"] = std::move(pr);
    return out;
}

Result<std::string> Config::get(std::string_view key) const {
    if (key == "llm.provider") return llm.provider;
    if (key == "llm.model") return llm.model;
    if (key == "llm.host") return optional_text(llm.host);
    if (key == "llm.remote") return std::string(llm.remote ? "true" : "false");
    if (key == "server.url") return server.url;
    if (key == "server.device_id") return optional_text(server.device_id);
    if (key == "server.slug") return optional_text(server.slug);
    if (key == "server.published_at") return optional_text(server.published_at);
    if (key == "privacy.redact") return joined_lines(privacy.redact);
    if (key == "project.name") return project.name;
    if (key == "project.delivered_url") return optional_text(project.delivered_url);
    if (key == "project.screenshot") return optional_text(project.screenshot);
    if (key == "project.status") return optional_text(project.status);
    return std::unexpected(unknown_key(key));
}

Status Config::set(std::string_view key, std::string_view value) {
    if (!known(key)) return std::unexpected(unknown_key(key));
    if (key == "llm.provider") {
        if (value != "auto" && value != "ollama" && value != "none")
            return fail("llm.provider must be one of auto, ollama, none (got `{}`)", value);
        llm.provider = value;
    } else if (key == "llm.model") {
        llm.model = value;
    } else if (key == "server.url") {
        server.url = value;
    } else if (key == "project.name") {
        project.name = value;
    } else if (key == "llm.host") {
        llm.host = unset_when_blank(value);
    } else if (key == "server.device_id") {
        server.device_id = unset_when_blank(value);
    } else if (key == "server.slug") {
        server.slug = unset_when_blank(value);
    } else if (key == "server.published_at") {
        server.published_at = unset_when_blank(value);
    } else if (key == "project.delivered_url") {
        project.delivered_url = unset_when_blank(value);
    } else if (key == "project.screenshot") {
        project.screenshot = unset_when_blank(value);
    } else if (key == "llm.remote") {
        llm.remote = TRY(parse_bool(value));
    } else if (key == "privacy.redact") {
        auto patterns = split_patterns(value);
        TRY(gitrepo::ExcerptFilter::make(patterns));  // only to validate; the record keeps the texts
        privacy.redact = std::move(patterns);
    } else if (key == "project.status") {
        const std::string v = utf8::ascii_lower(utf8::trim(value));
        if (v.empty()) {
            project.status.reset();
        } else if (v == "active" || v == "paused" || v == "delivered" || v == "archived") {
            project.status = v;
        } else {
            return fail("project.status must be one of active, paused, delivered, archived or empty to derive it "
                        "(got `{}`)",
                        v);
        }
    }
    return {};
}

}  // namespace kestrow::config
