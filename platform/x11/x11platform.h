#pragma once

#include "chippicture.h"
#include "chipwindow.h"
#include "connection.h"
#include "movecheck.h"
#include "movepacer.h"
#include "platform.h"
#include "ticks.h"

#include <QApplication>
#include <QEventLoop>
#include <QSocketNotifier>

#include <xcb/xcb.h>

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace platform::x11 {

// Chips as plain X windows on a connection of the program's own, with Qt's event loop (which
// watches that connection's socket and one timer) and Qt's message box.
//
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
    core::DesktopRect desktopRect() const override { return desktop; }
    void processEvents() override;

    // Platform
    void drive(chip::Ticks &ticks) override;
    int exec() override;
    void quit() override;
    void onQuitRequest(std::function<void()> request) override;
    void showErrorBox(const std::string &title, const std::string &text) override;

    // For the chip windows.
    xcb_connection_t *connection() const { return conn.get(); }
    core::Point toDevice(core::Point logical) const;
    core::Point toLogical(core::Point device) const;
    void map(ChipWindow &w);
    void withdraw(ChipWindow &w);
    void drag(ChipWindow &w, const ChipWindow::Press &press);
    void forget(ChipWindow &w);
    void moveSent(const ChipWindow &w);

private:
    struct Drag
    {
        ChipWindow *window;
        uint8_t button;
        core::Point pressRoot;
        core::Point start;
        QEventLoop *loop;
    };
    struct LastPress
    {
        xcb_window_t window;
        uint8_t button;
        xcb_timestamp_t time;
        bool wasDouble;
    };

    xcb_window_t makeWindow(chip::WindowRole role, core::Point at);
    void judgeMoves();
    void goUnmanaged();
    void readKeyboardMapping();
    void keyPressed(const xcb_key_press_event_t *e);
    void readConnection();
    void beat();
    void flush();
    void setBeating(bool on);
    void dispatch(const xcb_generic_event_t *event);
    void pressed(const xcb_button_press_event_t *e);
    void released(const xcb_button_release_event_t *e);
    void follow(core::Point root);
    void endDrag();
    void configured(const xcb_configure_notify_event_t *e, uint32_t request);
    void reparented(const xcb_reparent_notify_event_t *e);
    void refreshDesktop();
    void connectionLost();
    std::size_t movesAllowed();
    void markSent();
    ChipWindow *find(xcb_window_t id) const;
    void drainSoon();

    std::vector<std::string> qtArgs;
    int qtArgc;
    std::vector<char *> qtArgv;
    std::unique_ptr<QApplication> qt;
    Connection conn;
    double scale = 1.0;
    core::Size chipSize{150, 137};
    std::optional<ChipPicture> picture;
    xcb_pixmap_t background = XCB_NONE;
    std::vector<uint32_t> mainIcon;    // every size, for the task list
    std::vector<uint32_t> spawnedIcon; // the small sizes: such a chip is in no task list
    std::string hostName;
    std::unordered_map<xcb_window_t, ChipWindow *> windows;
    std::vector<xcb_window_t> toMap; // shown since the last write: mapped once placed
    core::DesktopRect desktop;
    int doubleClickMs = 400;
    std::optional<LastPress> lastPress;
    Drag *dragging = nullptr;
    QWidget *modalBox = nullptr; // the error box while it is up
    bool drainQueued = false;
    std::vector<xcb_keycode_t> f4Keys;

    // Whether the window manager moves the chips where the program asks; until it is known,
    // moves are watched. Where it does not, the chips are made again as windows the window
    // manager leaves alone (override-redirect): the X server itself places those.
    core::MoveCheck moveCheck;
    bool judging = true;
    bool unmanaged = false;

    chip::Ticks *ticks = nullptr;
    core::MovePacer pacer;
    int timerFd = -1;
    std::unique_ptr<QSocketNotifier> xReadable;
    std::unique_ptr<QSocketNotifier> timerFired;
    std::unique_ptr<QSocketNotifier> quitSignalled;
    std::function<void()> quitRequest;
    int quitFd = -1;
};

} // namespace platform::x11
