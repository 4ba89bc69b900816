#pragma once

#include "connection.h"
#include "picture.h"

#include <xcb/xcb.h>

#include <vector>

namespace platform::x11 {

// The chip artwork as every chip window shows it, on the X server: the embedded picture fitted
// into the window, in a pixmap that is every window's background (the server draws the chip
// itself, with no pixels per window in the program and no repaint when a chip comes out from
// under another); and the window's shape, the pixels that show something, so that clicks on
// the rest fall through to what lies beneath. Every window shares it; it is made again from
// the full-size artwork when the desktop's scale changes the chip's size.
class ChipPicture
{
public:
    // `deviceSize` in pixels. A compositor blends the soft edge; without one it is cut hard.
    ChipPicture(const Connection &conn, core::Size deviceSize, core::Edge edge);
    // The windows that show the picture keep it on the server for as long as they do.
    ~ChipPicture();
    ChipPicture(const ChipPicture &) = delete;
    ChipPicture &operator=(const ChipPicture &) = delete;

    core::Size size() const { return fittedSize; }

    xcb_pixmap_t pixmap() const { return background; }
    // The requests that made the pixmap, for the caller to check.
    const std::vector<xcb_void_cookie_t> &requests() const { return made; }
    // The shape in y-x banded rectangles.
    const std::vector<xcb_rectangle_t> &shape() const { return rectangles; }
    // False when the embedded picture could not be decoded (the chip is then clear).
    bool decoded() const { return ok; }

private:
    const Connection &conn;
    core::Size fittedSize;
    xcb_pixmap_t background = XCB_NONE;
    std::vector<xcb_void_cookie_t> made;
    std::vector<xcb_rectangle_t> rectangles;
    bool ok = false;
};

} // namespace platform::x11
