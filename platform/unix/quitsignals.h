#pragma once

#include <chrono>

namespace platform::unix_ {

// SIGINT, SIGTERM and SIGHUP are noted, not acted on: each writes a byte to a socket, for the
// event loop to watch. Installed first thing (prepareProcess), so that a signal that comes
// before the loop runs (while the X server is being connected to, say) is not lost: should
// the program still run 0.7 s after such a signal, it ends there. Where no socket can be made
// (no descriptor left), a signal ends the program at once.
void installQuitSignals();

// The read end of the signals' socket; -1 if none could be made.
int quitSignalSocket();

// Reads away what the signals wrote.
void drainQuitSignals(int fd);

// The status the program ends with where a signal ends it without the loop: 0, as closing the
// first chip ends it; 1 once the start has failed.
void setQuitStatus(int status);

// A write to a pipe or socket nobody reads (stderr piped into a program that has ended, or a
// dead X server) fails with an error instead of killing the program.
void ignoreBrokenPipes();

// Cuts short a call that waits on a socket for an answer that may never come (an X server that
// takes the connection and never answers its set-up): once `after` has passed, every socket
// the program has, but the signals' own, is shut down, and the call returns with an error.
// A quit signal meanwhile still ends the program. One at a time.
class SocketDeadline
{
public:
    explicit SocketDeadline(std::chrono::milliseconds after);
    ~SocketDeadline();
    SocketDeadline(const SocketDeadline &) = delete;
    SocketDeadline &operator=(const SocketDeadline &) = delete;

    bool passed() const;
};

} // namespace platform::unix_
