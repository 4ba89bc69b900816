/*
 * Carries a signal into the Qt event loop: the handler writes a byte to a socket pair, and a
 * notifier on the other end runs the callback.
 */
#include "quitsignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int pipeEnds[2] = {-1, -1};

extern "C" void noteSignal(int)
{
    const char byte = 1;
    // Async-signal-safe; a full pipe already holds a wake-up, so a lost byte loses nothing.
    [[maybe_unused]] const ssize_t n = write(pipeEnds[1], &byte, 1);
}

} // namespace

void quitOnSignals(std::function<void()> quit)
{
    // Non-blocking at both ends, so the handler cannot stall and the drain loop below ends once
    // the socket is empty.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pipeEnds) != 0)
        return;
    auto *notifier = new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [quit = std::move(quit)] {
        char buffer[64];
        while (read(pipeEnds[0], buffer, sizeof buffer) > 0) {
        }
        quit();
    });

    // Installed last, so the handler finds pipeEnds already open.
    struct sigaction action = {};
    action.sa_handler = noteSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaction(sig, &action, nullptr);
}
