/*
 * Tests Ctx, which joins a working directory to a line reader and a writer, using in-memory
 * streams, a real pipe and a git sandbox. Console pairs a StringReader with a BufferWriter so each
 * case can see exactly what a prompt wrote. Pipe supplies raw descriptors for FdWriter and
 * FdReader. The CtxRepo fixture makes a fresh sandbox with a git working tree for each test and
 * builds a Ctx rooted at any directory it is given. The cases cover trimming of answers, UTF-8
 * checks, yes/no parsing, neutralising of control characters, unbuffered writes, broken pipes,
 * lookup of the executable, and finding and opening the log store.
 */
#include "ctx.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>

#include <gtest/gtest.h>

#include "store.hpp"
#include "support/git_repo.hpp"

namespace kestrow {
namespace {

using testing::GitRepo;
using testing::Sandbox;

// Owns both ends of an anonymous pipe and closes whichever ends are still open when it is
// destroyed. close_read and close_write swap the end to -1 as they close it, so the destructor
// never closes the same descriptor a second time.
struct Pipe {
    int read_end = -1, write_end = -1;
    Pipe() {
        int fds[2];
        // O_CLOEXEC keeps both descriptors out of any child process started through exec.
        if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        read_end = fds[0];
        write_end = fds[1];
    }
    ~Pipe() {
        if (read_end >= 0) close(read_end);
        if (write_end >= 0) close(write_end);
    }
    void close_read() { close(std::exchange(read_end, -1)); }
    void close_write() { close(std::exchange(write_end, -1)); }
};

// Members are initialised in declaration order, so input and output exist before ctx receives
// them. Moving ctx above them would hand it streams that are not yet constructed.
struct Console {
    StringReader input;
    BufferWriter output;
    Ctx ctx;
    explicit Console(std::string in, std::filesystem::path cwd = "/") : input(std::move(in)), ctx(cwd, input, output) {}
};

TEST(Ctx, AskWritesThePromptAndTrimsTheAnswer) {
    struct Case {
        std::string input;
        std::string answer;
    };
    // Only the first line is taken, and whitespace on both sides is stripped. An answer that ends
    // up empty, or input that has already ended, yields the default "a tool".
    const std::vector<Case> cases = {
        {"  sqlite \t\n", "sqlite"},
        {"a page\nsecond line\n", "a page"},
        {"last line without end", "last line without end"},
        {"\n", "a tool"},
        {" \t \n", "a tool"},
        {"\u00a0\u3000\n", "a tool"},  // Unicode white space counts too
        {"", "a tool"},                // input already ended
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        Console console(c.input);
        auto answer = console.ctx.ask("What are you building? ", "a tool");
        ASSERT_TRUE(answer) << answer.error().chain();
        EXPECT_EQ(*answer, c.answer);
        // The prompt is written exactly as given: no newline is added and the answer is not
        // echoed.
        EXPECT_EQ(console.output.bytes(), "What are you building? ");
    }
}

TEST(Ctx, AskRefusesAnswersThatAreNotUtf8) {
    // The lone byte 0xE9 is not a complete UTF-8 sequence, so ask fails with an error instead of
    // returning text.
    Console console("caf\xe9\n");
    auto answer = console.ctx.ask("? ", "x");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().chain(), "the answer is not valid UTF-8");
}

TEST(Ctx, AskYesNoTakesYAndYesOnly) {
    struct Case {
        std::string input;
        bool default_yes;
        bool expected;
    };
    // After trimming, y or yes in any case gives true. Any other non-empty word gives false
    // whatever the default, so "ye" and "yep" are no even with default yes. An empty line, a line
    // of spaces, or ended input gives the default.
    const std::vector<Case> cases = {
        {"y\n", false, true},       {"Y\n", false, true},  {"yes\n", false, true}, {"YES\n", false, true},
        {"  yes  \n", false, true}, {"n\n", true, false},  {"no\n", true, false},  {"ye\n", true, false},
        {"yep\n", true, false},     {"\n", true, true},    {"\n", false, false},   {"", true, true},
        {"", false, false},         {"   \n", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input + (c.default_yes ? " (default yes)" : " (default no)"));
        Console console(c.input);
        auto answer = console.ctx.ask_yes_no("Record them now?", c.default_yes);
        ASSERT_TRUE(answer);
        EXPECT_EQ(*answer, c.expected);
        // The hint capitalises the default: [Y/n] when it is yes, [y/N] when it is no.
        EXPECT_EQ(console.output.bytes(), c.default_yes ? "Record them now? [Y/n] " : "Record them now? [y/N] ");
    }
}

TEST(Ctx, AQuestionIsAskedOnceEvenWhenTheAnswerIsNotUnderstood) {
    // "maybe" is read as no, not as the default yes, and it uses up its line. The second question
    // therefore reads "y" rather than asking again, and the output holds each prompt exactly once.
    Console console("maybe\ny\n");
    EXPECT_EQ(console.ctx.ask_yes_no("Go?", true).value(), false);
    EXPECT_EQ(console.ctx.ask_yes_no("Again?", false).value(), true);
    EXPECT_EQ(console.output.bytes(), "Go? [Y/n] Again? [y/N] ");
}

TEST(Ctx, SayAndBlankWriteLines) {
    Console console("");
    // say adds a newline to its text, and both blank and say("") write a newline alone, giving
    // three newlines in all.
    ASSERT_TRUE(console.ctx.say("chain ok"));
    ASSERT_TRUE(console.ctx.blank());
    ASSERT_TRUE(console.ctx.say(""));
    EXPECT_EQ(console.output.bytes(), "chain ok\n\n\n");
}

TEST(Ctx, NeutralisingWriterKeepsLinesAndTabsButNoControls) {
    BufferWriter buffer;
    NeutralisingWriter output(buffer);
    StringReader input("yes\n");
    Ctx ctx(".", input, output);
    ASSERT_TRUE(ctx.say("a\tb\x1b[2J\nc\xE2\x80\xAE"));
    ASSERT_TRUE(ctx.ask("Keep \x07it? ", "no"));
    EXPECT_EQ(buffer.bytes(), "a\tb\\u001b[2J\nc\\u202e\nKeep \\u0007it? ");
}

TEST(Ctx, EachLineReachesTheDescriptorAtOnce) {
    Pipe pipe;
    FdWriter writer(pipe.write_end);
    StringReader input;
    Ctx ctx("/", input, writer);
    ASSERT_TRUE(ctx.say("first"));
    // Nothing flushed, nothing closed: the line must already be readable.
    fcntl(pipe.read_end, F_SETFL, O_NONBLOCK);
    char buf[64];
    // The read end was made non-blocking, so a line still held in a buffer would make read fail at
    // once instead of hanging the test. The 6 bytes are the five letters plus the newline that say
    // adds.
    ssize_t n = read(pipe.read_end, buf, sizeof buf);
    ASSERT_EQ(n, 6);
    EXPECT_EQ(std::string(buf, 6), "first\n");
}

TEST(Ctx, AClosedPipeFailsTheLineWithTheSystemsText) {
    // With SIGPIPE ignored, a write to a pipe that has no reader fails with EPIPE instead of
    // ending the test process. The old handler is put back before any assertion can return early.
    auto previous = std::signal(SIGPIPE, SIG_IGN);
    Pipe pipe;
    pipe.close_read();
    FdWriter writer(pipe.write_end);
    StringReader input;
    Ctx ctx("/", input, writer);
    auto said = ctx.say("lost");
    // A second write after the first failure fails too, with the same context and the system's
    // text.
    auto blank = ctx.blank();
    std::signal(SIGPIPE, previous);
    ASSERT_FALSE(said);
    EXPECT_EQ(said.error().chain(), "writing output: Broken pipe");
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error().chain(), "writing output: Broken pipe");
}

