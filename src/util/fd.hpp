// Whole reads and writes of a file descriptor, retried after signals.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "error.hpp"

namespace kestrow::util {

// Waits until a non-blocking descriptor is ready for `events` (POLLIN, POLLOUT); false when it
// cannot wait.
bool wait_ready(int fd, short events);

// Writes every byte; waits for a non-blocking descriptor to take more. 0, or the errno of the
// failure.
int write_all(int fd, std::string_view bytes);

// Reads until the end, or until more than `max_bytes` arrived (the text then holds more than
// `max_bytes`, so a caller can tell a cut). The errno of a failed read.
std::expected<std::string, int> read_all(int fd, std::size_t max_bytes);

// Writes the whole text to the file, creating or truncating it (mode 0666 less the umask).
Status write_file(const std::filesystem::path& path, std::string_view text);

// Owns a descriptor: closed when the value goes away.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd();
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

}  // namespace kestrow::util
