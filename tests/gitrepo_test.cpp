/*
 * Runs the repository reader against real repositories that the GitRepo helper builds inside a
 * Sandbox. Each fixture test writes files, commits them through git and opens the result with
 * Repo::discover. It then checks per-file change summaries (file_changes), line-level diffs
 * (commit_diff), commit metadata, first-parent walks, reachability, revision resolution, blobs,
 * notes and ignore rules. The by_path helpers re-key results by path, so lookups do not depend on
 * order; tests that check ordering read the returned vector directly. Free-standing tests cover
 * object id parsing and the ExcerptFilter pattern list.
 */
#include "gitrepo.hpp"

#include <gtest/gtest.h>

#include <map>

#include "support/git_repo.hpp"

namespace kestrow::gitrepo {
namespace {

using testing::GitRepo;
using testing::Sandbox;
using Lines = std::vector<std::string>;

// Fixture owning one Sandbox and one working repository under its "work" directory. sandbox is
// declared first, so it is constructed before git, whose path is computed from sandbox.root().
class GitRepoTest : public ::testing::Test {
protected:
    Sandbox sandbox;
    GitRepo git{sandbox.root() / "work"};

    // Discovers the repository from its working tree. A failed discovery is reported with its full
    // error chain through EXPECT_TRUE before value() is taken, so the test log shows why.
    Repo open() const {
        auto repo = Repo::discover(git.path());
        EXPECT_TRUE(repo) << (repo ? "" : repo.error().chain());
        return std::move(repo).value();
    }

    // Keys file summaries by path so tests can look entries up regardless of order.
    // std::map::emplace keeps the first entry if two share a path.
    static std::map<std::string, event::CommitFile> by_path(const std::vector<event::CommitFile>& files) {
        std::map<std::string, event::CommitFile> out;
        for (const auto& f : files) out.emplace(f.path, f);
        return out;
    }
    // Same indexing for the line-level result of commit_diff.
    static std::map<std::string, CommitFileDiff> by_path(const CommitDiff& diff) {
        std::map<std::string, CommitFileDiff> out;
        for (const auto& f : diff.files) out.emplace(f.path, f);
        return out;
    }
};

// Builds lines "line N" for N from `from` to `to` inclusive, each ending in a newline. numbered(1,
// 10) is ten lines; from > to gives an empty string.
std::string numbered(int from, int to) {
    std::string text;
    for (int i = from; i <= to; ++i) text += "line " + std::to_string(i) + "\n";
    return text;
}

TEST_F(GitRepoTest, RootCommitAddsEveryFileAndSortsByPath) {
    git.write("b.txt", "one\ntwo\n");
    git.write("a/z.txt", "x\n");
    // No trailing newline: the last line must still come through as "q" in both added and
    // committed.
    git.write("last-no-newline.txt", "p\nq");
    const auto sha = git.commit("root");
    const Repo repo = open();

    // The root commit has no parent, so every file is compared with nothing and comes out Added.
    // The order a/z.txt, b.txt, last-no-newline.txt shows sorting by full path.
    const auto files = repo.file_changes(sha, {}).value();
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0].path, "a/z.txt");
    EXPECT_EQ(files[1].path, "b.txt");
    EXPECT_EQ(files[2].path, "last-no-newline.txt");
    for (const auto& f : files) EXPECT_EQ(f.status, event::FileStatus::Added) << f.path;
    EXPECT_EQ(files[1].added, 2u);
    EXPECT_EQ(files[1].removed, 0u);
    EXPECT_EQ(files[1].diff_excerpt, "@@ -0,0 +1,2 @@\n+one\n+two");

    const auto diff = by_path(repo.commit_diff(sha).value());
    EXPECT_EQ(diff.at("b.txt").added, (Lines{"one", "two"}));
    // added holds the new lines of the diff and committed holds the whole file as stored; for a
    // new file the two coincide.
    EXPECT_EQ(diff.at("b.txt").committed, (Lines{"one", "two"}));
    EXPECT_TRUE(diff.at("b.txt").committed_readable);
    EXPECT_EQ(diff.at("last-no-newline.txt").added, (Lines{"p", "q"}));
    EXPECT_EQ(diff.at("last-no-newline.txt").committed, (Lines{"p", "q"}));
}