TEST(Ctx, FdReaderHandsOutLinesUntilTheEnd) {
    Pipe pipe;
    std::string text = "old new\n\nlast";
    ASSERT_EQ(write(pipe.write_end, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    pipe.close_write();
    FdReader reader(pipe.read_end);
    std::vector<std::string> lines;
    while (auto line = reader.read_line().value()) lines.push_back(*line);
    // Lines keep their newline and an empty line comes back as "\n". The last piece has no newline
    // and is still handed out as it is.
    EXPECT_EQ(lines, (std::vector<std::string>{"old new\n", "\n", "last"}));
    // After the end, read_line gives an empty optional rather than an error, and it does so again
    // on later calls.
    EXPECT_FALSE(reader.read_line().value());
}

// An empty KESTROW_EXE counts the same as an unset one and falls back to the /proc/self/exe link.
// Any non-empty value is returned as it is, without checking that the path exists.
TEST(Ctx, CurrentExeHonoursANonEmptyOverride) {
    setenv("KESTROW_EXE", "", 1);
    EXPECT_EQ(current_exe(), std::filesystem::read_symlink("/proc/self/exe"));
    setenv("KESTROW_EXE", "/no/such/kestrow", 1);
    EXPECT_EQ(current_exe(), std::filesystem::path("/no/such/kestrow"));
    unsetenv("KESTROW_EXE");
    EXPECT_EQ(current_exe(), std::filesystem::read_symlink("/proc/self/exe"));
}

// Each test gets its own sandbox with a git repository under "work". Output goes to a NullWriter
// because only the returned results are checked, and at() roots a Ctx at any directory using the
// shared streams.
class CtxRepo : public ::testing::Test {
protected:
    Sandbox sandbox;
    GitRepo git{sandbox.root() / "work"};
    StringReader input;
    NullWriter output;

    Ctx at(const std::filesystem::path& dir) { return Ctx(dir, input, output); }
};

// Starting from a nested subdirectory, kestrow_dir resolves to .kestrow at the top of the working
// tree. The paths are compared in canonical form so a symlinked temporary root does not matter,
// and the directory is only computed, not created.
TEST_F(CtxRepo, KestrowDirIsAtTheTopOfTheWorkingTree) {
    std::filesystem::create_directories(git.path() / "src" / "deep");
    auto dir = at(git.path() / "src" / "deep").kestrow_dir();
    ASSERT_TRUE(dir) << dir.error().chain();
    EXPECT_EQ(std::filesystem::canonical(dir->parent_path()), std::filesystem::canonical(git.path()));
    EXPECT_EQ(dir->filename(), ".kestrow");
    EXPECT_FALSE(std::filesystem::exists(*dir));
}

TEST_F(CtxRepo, KestrowDirFailsOutsideARepositoryAndInABareOne) {
    // Outside any repository, only the start of the error is fixed. A bare repository is refused
    // with its own message, and no .kestrow is created in it.
    auto outside = at(sandbox.home()).kestrow_dir();
    ASSERT_FALSE(outside);
    EXPECT_TRUE(outside.error().chain().starts_with("not inside a git repository")) << outside.error().chain();

    auto bare_dir = sandbox.root() / "bare.git";
    testing::sh("git init -q --bare " + bare_dir.string());
    auto bare = at(bare_dir).kestrow_dir();
    ASSERT_FALSE(bare);
    EXPECT_EQ(bare.error().chain(), "this is a bare git repository; kestrow needs a working tree");
    EXPECT_FALSE(std::filesystem::exists(bare_dir / ".kestrow"));
}

TEST_F(CtxRepo, OpenStoreNeedsAnExistingLog) {
    // open_store never creates the log. The missing-log message names log.db under kestrow_dir and
    // leaves .kestrow absent; once Store::open has made the file, open_store succeeds.
    auto ctx = at(git.path());
    auto kestrow = git.path() / ".kestrow";
    auto missing = ctx.open_store();
    ASSERT_FALSE(missing);
    auto log_path = ctx.kestrow_dir().value() / "log.db";
    EXPECT_EQ(missing.error().chain(), "no kestrow log in this repository yet — run `kestrow init` first (" +
                                           log_path.string() + " is missing)");
    EXPECT_FALSE(std::filesystem::exists(kestrow));

    ASSERT_TRUE(store::Store::open(log_path));
    auto opened = ctx.open_store();
    EXPECT_TRUE(opened) << opened.error().chain();
}

TEST_F(CtxRepo, OpenStorePassesOnTheStoresOwnFailure) {
    auto ctx = at(git.path());
    auto log_path = ctx.kestrow_dir().value() / "log.db";
    // A log.db made of 4096 bytes of 'x' exists but is refused by the store. The store's own error
    // must come through, not the missing-log message.
    testing::write_file(log_path, std::string(4096, 'x'));
    auto opened = ctx.open_store();
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().chain().find("no kestrow log"), std::string::npos) << opened.error().chain();
}

}  // namespace
}  // namespace kestrow
