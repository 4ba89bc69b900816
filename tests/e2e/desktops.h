#pragma once

// The desktops the end-to-end tests run the program on, one row each: how a session of that
// desktop starts, and what the desktop does with a chip. A test of a behaviour runs over the
// rows and takes from its row what differs there; a behaviour a desktop cannot have is skipped
// there with the row's reason.

#include "harness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace e2e {

enum class Platform
{
    x11,     // the Linux program on a private Xvfb
    wine,    // the Windows program under Wine on a private Xvfb
    wayland, // the Linux program on a compositor's XWayland (wayland-session)
};

enum class Input
{
    xtest,
    wlroots,
    mutter,
};

struct DesktopRow
{
    std::string name;
    Platform platform = Platform::x11;

    // How a session starts. openbox and picom are the rig's own; `manager` is another window
    // manager's command, run in a home of its own (its default configuration), or still-wm's
    // mode ("--active"); `compositor` names the Wayland compositor as wayland-session does.
    bool openbox = false;
    bool picom = false;
    std::vector<std::string> manager = {};
    std::string compositor = {};
    int width = 1280, height = 800;

    // What the desktop does. The chip ends up as a window the window manager manages; otherwise
    // the program makes it again as override-redirect (the window manager refuses its moves, or
    // frames it when it asked for no frame).
    bool managedChip = true;
    // The window manager keeps a managed window inside the screen: the chip, moved past an
    // edge, stops on it, and turns there.
    bool holdsInside = false;
    // A panel that the window manager keeps windows out of (_NET_WORKAREA leaves it out): the
    // chip turns at the panel's edge.
    bool panel = false;
    // Another program's dock along the top of the screen, this many pixels tall, that reserves
    // its place (a strut), as a desktop's top bar or a dock does; shown before the program.
    int dock = 0;
    // Steps within this many pixels of the screen's edges are not judged as ticks: there the
    // window manager may hold a chip back by the amount it likes.
    int edgeMargin = 0;
    // The window manager composites once it has started (a moment after it manages windows):
    // the session waits for its compositor before the program starts, as a person starts the
    // chip on a desktop that is up.
    bool composites = false;
    // The keys that close the focused chip (the window manager's own, else the program's);
    // empty: none do, for `noCloseKeys`.
    std::vector<std::string> closeKeys = {"Alt_L", "F4"};
    std::string noCloseKeys = {};
    // The window manager closes a window on a _NET_CLOSE_WINDOW request, as a task bar asks.
    bool closesOnRequest = false;
    // Why a click through XTest gives a chip no keyboard focus there (empty: it does).
    std::string noKeyFocus = {};
    // The click reaches the X server alone, not the compositor: the focus is asked for as a
    // task bar does.
    bool activateForFocus = false;
    // Why a person cannot give the error box the keyboard focus there (empty: the window
    // manager gives it, or a click does).
    std::string noBoxFocus = {};
    // Why the X server's stacking order is not what a person sees there (empty: it is).
    std::string noStacking = {};
    // Why the chips cannot stay above another program's window there (empty: they do).
    std::string noAbove = {};
    // Why a capture of the X screen is not what a person sees there (empty: it is).
    std::string noScreen = {};
    // Where the pointer's and the keys' input comes from: XTest into the X server, or the
    // compositor's own input, as a mouse's and a keyboard's (XTest into XWayland is input the
    // compositor never sees): wlroots' virtual pointer (tests/e2e/wayland/pointer.cpp; keys
    // still through XTest), mutter's remote-desktop session (tests/e2e/wayland/remote.cpp).
    Input input = Input::xtest;
};

void PrintTo(const DesktopRow &row, std::ostream *os);

// Every row this build can run: the Wine rows only with a Windows build at hand.
const std::vector<DesktopRow> &desktopRows();
// The row with this name; throws if there is none.
const DesktopRow &desktopRow(const std::string &name);
// The rows' names as GoogleTest parameter names.
std::string rowName(const testing::TestParamInfo<DesktopRow> &info);

// Whether the Windows program was built for these tests.
bool haveWindowsProgram();
// Wine's program loader (64-bit).
std::string wine64();

// A Wine prefix of a test's own. One wineserver serves a prefix, and it takes the screen of
// the first program that started it: tests on different X servers cannot share one. The copy
// links the files of the prefix that scripts/wine-prefix.sh made and copies the registry, the
// one part Wine writes.
class WinePrefix
{
public:
    // dpi: the system's scale as winecfg sets it (96 is 100 %, 144 is 150 %).
    explicit WinePrefix(unsigned dpi = 96);
    ~WinePrefix();
    WinePrefix(const WinePrefix &) = delete;
    WinePrefix &operator=(const WinePrefix &) = delete;

    // WINEPREFIX, the prefix's session bus and the settings every Wine program of the tests
    // runs with.
    rig::EnvOverrides env() const;

private:
    void setDpi(unsigned dpi);
    std::string base, path;
    rig::SessionBus bus;
};

class DesktopSession;

// Presses the chip and keeps the button down until it stands still wholly inside the screen
// (it travels up to a step past the edges): its place then, or nullopt.
std::optional<rig::Point> holdInside(DesktopSession &s, rig::WindowId chip);

// Runs a helper command to its end; throws unless it succeeds.
void runToEnd(const std::string &program, const std::vector<std::string> &args,
              const rig::EnvOverrides &env = {});

struct SessionOptions
{
    std::vector<std::string> args = {};
    // A command that runs the program: the program's command follows it (closedStderr, say).
    std::vector<std::string> wrapper = {};
    // The screen, when not the row's.
    int width = 0, height = 0;
    bool wallpaper = false;
    unsigned dpi = 96; // Wine's
    // An ordinary window of another program ("Terminal"), shown and clicked before the program
    // starts: the window a person starts the program from.
    bool userWindow = false;
};

// The program running on one desktop of the table, in a session of its own.
class DesktopSession
{
public:
    DesktopSession(const DesktopRow &row, const SessionOptions &options = {});
    ~DesktopSession();
    DesktopSession(const DesktopSession &) = delete;
    DesktopSession &operator=(const DesktopSession &) = delete;

    const DesktopRow &row() const { return row_; }
    Desktop &desktop() { return *desktop_; }
    int width() const { return width_; }
    int height() const { return height_; }
    const std::string &displayName() const { return displayName_; }
    // What a client of this desktop runs with (the display, the window manager's home...).
    const rig::EnvOverrides &clientEnv() const { return clientEnv_; }
    // What the program runs with: the client's environment and, under Wine, its prefix.
    rig::EnvOverrides programEnv() const;

    // Waits until `count` chips are shown and each is the kind of window the row says (the
    // program may first show a managed chip and make it again as override-redirect); throws,
    // failing the test with the logs, if they are not within 45 s.
    std::vector<rig::WindowId> waitForChips(std::size_t count);
    std::vector<rig::WindowId> viewableChips() { return desktop_->viewable(); }

    // The window of SessionOptions::userWindow; throws if there is none.
    OtherWindow &userWindow();

    // The program's exit status (128 + N for signal N); nullopt if it runs on.
    std::optional<int> waitExit(std::chrono::milliseconds timeout);
    bool running();
    // The program's stderr, then the desktop's own logs.
    std::string logs() const;
    // The program's stderr alone (under Wayland: the session's, which is the program's).
    std::string programStderr() const;

private:
    struct Impl;
    DesktopRow row_;
    std::unique_ptr<Impl> impl_;
    std::unique_ptr<Desktop> desktop_;
    std::string displayName_;
    rig::EnvOverrides clientEnv_;
    int width_ = 0, height_ = 0;
};

} // namespace e2e