TEST_F(GitRepoTest, RenameDeleteAndModify) {
    // Ten lines. The rename appends an eleventh, so most content is unchanged and file_changes
    // reports new.txt as Renamed, counting only the appended line.
    const std::string body = numbered(1, 10);
    git.write("old.txt", body);
    git.write("gone.txt", "a\nb\nc\n");
    git.write("kept.txt", "a\nb\nc\n");
    git.commit("first");
    git.git("mv old.txt new.txt");
    git.write("new.txt", body + "line 11\n");
    git.git("rm -q gone.txt");
    git.write("kept.txt", "a\nB\nc\n");
    const auto sha = git.commit("second");
    const Repo repo = open();

    const auto files = by_path(repo.file_changes(sha, {}).value());
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files.at("new.txt").status, event::FileStatus::Renamed);
    EXPECT_EQ(files.at("new.txt").added, 1u);
    EXPECT_EQ(files.at("new.txt").removed, 0u);
    EXPECT_EQ(files.at("gone.txt").status, event::FileStatus::Deleted);
    EXPECT_EQ(files.at("gone.txt").removed, 3u);
    EXPECT_EQ(files.at("kept.txt").status, event::FileStatus::Modified);
    EXPECT_EQ(files.at("kept.txt").diff_excerpt, "@@ -1,3 +1,3 @@\n a\n-b\n+B\n c");

    // Without rename detection the new path is all new, the old and the deleted paths are absent.
    const auto diff = by_path(repo.commit_diff(sha).value());
    // Only new.txt and kept.txt appear; gone.txt and old.txt have no lines in the new tree.
    ASSERT_EQ(diff.size(), 2u);
    // All 11 lines of new.txt count as added, since nothing pairs it with old.txt here.
    EXPECT_EQ(diff.at("new.txt").added.size(), 11u);
    EXPECT_EQ(diff.at("kept.txt").added, (Lines{"B"}));
    EXPECT_EQ(diff.at("kept.txt").committed, (Lines{"a", "B", "c"}));
}

TEST_F(GitRepoTest, BinaryAndInvalidUtf8FilesAreNotReadableText) {
    git.write("seed.txt", "x\n");
    git.commit("first");
    // The explicit length 9 keeps the bytes after the embedded NUL, which would otherwise end the
    // literal early.
    git.write("image.bin", std::string("PNG\0\1\2\3\n", 9));
    git.write("latin1.txt", "caf\xE9\n");
    git.write("empty.txt", "");
    const auto sha = git.commit("second");
    const Repo repo = open();

    const auto files = by_path(repo.file_changes(sha, {}).value());
    // A binary file is still listed but gets no excerpt and zero line counts.
    EXPECT_FALSE(files.at("image.bin").diff_excerpt);
    EXPECT_EQ(files.at("image.bin").added, 0u);
    EXPECT_EQ(files.at("image.bin").removed, 0u);

    const auto diff = by_path(repo.commit_diff(sha).value());
    EXPECT_TRUE(diff.at("image.bin").committed.empty());
    EXPECT_FALSE(diff.at("image.bin").committed_readable);
    EXPECT_TRUE(diff.at("latin1.txt").added.empty());  // the line is not UTF-8
    EXPECT_FALSE(diff.at("latin1.txt").committed_readable);
    // An empty file is readable text with no lines: attribution must tell it from the above.
    EXPECT_TRUE(diff.at("empty.txt").committed.empty());
    EXPECT_TRUE(diff.at("empty.txt").committed_readable);
}

TEST_F(GitRepoTest, CrlfLinesLoseTheirCarriageReturn) {
    git.write("dos.txt", "one\r\ntwo\r\n");
    const auto sha = git.commit("crlf");
    const Repo repo = open();
    const auto diff = by_path(repo.commit_diff(sha).value());
    // Carriage returns are stripped from both the added lines and the committed file.
    EXPECT_EQ(diff.at("dos.txt").added, (Lines{"one", "two"}));
    EXPECT_EQ(diff.at("dos.txt").committed, (Lines{"one", "two"}));
    const auto files = repo.file_changes(sha, {}).value();
    // The excerpt matches what a file with plain newlines would give.
    EXPECT_EQ(files.at(0).diff_excerpt, "@@ -0,0 +1,2 @@\n+one\n+two");
}

