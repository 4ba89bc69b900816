#pragma once

#include "eventloop.h"

#include <string>

namespace platform::x11 {

// The error box, shown by a module that brings the toolkit (Qt) with it and is loaded the
// first time a box must be shown: a run that shows none never loads the toolkit, and opens no
// second connection to the X server.
class ErrorBox
{
public:
    // Shows the box and returns once it is dismissed; meanwhile what `loop` watches is handled
    // from the box's loop. False, at once, when the box cannot be shown (`problem` says why).
    static bool show(const std::string &title, const std::string &text, const char *program,
                     unix_::EventLoop &loop, std::string &problem);
    // While the box is up: bring it to the front (a chip took the keyboard focus).
    static void raise();
    // While the box is up: close it (the program is asked to end).
    static void close();
};

} // namespace platform::x11
