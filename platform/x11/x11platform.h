#pragma once

// The X11 platform: chips as plain X windows on one xcb connection, an event loop of the
// program's own, and Qt for the error box alone. Where each job lives:
//
//   x11platform    opening the display; the loop, the clock and pacing; routing the server's
//                  events; the keyboard; the fallback to windows no manager holds
//   chipwindow     one chip's window, which keeps its own position and state and handles the
//                  server's news of itself (configure, reparent, map, unmap)
//   pointer        presses, double-clicks and the drag; the focus (and keyboard) a pressed
//                  override-redirect chip takes
//   windowhints    the ICCCM, EWMH and Motif hints and the icons a chip window carries
//   stacking       chips kept above ordinary windows where the window manager does not
//   chippicture    the chip artwork on the server: the shared picture and the window shape
//   desktop        the desktop rectangle from RandR;  scale  the desktop's scale
//   rescale        the chips made again at the desktop's new scale, and the desktop's
//                  settings followed while the program runs
//   connection     the connection, its atoms and visual; Reply<T> for owned replies
//   xsettings      the desktop's XSETTINGS (the window scale, the double-click time and
//                  distance)
//   pngimage       the embedded PNG artwork decoded
//   errorbox       loads box/ (the Qt message box) only when a box must be shown

#include "chippicture.h"
#include "chipwindow.h"
#include "connection.h"
#include "desktop.h"
#include "eventloop.h"
#include "movecheck.h"
#include "movepacer.h"
#include "platform.h"
#include "pointer.h"
#include "scale.h"
#include "stacking.h"
#include "ticks.h"
#include "windowhints.h"
#include "xsettings.h"

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace platform::x11 {

// While chips travel, the connection is read once per beat, just before the moves, and the
// moves of a beat go out in one write: the program wakes once per beat, whatever the X server
// sends in between (each move's echo, above all). When nothing travels the clock stops and the
// connection is read as events come.
class X11Platform final : public Platform
{
public:
    X11Platform(Connection connection, const char *programName);
    ~X11Platform() override;

    // chip::WindowSystem
    std::unique_ptr<chip::NativeWindow> createWindow(chip::WindowEvents &events,
                                                     chip::WindowRole role) override;
    core::DesktopRect desktopRect() const override { return desktop.rect(); }
    void processEvents() override;

    // Platform
    void drive(chip::Ticks &ticks) override;
    int exec() override;
    std::string problem() const override { return trouble; }
    void quit() override;
    void onQuitRequest(std::function<void()> request) override;
    void showErrorBox(const std::string &title, const std::string &text) override;

private:
    xcb_window_t makeWindow(chip::WindowRole role, core::Point at, bool checked);
    std::string startProblem();
    void fail(const std::string &problem);
    void judgeMoves();
    void goUnmanaged();
    bool framed(const ChipWindow &w);
    bool largerThanChip(int width, int height) const;
    void keyPressed(const xcb_key_press_event_t *e);
    // Handles every event that has arrived; false when the connection is gone.
    bool readEvents();
    void readConnection();
    // Whether an event waits in xcb's queue already (it is then held for readEvents()).
    bool eventQueued();
    void beat();
    void setBeating(bool on);
    void dispatch(const xcb_generic_event_t *event);
    std::size_t movesAllowed();
    void markSent();
    // rescale.cpp
    Scale desktopScale() const;
    void followSettings();
    void rescale(Scale next);
    core::Edge pictureEdge() const;

    std::string program;
    Connection conn;
    // What the desktop says of its scale: the environment as it was at start, and the
    // settings it changes while the program runs.
    core::ScaleSources environment;
    XSettingsWatch xsettings;
    Resources resources;
    Scale scale;
    core::Size chipSize{150, 137};
    Desktop desktop;
    std::shared_ptr<const ChipPicture> picture;
    // While chips are being made another size: the size they had (a window manager's frame
    // may still be that size), and how many have yet to take their new picture.
    std::optional<core::Point> rescaledFrom;
    std::size_t resizesPending = 0;
    WindowHints hints;
    unix_::EventLoop loop;
    Pointer pointer;
    ChipWindows windows;
    Shared shared;
    Stacking stacking;
    std::unique_ptr<xcb_key_symbols_t, void (*)(xcb_key_symbols_t *)> keySymbols;
    std::vector<xcb_void_cookie_t> startRequests; // checked once the loop starts
    bool started = false;
    bool boxUp = false;
    // No window manager runs: the program looks at the stacking order now and then (stacking.h).
    bool noManager = false;
    unsigned beats = 0;
    unsigned roundsSinceAsked = 0; // rounds of ticks completed since the last stacking question
    std::string trouble;

    // Whether the window manager moves the chips where the program asks; until it is known,
    // moves are watched. Where it does not, the chips are made again as windows the window
    // manager leaves alone (override-redirect): the X server itself places those.
    core::MoveCheck moveCheck;
    bool judging = true;
    bool unmanaged = false;
    // A window manager framed a chip that asks for no frame: the chips are made again as
    // windows it leaves alone, which no window manager frames.
    bool frameSeen = false;
    bool movesAnswered = false; // the window manager has carried out a move of a shown chip
    std::unordered_set<xcb_window_t> frames; // around managed chips, as seen so far

    chip::Ticks *ticks = nullptr;
    core::MovePacer pacer;
    // The pacer's marks are answered by what the server sends back anyway: every event carries
    // the number of the last request the server has carried out. Where nothing comes back
    // within a beat, a probe (a request with a reply) asks; while the server is busy with the
    // moves, their echoes keep coming and no probe goes out.
    uint32_t heardUpTo = 0;
    uint32_t heardAtLastBeat = 0;
    bool quietSinceLastBeat = false;
    std::optional<uint32_t> probe;
    Reply<xcb_generic_event_t> held; // taken from xcb's queue by eventQueued(), not yet handled
    int timerFd = -1;
    int quitFd = -1;
    std::function<void()> quitRequest;
};

} // namespace platform::x11