TEST_F(GitRepoTest, RedactedAndIgnoredPathsKeepCountsButNoExcerpt) {
    git.write("build/out.log", "generated\n");
    git.write("secrets/key.txt", "hunter2\n");
    git.write("src/main.c", "int main;\n");
    git.commit("first");
    git.write(".gitignore", "build/\n");  // ignored after it was committed
    git.write("build/out.log", "generated again\n");
    git.write("secrets/key.txt", "hunter3\n");
    git.write("src/main.c", "int main(void);\n");
    const auto sha = git.commit("second");
    const Repo repo = open();

    const auto filter = ExcerptFilter::make({"secrets"}).value();
    // The filter names only "secrets", yet build/out.log also loses its excerpt because the
    // .gitignore committed alongside now matches it. Line counts stay at one added and one removed
    // each.
    const auto files = by_path(repo.file_changes(sha, filter).value());
    for (const char* path : {"build/out.log", "secrets/key.txt"}) {
        EXPECT_FALSE(files.at(path).diff_excerpt) << path;
        EXPECT_EQ(files.at(path).added, 1u) << path;
        EXPECT_EQ(files.at(path).removed, 1u) << path;
    }
    EXPECT_TRUE(files.at("src/main.c").diff_excerpt);
    // The .gitignore itself is neither ignored nor matched by the filter, so it keeps its excerpt.
    EXPECT_TRUE(files.at(".gitignore").diff_excerpt);
}

TEST_F(GitRepoTest, ExcerptStopsAtTwentyLines) {
    git.write("long.txt", "start\n");
    git.commit("first");
    git.write("long.txt", "start\n" + numbered(1, 30));
    const auto sha = git.commit("second");
    const Repo repo = open();

    // The patch header takes four lines, so the hunk header is the fifth.
    const auto files = repo.file_changes(sha, {}).value();
    ASSERT_EQ(files.size(), 1u);
    // "-1 +1,31": the old side is the single line "start" and the new side has 31 lines. The
    // excerpt is the hunk header, one context line and 18 added lines, 20 in all, while added
    // still counts all 30.
    std::string expected = "@@ -1 +1,31 @@\n start";
    for (int i = 1; i <= 18; ++i) expected += "\n+line " + std::to_string(i);
    EXPECT_EQ(files[0].diff_excerpt, expected);
    EXPECT_EQ(files[0].added, 30u);
}

TEST_F(GitRepoTest, MergeIsDiffedAgainstItsFirstParentOnly) {
    git.write("base.txt", "base\n");
    git.commit("base");
    git.git("checkout -q -b side");
    git.write("side.txt", "from side\n");
    const auto side = git.commit("side");
    git.git("checkout -q main");
    git.write("main.txt", "from main\n");
    const auto main_tip = git.commit("main");
    // --no-ff guarantees a merge commit whose parents are main_tip, then side.
    git.git("merge -q --no-ff --no-edit side");
    const auto merge = git.head();
    const Repo repo = open();

    // Against its first parent main_tip, the merge brings only side.txt; main.txt and base.txt are
    // already present.
    const auto files = repo.file_changes(merge, {}).value();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].path, "side.txt");
    const auto meta = repo.commit_meta(merge).value();
    // Parents are listed in order, first parent first.
    EXPECT_EQ(meta.parents, (Lines{main_tip, side}));

    // The walk follows first parents only: the side commit is never visited.
    const auto walked = repo.first_parent_walk(merge, 100).value();
    // The walk yields merge, main_tip, then the base commit: three commits.
    ASSERT_EQ(walked.size(), 3u);
    EXPECT_EQ(walked[0].id, merge);
    EXPECT_EQ(walked[1].id, main_tip);
    // The second argument caps the number of commits returned.
    EXPECT_EQ(repo.first_parent_walk(merge, 2).value().size(), 2u);
    // Unlike the walk, reachability crosses the merge's second parent.
    EXPECT_TRUE(repo.reachable_from_head(side).value());
}

