#include "quitsignals.h"

#include <algorithm>
#include <csignal>
#include <ctime>
#include <initializer_list>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::unix_ {
namespace {

int readEnd = -1;
int writeEnd = -1;
volatile sig_atomic_t quitStatus = 0;
volatile sig_atomic_t quitNoted = 0;

// One timer for both jobs: the last resort after a signal, and a socket deadline.
timer_t alarmTimer{};
bool haveTimer = false;
volatile sig_atomic_t deadlineArmed = 0;
volatile sig_atomic_t deadlinePassed = 0;
int highestDescriptor = 1024; // where a deadline stops looking for sockets

void arm(long seconds, long nanoseconds)
{
    if (!haveTimer)
        return;
    itimerspec when{};
    when.it_value.tv_sec = seconds;
    when.it_value.tv_nsec = nanoseconds;
    timer_settime(alarmTimer, 0, &when, nullptr);
}

extern "C" void noteSignal(int)
{
    if (writeEnd < 0)
        _exit(quitStatus);
    quitNoted = 1;
    const char byte = 1;
    // Async-signal-safe; a full socket already holds a wake-up, so a lost byte loses nothing.
    [[maybe_unused]] const ssize_t n = write(writeEnd, &byte, 1);
    // The loop ends the program at once; should it be stuck meanwhile (writing to an X
    // server that has stopped reading, say, or not yet running), the program ends anyway.
    // Nothing of the program's outlives it: the X server destroys its windows with the
    // connection.
    arm(0, 700'000'000);
}

extern "C" void onAlarm(int)
{
    if (quitNoted)
        _exit(quitStatus);
    if (!deadlineArmed)
        return;
    deadlinePassed = 1;
    for (int fd = 3; fd <= highestDescriptor; ++fd) {
        struct stat st;
        if (fd != readEnd && fd != writeEnd && fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode))
            shutdown(fd, SHUT_RDWR);
    }
}

} // namespace

void installQuitSignals()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;

    struct sigaction alarm = {};
    alarm.sa_handler = onAlarm;
    sigemptyset(&alarm.sa_mask);
    alarm.sa_flags = SA_RESTART;
    sigaction(SIGALRM, &alarm, nullptr);
    sigevent fire{};
    fire.sigev_notify = SIGEV_SIGNAL;
    fire.sigev_signo = SIGALRM;
    haveTimer = timer_create(CLOCK_MONOTONIC, &fire, &alarmTimer) == 0;

    int ends[2] = {-1, -1};
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, ends) == 0) {
        readEnd = ends[0];
        writeEnd = ends[1];
    }

    struct sigaction action = {};
    action.sa_handler = noteSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    // A signal that the program was started ignoring (SIGHUP under nohup, SIGINT in a
    // background job) stays ignored.
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction before = {};
        if (sig != SIGTERM && sigaction(sig, nullptr, &before) == 0 && before.sa_handler == SIG_IGN)
            continue;
        sigaction(sig, &action, nullptr);
    }
}

int quitSignalSocket()
{
    installQuitSignals();
    return readEnd;
}

void drainQuitSignals(int fd)
{
    char buffer[64];
    while (read(fd, buffer, sizeof buffer) > 0) {
    }
}

void setQuitStatus(int status)
{
    quitStatus = status;
}

void ignoreBrokenPipes()
{
    std::signal(SIGPIPE, SIG_IGN);
}

SocketDeadline::SocketDeadline(std::chrono::milliseconds after)
{
    installQuitSignals();
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY)
        highestDescriptor = int(std::min<rlim_t>(files.rlim_cur, 65536)) - 1;
    deadlinePassed = 0;
    deadlineArmed = 1;
    if (!quitNoted)
        arm(long(after.count() / 1000), long(after.count() % 1000) * 1'000'000L);
}

SocketDeadline::~SocketDeadline()
{
    deadlineArmed = 0;
    if (!quitNoted)
        arm(0, 0);
}

bool SocketDeadline::passed() const
{
    return deadlinePassed;
}

} // namespace platform::unix_
