#pragma once

#include "chippicture.h"
#include "chipwindow.h"
#include "doubleclick.h"
#include "platform.h"
#include "reportlag.h"
#include "ticks.h"

#include <windows.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace platform::win32 {

// Chips as layered Win32 windows, with the program's own message loop and MessageBoxW.
//
// One clock beats for every chip: a multimedia timer (timeSetEvent, 1 ms resolution while the
// chips travel) posts one message per period to a hidden window of the program's, and never a
// second while the first waits, so a busy program drops beats instead of piling them up. A
// posted message reaches the program in any message loop, a drag's or the error box's included.
// A beat that finds a press or a key waiting is dropped too: the input goes first, and the
// chips wait while a window manager reports their moves far behind (core::ReportLag).
class Win32Platform final : public Platform
{
public:
    explicit Win32Platform(HINSTANCE instance);
    ~Win32Platform() override;
    // Whether the program's hidden window, which the clock and the system talk to, exists; if
    // not, the report of why.
    bool ready() const { return hostWindow != nullptr; }
    const std::string &startProblem() const { return problem; }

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
    HINSTANCE instance() const { return module; }
    const ChipPicture &picture(UINT dpi);
    void drag(ChipWindow &w, const ChipWindow::Press &press);
    // A press, release or move of the pointer on a chip window during a drag.
    bool followDrag(ChipWindow &w, UINT message, WPARAM wParam);
    bool dragUnderWay() const { return drag_ != nullptr; }
    bool dragging(const ChipWindow &w) const { return drag_ && drag_->window == &w; }
    // The chip lost the pointer (hidden, or someone took it): a drag of it ends.
    void captureLost(ChipWindow &w);
    bool boxUp() const { return box > 0; }
    // The program's last loop has ended, or an error box has ended its start: nothing is left
    // to do but end the process.
    bool ending() const { return ended; }
    // Whether a press makes a double-click (core::DoubleClick), by the system's double-click
    // time and rectangle.
    bool doubleClick(const ChipWindow &w, UINT button, LONG time, POINT at);
    void showSoon();
    void forget(ChipWindow &w);
    // A window manager's report of one of the chip's own moves came `behind` moves after the
    // chip was sent there (core::ReportLag).
    void reportedLate(const ChipWindow &w, std::uint32_t behind);
    void refreshDesktop();
    // The first chip was minimized or restored: every other chip on the screen goes or comes
    // back with it.
    void firstChipMinimized(bool minimized);
    // A chip window could not be made or drawn: the report goes to stderr and into the error
    // box. Before the event loop runs that ends the start, with status 1; later the program
    // goes on without that chip.
    void chipFailed(const std::string &report);

    static constexpr const wchar_t *chipClass = L"CrunchletChip";
    static constexpr UINT beatMessage = WM_APP + 1;
    static constexpr UINT showMessage = WM_APP + 2;

private:
    struct Drag
    {
        ChipWindow *window;
        UINT button;
        POINT pressScreen;
        core::Point start;
    };

    static LRESULT CALLBACK hostProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    static void CALLBACK timerFired(UINT id, UINT, DWORD_PTR self, DWORD_PTR, DWORD_PTR);
    LRESULT host(UINT message, WPARAM wParam, LPARAM lParam);
    void setBeating(bool on);
    void beat();
    void endDrag();
    void follow(POINT screen);
    void sessionEnding();

    HINSTANCE module;
    HWND hostWindow = nullptr;
    std::string problem;
    bool looping = false;
    bool ended = false;
    bool comReady = false;
    std::map<UINT, std::unique_ptr<ChipPicture>> pictures; // by DPI
    std::vector<ChipWindow *> windows;
    core::DesktopRect desktop;
    static constexpr int desktopEveryBeats = 32;
    int beatsSinceDesktop = 0;
    Drag *drag_ = nullptr;
    core::DoubleClick clicks;
    int box = 0; // error boxes up
    bool showQueued = false;

    core::ReportLag lag;
    chip::Ticks *ticks = nullptr;
    UINT timer = 0;
    std::atomic<bool> beatPosted{false};
    std::function<void()> quitRequest;
};

} // namespace platform::win32
