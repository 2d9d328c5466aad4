/*
 * Keeps a fixed table of temporary paths that a signal handler removes when SIGINT, SIGTERM or
 * SIGHUP arrives, after which the signal is raised again with its default action so the process
 * still ends as it would have. Guard claims a slot with the three signals blocked and releases it
 * without touching the path; Hold blocks the same signals for a caller's scope. sweep runs
 * separately and removes leftovers whose name carries the pid of a process that no longer exists.
 */
#include "scratch.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include <fmt/format.h>

namespace kestrow::scratch {
namespace fs = std::filesystem;

namespace {

// These three are both handled and blocked; each handler masks all three, so one cleanup is never
// interrupted by another.
constexpr int SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
constexpr std::size_t SLOTS = 8;
// Fixed sizes keep the handler free of allocation; a path of 4096 bytes or more cannot be stored,
// so it is not guarded.
constexpr std::size_t PATH_BYTES = 4096;

// Everything the signal handler reads is laid out beforehand: it only makes system calls.
struct Slot {
    volatile std::sig_atomic_t used = 0;
    char path[PATH_BYTES] = {};
};

std::array<Slot, SLOTS> slots;

bool copy_path(char (&to)[PATH_BYTES], const std::string& from) {
    // Room is needed for the terminating NUL, so a path exactly PATH_BYTES long is refused too.
    if (from.size() >= PATH_BYTES) return false;
    std::memcpy(to, from.c_str(), from.size() + 1);
    return true;
}

// The record getdents64 fills in.
struct LinuxDirent64 {
    std::uint64_t ino;
    std::int64_t off;
    unsigned short reclen;
    unsigned char type;
    char name[1];
};

// The files directly inside a directory, listed with the raw system call (no allocation, safe in a
// signal handler).
void empty_directory(const char* path) {
    // With O_NOFOLLOW a symlink at the path makes the open fail, so nothing it points to is
    // emptied.
    const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    alignas(8) char buf[4096];
    for (;;) {
        // The call returns the bytes filled; 0 at the end of the listing and a negative value on
        // error both stop the loop.
        const long n = ::syscall(SYS_getdents64, fd, buf, sizeof buf);
        if (n <= 0) break;
        for (long at = 0; at < n;) {
            const auto* entry = reinterpret_cast<const LinuxDirent64*>(buf + at);
            const char* name = entry->name;
            // Skips "." and ".."; unlinkat with flags 0 removes only non-directories, so a
            // subdirectory stays and the later rmdir fails.
            if (!(name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))) ::unlinkat(fd, name, 0);
            // reclen covers the whole record including padding, so adding it lands on the next
            // record.
            at += entry->reclen;
        }
    }
    ::close(fd);
}

void remove_guarded(int sig) {
    for (auto& slot : slots) {
        if (!slot.used) continue;
        // unlink succeeds for a file; for a directory it fails, so the directory is emptied and
        // then removed.
        if (::unlink(slot.path) != 0) {
            empty_directory(slot.path);
            ::rmdir(slot.path);
        }
    }
    // Then end as the signal would have: the default action, delivered once the handler returns.
    struct sigaction dfl {};
    // The handled signal is masked while the handler runs, so the raised signal stays pending and
    // its default action takes effect once the handler returns.
    dfl.sa_handler = SIG_DFL;
    ::sigaction(sig, &dfl, nullptr);
    ::raise(sig);
}

// Once per process; a signal the process was started with ignored (nohup) stays ignored.
void install_handlers() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    for (int sig : SIGNALS) {
        struct sigaction old {};
        // A signal already ignored, or whose state cannot be read, keeps its current disposition.
        if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
        struct sigaction on {};
        on.sa_handler = remove_guarded;
        sigemptyset(&on.sa_mask);
        for (int other : SIGNALS) sigaddset(&on.sa_mask, other);
        ::sigaction(sig, &on, nullptr);
    }
}

sigset_t signal_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : SIGNALS) sigaddset(&set, sig);
    return set;
}

// The pid in a name "{prefix}{pid}-…"; 0 when the name is not of that form.
pid_t pid_in(std::string_view name, std::string_view prefix) {
    if (!name.starts_with(prefix)) return 0;
    name.remove_prefix(prefix.size());
    pid_t pid = 0;
    std::size_t i = 0;
    for (; i < name.size() && i < 10 && std::isdigit(static_cast<unsigned char>(name[i])); ++i)
        pid = pid * 10 + (name[i] - '0');
    // At least one and at most ten digits, directly followed by '-'; with prefix "k-", "k-4321-db"
    // gives 4321, while "k-4321" and "k-x-" give 0.
    if (i == 0 || i >= name.size() || name[i] != '-') return 0;
    return pid;
}

// ESRCH means no such process; EPERM, a live process of another user, counts as not gone, and pid
// 0 or this process is never gone.
bool gone(pid_t pid) { return pid > 0 && pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH; }

}  // namespace

std::string tag(std::string_view prefix) { return fmt::format("{}{}-", prefix, ::getpid()); }

Guard::Guard(const fs::path& path) {
    install_handlers();
    const sigset_t set = signal_set();
    sigset_t previous;
    ::sigprocmask(SIG_BLOCK, &set, &previous);
    // Takes the first free slot; when all eight are in use slot_ stays -1 and the path is
    // unguarded.
    for (std::size_t i = 0; i < SLOTS && slot_ < 0; ++i) {
        Slot& slot = slots[i];
        if (slot.used) continue;
        // A path too long to copy ends the search instead of trying further slots.
        if (!copy_path(slot.path, path.string())) break;
        slot.used = 1;
        slot_ = static_cast<int>(i);
    }
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
}

Guard::~Guard() {
    // Only forgets the path; removing the file stays the owner's job.
    if (slot_ >= 0) slots[static_cast<std::size_t>(slot_)].used = 0;
}

Hold::Hold() {
    const sigset_t set = signal_set();
    ::sigprocmask(SIG_BLOCK, &set, &previous_);
}

// Restoring the previous mask delivers any of the three signals that arrived while held.
Hold::~Hold() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }

void sweep(const fs::path& dir, std::string_view prefix) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    std::vector<fs::path> left;
    while (const dirent* entry = ::readdir(d)) {
        const std::string_view name = entry->d_name;
        // Names not made by tag give pid 0, which is never gone, so they are skipped.
        if (!gone(pid_in(name, prefix))) continue;
        const fs::path path = dir / std::string(name);
        struct stat st {};
        // lstat does not follow symlinks; only entries owned by the current real user are
        // collected.
        if (::lstat(path.c_str(), &st) == 0 && st.st_uid == ::getuid()) left.push_back(path);
    }
    ::closedir(d);
    // Removal waits until the listing is closed, so the directory is not changed while it is being
    // read.
    for (const auto& path : left) {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
}

}  // namespace kestrow::scratch
