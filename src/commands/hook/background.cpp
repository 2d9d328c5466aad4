#include "commands/hook/background.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace kestrow::commands::hook {

void go_on_in_background() {
    int ended[2];
    if (::pipe2(ended, O_CLOEXEC) != 0) return;  // the rest runs here, as it would without a child
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(ended[0]);
        ::close(ended[1]);
        return;
    }
    if (pid > 0) ::_exit(0);  // closes the pipe's writing end, which the child waits for
    // Until the parent is gone its memory is shared with this process, and every page written here would
    // be copied first.
    ::close(ended[1]);
    char byte;
    while (::read(ended[0], &byte, 1) < 0 && errno == EINTR) {
    }
    ::close(ended[0]);
    // Out of the terminal's process group: an interrupt typed after the commit is not meant for it.
    ::setsid();
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null >= 0 && null != STDIN_FILENO) {
        ::dup2(null, STDIN_FILENO);
        ::close(null);
    }
}

}  // namespace kestrow::commands::hook
