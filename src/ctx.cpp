/*
 * Implements the readers and writers a run talks through, and the context built on them. FdReader
 * buffers descriptor reads and hands them out one line at a time, while StringReader walks an
 * in-memory text the same way. FdWriter sends each write straight to its descriptor, and
 * NeutralisingWriter filters text before passing it to another writer. Ctx builds prompts, printed
 * lines and repository lookups on whichever reader and writer it was given.
 */
#include "ctx.hpp"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "gitrepo.hpp"
#include "home.hpp"
#include "store.hpp"
#include "utf8.hpp"
#include "util/fd.hpp"
#include "util/shown.hpp"

namespace kestrow {
namespace {

std::string errno_text(int err) { return std::strerror(err); }

}  // namespace

// A complete buffered line is returned before any new read, so a block holding several lines is
// served without touching the descriptor again.
Result<std::optional<std::string>> FdReader::read_line() {
    for (;;) {
        auto nl = buffer_.find('\n');
        if (nl != std::string::npos) {
            std::string line = buffer_.substr(0, nl + 1);
            buffer_.erase(0, nl + 1);
            return line;
        }
        if (ended_) {
            // At end of input, bytes left without a line feed come out as one last line, and only
            // then does nullopt follow.
            if (buffer_.empty()) return std::optional<std::string>{};
            return std::exchange(buffer_, {});
        }
        char block[4096];
        ssize_t n = ::read(fd_, block, sizeof block);
        if (n < 0) {
            int err = errno;
            if (err == EINTR) continue;
            // A descriptor left non-blocking by whoever started us: wait until it is ready (EWOULDBLOCK is
            // EAGAIN on Linux).
            if (err == EAGAIN && util::wait_ready(fd_, POLLIN)) continue;
            // Any other read error ends the call with the system's error text.
            return fail(errno_text(err));
        }
        if (n == 0)
            ended_ = true;
        else
            buffer_.append(block, static_cast<std::size_t>(n));
    }
}

Status FdWriter::write(std::string_view bytes) {
    if (const int err = util::write_all(fd_, bytes)) return fail(errno_text(err));
    return {};
}

Status NeutralisingWriter::write(std::string_view bytes) { return next_.write(utf8::neutralised(bytes)); }

// For example "a\nb" gives "a\n", then "b", then nullopt on every later call.
Result<std::optional<std::string>> StringReader::read_line() {
    if (pos_ >= text_.size()) return std::optional<std::string>{};
    auto nl = text_.find('\n', pos_);
    std::size_t end = nl == std::string::npos ? text_.size() : nl + 1;
    std::string line = text_.substr(pos_, end - pos_);
    pos_ = end;
    return line;
}

Status Ctx::say(std::string_view text) {
    std::string line;
    line.reserve(text.size() + 1);
    line.append(text);
    line.push_back('\n');
    // Each line goes out (and is flushed) on its own, so a broken output fails the line that met it.
    TRY_CTX(output.write(line), "writing output");
    TRY_CTX(output.flush(), "writing output");
    return {};
}

Status Ctx::blank() { return say(""); }

Result<std::string> Ctx::ask(std::string_view prompt, std::string_view default_answer) {
    TRY(output.write(prompt));
    TRY(output.flush());
    auto line = TRY(input.read_line());
    if (!line) return std::string(default_answer);
    // An answer that is not valid UTF-8 fails instead of falling back to the default.
    if (!utf8::valid(*line)) return fail("the answer is not valid UTF-8");
    auto answer = utf8::trim(*line);
    if (answer.empty()) return std::string(default_answer);
    return std::string(answer);
}

Result<bool> Ctx::ask_yes_no(std::string_view question, bool default_yes) {
    std::string prompt = std::string(question) + (default_yes ? " [Y/n] " : " [y/N] ");
    // The empty default means an empty answer returns the caller's default; any answer other than
    // y or yes, in any ASCII case, counts as no.
    auto answer = TRY(ask(prompt, ""));
    auto trimmed = utf8::trim(answer);
    if (trimmed.empty()) return default_yes;
    auto lower = utf8::ascii_lower(trimmed);
    return lower == "y" || lower == "yes";
}

Result<std::filesystem::path> Ctx::kestrow_dir() const {
    auto repo = TRY(gitrepo::Repo::discover(cwd));
    if (repo.is_bare()) return fail("this is a bare git repository; kestrow needs a working tree");
    return repo.kestrow_dir();
}

Result<store::Store> Ctx::open_store() const {
    auto path = TRY(kestrow_dir()) / "log.db";
    struct stat st;
    // This only checks that the file exists, so a missing log is reported here rather than created
    // by opening it.
    if (::stat(path.c_str(), &st) != 0) {
        return fail("no kestrow log in this repository yet — run `kestrow init` first ({} is missing)",
                    util::shown(path));
    }
    return store::Store::open(path);
}

std::optional<std::filesystem::path> current_exe() {
    if (auto exe = home::env_path("KESTROW_EXE")) return exe;
    std::error_code ec;
    // Reading this link works only where /proc is mounted, as on Linux; any failure gives nothing.
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return self;
}

}  // namespace kestrow
