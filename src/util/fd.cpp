/*
 * Whole-buffer transfers over raw descriptors: each loop resumes after short transfers and EINTR,
 * and `write_all` blocks in `wait_ready` when a non-blocking descriptor answers EAGAIN.
 * `write_file` opens through `Fd`, so a failed write still closes the descriptor.
 */
#include "util/fd.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/shown.hpp"

namespace kestrow::util {

bool wait_ready(int fd, short events) {
    pollfd p{fd, events, 0};
    // An interrupted poll still reports ready, so the caller simply retries.
    return ::poll(&p, 1, -1) >= 0 || errno == EINTR;
}

int write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0) return EIO;  // nothing taken and no error: retrying would spin
        const int err = errno;
        if (err == EINTR) continue;
        if (err == EAGAIN && wait_ready(fd, POLLOUT)) continue;  // EWOULDBLOCK is EAGAIN on Linux
        return err;
    }
    return 0;
}

std::expected<std::string, int> read_all(int fd, std::size_t max_bytes) {
    std::string text;
    char buf[65536];
    // `<=` lets the text pass `max_bytes` by up to one buffer: with 10 allowed and 65536 read, the
    // loop stops holding more than 10.
    while (text.size() <= max_bytes) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        text.append(buf, static_cast<std::size_t>(n));
    }
    return text;
}

Status write_file(const std::filesystem::path& path, std::string_view text) {
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    int err = fd.ok() ? write_all(fd.get(), text) : errno;
    // Released before closing so that close's own error is reported; after a failed write the
    // destructor closes instead.
    if (err == 0 && ::close(fd.release()) != 0) err = errno;
    if (err != 0) return std::unexpected(Error(std::strerror(err)).context("writing " + shown(path)));
    return {};
}

Fd::~Fd() {
    if (fd_ >= 0) ::close(fd_);
}

Fd& Fd::operator=(Fd&& other) noexcept {
    // Without this check a self-move would close the descriptor it keeps.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

}  // namespace kestrow::util
