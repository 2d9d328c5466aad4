// The terminal preview end to end: the real binary in a tmux pane, the fake service as a process.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "support/fake_service.hpp"
#include "support/recording.hpp"
#include "utf8.hpp"

namespace kestrow::preview::tui {
namespace {

using testing::RecordingRepo;
using testing::Sandbox;

// The fake service in its own process, killed by its pid at the end.
class ServiceProcess {
public:
    // Forks and execs the fake service with its stdout on a pipe, then reads its first output line
    // as the port. If the pipe fails, pid_ stays -1 and the port stays empty. If exec fails, the
    // child exits with 127, the read sees end of file, and the port is empty too.
    ServiceProcess() {
        int out[2];
        if (pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            close(out[0]);
            execl(KESTROW_FAKE_SERVICE, KESTROW_FAKE_SERVICE, nullptr);
            _exit(127);
        }
        close(out[1]);
        char c;
        while (read(out[0], &c, 1) == 1 && c != '\n') port_ += c;
        close(out[0]);
    }
    // waitpid reaps the terminated child. The whole step is skipped when no child was started.
    ~ServiceProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    std::string url() const { return "http://127.0.0.1:" + port_; }
    // The state is fetched with curl. The tests look in it for "/v1/pages" to tell whether a
    // publish request reached the service.
    std::string state() const { return testing::sh("curl -s " + url() + "/_fake/state"); }

private:
    pid_t pid_ = -1;
    std::string port_;
};

// One tmux server on its own socket, stopped at the end.
class Pane {
public:
    Pane(const Sandbox& sandbox, const std::string& command, int width = 120, int height = 40)
        : socket_("kestrow-test-" + std::to_string(getpid())), options_(sandbox.in(sandbox.root())) {
        // A detached session named "t" with the given size runs the command, and every other tmux
        // call targets "t".
        tmux({"new-session", "-d", "-s", "t", "-x", std::to_string(width), "-y", std::to_string(height), command});
    }
    // Killing the server also ends the command running in the pane.
    ~Pane() { tmux({"kill-server"}); }

