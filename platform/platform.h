#pragma once

// What the program needs of the platform it runs on beyond the chip windows: the event loop,
// the failure box, and what the failure report says about the program file. Each platform
// folder implements it; nothing here names a toolkit or a window system.

#include "windowsystem.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace chip {
class Ticks;
}

namespace platform {

class Platform : public chip::WindowSystem
{
public:
    virtual ~Platform() = default;

    // Beats `ticks` once per interval while it asks to run, and paces its rounds to what the
    // window system has carried out.
    virtual void drive(chip::Ticks &ticks) = 0;

    // Runs the event loop until quit(); quit() also ends any loop nested in it (a drag, a
    // box). Returns 0, or 1 when the window system failed the program (problem() says how).
    virtual int exec() = 0;
    // One line for the user about why the program cannot go on; empty while nothing is wrong.
    virtual std::string problem() const { return {}; }
    virtual void quit() = 0;

    // `request` runs from the event loop when the user or the system asks the program to end
    // (a signal, the end of the session).
    virtual void onQuitRequest(std::function<void()> request) = 0;

    // A modal error box owned by no window, with one OK button; returns when it is dismissed.
    // Presses on chips do nothing meanwhile. The text is shown as plain text.
    virtual void showErrorBox(const std::string &title, const std::string &text) = 0;
};

// Opens the window system. Returns nullptr and sets `problem` to one line for the user when
// no chip can be shown. Only the program's own "/count" option is read from the command line;
// every other argument is left alone, whatever it looks like.
std::unique_ptr<Platform> open(int argc, char **argv, std::string &problem);

// The first thing the program does, before it opens any file or socket: makes the process fit
// to run whatever it was started with (a standard descriptor closed, a signal already on its
// way). Where the system needs nothing, it does nothing.
void prepareProcess();

// The command line as UTF-8 text, the program's name first: argv as given where the system
// hands it over so, converted where it does not (Windows keeps it in UTF-16).
std::vector<std::string> arguments(int argc, char **argv);

// The program file's name without its directory, and where a code address lies within it.
std::string moduleName();
std::uint32_t codeOffset(const void *address);

} // namespace platform
