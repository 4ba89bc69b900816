#pragma once

#include <QImage>
#include <QSize>

#include <xcb/xcb.h>

#include <vector>

namespace platform::x11 {

// The chip artwork as every chip window shows it: the embedded picture fitted into the window,
// aspect kept and centred, transparent around it; and the window's shape, the pixels that show
// something, so that clicks on the rest fall through to what lies beneath. Made once per window
// size; every window shares it.
class ChipPicture
{
public:
    enum class Edge
    {
        Soft, // a compositor blends the anti-aliased edge with what lies beneath
        Hard, // no compositor: partly transparent pixels would show darkened, so cut them
    };

    // `deviceSize` in pixels.
    ChipPicture(QSize deviceSize, Edge edge);

    // Premultiplied ARGB, deviceSize.
    const QImage &image() const { return fitted; }
    // The shape as rectangles, row by row, top to bottom.
    const std::vector<xcb_rectangle_t> &shape() const { return rectangles; }

private:
    QImage fitted;
    std::vector<xcb_rectangle_t> rectangles;
};

} // namespace platform::x11
