#include "quitsignals.h"

#include <csignal>
#include <ctime>
#include <initializer_list>
#include <sys/socket.h>
#include <unistd.h>

namespace platform::unix_ {
namespace {

int writeEnd = -1;
timer_t lastResort{};
bool haveLastResort = false;

extern "C" void noteSignal(int)
{
    const char byte = 1;
    // Async-signal-safe; a full socket already holds a wake-up, so a lost byte loses nothing.
    [[maybe_unused]] const ssize_t n = write(writeEnd, &byte, 1);
    // The loop ends the program at once; should it be stuck meanwhile (writing to an X
    // server that has stopped reading, say), the program ends anyway. Nothing of the
    // program's outlives it: the X server destroys its windows with the connection.
    if (haveLastResort) {
        itimerspec soon{};
        soon.it_value.tv_nsec = 700'000'000;
        timer_settime(lastResort, 0, &soon, nullptr);
    }
}

extern "C" void endNow(int)
{
    _exit(0);
}

} // namespace

int quitSignalSocket()
{
    int ends[2] = {-1, -1};
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, ends) != 0)
        return -1;
    writeEnd = ends[1];

    struct sigaction last = {};
    last.sa_handler = endNow;
    sigemptyset(&last.sa_mask);
    sigaction(SIGALRM, &last, nullptr);
    sigevent fire{};
    fire.sigev_notify = SIGEV_SIGNAL;
    fire.sigev_signo = SIGALRM;
    haveLastResort = timer_create(CLOCK_MONOTONIC, &fire, &lastResort) == 0;

    struct sigaction action = {};
    action.sa_handler = noteSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaction(sig, &action, nullptr);
    return ends[0];
}

void drainQuitSignals(int fd)
{
    char buffer[64];
    while (read(fd, buffer, sizeof buffer) > 0) {
    }
}

void ignoreBrokenPipes()
{
    std::signal(SIGPIPE, SIG_IGN);
}

} // namespace platform::unix_