TEST_F(GitRepoTest, HeadAndAncestry) {
    {
        // Opened before any commit, while HEAD names a branch that has no commit yet.
        const Repo unborn = open();
        EXPECT_EQ(unborn.head_sha().value(), std::nullopt);
        // From an unborn HEAD any id answers unreachable rather than failing.
        EXPECT_FALSE(unborn.reachable_from_head("0123456789012345678901234567890123456789").value());
    }
    const auto first = git.commit("first");
    git.git("checkout -q -b side");
    const auto side = git.commit("side only");
    git.git("checkout -q main");
    const auto second = git.commit("second");
    const Repo repo = open();

    EXPECT_EQ(repo.head_sha().value(), second);
    struct Case {
        std::string id;
        bool reachable;
    };
    // side lies on another branch, "not-hex" is not an id, and forty 'f's is well formed but names
    // no commit; all three answer false rather than failing.
    const Case cases[] = {
        {second, true}, {first, true}, {side, false}, {"not-hex", false}, {std::string(40, 'f'), false},
    };
    for (const auto& c : cases) EXPECT_EQ(repo.reachable_from_head(c.id).value(), c.reachable) << c.id;
    EXPECT_TRUE(repo.has_commit(first));
    EXPECT_FALSE(repo.has_commit("not-hex"));
    // has_commit accepts only full ids: a 12-character prefix of an existing commit is rejected.
    EXPECT_FALSE(repo.has_commit(first.substr(0, 12)));
}

TEST_F(GitRepoTest, ReachableAmongAnswersEveryIdInOneWalkAndTrustsKnownParents) {
    {
        const Repo unborn = open();
        const std::vector<std::string_view> ids{std::string_view("0123456789012345678901234567890123456789")};
        // One answer per id, in input order.
        EXPECT_EQ(unborn.reachable_among(ids, {}).value(), std::vector<bool>{false});
    }
    const auto first = git.commit("first");
    git.git("checkout -q -b side");
    const auto side = git.commit("side only");
    git.git("checkout -q main");
    const auto second = git.commit("second");
    // Upper-cased copy of a real id, which must still count as that commit.
    std::string upper = first;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string short_id = first.substr(0, 12), missing(40, 'f'), longer = first + "0";
    const std::vector<std::string_view> ids{second, upper, side, "not-hex", short_id, missing, longer, first};
    const Repo repo = open();

    // Expected, in order: second and upper are reachable; side is off the main line; the next four
    // are malformed, a prefix, absent and 41 characters long; first is reachable.
    EXPECT_EQ(repo.reachable_among(ids, {}).value(),
              (std::vector<bool>{true, true, false, false, false, false, false, true}));
    // Recorded parents are followed instead of the repository's; an entry whose ids do not all read is not.
    const std::vector<std::string_view> claimed{side}, unreadable{"not-hex"};
    // The record for second adds side to the walk, turning the third answer true. The record for
    // side, with its unreadable parent, changes nothing else.
    const std::vector<KnownCommit> known{{second, claimed}, {side, unreadable}};
    EXPECT_EQ(repo.reachable_among(ids, known).value(),
              (std::vector<bool>{true, true, true, false, false, false, false, true}));
}

