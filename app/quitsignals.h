#pragma once

#include <functional>

// SIGINT, SIGTERM and SIGHUP end the program the way closing the first chip does: the handler
// only notes the signal, and `quit` runs from the event loop, never in the middle of an event.
// Call once, after the QApplication exists.
void quitOnSignals(std::function<void()> quit);
