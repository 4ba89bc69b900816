#pragma once

namespace platform::unix_ {

// SIGINT, SIGTERM and SIGHUP are noted, not acted on: each writes a byte to a socket whose
// other end this returns, for the event loop to watch. -1 if no socket could be made. Call once.
// Should the program still run 0.7 s after such a signal, it ends there, with status 0.
int quitSignalSocket();

// Reads away what the signals wrote.
void drainQuitSignals(int fd);

// A write to a pipe or socket nobody reads (stderr piped into a program that has ended, or a
// dead X server) fails with an error instead of killing the program.
void ignoreBrokenPipes();

} // namespace platform::unix_