TEST_F(GitRepoTest, ReachableAmongReadsEachDigitOfEitherCaseAndNothingBesideThem) {
    // side is committed first, then main starts as an orphan with no shared history. side is
    // therefore unreachable from HEAD unless a recorded parent says otherwise.
    git.git("checkout -q -b side");
    const auto side = git.commit("side only");
    git.git("checkout -q --orphan main");
    const auto head = git.commit("only");
    const Repo repo = open();
    // Every place of the id, each character next to the digits' ranges and outside ASCII.
    const std::string near = "/:@G`g \x7f\x80\xff";
    std::vector<std::string> texts;
    std::vector<bool> expected;
    // For each of the 40 positions there is one upper-cased variant, unchanged when the character
    // is a digit and expected reachable. There are also ten one-character substitutions expected
    // unreachable: 440 ids in all.
    for (std::size_t at = 0; at < head.size(); ++at) {
        std::string upper = head;
        upper[at] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[at])));
        texts.push_back(upper);
        expected.push_back(true);
        for (const char c : near) {
            std::string wrong = head;
            wrong[at] = c;
            texts.push_back(wrong);
            expected.push_back(false);
        }
    }
    const std::vector<std::string_view> ids(texts.begin(), texts.end());
    EXPECT_EQ(repo.reachable_among(ids, {}).value(), expected);
    // Recorded parents are read the same way: one that does not read leaves the commit to the repository.
    std::string upper = side, wrong = side;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    wrong.back() = 'g';
    const std::vector<std::string_view> upper_parent{upper}, wrong_parent{wrong};
    // head is recorded with side's id, upper-cased, as its parent; that parent reads, so side is
    // reachable.
    EXPECT_EQ(repo.reachable_among({std::string_view(side)}, {{head, upper_parent}}).value(), std::vector<bool>{true});
    // Replacing the last digit with 'g' makes the parent unreadable, so the record is ignored and
    // the repository, where head has no parent, decides.
    EXPECT_EQ(repo.reachable_among({std::string_view(side)}, {{head, wrong_parent}}).value(), std::vector<bool>{false});
}

TEST(GitRepoIds, AFullIdIsFortyDigitsOfEitherCaseAndALowerOneHasNoCapitals) {
    const std::string lower = "0123456789abcdef0123456789abcdef01234567";
    struct Case {
        std::string text;
        bool full, full_lower;
    };
    // Forty digits with capitals are full but not full_lower. Thirty-nine or 41 characters and the
    // empty string are neither.
    std::vector<Case> cases{{lower, true, true},
                            {"0123456789ABCDEF0123456789abcdef01234567", true, false},
                            {lower.substr(0, 39), false, false},
                            {lower + "8", false, false},
                            {"", false, false}};
    // Each place, with the characters beside the digits' ranges and one outside ASCII.
    for (std::size_t at = 0; at < lower.size(); ++at)
        for (const char c : std::string_view("/:@G`g\x80")) {
            std::string text = lower;
            text[at] = c;
            cases.push_back({text, false, false});
        }
    for (const auto& c : cases) {
        EXPECT_EQ(is_full_id(c.text), c.full) << c.text;
        EXPECT_EQ(object_id(c.text).has_value(), c.full) << c.text;
        EXPECT_EQ(lower_object_id(c.text).has_value(), c.full_lower) << c.text;
    }
    // Twenty bytes, each one pair of hex digits from lower, taken in order.
    const ObjectId bytes{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0x01, 0x23,
                         0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0x01, 0x23, 0x45, 0x67};
    // cases[1] differs from lower only in case and parses to the same bytes, so object_id ignores
    // case.
    EXPECT_EQ(object_id(cases[1].text), bytes);
    EXPECT_EQ(lower_object_id(lower), bytes);
}

TEST_F(GitRepoTest, CommitMeta) {
    git.write("f", "x\n");
    // The commit gets a fixed time, so committed_at can be compared exactly; the message has a
    // subject, a blank line and a body.
    const auto sha = git.commit("subject\n\nbody", "2026-01-05T10:00:00Z");
    testing::RunOptions o;
    o.cwd = git.path();
    // Committed directly through the shell with an empty email in the author.
    testing::sh("git commit -q --allow-empty -m anonymous --author='Nobody <>'", o);
    const auto no_email = git.head();
    const Repo repo = open();

    const auto meta = repo.commit_meta(sha).value();
    EXPECT_EQ(meta.sha, sha);
    // The stored message ends with a newline that the commit added.
    EXPECT_EQ(meta.message, "subject\n\nbody\n");
    EXPECT_EQ(meta.author, "Ada Tester <ada@example.com>");
    EXPECT_TRUE(meta.parents.empty());
    EXPECT_EQ(meta.committed_at, 1767607200);
    // With an empty email the author is only the name, without "<>".
    EXPECT_EQ(repo.commit_meta(no_email).value().author, "Nobody");

    // Not an id at all: the first error text names the input, and later texts carry the libgit2
    // reason.
    const auto bad = repo.commit_meta("xyz");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().texts().front(), "bad sha xyz");
    EXPECT_GT(bad.error().texts().size(), 1u);  // libgit2's reason beneath
    const auto missing = repo.commit_meta(std::string(40, 'a'));
    ASSERT_FALSE(missing);
    // A well-formed id that names nothing gets a different first text.
    EXPECT_EQ(missing.error().texts().front(), "no commit " + std::string(40, 'a'));
}

