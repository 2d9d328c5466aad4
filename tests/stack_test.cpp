/*
 * Checks that `detect` walks a directory for package.json, go.mod and Cargo.toml files and turns
 * what they list into technology labels. Each case writes its files into a fresh temporary
 * directory and compares the whole label vector, so both the set of labels and their order count.
 * The second test plants files that are too large, would block, or are not UTF-8, and expects them
 * to be passed over without stopping detection.
 */
#include "stack.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace kestrow::stack {
namespace {

using testing::TempDir;
using testing::write_file;
using Labels = std::vector<std::string>;

TEST(Stack, Manifests) {
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, std::string>> files;
        Labels labels;
    };
    // Together the cases pin down these rules. A label appears once, even if it matches twice.
    // Dependencies, devDependencies and peerDependencies count, but optionalDependencies do not,
    // since "vue" gives nothing. A broken or non-object manifest, or one nested as deep as
    // packages/deep/x or members/core, adds nothing. Go lines may end in CRLF and carry /vN
    // suffixes. Crate names must match whole, so tokio-util and git2-extra add no label. At most
    // eight labels come out, in table order.
    const std::vector<Case> cases = {
        {"no manifest", {{"README.md", "# hi"}}, {}},
        {"go and rust in the root", {{"go.mod", "module x\n"}, {"Cargo.toml", "[package]\n"}}, {"Go", "Rust"}},
        {"prisma twice, dev and peer dependencies",
         {{"package.json",
           R"({"dependencies": {"prisma": "5", "@prisma/client": "5"}, "devDependencies": {"react": "18"},
               "peerDependencies": {"typescript": "*"}, "optionalDependencies": {"vue": "3"}})"}},
         {"TypeScript", "React", "Prisma"}},
        {"a broken apps/web beside a valid packages/ui",
         {{"apps/web/package.json", "{not json"},
          {"apps/api/package.json", "[\"hono\"]"},
          {"packages/ui/package.json", R"({"dependencies": {"svelte": "4"}, "devDependencies": ["vitest"]})"},
          {"packages/deep/x/package.json", R"({"dependencies": {"astro": "4"}})"}},
         {"Svelte"}},
        {"go modules with major-version suffixes",
         {{"go.mod",
           "module example.com/app\r\n\r\ngo 1.22\r\n\r\nrequire (\r\n\tgithub.com/jackc/pgx/v5 v5.5.0\r\n"
           "\tgithub.com/go-chi/chi/v5 v5.0.12\r\n\tgithub.com/minio/minio-go/v7 v7.0.66 // indirect\r\n)\r\n"
           "require github.com/aws/aws-sdk-go-v2/service/s3 v1.48.0\n"
           "\tgolang.org/x/sync v0.6.0\n"}},
         {"Go", "Postgres", "chi", "S3"}},
        {"rust dependency lines",
         {{"Cargo.toml", "[dependencies]\ntokio = { version = \"1\" }\ntokio-util = \"0.7\"\n  clap=\"4\"\n"},
          {"crates/Cargo.toml", "axum = \"0.7\"\n"},
          {"members/core/Cargo.toml", "sqlx = \"0.7\"\n"},
          {"cli/Cargo.toml", "[dependencies]\nrusqlite = \"0.31\"\ngit2-extra = \"1\"\n"}},
         {"Rust", "Tokio", "Axum", "clap", "SQLite"}},
        {"only tokio-util", {{"Cargo.toml", "tokio-util = \"0.7\"\n"}}, {"Rust"}},
        {"twelve matches cut to eight",
         {{"package.json",
           R"({"dependencies": {"typescript": "", "next": "", "react-native": "", "react-native-web": "",
               "react": "", "vue": "", "svelte": "", "astro": "", "express": "", "hono": "",
               "tailwindcss": "", "drizzle-orm": ""}})"}},
         {"TypeScript", "Next.js", "React Native", "React Native Web", "React", "Vue", "Svelte", "Astro"}},
        {"labels come in table order, go and rust first",
         {{"package.json", R"({"dependencies": {"gsap": "", "three": ""}})"},
          {"go.mod", "require github.com/lib/pq v1\n"},
          {"web/Cargo.toml", "git2 = \"0.18\"\n"}},
         {"Go", "Rust", "Three.js", "GSAP", "Postgres", "libgit2"}},
    };
    // A new TempDir for each case keeps one case's manifests out of the next.
    for (const auto& c : cases) {
        TempDir root;
        for (const auto& [path, text] : c.files) write_file(root / path, text);
        EXPECT_EQ(detect(root.path()), c.labels) << c.name;
    }
}

TEST(Stack, SkipsWhatCannotBeReadWithoutBlockingOrReadingItWhole) {
    TempDir root;
    // Valid, but far beyond any real manifest: skipped rather than read whole.
    write_file(root / "package.json", R"({"dependencies": {"react": "18"}})" + std::string(5 << 20, ' '));
    // A FIFO would block a plain read forever.
    ASSERT_EQ(::mkfifo((root / "go.mod").c_str(), 0600), 0);
    write_file(root / "apps" / "web" / "package.json", "{\"dependencies\": {\"vue\": \"3\"}}");
    // The 0xFF byte makes the whole file count as unreadable: neither "Rust" nor "Tokio" is
    // expected.
    write_file(root / "Cargo.toml", "tokio = \"1\"\n\xFF\n");  // not UTF-8
    // An empty packages directory must add nothing and must not cause an error.
    std::filesystem::create_directory(root / "packages");
    EXPECT_EQ(detect(root.path()), Labels{"Vue"});
}

}  // namespace
}  // namespace kestrow::stack
