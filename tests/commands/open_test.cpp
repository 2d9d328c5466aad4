/*
 * Checks the `open` command by running the kestrow binary in a sandboxed repository. The local
 * page is rendered only when it is missing or older than the newest log event. With --print its
 * path is printed; without it, the path goes to the opener named by KESTROW_OPENER. The
 * CommandsOpen fixture owns one sandbox and one recording repository, and its opener helper writes
 * a shell script that records its arguments to a file read back by opener_args. The staleness test
 * calls page::is_stale directly, setting the page's modification time to the nanosecond against a
 * decision appended with a chosen timestamp.
 */
#include "commands/open.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "config.hpp"
#include "page/render.hpp"
#include "support/recording.hpp"
#include "utf8.hpp"

namespace kestrow::commands::open {
namespace {

namespace fs = std::filesystem;
using event::EventKind;
using testing::kestrow;
using testing::RecordingRepo;
using testing::RunOptions;
using testing::Sandbox;

// 2026-03-01T10:00:00Z.
constexpr long long TEN_O_CLOCK = 1'772'359'200;

// Appends a public decision through the store instead of the CLI, so the test picks the event time
// exactly; the ASSERT returns only from this helper, so a failed append does not stop the calling
// test by itself.
void decide(const RecordingRepo& r, const std::string& ts, const std::string& text = "keep it small") {
    auto appended = r.store().append_at(ts, EventKind::Decision, std::nullopt, {{"text", text}, {"private", false}});
    ASSERT_TRUE(appended) << appended.error().chain();
}

// A failed stat returns a zeroed timespec, so two missing files compare as the same time.
struct timespec mtime_of(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    return st.st_mtim;
}

// Both fields are compared because two writes within one second differ only in tv_nsec.
bool same_time(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

class CommandsOpen : public ::testing::Test {
protected:
    Sandbox sandbox;
    // Declared after sandbox because members initialise in declaration order and the repository
    // lives under the sandbox root; page in turn needs r.
    RecordingRepo r{sandbox.root() / "repo"};
    fs::path page = r.path() / ".kestrow" / "site" / "index.html";

    // An opener that writes each of its arguments on a line of `args`, then exits with `status`.
    std::string opener(int status = 0) const {
        // The script path is fixed, so each call overwrites the previous script, and tests that
        // need two openers take their paths one after the other.
        auto path = sandbox.root() / "bin" / "opener";
        // The loop's output is redirected once, so each run truncates `args` and leaves exactly
        // that run's arguments, one per line.
        testing::write_file(path, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" +
                                      (sandbox.root() / "args").string() + "\"\nexit " + std::to_string(status) + "\n");
        ::chmod(path.c_str(), 0755);
        // Only a path is returned, so callers can append words such as flags, which the command
        // splits on white space.
        return path.string();
    }
    std::vector<std::string> opener_args() const {
        // Reads whatever the last started opener wrote; a run whose opener never started leaves
        // the earlier contents in place.
        const auto text = testing::read_file(sandbox.root() / "args");
        std::vector<std::string> lines;
        for (auto line : utf8::split_lines(text)) lines.emplace_back(line);
        return lines;
    }
    // A nullopt value goes into the environment map unchanged; the blank-opener test passes it to
    // cover the unset case.
    RunOptions with_opener(const std::optional<std::string>& value) const {
        auto o = sandbox.in(r.path());
        o.env["KESTROW_OPENER"] = value;
        return o;
    }
};

// The first run renders and prints the path; the second finds the page current and must not touch
// it.
TEST_F(CommandsOpen, PrintRendersAMissingPageThenLeavesACurrentOneAlone) {
    decide(r, "2026-03-01T10:00:00.000Z");
    ASSERT_FALSE(fs::exists(page));

    auto first = kestrow({"open", "--print"}, sandbox.in(r.path()));
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.out, page.string() + "\n");
    EXPECT_NE(testing::read_file(page).find("keep it small"), std::string::npos);

    const auto written = mtime_of(page);
    // Run from inside .kestrow to show the repository is found from below its root.
    auto again = kestrow({"open", "--print"}, sandbox.in(r.path() / ".kestrow"));
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, page.string() + "\n");
    // An unchanged modification time is the only sign that no second render took place.
    EXPECT_TRUE(same_time(mtime_of(page), written));
}

// Publication facts are saved in the config, yet the rendered page must say it is not published
// and must not carry the slug.
TEST_F(CommandsOpen, RendersAStalePageWithoutPublicationFacts) {
    auto settings = kestrow::config::Config{};
    settings.server.slug = "kites-4f2a";
    settings.server.published_at = "2026-03-01T09:00:00Z";
    ASSERT_TRUE(settings.save(r.path() / ".kestrow" / "config.toml"));
    testing::write_file(page, "old page\n");
    // One minute older than the decision below, so the page counts as stale and `open` renders it
    // again.
    testing::set_mtime(page, TEN_O_CLOCK - 60);
    decide(r, "2026-03-01T10:00:00.000Z");

    auto run = kestrow({"open", "--print"}, sandbox.in(r.path()));
    ASSERT_EQ(run.status, 0) << run.err;
    auto html = testing::read_file(page);
    EXPECT_NE(html.find("keep it small"), std::string::npos);
    EXPECT_NE(html.find("Not yet published"), std::string::npos);
    EXPECT_EQ(html.find("kites-4f2a"), std::string::npos);
}

TEST_F(CommandsOpen, HandsThePageToTheOpenerAsItsLastArgument) {
    decide(r, "2026-03-01T10:00:00.000Z");
    // The value has spaces and a tab around its words; they are trimmed and split, so the script
    // receives "--new-window" and then the page.
    auto run = kestrow({"open"}, with_opener("  " + opener() + "\t--new-window  "));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "opened " + page.string() + "\n");
    EXPECT_EQ(opener_args(), (std::vector<std::string>{"--new-window", page.string()}));
    EXPECT_TRUE(fs::exists(page));
}

