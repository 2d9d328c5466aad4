/*
 * Works out which package names a commit newly declares in package.json, Cargo.toml or go.mod, and
 * builds the nudge about them. dependency_prompt diffs the commit's tree against its first
 * parent's, keeps changed paths whose file name is a known manifest outside vendor and
 * node_modules directories, reads both versions as UTF-8 blobs and compares the names each
 * declares. Each format has its own parser, and a parse failure gives no names rather than an
 * error, so a broken manifest just produces no nudge.
 */
#include "commands/hook/dependencies.hpp"

#include <git2.h>

#include <algorithm>
#include <memory>

#include <toml++/toml.h>
#include <nlohmann/json.hpp>

#include "gitrepo.hpp"
#include "utf8.hpp"

namespace kestrow::commands::hook {

namespace {

using gitrepo::Owned;

using CommitPtr = Owned<git_commit, git_commit_free>;
using TreePtr = Owned<git_tree, git_tree_free>;
using DiffPtr = Owned<git_diff, git_diff_free>;
using EntryPtr = Owned<git_tree_entry, git_tree_entry_free>;
using ObjectPtr = Owned<git_object, git_object_free>;

// At most this many names appear in the nudge; further names are left out of the line without a
// count.
constexpr std::size_t SHOWN_NAMES = 3;

bool starts_with_white_space(std::string_view text) {
    if (text.empty()) return false;
    const auto d = utf8::decode(text, 0);
    return d.ok && utf8::is_white_space(d.c);
}

// Every "/"-separated part is checked, so "web/node_modules/x/package.json" is skipped; matching
// is on whole parts, so "vendored/package.json" is kept.
bool skipped_directory(std::string_view path) {
    std::size_t start = 0;
    for (;;) {
        const auto slash = path.find('/', start);
        const auto part = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (part == "vendor" || part == "node_modules") return true;
        if (slash == std::string_view::npos) return false;
        start = slash + 1;
    }
}

// Anything other than an object, for example a dependencies array, contributes no names.
void append_keys(const nlohmann::json& object, std::vector<std::string>& out) {
    if (!object.is_object()) return;
    for (const auto& item : object.items()) out.push_back(item.key());
}

std::vector<std::string> json_names(std::string_view text) {
    // With `false` as the last argument, bad JSON gives a discarded value instead of an exception.
    const auto doc = nlohmann::json::parse(text, nullptr, false);
    std::vector<std::string> names;
    if (!doc.is_object()) return names;  // a discarded (unparsable) document is not an object either
    for (const char* section : {"dependencies", "devDependencies"})
        if (auto it = doc.find(section); it != doc.end()) append_keys(*it, names);
    return names;
}

std::vector<std::string> toml_names(std::string_view text) {
    std::vector<std::string> names;
    // toml++ either throws on a parse failure or returns a result that tests false, depending on
    // how it is built; both paths end with no names.
    toml::table doc;
#if TOML_EXCEPTIONS
    try {
        doc = toml::parse(text);
    } catch (const toml::parse_error&) {
        return names;
    }
#else
    auto parsed = toml::parse(text);
    if (!parsed) return names;
    doc = std::move(parsed).table();
#endif
    // Only the top-level tables with these names are read; nested dependency tables under other
    // keys give no names.
    for (const char* section : {"dependencies", "dev-dependencies"})
        if (const auto* table = doc[section].as_table())
            for (const auto& [key, value] : *table) names.emplace_back(key.str());
    return names;
}

std::vector<std::string> go_names(std::string_view text) {
    std::vector<std::string> names;
    bool in_block = false;
    // go_require drops comment lines, "// indirect" entries and lines with fewer than two fields.
    auto take = [&](std::string_view entry) {
        if (auto name = go_require(entry)) names.push_back(std::move(*name));
    };
    while (!text.empty()) {
        const auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = utf8::trim(line);

        // Inside a "require (" block every trimmed line is an entry until one starting with ")".
        if (in_block) {
            if (line.starts_with(")"))
                in_block = false;
            else
                take(line);
            continue;
        }
        // "require" must stand alone as a word: "requirex ..." is no directive.
        if (!line.starts_with("require")) continue;
        // 7 is the length of "require".
        std::string_view rest = line.substr(7);
        if (!rest.empty() && !rest.starts_with("(") && !starts_with_white_space(rest)) continue;
        rest = utf8::trim(rest);
        // "require (" opens a block; otherwise the rest is one entry, so "require
        // golang.org/x/text v0.3.0" gives the name "golang.org/x/text".
        if (rest.starts_with("("))
            in_block = true;
        else
            take(rest);
    }
    return names;
}

}  // namespace

std::optional<ManifestKind> manifest_kind(std::string_view path) {
    const auto slash = path.rfind('/');
    // Only the last part counts, so "a/b/package.json" matches and "package.json.bak" does not.
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name == "package.json") return ManifestKind::Json;
    if (name == "Cargo.toml") return ManifestKind::Toml;
    if (name == "go.mod") return ManifestKind::GoMod;
    return std::nullopt;
}

std::optional<std::string> go_require(std::string_view line) {
    // "// indirect" anywhere on the line excludes it, including after the version.
    if (line.empty() || line.starts_with("//") || line.find("// indirect") != std::string_view::npos)
        return std::nullopt;
    const auto fields = utf8::fields(line);
    // A module path with no version after it is not taken as an entry.
    if (fields.size() < 2) return std::nullopt;
    return std::string(fields[0]);
}

std::vector<std::string> declared_dependencies(std::string_view text, ManifestKind kind) {
    switch (kind) {
        case ManifestKind::Json:
            return json_names(text);
        case ManifestKind::Toml:
            return toml_names(text);
        case ManifestKind::GoMod:
            return go_names(text);
    }
    return {};
}

