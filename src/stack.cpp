/*
 * Guesses a project's languages and libraries from its manifests: package.json at the root and
 * directly under apps/ and packages/, go.mod at the root, and Cargo.toml at the root and one level
 * down. Unreadable, oversized or non-UTF-8 manifests are passed over silently. Labels come out as
 * Go, then Rust, then matches in the order of the JavaScript, Go and Rust tables, each label once
 * and at most MOST of them, so table order decides which survive.
 */
#include "stack.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "atomic_file.hpp"
#include "utf8.hpp"

namespace kestrow::stack {

namespace fs = std::filesystem;

namespace {

// Manifests are small; a larger file is skipped rather than read whole.
constexpr std::size_t MANIFEST_LIMIT = 4 * 1024 * 1024;
// Labels past the eighth are dropped, so later table rows lose first.
constexpr std::size_t MOST = 8;

using Row = std::pair<std::string_view, std::string_view>;

// Keys match exactly, so "react" does not pick up "react-native"; both Prisma keys yield one
// label.
constexpr std::array<Row, 19> JS_TABLE = {{
    {"typescript", "TypeScript"},
    {"next", "Next.js"},
    {"react-native", "React Native"},
    {"react-native-web", "React Native Web"},
    {"react", "React"},
    {"vue", "Vue"},
    {"svelte", "Svelte"},
    {"astro", "Astro"},
    {"express", "Express"},
    {"hono", "Hono"},
    {"tailwindcss", "Tailwind CSS"},
    {"drizzle-orm", "Drizzle"},
    {"prisma", "Prisma"},
    {"@prisma/client", "Prisma"},
    {"better-auth", "Better Auth"},
    {"three", "Three.js"},
    {"gsap", "GSAP"},
    {"vitest", "Vitest"},
    {"@playwright/test", "Playwright"},
}};

// Module paths without a major-version suffix, so ".../v5" matches too.
constexpr std::array<Row, 8> GO_TABLE = {{
    {"github.com/jackc/pgx", "Postgres"},
    {"github.com/lib/pq", "Postgres"},
    {"github.com/go-chi/chi", "chi"},
    {"github.com/gin-gonic/gin", "Gin"},
    {"github.com/riverqueue/river", "River"},
    {"github.com/davidbyttow/govips", "libvips"},
    {"github.com/aws/aws-sdk-go-v2", "S3"},
    {"github.com/minio/minio-go", "S3"},
}};

// Matched against Cargo.toml lines by rust_depends rather than parsed as TOML.
constexpr std::array<Row, 6> RUST_TABLE = {{
    {"tokio", "Tokio"},
    {"axum", "Axum"},
    {"clap", "clap"},
    {"rusqlite", "SQLite"},
    {"sqlx", "SQLx"},
    {"git2", "libgit2"},
}};

std::optional<std::string> read_text(const fs::path& path) {
    auto bytes = atomic_file::read_at_most(path, MANIFEST_LIMIT);
    // Text that is not valid UTF-8 is treated like a missing file.
    if (!bytes || !utf8::valid(*bytes)) return std::nullopt;
    return std::move(*bytes);
}

// The entries of a directory, in listing order; none when it cannot be listed.
std::vector<fs::path> entries(const fs::path& dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    // A listing error stops the walk but keeps the entries already gathered.
    for (; !ec && it != end; it.increment(ec)) out.push_back(it->path());
    return out;
}

void add_dependency_keys(const fs::path& manifest, std::set<std::string>& keys) {
    const auto text = read_text(manifest);
    if (!text) return;
    // With exceptions off a parse failure yields a discarded value, which is not an object, so
    // malformed JSON adds nothing.
    const auto doc = nlohmann::json::parse(*text, nullptr, false);
    if (!doc.is_object()) return;
    for (const char* member : {"dependencies", "devDependencies", "peerDependencies"}) {
        const auto it = doc.find(member);
        if (it == doc.end() || !it->is_object()) continue;
        // Only names are kept, versions ignored; the set merges duplicates across all manifests.
        for (const auto& item : it->items()) keys.insert(item.key());
    }
}

std::set<std::string> javascript_keys(const fs::path& root) {
    std::set<std::string> keys;
    add_dependency_keys(root / "package.json", keys);
    for (const char* group : {"apps", "packages"})
        for (const auto& entry : entries(root / group)) add_dependency_keys(entry / "package.json", keys);
    return keys;
}

std::vector<std::string> rust_manifests(const fs::path& root) {
    std::vector<std::string> out;
    if (auto text = read_text(root / "Cargo.toml")) out.push_back(std::move(*text));
    for (const auto& entry : entries(root))
        if (auto text = read_text(entry / "Cargo.toml")) out.push_back(std::move(*text));
    return out;
}

bool go_requires(std::string_view go_mod, std::string_view module) {
    for (const auto line : utf8::split_lines(go_mod)) {
        // A trimmed line starting with the module matches, as inside a require block; "require
        // github.com/lib/pq v1.10.9" matches through the space before it; prefix matching lets
        // ".../pgx/v5" count.
        if (utf8::trim_start(line).starts_with(module)) return true;
        for (auto at = line.find(module); at != std::string_view::npos; at = line.find(module, at + 1))
            if (at > 0 && (line[at - 1] == ' ' || line[at - 1] == '\t')) return true;
    }
    return false;
}

bool rust_depends(const std::vector<std::string>& manifests, std::string_view package) {
    for (const auto& text : manifests)
        for (const auto line : utf8::split_lines(text)) {
            const auto rest = utf8::trim_start(line);
            // The package must be followed by a space or '=', so "tokio = \"1\"" matches and
            // "tokio-util = \"0.7\"" does not.
            if (rest.size() > package.size() && rest.starts_with(package) &&
                (rest[package.size()] == ' ' || rest[package.size()] == '='))
                return true;
        }
    return false;
}

}  // namespace

std::vector<std::string> detect(const fs::path& root) {
    const auto keys = javascript_keys(root);
    const auto go_mod = read_text(root / "go.mod");
    const auto rust = rust_manifests(root);

    std::vector<std::string> labels;
    const auto add = [&](std::string_view label) {
        // A linear check keeps each label at its first position, as the Prisma rows need.
        if (std::ranges::find(labels, label) == labels.end()) labels.emplace_back(label);
    };
    // Go counts as soon as go.mod is readable, Rust as soon as any Cargo.toml is.
    if (go_mod) add("Go");
    if (!rust.empty()) add("Rust");
    for (const auto& [key, label] : JS_TABLE)
        if (keys.contains(std::string(key))) add(label);
    if (go_mod)
        for (const auto& [module, label] : GO_TABLE)
            if (go_requires(*go_mod, module)) add(label);
    for (const auto& [package, label] : RUST_TABLE)
        if (rust_depends(rust, package)) add(label);

    // Truncation keeps the first MOST labels in the order added.
    if (labels.size() > MOST) labels.resize(MOST);
    return labels;
}

}  // namespace kestrow::stack
