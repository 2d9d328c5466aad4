// The fake publishing service as a program, for tests that drive kestrow from another process (a
// terminal under tmux, say). Prints its port and a line feed, then serves until SIGTERM, SIGINT or SIGHUP.
//
//   kestrow_fake_service [--reply ROUTE STATUS BODY]...
//
// Each --reply scripts one answer for a route ("POST /v1/pages", ...), used in the order given.
// GET /_fake/state shows the devices, pages and requests it has seen.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/fake_service.hpp"

int main(int argc, char** argv) {
    // Blocked before the server starts its threads, so only sigwait below receives them.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    kestrow::testing::FakeService service;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--reply" && i + 3 < argc) {
            service.script(argv[i + 1], kestrow::testing::Answer(std::atoi(argv[i + 2]), argv[i + 3]));
            i += 3;
        } else {
            std::fprintf(stderr, "usage: kestrow_fake_service [--reply ROUTE STATUS BODY]...\n");
            return 2;
        }
    }
    std::printf("%d\n", service.port());
    std::fflush(stdout);

    int signal = 0;
    sigwait(&stop, &signal);
    return 0;
}
