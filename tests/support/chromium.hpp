// Headless Chromium driven over its DevTools protocol on a pipe: no port is opened and, through the
// resolver rules it starts with, no host name resolves, so a page can only reach what the test answers.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <sys/types.h>

#include <nlohmann/json.hpp>

#include "support/temp_dir.hpp"

namespace kestrow::testing {

using nlohmann::json;

class Chromium {
public:
    // Answers a request the page makes (a `Fetch.requestPaused` event) by sending one Fetch command;
    // the default continues file: URLs and fails everything else.
    using RequestHandler = std::function<void(Chromium&, const json& paused)>;

    // Starts the browser with a fresh profile and opens one page; throws when that fails.
    Chromium();
    ~Chromium();
    Chromium(const Chromium&) = delete;
    Chromium& operator=(const Chromium&) = delete;

    // Whether Debian's chromium is installed where the tests expect it.
    static bool available();

    // Sends a command to the page and waits for its answer; throws on a protocol error or a time-out.
    json call(const std::string& method, json params = json::object());
    // Sends a command to the page without waiting for the answer (used from request handlers).
    void send(const std::string& method, json params = json::object());
    // Waits for the next event of this name not yet waited for (one already received counts); throws on a
    // time-out. Events stay in the list either way.
    json wait_for(const std::string& method, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Every event received so far, oldest first, and forgets them.
    std::vector<json> take_events();

    void on_request(RequestHandler handler) { handler_ = std::move(handler); }

    // Runs a script in the page, awaiting a promise it returns; gives the value, throws on an exception.
    json eval(const std::string& expression);
    // Navigates and waits for the load event.
    void open(const std::string& url);
    // The page as a PNG, the whole document when `full`.
    std::string screenshot(bool full = true);
    // The page printed with its own page size, as PDF bytes.
    std::string print_pdf();

private:
    json read_message(std::chrono::steady_clock::time_point deadline);
    void handle(json message);
    void write_message(const json& message);
    json call_on(const std::string& session, const std::string& method, json params);

    TempDir profile_;
    pid_t pid_ = -1;
    int to_browser_ = -1;
    int from_browser_ = -1;
    std::string buffer_;
    int next_id_ = 0;
    std::string session_;
    std::vector<json> events_;
    std::map<std::string, std::size_t> cursors_;  // per event name, where the next wait starts looking
    RequestHandler handler_;
};

// Decodes standard base64 (the protocol's binary fields).
std::string base64_decode(const std::string& text);
std::string base64_encode(const std::string& bytes);

}  // namespace kestrow::testing
