/*
 * Tests the capture layer's shared helpers and its collect step. It covers text splitting,
 * shortening and the most common value; report phrases; path canonicalisation, containment and
 * ordering; finding JSONL files by depth and modification time; and reading lines and records with
 * length limits and byte ranges. Fixed stands in for a real assistant so collect's filtering and
 * ordering can be checked alone. Claude transcripts written into a sandboxed home then exercise
 * the built-in adapter list and report.
 */
#include "capture/adapter.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <optional>

#include "capture/claude_fixture.hpp"
#include "capture/files.hpp"
#include "capture/records.hpp"
#include "support/git_repo.hpp"

namespace kestrow::capture {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::at;
using testing::ClaudeHome;
using testing::fixture_start;

TEST(CaptureAdapter, TextHelpers) {
    struct LinesCase {
        std::string in;
        std::vector<std::string> out;
    };
    // Splits at newlines and drops a carriage return only before a newline, so a lone one inside
    // "x\ry" stays.
    const LinesCase lines[] = {
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\n\n  \nb", {"a", "  ", "b"}},  // empty pieces go, white space stays for the readers to judge
        {"x\ry\n", {"x\ry"}},
        {"", {}},
    };
    for (const auto& c : lines) EXPECT_EQ(text_lines(c.in), c.out) << c.in;

    const std::string letters(600, 'q');
    std::string accents;
    for (int i = 0; i < 501; ++i) accents += "\xC3\xA9";
    // The limit is 500 characters: 600 ASCII letters keep 500 bytes, and 501 two-byte characters
    // keep 1000 bytes.
    EXPECT_EQ(shorten(letters), letters.substr(0, 500));
    EXPECT_EQ(shorten(accents), accents.substr(0, 1000));  // characters, not bytes
    // Runs of white space, Unicode spaces included, become one space and the ends are trimmed;
    // text that is all white space gives no value.
    EXPECT_EQ(shorten(" fix \t the\n\xE3\x80\x80 bug "), "fix the bug");
    EXPECT_EQ(shorten(" \n\t\xC2\xA0"), std::nullopt);

    // With two of each, the result is "a".
    EXPECT_EQ(mode_of({"a", "b", "b", "a"}), "a");
    EXPECT_EQ(mode_of({"a", "b", "b"}), "b");
    EXPECT_EQ(mode_of({}), std::nullopt);
}

TEST(CaptureAdapter, ReportTexts) {
    EXPECT_EQ(sessions_phrase(0), "no sessions touch this repo");
    EXPECT_EQ(sessions_phrase(1), "1 session touches this repo");
    EXPECT_EQ(sessions_phrase(2), "2 sessions touch this repo");
    // The report starts without a touching count; line appends the sessions phrase only once
    // touching has a value.
    ToolReport r{std::nullopt, "codex", "no sessions in ~/.codex", false};
    EXPECT_EQ(r.line(), "codex: no sessions in ~/.codex");
    r.touching = 3;
    EXPECT_EQ(r.line(), "codex: no sessions in ~/.codex, 3 sessions touch this repo");
}

TEST(CaptureAdapter, PathsAreComparedInCanonicalForm) {
    testing::TempDir tmp;
    const fs::path real = fs::canonical(tmp.path()) / "real";
    fs::create_directories(real / "sub");
    fs::create_directory_symlink(real, tmp.path() / "link");

    // A missing file reached through a link: the resolved directory with the missing names appended.
    EXPECT_EQ(capture::canonical(tmp.path() / "link" / "gone" / "f.txt"), real / "gone" / "f.txt");
    // The ".." is taken after following the link, so it returns to the real directory.
    EXPECT_EQ(capture::canonical(tmp.path() / "link" / "sub" / ".." / "sub"), real / "sub");
    // A relative path comes back unchanged and is not resolved against the working directory.
    EXPECT_EQ(capture::canonical("src/x"), fs::path("src/x"));
    EXPECT_EQ(capture::canonical("/"), fs::path("/"));

    struct Case {
        fs::path path;
        bool within;
        std::optional<std::string> rel;
    };
    // The root counts as within but has no relative form; a sibling sharing the root's name as a
    // text prefix is outside; ".." through a missing directory can climb out; relative paths are
    // never within.
    const Case cases[] = {
        {real, true, std::nullopt},
        {tmp.path() / "link" / "sub" / "f.txt", true, "sub/f.txt"},
        {real / "new" / "deeper" / "g.txt", true, "new/deeper/g.txt"},
        {real.string() + "-sibling/f.txt", false, std::nullopt},
        {real.parent_path(), false, std::nullopt},
        {real / "missing" / ".." / ".." / "etc", false, std::nullopt},
        {".", false, std::nullopt},
        {"sub/f.txt", false, std::nullopt},
    };
    // Relative paths must not be resolved against our own directory, even when that is the root.
    const fs::path cwd = fs::current_path();
    // Moving into the root means a wrongly resolved relative path would land inside it. The checks
    // below use EXPECT, so a failure still reaches the restore that follows.
    fs::current_path(real);
    for (const auto& c : cases) {
        EXPECT_EQ(is_within(real, c.path), c.within) << c.path;
        EXPECT_EQ(capture::relative(real, c.path), c.rel) << c.path;
    }
    fs::current_path(cwd);

    // As text, "a/b" would come after "a-b" because '/' sorts after '-'; by component, "a" sorts
    // before "a-b".
    EXPECT_TRUE(path_less("a/b", "a-b"));  // by component, not as one text
    EXPECT_TRUE(path_less("a", "a/b"));
}

TEST(CaptureAdapter, CollectJsonlHonoursDepthAndExtension) {
    testing::TempDir tmp;
    for (const char* f : {"a.jsonl", ".jsonl", "b.json", "sub/c.jsonl", "sub/deeper/d.jsonl"})
        testing::write_file(tmp / f, "");
    // A directory with the extension is never collected, and neither is ".jsonl" with no name
    // before the extension or "b.json".
    fs::create_directories(tmp / "dir.jsonl");
    auto found = [&](std::size_t depth) {
        std::vector<fs::path> out;
        collect_jsonl(tmp.path(), depth, out);
        std::vector<std::string> names;
        for (const auto& p : out) names.push_back(fs::relative(p, tmp.path()).string());
        std::sort(names.begin(), names.end());
        return names;
    };
    // Depth 0 looks only at the directory itself, and each further level allows one more directory
    // down.
    EXPECT_EQ(found(0), std::vector<std::string>{"a.jsonl"});
    EXPECT_EQ(found(1), (std::vector<std::string>{"a.jsonl", "sub/c.jsonl"}));
    EXPECT_EQ(found(4), (std::vector<std::string>{"a.jsonl", "sub/c.jsonl", "sub/deeper/d.jsonl"}));
    std::vector<fs::path> none;
    // A missing directory adds nothing and does not fail.
    collect_jsonl(tmp / "missing", 4, none);
    EXPECT_TRUE(none.empty());

    // Keeping only files modified since a cut-off gives what listing them all and then looking at each
    // one gives, links to files and directories (followed) and a dangling link (kept: not looked at) too.
    const auto cutoff = *timestamp::from_unix(1'700'000'000);
    // These mtimes lie before the cut-off, so only files left at their creation time count as
    // modified since.
    for (const char* old : {"a.jsonl", "sub/c.jsonl"}) testing::set_mtime(tmp / old, 1'600'000'000);
    testing::write_file(tmp / "elsewhere/e.jsonl", "");
    testing::set_mtime(tmp / "elsewhere/e.jsonl", 1'600'000'000);
    testing::write_file(tmp / "elsewhere/f.jsonl", "");
    fs::create_directory_symlink(tmp / "elsewhere", tmp / "sub/linked");
    fs::create_symlink(tmp / "sub/deeper/d.jsonl", tmp / "link.jsonl");
    fs::create_symlink(tmp / "nowhere", tmp / "dangling.jsonl");
    // The cut-off passed to collect_jsonl must give the same set as filtering afterwards at every
    // depth; the elsewhere directory is one level down, so depth 0 leaves it out.
    for (std::size_t depth : {0u, 1u, 4u}) {
        std::vector<fs::path> all, since;
        collect_jsonl(tmp.path(), depth, all);
        std::erase_if(all, [&](const fs::path& p) { return !modified_since(p, cutoff); });
        collect_jsonl(tmp.path(), depth, since, cutoff);
        std::sort(all.begin(), all.end());
        std::sort(since.begin(), since.end());
        EXPECT_EQ(since, all) << "depth " << depth;
    }
    std::vector<fs::path> since;
    collect_jsonl(tmp.path(), 4, since, cutoff);
    EXPECT_EQ(since.size(), 5u);  // d, the link to it, the dangling link, f and f through the linked directory
}

TEST(CaptureAdapter, HomeOverrideAndEpochMillis) {
    testing::Sandbox sandbox;
    // An empty value counts as unset and falls back to the home directory; a non-empty value is
    // used as written, with no tilde expansion.
    setenv("KESTROW_TEST_DIR", "", 1);
    EXPECT_EQ(home_override("KESTROW_TEST_DIR", ".tool"), sandbox.home() / ".tool");
    setenv("KESTROW_TEST_DIR", "~/not-expanded", 1);
    EXPECT_EQ(home_override("KESTROW_TEST_DIR", ".tool"), fs::path("~/not-expanded"));
    // Unset so the variable does not reach later tests.
    unsetenv("KESTROW_TEST_DIR");

    using std::chrono::milliseconds;
    const UtcTime epoch{};
    // Times before the epoch are allowed; only milliseconds beyond what UtcTime can hold give no
    // value.
    EXPECT_EQ(from_epoch_millis(-1), epoch - milliseconds(1));
    EXPECT_EQ(from_epoch_millis(1500), epoch + milliseconds(1500));
    EXPECT_EQ(from_epoch_millis(std::numeric_limits<std::int64_t>::max()), std::nullopt);
    EXPECT_EQ(from_epoch_millis(std::numeric_limits<std::int64_t>::min()), std::nullopt);
}

// Gathers lines until the callback's result turns false; stop_after counts how many to take, and
// the default of SIZE_MAX takes all.
std::vector<std::string> read_all(const fs::path& path, std::size_t stop_after = SIZE_MAX) {
    std::vector<std::string> seen;
    for_each_line(path, [&](std::string_view line) {
        seen.emplace_back(line);
        return seen.size() < stop_after;
    });
    return seen;
}

TEST(CaptureAdapter, ForEachLine) {
    testing::TempDir tmp;
    // Five raw lines: an empty one, a padded record ending in a carriage return, one with a byte
    // that is not UTF-8, a bare carriage return and an indented last line with no newline.
    testing::write_file(tmp / "f.jsonl", "\n  {\"a\":1}  \r\nbad \xff line\r\n\r\n last");
    // Surrounding spaces and carriage returns are trimmed, and the line with the bad byte does not
    // come back as written.
    EXPECT_EQ(read_all(tmp / "f.jsonl"), (std::vector<std::string>{"", "{\"a\":1}", "", "last"}));
    // Stopping after the first line leaves the rest unread.
    EXPECT_EQ(read_all(tmp / "f.jsonl", 1), std::vector<std::string>{""});
    EXPECT_TRUE(read_all(tmp / "missing.jsonl").empty());
    EXPECT_TRUE(read_all(tmp.path()).empty());  // a directory reads as an error: nothing, no failure

    EXPECT_EQ(parse_record("{\"a\": [1, 2]}"), json({{"a", {1, 2}}}));
    // The whole line must be one JSON value; empty, trailing or truncated text gives no record.
    EXPECT_EQ(parse_record(""), std::nullopt);
    EXPECT_EQ(parse_record("{\"a\": 1} trailing"), std::nullopt);
    EXPECT_EQ(parse_record("{\"a\": "), std::nullopt);
}

// A file read in two parts split at any byte gives every line once, in order, as one pass does.
TEST(CaptureAdapter, PartsOfAFileReadEveryLineOnce) {
    testing::TempDir tmp;
    const std::string text = "first\n\n  {\"a\":1}  \r\nbad \xff line\r\n\r\nx\ny\n last";
    testing::write_file(tmp / "f.jsonl", text);
    const auto lines_of = [&](std::uint64_t from, std::uint64_t to) {
        std::vector<std::string> seen;
        EXPECT_TRUE(for_each_line(tmp / "f.jsonl", from, to, [&](std::string_view l) {
            seen.emplace_back(l);
            return true;
        }));
        return seen;
    };
    const auto whole = read_all(tmp / "f.jsonl");
    // The split runs to one past the file's size, so splits at the end and beyond it are covered
    // too.
    for (std::uint64_t split = 0; split <= text.size() + 1; ++split) {
        auto both = lines_of(0, split);
        // The upper bound is the largest offset, meaning read to the end.
        const auto rest = lines_of(split, std::numeric_limits<std::uint64_t>::max());
        both.insert(both.end(), rest.begin(), rest.end());
        EXPECT_EQ(both, whole) << "split at " << split;
    }
}

TEST(CaptureAdapter, LongLinesAreCutAtTheLimitAndReadingGoesOn) {
    testing::TempDir tmp;
    // 10 bytes then a two-byte character straddling the limit of 11.
    testing::write_file(tmp / "f", "0123456789\xC3\xA9tail\nnext\n" + std::string(20000, 'y') + "\nend");
    // The limit is 11 bytes. The two-byte character would straddle it, so the cut backs off to the
    // 10 whole bytes before it.
    LineFile file(tmp / "f", 11);
    std::string line;
    ASSERT_EQ(file.next(line), LineFile::Outcome::line);
    // truncated reports only the line just read; the next line, read in full, clears it.
    EXPECT_TRUE(file.truncated());
    EXPECT_EQ(line, "0123456789");
    ASSERT_EQ(file.next(line), LineFile::Outcome::line);
    EXPECT_FALSE(file.truncated());
    EXPECT_EQ(line, "next");
    ASSERT_EQ(file.next(line), LineFile::Outcome::line);
    // The 20000-byte line comes back as its first 11 bytes and reading resumes after its newline.
    EXPECT_EQ(line, std::string(11, 'y'));
    ASSERT_EQ(file.next(line), LineFile::Outcome::line);
    EXPECT_EQ(line, "end");
    EXPECT_EQ(file.next(line), LineFile::Outcome::end);

    // Read without copying, the lines and their cuts are the same.
    LineFile viewed(tmp / "f", 11);
    std::string scratch;
    std::string_view view;
    for (const auto& [text, cut] : std::vector<std::pair<std::string, bool>>{
             {"0123456789", true}, {"next", false}, {std::string(11, 'y'), true}, {"end", false}}) {
        // The view form takes a scratch string it may use for the line's bytes; the line and the
        // truncation flag match the copying form.
        ASSERT_EQ(viewed.next(view, scratch), LineFile::Outcome::line);
        EXPECT_EQ(view, text);
        EXPECT_EQ(viewed.truncated(), cut) << text;
    }
    EXPECT_EQ(viewed.next(view, scratch), LineFile::Outcome::end);

    // Lines longer than the read buffer come back whole under the default limit.
    const std::string big(200000, 'z');
    testing::write_file(tmp / "g", "{\"k\":\"" + big + "\"}\n{}\n");
    std::vector<std::size_t> sizes;
    for_each_line(tmp / "g", [&](std::string_view l) {
        auto r = parse_record(l);
        sizes.push_back(r ? r->dump().size() : 0);
        return true;
    });
    // Each size is the record's re-serialised length: the long value plus the 8 characters of
    // {"k":""} wrapped around it, then 2 for {}.
    EXPECT_EQ(sizes, (std::vector<std::size_t>{big.size() + 8, 2}));
}

// The rest of a cut line comes piece by piece, the character the cut split first; left unread, the
// next line still begins where it should.
TEST(CaptureAdapter, TheRestOfACutLineIsReadInPieces) {
    testing::TempDir tmp;
    // The cut keeps the 10 digits, so the split character, 200000 letters and the carriage return
    // before the newline are all left for rest.
    const std::string tail = "\xC3\xA9" + std::string(200000, 't') + "\r";
    testing::write_file(tmp / "f", "0123456789" + tail + "\nnext\n" + std::string(20, 'y') + "\nend");
    LineFile file(tmp / "f", 11);
    std::string scratch;
    std::string_view line;
    ASSERT_EQ(file.next(line, scratch), LineFile::Outcome::line);
    ASSERT_TRUE(file.truncated());
    EXPECT_EQ(line, "0123456789");
    std::string rest;
    std::size_t pieces = 0;
    // rest hands back the remainder in successive pieces and returns empty once the line's end is
    // reached.
    for (std::string_view piece; !(piece = file.rest()).empty(); ++pieces) rest += piece;
    EXPECT_EQ(rest, tail);
    EXPECT_GT(pieces, 2u);  // never held whole
    // Once the remainder is used up, further calls stay empty.
    EXPECT_TRUE(file.rest().empty());
    ASSERT_EQ(file.next(line, scratch), LineFile::Outcome::line);
    EXPECT_EQ(line, "next");
    ASSERT_EQ(file.next(line, scratch), LineFile::Outcome::line);
    // The 20-letter line is cut to 11 bytes, leaving 9.
    EXPECT_TRUE(file.truncated());
    EXPECT_EQ(file.rest(), std::string(9, 'y'));  // a first piece taken, the rest left
    ASSERT_EQ(file.next(line, scratch), LineFile::Outcome::line);
    // The remainder was left partly unread, yet the next call still starts at the following line.
    EXPECT_EQ(line, "end");
    EXPECT_EQ(file.next(line, scratch), LineFile::Outcome::end);
}

// A line too long to parse whole is read for its pick, or passed over without one; every line's
// record, or none, reaches the callback, in parts as in one pass.
TEST(CaptureAdapter, ForEachRecordReadsLongLinesForTheirPick) {
    testing::TempDir tmp;
    // The filler passes the whole-line limit, so this line can only be read for its pick. The
    // second long line's kept value passes the limit on what a pick may keep.
    const std::string filler(max_line_bytes + 100, 'f');
    const std::string text = "{\"a\":1}\n{\"keep\":\"k\u00e9\",\"drop\":\"" + filler +
                             "\"}\n\n not json\n{\"keep\":\"" + std::string(max_kept_bytes + 100, 'k') +
                             "\"}\n{\"b\":2}";
    testing::write_file(tmp / "f.jsonl", text);
    // Only the field keep is named, so the pick applies to the long lines; the short first line
    // keeps its field a.
    const util::Pick pick = util::Pick::fields({{"keep", {}}});
    const auto records = [&](const RecordLines& how, std::uint64_t from, std::uint64_t to) {
        std::vector<std::optional<json>> seen;
        // The callback gets a null pointer for a line with no record, so each of the six lines
        // gives one entry.
        EXPECT_TRUE(for_each_record(tmp / "f.jsonl", from, to, how, [&](const json* r) {
            seen.push_back(r ? std::optional<json>(*r) : std::nullopt);
            return true;
        }));
        return seen;
    };
    constexpr auto all = std::numeric_limits<std::uint64_t>::max();
    const std::vector<std::optional<json>> picked = {json{{"a", 1}}, json{{"keep", "k\u00e9"}},
                                                     std::nullopt,   std::nullopt,
                                                     std::nullopt,  // kept, it would take more than allowed
                                                     json{{"b", 2}}};
    EXPECT_EQ(records({&pick}, 0, all), picked);
    auto passed_over = picked;
    passed_over[1].reset();
    // With no pick, the long line is passed over and gets no record like the other unreadable
    // lines.
    EXPECT_EQ(records({}, 0, all), passed_over);
    // `wanted` sees the short lines only.
    RecordLines only_b{&pick, [](std::string_view l) { return l.find('b') != std::string_view::npos; }};
    auto wanted = picked;
    wanted[0].reset();
    EXPECT_EQ(records(only_b, 0, all), wanted);
    // Split inside the long line, the part it begins in reads it.
    for (std::uint64_t split : {std::uint64_t{10}, std::uint64_t{5000}, std::uint64_t{text.size() - 3}}) {
        auto both = records({&pick}, 0, split);
        const auto later = records({&pick}, split, all);
        both.insert(both.end(), later.begin(), later.end());
        EXPECT_EQ(both, picked) << "split at " << split;
    }
}

// An adapter that hands out fixed sessions, for the parts of `collect` no reader decides.
class Fixed : public Adapter {
public:
    Fixed(std::string name, std::vector<CapturedSession> sessions)
        : name_(std::move(name)), sessions_(std::move(sessions)) {}
    std::string name() const override { return name_; }
    std::pair<std::string, bool> detect() const override { return {"fixed", true}; }
    std::vector<CapturedSession> sessions(const fs::path&, UtcTime, UtcTime) const override { return sessions_; }
    // Counts every held session as touching, whatever the tree or window.
    std::size_t touching(const fs::path&, UtcTime, UtcTime) const override { return sessions_.size(); }

private:
    std::string name_;
    std::vector<CapturedSession> sessions_;
};

// start is in seconds after fixture_start, and the session starts and ends at that one instant.
CapturedSession session(std::string tool, std::string id, long long start, std::vector<Write> writes = {},
                        std::optional<std::string> prompt = std::nullopt) {
    CapturedSession s;
    s.tool = std::move(tool);
    s.session_id = std::move(id);
    s.started = s.ended = at(fixture_start + start);
    s.writes = std::move(writes);
    s.prompt = std::move(prompt);
    return s;
}

// Members start in declaration order: the sandbox, then the repository inside it, then its
// canonical work tree, then the opened repository, which is dereferenced on the assumption that
// discovery succeeded.
struct RepoFixture {
    testing::Sandbox sandbox;
    testing::GitRepo git{sandbox.root() / "repo"};
    fs::path work = fs::canonical(git.path());
    gitrepo::Repo repo = *gitrepo::Repo::discover(git.path());

    // Collects over the hour after fixture_start with the given redaction patterns as the only
    // configuration.
    std::vector<CapturedSession> collect(const std::vector<std::string>& redact,
                                         std::vector<std::unique_ptr<Adapter>> adapters) const {
        config::Config config;
        config.privacy.redact = redact;
        return capture::collect(repo, config, at(fixture_start), at(fixture_start + 3600), adapters);
    }
};

std::vector<std::string> rel_paths(const CapturedSession& s, const fs::path& work) {
    std::vector<std::string> out;
    // Writes outside the work tree show as "<outside>", so a kept outside write would be visible
    // in the comparison.
    for (const auto& w : s.writes) out.push_back(capture::relative(work, w.path).value_or("<outside>"));
    return out;
}

TEST(CaptureAdapter, CollectFiltersPromptsAndWrites) {
    RepoFixture f;
    // Writes under build/ are ignored by git and so dropped.
    f.git.write(".gitignore", "build/\n");
    auto writes = [&] {
        // Covers a plain write, one a pattern may match, an ignored one, one outside the tree and
        // the tree itself, which is never kept.
        return std::vector<Write>{{f.work / "src" / "a.txt", {"a"}},
                                  {f.work / "secret" / "key.txt", {"k"}},
                                  {f.work / "build" / "out.txt", {"o"}},
                                  {f.work.parent_path() / "outside.txt", {"x"}},
                                  {f.work, {"the tree itself"}}};
    };
    struct Case {
        std::string name;
        std::vector<std::string> redact;
        std::optional<std::string> prompt;
        std::vector<std::string> kept;
    };
    const Case cases[] = {
        {"no patterns: outside and ignored writes go", {}, "ship it with sk-123", {"src/a.txt", "secret/key.txt"}},
        {"patterns drop matching prompts and paths", {"sk-[0-9]+", "^secret/"}, std::nullopt, {"src/a.txt"}},
        // A pattern that does not compile must not let everything through.
        {"an invalid pattern fails closed", {"src/", "("}, std::nullopt, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<Adapter>> list;
        list.push_back(std::make_unique<Fixed>(
            "claude-code", std::vector{session("claude-code", "s1", 0, writes(), "ship it with sk-123")}));
        const auto sessions = f.collect(c.redact, std::move(list));
        ASSERT_EQ(sessions.size(), 1u);  // a session without writes left stays
        EXPECT_EQ(sessions[0].prompt, c.prompt);
        EXPECT_EQ(rel_paths(sessions[0], f.work), c.kept);
    }
}

TEST(CaptureAdapter, CollectSortsByStartThenToolThenId) {
    RepoFixture f;
    std::vector<std::unique_ptr<Adapter>> list;
    list.push_back(std::make_unique<Fixed>(
        "codex", std::vector{session("codex", "b", 5), session("codex", "a", 5), session("codex", "z", 1)}));
    list.push_back(std::make_unique<Fixed>("claude-code", std::vector{session("claude-code", "y", 5)}));
    std::vector<std::string> order;
    for (const auto& s : f.collect({}, std::move(list))) order.push_back(s.tool + "/" + s.session_id);
    // Sessions order by start first: z at second 1 leads. At second 5, tool "claude-code" sorts
    // before "codex", and a before b.
    EXPECT_EQ(order, (std::vector<std::string>{"codex/z", "claude-code/y", "codex/a", "codex/b"}));
}

TEST(CaptureAdapter, CollectReadsTheAssistantsThroughTheFixedList) {
    RepoFixture f;
    ClaudeHome claude(f.sandbox.claude_home());
    // The history entry is 10 seconds into the window and names the work tree, and the transcript
    // holds one write, so the built-in Claude adapter finds exactly one session.
    claude.history({ClaudeHome::entry(10, "s1", f.work, "write a")});
    claude.transcript("p", "s1", {ClaudeHome::wrote(f.work / "a.txt", "a\n")});
    config::Config config;
    const auto sessions = capture::collect(f.repo, config, at(fixture_start), at(fixture_start + 3600));
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].tool, "claude-code");
    EXPECT_EQ(rel_paths(sessions[0], f.work), std::vector<std::string>{"a.txt"});

    // A bare repository has no working tree and so no sessions.
    testing::sh("git init -q --bare " + (f.sandbox.root() / "bare.git").string());
    auto bare = gitrepo::Repo::discover(f.sandbox.root() / "bare.git");
    ASSERT_TRUE(bare.has_value());
    EXPECT_TRUE(capture::collect(*bare, config, at(fixture_start), at(fixture_start + 3600)).empty());
}

TEST(CaptureAdapter, ReportListsEveryAssistantInOrder) {
    RepoFixture f;
    ClaudeHome claude(f.sandbox.claude_home());
    const long long now = std::chrono::duration_cast<std::chrono::seconds>(timestamp::now().time_since_epoch()).count();
    // Entry offsets count from fixture_start, so now - fixture_start - 60 puts the entry one
    // minute before the current time; the transcript's time is set to the same moment.
    json recent = ClaudeHome::entry(now - fixture_start - 60, "s1", f.work);
    claude.history({recent});
    claude.transcript("p", "s1", {}, now - 60);

    std::vector<std::string> names;
    // With no tree, no tool gets a touching count and each line is just name and detail.
    for (const auto& r : report(std::nullopt)) {
        names.push_back(r.name);
        EXPECT_FALSE(r.touching.has_value()) << r.name;
        EXPECT_EQ(r.line(), r.name + ": " + r.detail);
    }
    // The list always has the same four tools in this order, found or not.
    EXPECT_EQ(names, (std::vector<std::string>{"claude-code", "codex", "cursor", "copilot"}));

    const auto with_tree = report(f.work);
    ASSERT_EQ(with_tree.size(), 4u);
    EXPECT_TRUE(with_tree[0].found);
    EXPECT_EQ(with_tree[0].touching, 1u);
    EXPECT_EQ(with_tree[0].line(),
              "claude-code: transcripts found in " + claude.projects().string() + ", 1 session touches this repo");
    // For the other tools, a touching count is present exactly when the tool was found.
    for (std::size_t i = 1; i < with_tree.size(); ++i)
        EXPECT_EQ(with_tree[i].touching.has_value(), with_tree[i].found) << with_tree[i].name;
}

}  // namespace
}  // namespace kestrow::capture
