#include "atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "scratch.hpp"
#include "util/fd.hpp"

namespace kestrow::atomic_file {
namespace {

std::unexpected<Error> os_error(int err) { return std::unexpected(Error(std::strerror(err))); }

mode_t mode_for(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return st.st_mode & 07777;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// Reads until the end, or until more than `max_bytes` arrived; closes the descriptor.
Result<std::string> read_fd(int fd, std::size_t max_bytes) {
    util::Fd owned(fd);
    auto text = util::read_all(owned.get(), max_bytes);
    if (!text) return os_error(text.error());
    return std::move(*text);
}

}  // namespace

Result<std::string> read(const std::filesystem::path& path) { return read_at_most(path, std::string().max_size()); }

Result<std::string> read_at_most(const std::filesystem::path& path, std::size_t max_bytes) {
    // Opened without blocking and read only when regular: a FIFO in a file's place must never hang a hook.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return os_error(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int err = S_ISDIR(st.st_mode) ? EISDIR : 0;
        ::close(fd);
        if (err) return os_error(err);
        return fail("not a regular file");
    }
    if (static_cast<std::uint64_t>(st.st_size) > max_bytes) {
        ::close(fd);
        return fail("larger than {} bytes", max_bytes);
    }
    auto text = TRY(read_fd(fd, max_bytes));
    if (text.size() > max_bytes) return fail("larger than {} bytes", max_bytes);
    return text;
}

namespace {

// A settings file the user keeps as a symbolic link (to a dotfiles repository, say) stays one: the
// file it leads to is replaced. Gives the path itself when it is no link or the chain cannot be read.
std::filesystem::path link_target(const std::filesystem::path& path) {
    std::filesystem::path at = path;
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        if (!std::filesystem::is_symlink(at, ec) || ec) return at;
        std::filesystem::path next = std::filesystem::read_symlink(at, ec);
        if (ec) return path;
        at = next.is_absolute() ? next : at.parent_path() / next;
    }
    return path;
}

}  // namespace

Status replace(const std::filesystem::path& link, std::string_view bytes) {
    return replace_by(link, [&](const Write& write) { return write(bytes); });
}

Status replace_by(const std::filesystem::path& link, const std::function<Status(const Write&)>& produce) {
    const std::filesystem::path path = link_target(link);
    const std::filesystem::path dir = path.parent_path().empty() ? "." : path.parent_path();
    // Named after this process, so that a later run can remove what it leaves when killed outright.
    const std::string prefix = "." + path.filename().string() + ".";
    scratch::sweep(dir, prefix);
    std::string tmp = (dir / (scratch::tag(prefix) + "XXXXXX")).string();
    std::optional<scratch::Guard> guard;
    int fd = -1;
    {
        scratch::Hold hold;
        fd = ::mkostemp(tmp.data(), O_CLOEXEC);
        if (fd >= 0) guard.emplace(tmp);
    }
    if (fd < 0) return os_error(errno);

    int err = 0;
    if (::fchmod(fd, mode_for(path)) != 0) err = errno;
    Status produced;
    if (err == 0)
        produced = produce([&](std::string_view bytes) -> Status {
            if (const int e = util::write_all(fd, bytes); e != 0) {
                err = e;
                return os_error(e);
            }
            return {};
        });
    if (err == 0 && produced && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err == 0 && produced && ::rename(tmp.c_str(), path.c_str()) != 0) err = errno;
    if (err != 0 || !produced) {
        ::unlink(tmp.c_str());
        return err != 0 ? os_error(err) : produced;
    }
    return {};
}

}  // namespace kestrow::atomic_file
