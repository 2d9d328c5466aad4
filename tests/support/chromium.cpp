/*
 * Starts a headless browser as a child process and drives it over two pipes carrying
 * NUL-terminated JSON messages. The constructor opens one page, attaches a flattened session to it
 * and turns on request interception. call() writes a command and reads until the answer with its
 * id arrives. Every event read along the way goes through handle(), which answers paused requests
 * at once and keeps every event for wait_for() and take_events(). The destructor asks the browser
 * to close, then kills whatever remains of its process group. Two libsodium helpers convert the
 * protocol's base64 fields.
 */
#include "support/chromium.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sodium.h>

#include <cerrno>
#include <stdexcept>

namespace kestrow::testing {
namespace {

// Fixed location; available() only checks that this file is executable.
constexpr const char* kBrowser = "/usr/bin/chromium";

std::runtime_error failure(const std::string& what) { return std::runtime_error("chromium: " + what); }

}  // namespace

bool Chromium::available() { return access(kBrowser, X_OK) == 0; }

Chromium::Chromium() {
    // The browser reads commands on fd 3 and writes answers on fd 4, each message ending in a NUL byte.
    int commands[2], answers[2];
    // With O_CLOEXEC the pipe ends close at exec, while the dup2 copies made on 3 and 4 lose the
    // flag and stay open in the browser.
    if (pipe2(commands, O_CLOEXEC) || pipe2(answers, O_CLOEXEC)) throw failure("pipe");
    // The profile lives in the TempDir member, so every instance starts with an empty profile.
    std::vector<std::string> argv = {kBrowser,
                                     "--headless",
                                     "--no-sandbox",
                                     "--disable-gpu",
                                     "--disable-quic",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--disable-extensions",
                                     "--disable-default-apps",
                                     "--mute-audio",
                                     "--hide-scrollbars",
                                     "--host-resolver-rules=MAP * ~NOTFOUND",
                                     "--remote-debugging-pipe",
                                     "--user-data-dir=" + profile_.path().string(),
                                     "about:blank"};
    // Built before the fork, as the child of a process with threads must not allocate.
    std::vector<char*> args;
    // The pointers point into argv's strings, which stay alive until execv in the child.
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_ = fork();
    if (pid_ < 0) throw failure("fork");
    if (pid_ == 0) {
        // A process group of its own, so that its helper processes end with it and none is left
        // writing into a test's home after the test removed it.
        setpgid(0, 0);
        // Move both ends out of the way first: either may already sit on 3 or 4.
        int in = fcntl(commands[0], F_DUPFD, 10), out = fcntl(answers[1], F_DUPFD, 10);
        // dup2 onto 3 and 4 leaves the browser exactly the descriptors its pipe mode reads and
        // writes.
        dup2(in, 3);
        dup2(out, 4);
        // Browser output on stdin, stdout and stderr is discarded rather than mixed into the
        // test's output.
        int null = ::open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        // The parent ignores SIGPIPE, and an ignored signal stays ignored across exec, so a second
        // instance would otherwise start its browser with SIGPIPE ignored.
        signal(SIGPIPE, SIG_DFL);
        execv(kBrowser, args.data());
        // 127 marks a failed exec; _exit skips the parent's exit handlers and buffered output in
        // the child.
        _exit(127);
    }
    // Without closing the child's ends here, the parent would never see end of file when the
    // browser exits.
    close(commands[0]);
    close(answers[1]);
    to_browser_ = commands[1];
    from_browser_ = answers[0];
    // A write to a dead browser then fails with EPIPE, and write_message throws instead of the
    // test process being killed.
    signal(SIGPIPE, SIG_IGN);

    // An empty session addresses the browser itself rather than a page.
    std::string target = call_on("", "Target.createTarget", {{"url", "about:blank"}})["targetId"];
    // flatten lets page commands travel on the same pipe, tagged with this sessionId.
    session_ = call_on("", "Target.attachToTarget", {{"targetId", target}, {"flatten", true}})["sessionId"];
    for (const char* domain : {"Page.enable", "Runtime.enable", "Log.enable"}) call(domain);
    // The pattern "*" pauses every request, so each one must be answered in handle().
    call("Fetch.enable", {{"patterns", json::array({{{"urlPattern", "*"}}})}});
}

Chromium::~Chromium() {
    if (to_browser_ >= 0) {
        try {
            // A failed write only means the browser is already gone; a destructor must not throw.
            write_message({{"id", ++next_id_}, {"method", "Browser.close"}});
        } catch (...) {
        }
        close(to_browser_);
    }
    if (from_browser_ >= 0) close(from_browser_);
    if (pid_ > 0) {
        // Give the browser a moment to leave on its own before ending it.
        bool gone = false;
        // At most 50 tries of 100 ms, about 5 s, before SIGKILL.
        for (int i = 0; i < 50 && !gone; ++i) {
            gone = waitpid(pid_, nullptr, WNOHANG) == pid_;
            if (!gone) usleep(100'000);
        }
        if (!gone) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        // Then its helpers, which may outlive it.
        kill(-pid_, SIGKILL);
        // kill with signal 0 succeeds while any member of the group remains; this polls up to 20 ×
        // 50 ms.
        for (int i = 0; i < 20 && kill(-pid_, 0) == 0; ++i) usleep(50'000);
    }
}

void Chromium::write_message(const json& message) {
    std::string text = message.dump();
    // The NUL byte is the message delimiter the browser expects.
    text.push_back('\0');
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(to_browser_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A zero-byte write or any error other than EINTR counts as the browser having gone.
        if (n <= 0) throw failure("the browser stopped reading");
        done += static_cast<std::size_t>(n);
    }
}

json Chromium::read_message(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        // The buffer may hold several messages or part of one; only the first whole one is parsed,
        // and the rest waits for the next call.
        if (auto end = buffer_.find('\0'); end != std::string::npos) {
            json message = json::parse(buffer_.substr(0, end));
            buffer_.erase(0, end + 1);
            return message;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The remaining time is recomputed each pass, so interruptions and partial reads never
        // extend the deadline.
        if (left.count() <= 0) throw failure("no answer in time");
        pollfd fd{from_browser_, POLLIN, 0};
        int ready = poll(&fd, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        // Zero means poll timed out; looping back makes the deadline check above throw.
        if (ready <= 0) continue;
        char chunk[65536];
        ssize_t n = read(from_browser_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        // Zero bytes read is end of file, that is, the browser exited.
        if (n <= 0) throw failure("the browser closed its pipe");
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

// Requests are answered as they arrive, so a page never waits on the test; other events are kept.
void Chromium::handle(json message) {
    // An installed handler replaces the default and must itself answer the request, or the page's
    // request stays paused.
    if (message.value("method", "") == "Fetch.requestPaused") {
        if (handler_) {
            handler_(*this, message["params"]);
        } else {
            const auto& params = message["params"];
            std::string url = params["request"]["url"];
            if (url.starts_with("file:"))
                send("Fetch.continueRequest", {{"requestId", params["requestId"]}});
            else
                send("Fetch.failRequest", {{"requestId", params["requestId"]}, {"errorReason", "BlockedByClient"}});
        }
    }
    // Paused requests are kept as events too, after being answered.
    events_.push_back(std::move(message));
}

json Chromium::call_on(const std::string& session, const std::string& method, json params) {
    int id = ++next_id_;
    json message = {{"id", id}, {"method", method}, {"params", std::move(params)}};
    if (!session.empty()) message["sessionId"] = session;
    write_message(message);
    // Each call gets its own 60 s, however many events arrive meanwhile.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        json answer = read_message(deadline);
        // Answers to send() commands carry other ids and no method, so they are dropped here.
        if (answer.contains("id") && answer["id"] == id) {
            if (answer.contains("error")) throw failure(method + ": " + answer["error"].dump());
            return answer.value("result", json::object());
        }
        if (answer.contains("method")) handle(std::move(answer));
    }
}

json Chromium::call(const std::string& method, json params) { return call_on(session_, method, std::move(params)); }

void Chromium::send(const std::string& method, json params) {
    // send() draws an id from the same counter, so its late answer can never match a later call's
    // id.
    write_message({{"id", ++next_id_}, {"method", method}, {"params", std::move(params)}, {"sessionId", session_}});
}

json Chromium::wait_for(const std::string& method, std::chrono::milliseconds timeout) {
    // A reference into the map: a new name starts at 0, and advancing it persists across waits.
    auto& cursor = cursors_[method];
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        for (; cursor < events_.size(); ++cursor) {
            // The cursor moves past the returned event, so the next wait for this name finds only
            // a later one.
            if (events_[cursor].value("method", "") == method) return events_[cursor++];
        }
        json message = read_message(deadline);
        if (message.contains("method")) handle(std::move(message));  // else the late answer of a sent command
    }
}

std::vector<json> Chromium::take_events() {
    // Cursors are indices into the old list and must reset along with it.
    cursors_.clear();
    return std::exchange(events_, {});
}

json Chromium::eval(const std::string& expression) {
    json result =
        call("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}});
    if (result.contains("exceptionDetails")) throw failure("script failed: " + result["exceptionDetails"].dump());
    // With returnByValue the result holds a plain value; a script yielding undefined has none and
    // gives null.
    return result["result"].value("value", json());
}

void Chromium::open(const std::string& url) {
    call("Page.navigate", {{"url", url}});
    wait_for("Page.loadEventFired");
}

std::string Chromium::screenshot(bool full) {
    return base64_decode(call("Page.captureScreenshot", {{"format", "png"}, {"captureBeyondViewport", full}})["data"]);
}

std::string Chromium::print_pdf() {
    return base64_decode(call("Page.printToPDF", {{"preferCSSPageSize", true}, {"printBackground", true}})["data"]);
}

std::string base64_decode(const std::string& text) {
    // Three bytes per four characters plus slack: 8 characters give a 9-byte buffer for at most 6
    // decoded bytes, and the resize trims to the real length.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t length = 0;
    // A null ignore set means any whitespace or non-alphabet character fails decoding.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                          &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        throw failure("bad base64");
    out.resize(length);
    return out;
}

std::string base64_encode(const std::string& bytes) {
    // The encoded length includes room for a terminating NUL.
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

}  // namespace kestrow::testing
