// The desktop's settings followed while the program runs: a new scale makes every chip its
// new size, with the picture fitted anew for it; a new double-click time or distance holds
// from the next press.

#include "x11platform.h"

namespace platform::x11 {

Scale X11Platform::desktopScale() const
{
    core::ScaleSources s = environment;
    const XSettings &published = xsettings.settings();
    if (const auto it = published.find("Gdk/WindowScalingFactor"); it != published.end())
        s.gdkWindowScalingFactor = it->second;
    if (const auto it = published.find("Xft/DPI"); it != published.end())
        s.xftDpiSetting = it->second;
    s.xftDpi = resources.xftDpi();
    s.screenName = desktop.screenName();
    return Scale(core::displayScale(s).factor);
}

void X11Platform::followSettings()
{
    pointer.setDoubleClick(doubleClickSettings(xsettings.settings()));
    if (const Scale next = desktopScale(); !(next == scale))
        rescale(next);
}

// A compositor blends the soft edge; without one, the edge is cut hard.
core::Edge X11Platform::pictureEdge() const
{
    return conn.depth() == 32 && conn.compositorRunning() ? core::Edge::Soft : core::Edge::Hard;
}

// Positions, sizes and the desktop rectangle stay in one unit: each chip keeps its place on the
// screen, and its position in the new units is read from there; it travels on by the step of
// the new scale.
void X11Platform::rescale(Scale next)
{
    const core::Point before = scale.toDevice({chipSize.width, chipSize.height});
    scale = next;
    shared.scale = next;
    desktop.setScale(next);
    const core::Point after = scale.toDevice({chipSize.width, chipSize.height});
    std::shared_ptr<const ChipPicture> fitted;
    if (!(after == before)) {
        fitted = std::make_shared<ChipPicture>(conn, core::Size{after.x, after.y}, pictureEdge());
        // Chips made from now on are made this size; the others take it below.
        picture = fitted;
        rescaledFrom = before;
    }
    // A chip never shows a picture cut by a window smaller than it: a chip that grows shows its
    // new one once it has its new size, one that shrinks before.
    const bool grows = after.x > before.x;
    resizesPending = 0;
    for (const auto &[id, w] : windows.all()) {
        if (fitted)
            hints.setSize(id, w->role(), {after.x, after.y});
        w->resize(fitted, grows);
        resizesPending += w->resizing();
    }
    if (fitted && resizesPending == 0)
        rescaledFrom.reset();
    conn.flush();
}

} // namespace platform::x11
