#pragma once

#include <windows.h>

namespace platform::win32 {

// MessageBoxW, with the box kept within its monitor's work area. The system's box grows as
// wide as the longest run of text without a space, which a long count value is, and its OK
// button then lies off the screen. A box that does not fit is laid out again as Windows has
// long laid out message boxes: its text wrapped (a run longer than a line broken at the line's
// end) at 5/8 of the work area's width, or 3/4 or 7/8 where the box would otherwise be taller
// than the work area, and the box centred there. The text itself is not changed. A box that
// fits is left as the system made it.
int fittedMessageBox(const wchar_t *text, const wchar_t *title, UINT type);

} // namespace platform::win32
