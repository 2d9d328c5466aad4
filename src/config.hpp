// The repository settings in `.kestrow/config.toml`.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "error.hpp"

namespace kestrow::config {

// The publishing service's public base address, the default of `server.url`.
inline constexpr std::string_view DEFAULT_SERVER_URL = "https://kestrow.dev";
inline constexpr std::string_view DEFAULT_MODEL = "qwen3:4b";

// The first line of every saved settings file.
inline constexpr std::string_view HEADER =
    "# kestrow configuration. `kestrow config set <key> <value>` edits this file.\n";

struct Llm {
    std::string provider = "auto";
    std::string model = std::string(DEFAULT_MODEL);
    std::optional<std::string> host;
    bool remote = false;

    bool operator==(const Llm&) const = default;
};

struct Server {
    std::string url = std::string(DEFAULT_SERVER_URL);
    std::optional<std::string> device_id;
    std::optional<std::string> slug;
    std::optional<std::string> published_at;

    bool operator==(const Server&) const = default;
};

struct Privacy {
    std::vector<std::string> redact;

    bool operator==(const Privacy&) const = default;
};

struct Project {
    std::string name;
    std::optional<std::string> delivered_url;
    std::optional<std::string> screenshot;
    std::optional<std::string> status;

    bool operator==(const Project&) const = default;
};

// The 13 settings, in the order `config list` prints them and the file holds them. Each one's name,
// section, type and validation is one row of the table in config.cpp, found by a switch over this enum.
enum class Key : std::uint8_t {
    LlmProvider,
    LlmModel,
    LlmHost,
    LlmRemote,
    ServerUrl,
    ServerDeviceId,
    ServerSlug,
    ServerPublishedAt,
    PrivacyRedact,
    ProjectName,
    ProjectDeliveredUrl,
    ProjectScreenshot,
    ProjectStatus,
};
inline constexpr std::size_t KEY_COUNT = static_cast<std::size_t>(Key::ProjectStatus) + 1;

// Every key, in list order.
const std::array<Key, KEY_COUNT>& all_keys();
// The dotted name: "llm.provider", ...
std::string_view name(Key key);
std::optional<Key> key_named(std::string_view dotted);

struct Config {
    Llm llm;
    Server server;
    Privacy privacy;
    Project project;

    // A missing file (or one whose status cannot be read) gives the defaults. Fails with
    // "reading {path}" or "parsing {path}" (unknown keys and wrong types are refused).
    static Result<Config> load(const std::filesystem::path& path);
    // Replaces the whole file (through a temporary file in the same directory), creating its
    // directory when missing. Fails with "serialising config" or "writing {path}".
    Status save(const std::filesystem::path& path) const;

    // The setting as text: optional texts unset give "", the boolean "true"/"false", the redact
    // list one pattern per line. Unknown keys fail with `unknown_key`.
    Result<std::string> get(std::string_view key) const;
    // Validates and normalises the value and changes the record in memory only; a failure
    // leaves the record unchanged.
    Status set(std::string_view key, std::string_view value);

    // The TOML text that `save` writes after the header line.
    std::string to_toml() const;
    // The JSON form embedded in the export: sections and fields in order, unset optionals left out.
    nlohmann::ordered_json to_json() const;

    bool operator==(const Config&) const = default;
};

// "unknown config key `{key}`. Known keys: llm.provider, ..."
Error unknown_key(std::string_view key);

}  // namespace kestrow::config