    testing::RunResult tmux(std::vector<std::string> args) const {
        args.insert(args.begin(), {"tmux", "-L", socket_, "-f", "/dev/null"});
        return testing::run(args, options_);
    }
    std::string screen() const { return tmux({"capture-pane", "-p", "-t", "t"}).out; }
    // Polls the screen until it shows the text, for at most ten seconds.
    bool shows(const std::string& text) const {
        // Up to 100 tries 100 ms apart, so a text that never appears fails after about ten
        // seconds.
        for (int i = 0; i < 100; ++i) {
            if (screen().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    void keys(const std::vector<std::string>& keys) const {
        std::vector<std::string> args{"send-keys", "-t", "t"};
        args.insert(args.end(), keys.begin(), keys.end());
        // The keys are tmux key names such as "Tab", "BSpace", "C-h" and "Enter".
        tmux(args);
    }

private:
    std::string socket_;
    testing::RunOptions options_;
};

std::string publish_command(const RecordingRepo& r, const ServiceProcess& service, const std::string& locale = {}) {
    // TERM is fixed so curses sees a known terminal. "echo EXIT=$?" puts the exit status on
    // screen, and "sleep 60" keeps the pane open after the program ends so the screen can still be
    // captured.
    return "cd '" + r.path().string() + "' && " + (locale.empty() ? "" : "LC_ALL=" + locale + " ") +
           "TERM=xterm-256color '" + testing::kestrow_bin() + "' publish --server " + service.url() +
           "; echo EXIT=$?; sleep 60";
}

// The terminal columns at which each of the characters `marks` stands in a line of the screen.
std::vector<int> columns_of(const std::string& line, std::u32string_view marks) {
    // Each decoded code point advances the column by its terminal width, so a two-column character
    // moves the following marks by two.
    std::vector<int> out;
    int column = 0;
    for (std::size_t i = 0; i < line.size();) {
        const auto d = utf8::decode(line, i);
        i += d.len;
        if (marks.find(d.c) != std::u32string_view::npos) out.push_back(column);
        column += utf8::columns(d.c);
    }
    return out;
}

void add_session(const RecordingRepo& r) {
    // A commit followed by an AI session on the same sha gives a timeline of two entries, the
    // second of which is a session that can be hidden.
    auto s = r.store();
    const std::string sha(40, 'a');
    ASSERT_TRUE(s.append_at(event::now_ts(), event::EventKind::Commit, sha,
                            {{"sha", sha}, {"message", "first commit"}, {"author", "Ada"}}));
    ASSERT_TRUE(s.append_at(event::now_ts(), event::EventKind::AiSession, sha,
                            {{"tool", "claude"}, {"session_id", "s-1"}, {"prompt", "write it"}}));
}

TEST(PreviewTmux, MoveHidePasteAndPublish) {
    Sandbox sandbox;
    RecordingRepo r(sandbox.root() / "repo");
    add_session(r);
    ServiceProcess service;
    Pane pane(sandbox, publish_command(r, service));
    ASSERT_TRUE(pane.shows("j/k move")) << pane.screen();

    pane.keys({"j", "j"});
    ASSERT_TRUE(pane.shows("> ")) << pane.screen();
    pane.keys({"h"});
    ASSERT_TRUE(pane.shows("[hidden] ")) << pane.screen();
    EXPECT_TRUE(pane.shows("detail — hidden from the page"));
    // Tab moves to the next summary. BSpace and C-h are the two forms backspace takes, and the key
    // table maps both to nothing, so the session must stay as it is.
    pane.keys({"Tab", "BSpace", "C-h"});

    // A pasted "q" and line end must neither abort nor publish.
    pane.tmux({"set-buffer", "q\r"});
    // With -p, tmux wraps the text in bracketed-paste sequences when the program has asked for
    // them. The pasted bytes must then not be read as keystrokes.
    pane.tmux({"paste-buffer", "-p", "-t", "t"});
    // A fixed wait is used because the absence of a change cannot be polled for.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_NE(pane.screen().find("j/k move"), std::string::npos) << pane.screen();
    // Nothing has been published yet.
    EXPECT_EQ(service.state().find("/v1/pages"), std::string::npos);

    pane.keys({"Enter"});
    ASSERT_TRUE(pane.shows("EXIT=0")) << pane.screen();
    auto screen = pane.screen();
    EXPECT_NE(screen.find("hidden. The session stays in the chain"), std::string::npos) << screen;
    EXPECT_NE(screen.find("published  "), std::string::npos) << screen;
    // Hiding is recorded in the store as exactly one Hide event.
    EXPECT_EQ(r.events_of(event::EventKind::Hide).size(), 1u);
    EXPECT_NE(service.state().find("/v1/pages"), std::string::npos);
}

TEST(PreviewTmux, QuitAbortsWithoutARequest) {
    Sandbox sandbox;
    RecordingRepo r(sandbox.root() / "repo");
    add_session(r);
    ServiceProcess service;
    Pane pane(sandbox, publish_command(r, service));
    ASSERT_TRUE(pane.shows("j/k move")) << pane.screen();
    pane.keys({"q"});
    ASSERT_TRUE(pane.shows("EXIT=1")) << pane.screen();
    EXPECT_NE(pane.screen().find("publish aborted"), std::string::npos);
    EXPECT_EQ(service.state().find("/v1/pages"), std::string::npos);
    // Aborting also writes no local site.
    EXPECT_FALSE(std::filesystem::exists(r.path() / ".kestrow" / "site" / "index.html"));
}

TEST(PreviewTmux, AnyTextKeepsThePanesInEitherLocale) {
    struct Case {
        std::string locale;
        std::u32string borders;
        std::vector<std::string> message;  // how the commit message shows in the detail pane, line by line
        std::string counts;
    } cases[] = {
        {"C.UTF-8",
         U"\u2502",
         {"\u6f22\u5b57\u6f22\u5b57 wide e\u0301 mark \\u202e override", "\\u001b[2J end"},
         "2 entries  \u00b7  0 summaries  \u00b7  1 session hidden"},
        {"C",
         U"|",
         {"???????? wide e mark \\u202e override", "\\u001b[2J end"},
         "2 entries  |  0 summaries  |  1 session hidden"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        Sandbox sandbox;
        RecordingRepo r(sandbox.root() / "repo");
        {
            auto s = r.store();
            const std::string sha(40, 'a');
            ASSERT_TRUE(
                s.append_at(event::now_ts(), event::EventKind::Commit, sha,
                            {{"sha", sha},
                             {"message", "\u6f22\u5b57\u6f22\u5b57 wide e\u0301 mark \u202e override \x1b[2J end"},
                             {"author", "Ada"}}));
            ASSERT_TRUE(s.append_at(event::now_ts(), event::EventKind::AiSession, sha,
                                    {{"tool", "claude"}, {"session_id", "s-1"}, {"prompt", "write it"}}));
        }
        ServiceProcess service;
        // An 80x30 pane makes the timeline 36 columns wide, so the long commit title is cut at its
        // border.
        Pane pane(sandbox, publish_command(r, service, c.locale), 80, 30);
        // The second message line appears only once the detail pane has drawn the wrapped message.
        ASSERT_TRUE(pane.shows(c.message[1])) << pane.screen();

        const auto screen = pane.screen();
        const auto lines = utf8::split_lines(screen);
        ASSERT_GE(lines.size(), 20u) << screen;
        // Timeline 0-35, detail 36-79: every row of the main band has its borders there, the commit's
        // row (its title cut at the timeline's border) included.
        const std::vector<int> borders{0, 35, 36, 79};
        for (std::size_t y = 1; y < 19; ++y)
            EXPECT_EQ(columns_of(std::string(lines[y]), c.borders), borders) << "row " << y << "\n" << screen;
        for (const auto& piece : c.message) EXPECT_NE(screen.find(piece), std::string::npos) << piece << "\n" << screen;
        // Under the C locale, every byte on the screen must be ASCII.
        if (c.locale == "C") {
            for (unsigned char b : screen) ASSERT_LT(b, 0x80) << screen;
        }

        // The counts of what will be published stay in an 80-column footer.
        pane.keys({"j"});
        pane.keys({"h"});
        ASSERT_TRUE(pane.shows(c.counts)) << pane.screen();
        pane.keys({"q"});
        ASSERT_TRUE(pane.shows("EXIT=1")) << pane.screen();
    }
}

}  // namespace
}  // namespace kestrow::preview::tui