TEST_F(GitRepoTest, DiscoveryWorkdirAndDirectories) {
    git.write("sub/dir/f", "x\n");
    git.commit("first");
    // Discovery from a nested directory climbs to the repository. Expected paths are canonicalized
    // before comparison.
    const auto from_sub = Repo::discover(git.path() / "sub" / "dir");
    ASSERT_TRUE(from_sub);
    EXPECT_EQ(from_sub->workdir().value(), std::filesystem::canonical(git.path()));
    EXPECT_EQ(from_sub->git_dir(), std::filesystem::canonical(git.path()) / ".git");

    // Outside any repository the error wraps the searched path in fixed opening and closing text.
    const auto outside = Repo::discover(sandbox.root() / "home");
    ASSERT_FALSE(outside);
    EXPECT_TRUE(outside.error().chain().starts_with("not inside a git repository (")) << outside.error().chain();
    EXPECT_TRUE(outside.error().chain().ends_with("): run `git init` first"));

    testing::sh("git init -q --bare " + (sandbox.root() / "bare.git").string());
    // A bare repository opens, but asking it for a working tree is an error.
    const auto bare = Repo::discover(sandbox.root() / "bare.git").value();
    EXPECT_TRUE(bare.is_bare());
    EXPECT_EQ(bare.workdir().error().chain(), "this is a bare git repository; kestrow needs a working tree");

    // A linked worktree keeps its own git directory; hooks live in the shared one.
    const auto linked = sandbox.root() / "linked";
    git.git("worktree add -q " + linked.string());
    const auto wt = Repo::discover(linked).value();
    EXPECT_EQ(wt.workdir().value(), std::filesystem::canonical(linked));
    EXPECT_EQ(wt.common_dir(), std::filesystem::canonical(git.path()) / ".git");
    EXPECT_NE(wt.git_dir(), wt.common_dir());
}

TEST_F(GitRepoTest, OpensRepositoriesWithDeclaredExtensions) {
    git.write("src/a.c", "a\n");
    git.write("docs/b.md", "b\n");
    git.commit("first");
    // Extensions only count from repository format 1 on, which `git clone --filter` writes.
    git.git("config core.repositoryformatversion 1");
    // sparse-checkout set enables extensions.worktreeconfig, which the assert two lines down
    // confirms.
    git.git("sparse-checkout set src");
    git.git("config extensions.partialclone origin");
    ASSERT_EQ(git.git("config extensions.worktreeconfig"), "true\n");
    const auto repo = Repo::discover(git.path());
    ASSERT_TRUE(repo) << repo.error().chain();
    // With these extensions declared, discovery succeeds and HEAD reads as a commit.
    EXPECT_TRUE(repo->head_sha().value());

    // An extension libgit2 cannot serve still fails, with its own message.
    git.git("config extensions.unknownthing true");
    const auto refused = Repo::discover(git.path());
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().chain().find("unknownthing"), std::string::npos) << refused.error().chain();
}

TEST_F(GitRepoTest, ResolveCommit) {
    git.write("f", "x\n");
    const auto first = git.commit("first");
    // Annotated tag on first, so resolving "v1" must go through the tag object to its commit.
    git.git("tag -a v1 -m release");
    const auto second = git.commit("second");
    // rev-parse output ends with a newline; the first 40 characters are the blob id.
    const auto blob = git.git("rev-parse HEAD:f").substr(0, 40);
    const Repo repo = open();

    struct Case {
        std::string revision;
        std::optional<std::string> id;
        bool names_object;
    };
    // A full id, an 8-character prefix, a branch, a tag and an ancestry expression all resolve to
    // full commit ids. An unknown name fails with names_object false, while the blob id fails with
    // names_object true: it names an object, just not a commit.
    const Case cases[] = {
        {second, second, false},    {first.substr(0, 8), first, false}, {"main", second, false},
        {"v1", first, false},       {"HEAD~1", first, false},           {"no-such-branch", std::nullopt, false},
        {blob, std::nullopt, true},
    };
    for (const auto& c : cases) {
        const auto r = repo.resolve_commit(c.revision);
        if (c.id) {
            EXPECT_EQ(r.value_or(""), *c.id) << c.revision;
        } else {
            ASSERT_FALSE(r) << c.revision;
            EXPECT_EQ(r.error().names_object, c.names_object) << c.revision;
            // Every failure carries a non-empty error chain.
            EXPECT_FALSE(r.error().error.chain().empty());
        }
    }
}

