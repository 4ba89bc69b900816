#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::x11 {

// A reply or error from xcb, which the caller owns and xcb allocated with malloc.
struct FreeDeleter
{
    void operator()(void *p) const { std::free(p); }
};
template <class T> using Reply = std::unique_ptr<T, FreeDeleter>;

// The atoms the program uses, interned once in one round trip.
struct Atoms
{
    xcb_atom_t UTF8_STRING;
    xcb_atom_t WM_PROTOCOLS;
    xcb_atom_t WM_DELETE_WINDOW;
    xcb_atom_t _MOTIF_WM_HINTS;
    xcb_atom_t _NET_WM_NAME;
    xcb_atom_t _NET_WM_PID;
    xcb_atom_t _NET_WM_ICON;
    xcb_atom_t _NET_WM_STATE;
    xcb_atom_t _NET_FRAME_EXTENTS;
    xcb_atom_t _NET_WM_STATE_ABOVE;
    xcb_atom_t _NET_WM_STATE_SKIP_TASKBAR;
    xcb_atom_t _NET_WM_STATE_SKIP_PAGER;
    xcb_atom_t _NET_WM_WINDOW_TYPE;
    xcb_atom_t _NET_WM_WINDOW_TYPE_NORMAL;
    xcb_atom_t _XSETTINGS_SETTINGS;
    xcb_atom_t compositorSelection; // _NET_WM_CM_S<screen>
    xcb_atom_t settingsSelection;   // _XSETTINGS_S<screen>
};

// The program's connection to the X server, the one it has while it runs.
class Connection
{
public:
    // Connects to `name` (DISPLAY when empty). nullopt with a line for the user when no
    // server answers there, it does not answer the set-up within setUpTimeout, or it has no
    // such screen.
    static constexpr std::chrono::milliseconds setUpTimeout{5000};
    static std::optional<Connection> open(const std::string &name, std::string &problem);
    Connection(Connection &&other) noexcept;
    Connection &operator=(Connection &&) = delete;
    ~Connection();

    xcb_connection_t *get() const { return c; }
    xcb_screen_t *screen() const { return screenData; }
    xcb_window_t root() const { return screenData->root; }
    const Atoms &atoms() const { return atomSet; }

    // The visual windows with per-pixel alpha use, its depth and a colormap for it; the
    // screen's own when the server offers no 32-bit visual.
    xcb_visualid_t visual() const { return visualId; }
    uint8_t depth() const { return visualDepth; }
    xcb_colormap_t colormap() const { return colormapId; }

    // Whether a compositing manager runs (owns _NET_WM_CM_S<screen>).
    bool compositorRunning() const;

    // Maps `w` at the next flush(), after whatever else goes out before it: a window shown and
    // then placed appears where it is placed.
    void mapSoon(xcb_window_t w);
    void cancelMap(xcb_window_t w);
    // Sends what is waiting.
    void flush();

    // The latest move of a window sent (its request number), for pacing.
    void moveSent(uint32_t request) { lastMove = request; }
    uint32_t latestMove() const { return lastMove; }

    // Property helpers: replace the property with the given items.
    void setProperty(xcb_window_t w, xcb_atom_t property, xcb_atom_t type, uint8_t format,
                     uint32_t count, const void *data) const;
    void setString(xcb_window_t w, xcb_atom_t property, xcb_atom_t type,
                   const std::string &text) const;

private:
    Connection() = default;
    void internAtoms(int screenNumber);
    void findVisual();

    xcb_connection_t *c = nullptr;
    xcb_screen_t *screenData = nullptr;
    Atoms atomSet{};
    xcb_visualid_t visualId = 0;
    uint8_t visualDepth = 0;
    xcb_colormap_t colormapId = 0;
    std::vector<xcb_window_t> toMap;
    uint32_t lastMove = 0;
};

} // namespace platform::x11
