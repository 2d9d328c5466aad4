/*
 * Tests the dependency prompt that the commit hook prints. declared_dependencies parses three
 * manifest kinds, go_require reads one go.mod require entry, added_dependencies diffs an old and a
 * new manifest, and manifest_kind picks the parser from a file name. dependency_prompt ties these
 * together over a real commit in a GitRepo, and each check discovers the repository fresh before
 * asking about HEAD.
 */
#include "commands/hook/dependencies.hpp"

#include <gtest/gtest.h>

#include "gitrepo.hpp"
#include "support/git_repo.hpp"

namespace kestrow::commands::hook {
namespace {
using testing::GitRepo;
using testing::Sandbox;
using Names = std::vector<std::string>;

TEST(HookDependencies, DeclaredNamesPerManifestKind) {
    struct Case {
        ManifestKind kind;
        std::string text;
        Names names;
    };
    // Only the dependencies and devDependencies objects count: array values, peerDependencies, a
    // non-object root and broken JSON all give an empty list. TOML lists [dependencies] and then
    // [dev-dependencies], each sorted, skipping build and target tables; a non-table or unparsable
    // file gives nothing. go.mod keeps single-line and block requires in file order, accepts CRLF,
    // a tab after `require` and `require(` with no space, and drops indirect, comment and
    // version-less entries.
    const Case cases[] = {
        // Keys come back in byte order, "dependencies" before "devDependencies".
        {ManifestKind::Json,
         R"({"devDependencies":{"vitest":"1"},"dependencies":{"zod":"3","react":"18"}})",
         {"react", "zod", "vitest"}},
        {ManifestKind::Json, R"({"dependencies":["left-pad"],"peerDependencies":{"x":"1"}})", {}},
        {ManifestKind::Json, R"([{"dependencies":{"a":"1"}}])", {}},
        {ManifestKind::Json, R"({"dependencies":{"a":"1",})", {}},
        {ManifestKind::Toml,
         "[package]\n"
         "name = \"x\"\n"
         "[dependencies]\n"
         "serde = \"1\"\n"
         "anyhow = \"1\"\n"
         "[dev-dependencies]\n"
         "insta = \"1\"\n"
         "[build-dependencies]\n"
         "cc = \"1\"\n"
         "[target.'cfg(unix)'.dependencies]\n"
         "libc = \"0.2\"\n",
         {"anyhow", "serde", "insta"}},
        {ManifestKind::Toml, "dependencies = \"not a table\"\n", {}},
        {ManifestKind::Toml, "[dependencies\n", {}},
        {ManifestKind::GoMod,
         "module example.com/app\n\ngo 1.22\n\nrequire github.com/one/a v1.0.0\r\n"
         "require (\n\tgithub.com/two/b v1.2.0\n\tgithub.com/three/c v0.1.0 // indirect\n\t// a comment\n"
         "\tgithub.com/lonely\n)\nrequire\tgithub.com/four/d v2.0.0\n",
         {"github.com/one/a", "github.com/two/b", "github.com/four/d"}},
        // "requirex" is not a directive, nor is a block opened by it.
        {ManifestKind::GoMod, "requirex github.com/not/this v1.0.0\nrequirements (\n\tgithub.com/nor/this v1\n)\n", {}},
        {ManifestKind::GoMod, "require(\ngithub.com/tight/a v1.0.0\n)\n", {"github.com/tight/a"}},
    };
    for (const auto& c : cases) EXPECT_EQ(declared_dependencies(c.text, c.kind), c.names) << c.text;
}

TEST(HookDependencies, GoRequireEntry) {
    struct Case {
        std::string line;
        std::optional<std::string> name;
    };
    // A name needs a version after it. A trailing `// indirect` drops the entry, but any other
    // trailing comment is ignored; a commented-out line and an empty line give nothing.
    const Case cases[] = {
        {"github.com/a/b v1.0.0", "github.com/a/b"},
        {"github.com/a/b v1.0.0 // pinned", "github.com/a/b"},
        {"github.com/a/b v1.0.0 // indirect", std::nullopt},
        {"// github.com/a/b v1.0.0", std::nullopt},
        {"github.com/a/b", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(go_require(c.line), c.name) << c.line;
}

TEST(HookDependencies, AddedNamesAreNewOnesOnce) {
    const std::string old_json = R"({"devDependencies":{"zod":"3"},"dependencies":{"react":"18"}})";
    // zod moves from devDependencies to dependencies: not new.
    const std::string new_json =
        R"({"dependencies":{"react":"18","zod":"3","axios":"1"},"devDependencies":{"axios":"1"}})";
    // Names are compared across sections, so zod moving from devDependencies to dependencies is
    // not new. axios, declared in both sections of the new text, is reported once.
    EXPECT_EQ(added_dependencies(old_json, new_json, ManifestKind::Json), Names{"axios"});
    // With no old text, every new name counts, in declared order (sorted dependencies first) with
    // the duplicate axios dropped.
    EXPECT_EQ(added_dependencies(std::nullopt, new_json, ManifestKind::Json), (Names{"axios", "react", "zod"}));
    // Old text that does not parse is treated like no old text at all.
    EXPECT_EQ(added_dependencies("not json", new_json, ManifestKind::Json), (Names{"axios", "react", "zod"}));
    EXPECT_EQ(manifest_kind("web/package.json"), ManifestKind::Json);
    EXPECT_EQ(manifest_kind("Cargo.toml"), ManifestKind::Toml);
    EXPECT_EQ(manifest_kind("svc/go.mod"), ManifestKind::GoMod);
    // The match is on the exact, case-sensitive final file name; any directory in front is
    // ignored, and a suffix or a different case gives no kind.
    EXPECT_EQ(manifest_kind("cargo.toml"), std::nullopt);
    EXPECT_EQ(manifest_kind("package.json.bak"), std::nullopt);
}

class HookDependenciesRepo : public ::testing::Test {
protected:
    Sandbox sandbox;
    GitRepo git{sandbox.root() / "repo"};

    // Discovers the repository anew on each call so that commits made since the last call are
    // seen, then asks about the current HEAD.
    std::optional<std::string> prompt_for_head() {
        auto repo = gitrepo::Repo::discover(git.path());
        EXPECT_TRUE(repo);
        return dependency_prompt(*repo, git.head());
    }
};

TEST_F(HookDependenciesRepo, NamesNewDependenciesTheMessageDoesNotMention) {
    git.write("package.json", R"({"dependencies":{"react":"18"}})");
    git.commit("start");
    git.write("package.json", R"({"dependencies":{"react":"18","zod":"3"}})");
    git.commit("validate the form input");
    // The message never mentions zod, so the prompt names it.
    EXPECT_EQ(prompt_for_head(), "kestrow: added zod. Write down why: kestrow note \"Chose …\"");

    // The soft reset keeps the manifest change staged, so the recommit carries the same diff under
    // a new message; "ZOD" matching "zod" shows that the mention check ignores case.
    git.git("reset -q --soft HEAD~1");
    git.commit("Use ZOD for the form");
    EXPECT_EQ(prompt_for_head(), std::nullopt);
}

TEST_F(HookDependenciesRepo, FirstCommitAndUnchangedDependenciesSayNothing) {
    git.write("Cargo.toml", "[dependencies]\nserde = \"1\"\n");
    git.commit("first");
    // A root commit has no parent to diff against, so it yields no prompt even though it declares
    // serde.
    EXPECT_EQ(prompt_for_head(), std::nullopt);
    git.write("Cargo.toml", "[dependencies]\nserde = \"1.0.200\"\n");
    git.commit("bump");
    // Only the version changed, and the set of names is the same, so nothing is new.
    EXPECT_EQ(prompt_for_head(), std::nullopt);
}

TEST_F(HookDependenciesRepo, ShowsTheFirstThreeInDiffOrder) {
    git.write("README", "x");
    git.commit("first");
    // A new Cargo.toml declares everything it holds; files come in diff (path) order.
    git.write("a/Cargo.toml", "[dev-dependencies]\naaa = \"1\"\n[dependencies]\nzzz = \"1\"\n");
    git.write("b/go.mod", "module m\nrequire (\n\tgithub.com/x/y v1\n\tgithub.com/x/z v1\n)\n");
    git.commit("tooling");
    // Four names are added, but only three are shown. a/Cargo.toml comes before b/go.mod in path
    // order, and within it zzz under [dependencies] precedes aaa under [dev-dependencies];
    // github.com/x/z is left out.
    EXPECT_EQ(prompt_for_head(), "kestrow: added zzz, aaa, github.com/x/y. Write down why: kestrow note \"Chose …\"");
}

TEST_F(HookDependenciesRepo, SkipsVendoredManifests) {
    git.write("README", "x");
    git.commit("first");
    git.write("node_modules/lib/package.json", R"({"dependencies":{"hidden":"1"}})");
    git.write("third/vendor/deep/go.mod", "require github.com/hidden/too v1\n");
    git.commit("vendored");
    // node_modules and vendor directories are skipped at any depth, here both under the root and
    // nested two levels down.
    EXPECT_EQ(prompt_for_head(), std::nullopt);
    git.write("vendored/package.json", R"({"dependencies":{"seen":"1"}})");
    git.commit("not vendor");
    // "vendored" is not "vendor": the directory name must match exactly for the manifest to be
    // skipped.
    EXPECT_EQ(prompt_for_head(), "kestrow: added seen. Write down why: kestrow note \"Chose …\"");
}

TEST_F(HookDependenciesRepo, MovedManifestCountsAsNew) {
    git.write("package.json", R"({"dependencies":{"react":"18"}})");
    git.commit("first");
    std::filesystem::create_directories(git.path() / "web");
    git.git("mv package.json web/package.json");
    git.commit("move the app");
    // A renamed manifest has no old text at its new path, so every name it declares counts as
    // added.
    EXPECT_EQ(prompt_for_head(), "kestrow: added react. Write down why: kestrow note \"Chose …\"");
}

TEST_F(HookDependenciesRepo, UnreadableInputGivesNoLine) {
    git.write("package.json", R"({"dependencies":{}})");
    git.commit("first");
    git.write("package.json", "\xff\xfe{");
    git.commit("binary junk");
    // Content that fails to parse gives no line rather than an error.
    EXPECT_EQ(prompt_for_head(), std::nullopt);
    auto repo = gitrepo::Repo::discover(git.path());
    ASSERT_TRUE(repo);
    // Revisions that do not resolve to a commit give no line either.
    EXPECT_EQ(dependency_prompt(*repo, "not a commit"), std::nullopt);
    EXPECT_EQ(dependency_prompt(*repo, std::string(40, '0')), std::nullopt);
}

}  // namespace
}  // namespace kestrow::commands::hook