TEST_F(GitRepoTest, BlobsNotesAndIgnoreRules) {
    git.write(".gitignore", "*.log\n");
    git.write("dir/text.txt", "hello\n");
    // No trailing newline, and a byte that is not valid UTF-8 on its own.
    git.write("bin.dat", "caf\xE9");
    const auto sha = git.commit("first");
    // Note stored under refs/notes/ai for the commit.
    git.git("notes --ref=ai add -m 'note text' " + sha);
    const Repo repo = open();

    EXPECT_EQ(repo.blob_at(sha, "dir/text.txt").value(), "hello\n");
    // A missing path, a directory and non-text content each give nullopt, while an unknown
    // revision is an error.
    EXPECT_EQ(repo.blob_at(sha, "missing").value(), std::nullopt);
    EXPECT_EQ(repo.blob_at(sha, "dir").value(), std::nullopt);
    EXPECT_EQ(repo.blob_at(sha, "bin.dat").value(), std::nullopt);
    EXPECT_FALSE(repo.blob_at("nope", "dir/text.txt"));

    // The note text comes back with its trailing newline. Another notes ref, or a commit without a
    // note, gives nullopt; a malformed id is an error.
    EXPECT_EQ(repo.note_for("refs/notes/ai", sha).value(), "note text\n");
    EXPECT_EQ(repo.note_for("refs/notes/other", sha).value(), std::nullopt);
    EXPECT_EQ(repo.note_for("refs/notes/ai", std::string(40, 'b')).value(), std::nullopt);
    const auto bad = repo.note_for("refs/notes/ai", "zz");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().texts().front(), "`zz` is not a commit id");

    EXPECT_TRUE(repo.is_ignored("debug.log"));
    // Absolute paths inside the working tree are matched too, and a path that does not exist still
    // matches "*.log".
    EXPECT_TRUE(repo.is_ignored((repo.workdir().value() / "sub/x.log").string()));
    EXPECT_FALSE(repo.is_ignored("dir/text.txt"));
    // An absolute path outside the working tree is not reported as ignored.
    EXPECT_FALSE(repo.is_ignored("/elsewhere/x.log"));
}

TEST(GitRepoFilter, PatternsSearchUnanchored) {
    // A default-constructed filter allows every path.
    EXPECT_TRUE(ExcerptFilter().allows("anything/at/all"));
    // Patterns match anywhere in the path: "internal" matches mid-path, while the end anchor in
    // the second keeps ".env.example" allowed.
    const auto filter = ExcerptFilter::make({"internal", R"(\.env$)"}).value();
    struct Case {
        std::string text;
        bool allowed;
    };
    const Case cases[] = {
        {"src/internal/x.go", false},
        {"config/.env", false},
        {"config/.env.example", true},
        {"src/main.go", true},
    };
    for (const auto& c : cases) EXPECT_EQ(filter.allows(c.text), c.allowed) << c.text;
    // deny_all refuses even the empty path.
    EXPECT_FALSE(ExcerptFilter::deny_all().allows(""));

    // Two of the three patterns are invalid. The first text names "(" and the error holds exactly
    // two texts.
    const auto bad = ExcerptFilter::make({"ok", "(", "[also bad"});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().texts().front(), "privacy.redact pattern `(` is not a valid regex");
    EXPECT_EQ(bad.error().texts().size(), 2u);
}

}  // namespace
}  // namespace kestrow::gitrepo