// A blank KESTROW_OPENER, like an unset one, means xdg-open, found on PATH.
TEST_F(CommandsOpen, BlankOpenerMeansXdgOpen) {
    decide(r, "2026-03-01T10:00:00.000Z");
    // The same recording script is copied under the name xdg-open into the sandbox bin directory.
    fs::copy_file(opener(), sandbox.root() / "bin" / "xdg-open");
    for (const std::optional<std::string>& value : {std::optional<std::string>(" \t "), std::optional<std::string>()}) {
        // Removing `args` first stops the second pass from reading what the first pass wrote.
        fs::remove(sandbox.root() / "args");
        auto o = with_opener(value);
        // Prepending the sandbox bin puts its xdg-open ahead of any other on PATH.
        o.env["PATH"] = (sandbox.root() / "bin").string() + ":" + std::getenv("PATH");
        auto run = kestrow({"open"}, o);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(opener_args(), (std::vector<std::string>{page.string()}));
    }
}

// Three failures: a program that exits nonzero, a script that gets the page and exits 3, and a
// program that cannot be started.
TEST_F(CommandsOpen, OpenerFailures) {
    decide(r, "2026-03-01T10:00:00.000Z");
    const std::string shown = page.string();

    auto refused = kestrow({"open"}, with_opener("/bin/false"));
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    // Nothing goes to stdout; the message names the opener in backticks and repeats the path so
    // the page can be opened by hand.
    EXPECT_EQ(refused.err, "kestrow: `/bin/false` could not open " + shown + ". Open it by hand: " + shown + "\n");

    const auto three = opener(3);
    auto exited = kestrow({"open"}, with_opener(three));
    EXPECT_EQ(exited.status, 1);
    EXPECT_TRUE(exited.err.starts_with("kestrow: `" + three + "` could not open ")) << exited.err;
    // The script did receive the page, yet its exit status of 3 still makes the command fail.
    EXPECT_EQ(opener_args(), (std::vector<std::string>{shown}));

    // Started without a shell: the words are not a shell command line.
    const auto missing = (sandbox.root() / "no-such-opener").string();
    // A shell would run "; true" and succeed; here those are extra argument words, and the missing
    // first word makes the start itself fail with the system's error text.
    auto unstartable = kestrow({"open"}, with_opener(missing + " ; true"));
    EXPECT_EQ(unstartable.status, 1);
    EXPECT_EQ(unstartable.err, "kestrow: running `" + missing + "` to open " + shown + ": No such file or directory\n");
}

// No fixture, because neither case wants a recording repository.
TEST(CommandsOpenRefusals, OutsideARepositoryOrWithoutALog) {
    Sandbox sandbox;
    fs::create_directories(sandbox.root() / "nowhere");
    auto outside = kestrow({"open", "--print"}, sandbox.in(sandbox.root() / "nowhere"));
    EXPECT_EQ(outside.status, 1);
    EXPECT_TRUE(outside.err.starts_with("kestrow: not inside a git repository")) << outside.err;

    // A git repository without a kestrow log must be refused without creating .kestrow.
    testing::GitRepo plain(sandbox.root() / "plain");
    auto none = kestrow({"open"}, sandbox.in(plain.path()));
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.err, "kestrow: there is no kestrow log in " + plain.path().string() +
                            " — run `kestrow init` first, then commit something.\n");
    EXPECT_FALSE(fs::exists(plain.path() / ".kestrow"));
}

// The page against the newest event, to the nanosecond; whatever cannot be told counts as fresh.
TEST_F(CommandsOpen, Staleness) {
    // With no page at all, nothing is stale.
    EXPECT_FALSE(page::is_stale(r.path())) << "no page";
    testing::write_file(page, "page\n");
    EXPECT_FALSE(page::is_stale(r.path())) << "a log with nothing newer than the page";

    // The event lies half a second past TEN_O_CLOCK, so the table below probes both sides of it.
    decide(r, "2026-03-01T10:00:00.500Z");
    struct Case {
        long long secs;
        long nanos;
        bool stale;
    } cases[] = {
        {TEN_O_CLOCK - 60, 0, true},       {TEN_O_CLOCK, 499'999'999, true},  // one nanosecond before the event
        {TEN_O_CLOCK, 500'000'000, false},                                    // written at the very instant
        {TEN_O_CLOCK, 600'000'000, false},                                    // later within the same second
        {TEN_O_CLOCK + 3600, 0, false},
    };
    // Traced: an mtime of TEN_O_CLOCK plus 0.499999999 s is before the event and stale, while
    // exactly 0.5 s is fresh, so only a page strictly older than the event is stale.
    for (const auto& c : cases) {
        testing::set_mtime(page, c.secs, c.nanos);
        EXPECT_EQ(page::is_stale(r.path()), c.stale) << c.secs << "." << c.nanos;
    }

    // A newer event makes the page stale again.
    decide(r, "2026-03-01T11:00:00.001Z", "ship it");
    EXPECT_TRUE(page::is_stale(r.path()));

    // A log that cannot be read says nothing about the page.
    RecordingRepo bare_log{sandbox.root() / "other", std::nullopt};
    testing::write_file(bare_log.path() / ".kestrow" / "site" / "index.html", "page\n");
    testing::set_mtime(bare_log.path() / ".kestrow" / "site" / "index.html", 0);
    EXPECT_FALSE(page::is_stale(bare_log.path())) << "no log file";
}

}  // namespace
}  // namespace kestrow::commands::open