std::vector<std::string> added_dependencies(const std::optional<std::string>& old_text, std::string_view new_text,
                                            ManifestKind kind) {
    // With no old text, as for a newly added manifest, every declared name counts as added.
    const auto before = old_text ? declared_dependencies(*old_text, kind) : std::vector<std::string>{};
    std::vector<std::string> added;
    for (auto& name : declared_dependencies(new_text, kind)) {
        // Linear searches keep first-seen order: old {a, b} and new {b, c, c, d} give {c, d}.
        if (std::find(before.begin(), before.end(), name) != before.end()) continue;
        if (std::find(added.begin(), added.end(), name) != added.end()) continue;
        added.push_back(std::move(name));
    }
    return added;
}

std::optional<std::string> blob_text(const gitrepo::Repo& repo, const git_tree* tree, std::string_view path) {
    git_tree_entry* raw_entry = nullptr;
    // The path is copied into a std::string to get the NUL-terminated form libgit2 takes.
    if (git_tree_entry_bypath(&raw_entry, tree, std::string(path).c_str()) != 0) return std::nullopt;
    EntryPtr entry(raw_entry);
    git_object* raw_object = nullptr;
    if (git_tree_entry_to_object(&raw_object, repo.raw(), entry.get()) != 0) return std::nullopt;
    ObjectPtr object(raw_object);
    // A directory at that path is a tree, not a blob, and gives nothing.
    if (git_object_type(object.get()) != GIT_OBJECT_BLOB) return std::nullopt;
    // The cast views the blob object through the git_blob API; object still owns it, and text
    // copies the bytes before it is freed.
    const auto* blob = reinterpret_cast<const git_blob*>(object.get());
    std::string text(static_cast<const char*>(git_blob_rawcontent(blob)),
                     static_cast<std::size_t>(git_blob_rawsize(blob)));
    if (!utf8::valid(text)) return std::nullopt;
    return text;
}

std::optional<std::string> dependency_prompt(const gitrepo::Repo& repo, std::string_view commit) {
    git_oid oid;
    // Only a full hex id is parsed; any other text gives no nudge.
    if (commit.size() != GIT_OID_HEXSZ || git_oid_fromstrn(&oid, commit.data(), commit.size()) != 0)
        return std::nullopt;
    git_commit* raw_commit = nullptr;
    if (git_commit_lookup(&raw_commit, repo.raw(), &oid) != 0) return std::nullopt;
    CommitPtr head(raw_commit);
    // A root commit has nothing to compare with and gets no nudge; a merge is compared with its
    // first parent only.
    if (git_commit_parentcount(head.get()) == 0) return std::nullopt;
    git_commit* raw_parent = nullptr;
    if (git_commit_parent(&raw_parent, head.get(), 0) != 0) return std::nullopt;
    CommitPtr parent(raw_parent);
    git_tree *raw_old = nullptr, *raw_new = nullptr;
    if (git_commit_tree(&raw_old, parent.get()) != 0) return std::nullopt;
    TreePtr old_tree(raw_old);
    if (git_commit_tree(&raw_new, head.get()) != 0) return std::nullopt;
    TreePtr new_tree(raw_new);
    git_diff* raw_diff = nullptr;
    // No options are passed, so renames are not detected: a moved manifest reads as a new file,
    // its old path has no blob in the new tree, and all its names count as added.
    if (git_diff_tree_to_tree(&raw_diff, repo.raw(), old_tree.get(), new_tree.get(), nullptr) != 0) return std::nullopt;
    DiffPtr diff(raw_diff);

    std::vector<std::string> names;
    const std::size_t deltas = git_diff_num_deltas(diff.get());
    for (std::size_t i = 0; i < deltas; ++i) {
        const git_diff_delta* delta = git_diff_get_delta(diff.get(), i);
        // A deleted manifest still has its path here, but blob_text finds nothing in the new tree
        // and it is skipped.
        if (!delta || !delta->new_file.path) continue;
        const std::string_view path = delta->new_file.path;
        if (!utf8::valid(path) || skipped_directory(path)) continue;
        const auto kind = manifest_kind(path);
        if (!kind) continue;
        const auto new_text = blob_text(repo, new_tree.get(), path);
        if (!new_text) continue;
        const auto old_text = blob_text(repo, old_tree.get(), path);
        // Names are merged across every manifest in the commit, each once.
        for (auto& name : added_dependencies(old_text, *new_text, *kind))
            if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
    }
    if (names.empty()) return std::nullopt;

    const char* raw_message = git_commit_message(head.get());
    const std::string_view message_bytes = raw_message ? raw_message : "";
    // Matching is a case-insensitive substring test: "Add Serde" names "serde", and a name inside
    // a longer word counts as named too. A message that is not UTF-8 names nothing, so the nudge
    // is shown.
    const std::string message = utf8::valid(message_bytes) ? utf8::lower(message_bytes) : std::string{};
    const bool all_named = std::all_of(names.begin(), names.end(), [&](const std::string& name) {
        return message.find(utf8::lower(name)) != std::string::npos;
    });
    if (all_named) return std::nullopt;

    std::string shown;
    // Names {a, b, c, d} show as "a, b, c".
    for (std::size_t i = 0; i < names.size() && i < SHOWN_NAMES; ++i) {
        if (i > 0) shown += ", ";
        shown += names[i];
    }
    return "kestrow: added " + shown + ". Write down why: kestrow note \"Chose …\"";
}

}  // namespace kestrow::commands::hook
