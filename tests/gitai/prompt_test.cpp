/*
 * Checks how a Claude Code transcript's first prompt is found and read. encode and trimmed turn a
 * working-tree path into directory names, and projects_dir picks the root those directories live
 * under. transcript_path joins them with a session id, and first_user_text picks the first real
 * user prompt out of JSONL text. lookup chains all of these, then shortens the prompt and passes
 * it through an ExcerptFilter. The filesystem tests build their projects tree inside a Sandbox's
 * root.
 */
#include "gitai/prompt.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "support/git_repo.hpp"

namespace kestrow::gitai::prompt {
namespace {

namespace fs = std::filesystem;
using testing::Sandbox;
using testing::write_file;

// Builds an ExcerptFilter from patterns; a list that fails to build marks the test failed and
// falls back to a default-constructed filter so the caller can go on.
gitrepo::ExcerptFilter filter_of(const std::vector<std::string>& patterns) {
    auto filter = gitrepo::ExcerptFilter::make(patterns);
    EXPECT_TRUE(filter);
    return filter ? std::move(*filter) : gitrepo::ExcerptFilter{};
}

TEST(GitaiPrompt, EncodeAndTrimmed) {
    // Every character that is not an ASCII letter or digit becomes '-', whether slash, dot,
    // underscore or space, so "/srv/my.repo" gives "-srv-my-repo".
    EXPECT_EQ(encode("/srv/my.repo"), "-srv-my-repo");
    EXPECT_EQ(encode("a_b c9Z"), "a-b-c9Z");
    EXPECT_EQ(encode("/caf\xC3\xA9/\xF0\x9F\x98\x80"), "-caf---");  // one "-" per character, not per byte
    EXPECT_EQ(encode(""), "");

    struct Case {
        std::string path, text;
    };
    // trimmed drops trailing '/' and '\\' separators, yet a path made only of separators comes
    // back unchanged, and a byte that is not UTF-8 is replaced in the text rather than kept.
    const Case cases[] = {
        {"/srv/my.repo/", "/srv/my.repo"},
        {"/srv/my.repo//\\", "/srv/my.repo"},
        {"/srv/x", "/srv/x"},
        {"///", "///"},
        {"/", "/"},
        {"", ""},
        {"/a\xFF", "/a\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) EXPECT_EQ(trimmed(fs::path(c.path)), c.text) << c.path;
}

TEST(GitaiPrompt, ProjectsDirFollowsItsOwnVariableOnly) {
    Sandbox sandbox;
    EXPECT_EQ(projects_dir(), sandbox.home() / ".claude/projects");  // KESTROW_CLAUDE_HOME is not consulted
    // An empty override counts as unset, so the default under the home is kept.
    setenv("KESTROW_CLAUDE_PROJECTS_DIR", "", 1);
    EXPECT_EQ(projects_dir(), sandbox.home() / ".claude/projects");
    setenv("KESTROW_CLAUDE_PROJECTS_DIR", "/elsewhere/projects", 1);
    EXPECT_EQ(projects_dir(), fs::path("/elsewhere/projects"));
    unsetenv("KESTROW_CLAUDE_PROJECTS_DIR");
    unsetenv("HOME");
    // Without HOME the password database still names a home; the result is then under it.
    if (auto dir = projects_dir()) {
        EXPECT_EQ(dir->filename(), "projects");
    }
}

TEST(GitaiPrompt, TranscriptPathTriesEachNameOfTheWorkingTree) {
    Sandbox sandbox;
    const fs::path projects = sandbox.root() / "projects";
    const fs::path tree = sandbox.root() / "my.repo";
    fs::create_directories(tree);
    const std::string encoded = encode(tree.string());  // ...-my-repo
    std::string replaced = tree.string();               // ...-my.repo
    std::replace(replaced.begin(), replaced.end(), '/', '-');
    // The two candidate names differ only in how the dot is treated; this assertion makes sure the
    // test really tells them apart.
    ASSERT_NE(encoded, replaced);

    // With neither file present there is nothing to find.
    EXPECT_EQ(transcript_path(projects, tree, "abc"), std::nullopt);
    write_file(projects / replaced / "abc.jsonl", "{}\n");
    // Only the slash-replaced name exists here, and the trailing slash on the tree does not change
    // the name that is built.
    EXPECT_EQ(transcript_path(projects, tree.string() + "/", "abc"), projects / replaced / "abc.jsonl");
    write_file(projects / encoded / "abc.jsonl", "{}\n");
    // Once both files exist, the encoded name wins.
    EXPECT_EQ(transcript_path(projects, tree, "abc"), projects / encoded / "abc.jsonl");

    // A directory of that name is no transcript; the next candidate is taken.
    fs::create_directories(projects / encoded / "dir.jsonl");
    write_file(projects / replaced / "dir.jsonl", "{}\n");
    EXPECT_EQ(transcript_path(projects, tree, "dir"), projects / replaced / "dir.jsonl");

    // Through a symbolic link: the names of the link's path first, then the canonical ones.
    const fs::path link = sandbox.root() / "link";
    fs::create_directory_symlink(tree, link);
    // The link's own encoded name has no file yet, so the canonical tree's encoded name is found.
    EXPECT_EQ(transcript_path(projects, link, "abc"), projects / encoded / "abc.jsonl");
    write_file(projects / encode(link.string()) / "abc.jsonl", "{}\n");
    // As soon as the link-named file exists it takes precedence over the canonical one.
    EXPECT_EQ(transcript_path(projects, link, "abc"), projects / encode(link.string()) / "abc.jsonl");
}

TEST(GitaiPrompt, SessionIdsThatAreNotPlainFileNamesFindNothing) {
    Sandbox sandbox;
    const fs::path projects = sandbox.root() / "projects";
    const fs::path tree = sandbox.root() / "tree";
    fs::create_directories(tree);
    const fs::path dir = projects / encode(tree.string());
    // Files a crafted id could reach if it were used as a path.
    write_file(dir / ".hidden.jsonl", "{}\n");
    // Sits directly under projects, which "../x" would reach from the tree's directory.
    write_file(projects / "x.jsonl", "{}\n");
    write_file(dir / "a b.jsonl", "{}\n");
    write_file(dir / "ok-1.2_Z.jsonl", "{}\n");
    // Every id here gives nullopt, including ".hidden" and "a b" whose files exist. The letters,
    // digits, '-', '.' and '_' of "ok-1.2_Z" are accepted.
    for (const std::string id : {"", ".hidden", "../x", "..", "a b", "a/b", "caf\xC3\xA9", "x\n"})
        EXPECT_EQ(transcript_path(projects, tree, id), std::nullopt) << id;
    EXPECT_EQ(transcript_path(projects, tree, "ok-1.2_Z"), dir / "ok-1.2_Z.jsonl");
}

TEST(GitaiPrompt, FirstUserTextSkipsRecordsThatAreNotPrompts) {
    struct Case {
        std::string name, transcript;
        std::optional<std::string> prompt;
    };
    // first_user_text returns the prompt as written, untrimmed. It counts only an exact "user"
    // type, an isMeta that is not boolean true, and a message.content that is a string or a list
    // of text parts. A record that yields no non-blank text is passed over for the next one.
    const Case cases[] = {
        {"meta record first",
         R"({"type":"user","isMeta":true,"message":{"content":"<command>"}})"
         "\n"
         R"({"type":"user","message":{"content":"  fix   the build "}})"
         "\n",
         "  fix   the build "},
        {"isMeta false or not a boolean counts",
         R"({"type":"user","isMeta":"true","message":{"content":"a"}})"
         "\n",
         "a"},
        {"parts joined, other types left out",
         R"({"type":"user","message":{"content":[{"type":"image","text":"no"},{"type":"text","text":"go"},{"type":"text","text":"on"}]}})",
         "go on"},
        {"parts without text are passed over",
         R"({"type":"user","message":{"content":[{"type":"text"},{"type":"tool_result","content":"x"}]}})"
         "\n"
         R"({"type":"user","message":{"content":"second"}})",
         "second"},
        {"blank prompt passed over",
         R"({"type":"user","message":{"content":" \t "}})"
         "\n"
         R"({"type":"user","message":{"content":"b"}})",
         "b"},
        {"other record types, forms and broken lines",
         "not json\n"
         R"({"type":"assistant","message":{"content":"no"}})"
         "\n"
         R"({"type":"User","message":{"content":"no"}})"
         "\n"
         R"({"type":"user","message":{"content":5}})"
         "\n"
         R"({"type":"user","content":"no"})"
         "\n"
         "[1,2]\n"
         "\r\n"
         R"({"type":"user","message":{"content":"yes"}})"
         "\r\n",
         "yes"},
        {"sidechain and summary flags are not read",
         R"({"type":"user","isSidechain":true,"isCompactSummary":true,"message":{"content":"side"}})", "side"},
        {"nothing", R"({"type":"assistant"})", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(first_user_text(c.transcript), c.prompt) << c.name;
}

TEST(GitaiPrompt, LookupShortensAndFiltersTheFirstPrompt) {
    Sandbox sandbox;
    const fs::path projects = sandbox.root() / "projects";
    const fs::path tree = sandbox.root() / "tree";
    fs::create_directories(tree);
    const fs::path dir = projects / encode(tree.string());
    // The meta record is skipped and the next prompt is taken; "later prompt" is never reached.
    write_file(dir / "s1.jsonl", R"({"type":"user","isMeta":true,"message":{"content":"meta"}})"
                                 "\n"
                                 R"({"type":"user","message":{"content":"  fix \n  the   build  "}})"
                                 "\n"
                                 R"({"type":"user","message":{"content":"later prompt"}})"
                                 "\n");
    // 600 characters of content, of which lookup keeps the first 500.
    write_file(dir / "long.jsonl", R"({"type":"user","message":{"content":")" + std::string(600, 'x') + "\"}}\n");
    // A line that is not UTF-8 before the prompt is passed over like any unreadable record.
    write_file(dir / "bytes.jsonl",
               "\xFF\xFE\n"
               R"({"type":"user","message":{"content":"after"}})"
               "\n");

    // Runs of whitespace, the newline included, collapse to one space and the ends are trimmed, so
    // "  fix \n  the   build  " becomes "fix the build".
    EXPECT_EQ(lookup(projects, tree, "s1", {}), "fix the build");
    EXPECT_EQ(lookup(projects, tree, "long", {}), std::string(500, 'x'));
    EXPECT_EQ(lookup(projects, tree, "bytes", {}), "after");
    EXPECT_EQ(lookup(projects, tree, "missing", {}), std::nullopt);
    // The id check holds in lookup too, so the existing s1 transcript is not reached through "..".
    EXPECT_EQ(lookup(projects, tree, "../s1", {}), std::nullopt);
    // A refused first prompt means no prompt: later ones are not looked at.
    EXPECT_EQ(lookup(projects, tree, "s1", filter_of({"build$"})), std::nullopt);
    EXPECT_EQ(lookup(projects, tree, "s1", filter_of({"secret"})), "fix the build");
}

}  // namespace
}  // namespace kestrow::gitai::prompt
