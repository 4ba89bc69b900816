#include "win32platform.h"

#include "boxfit.h"
#include "boxtext.h"
#include "failurereport.h"
#include "widetext.h"

#include <mmsystem.h>
#include <objbase.h>
#include <windowsx.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace platform {

namespace {

// A program of the GUI subsystem starts with no console. Started from a console (cmd, a
// terminal), it reports on that console's stderr; with stderr redirected, the handle it was
// given stands.
void attachConsoleForStderr()
{
    const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    if (err != nullptr && err != INVALID_HANDLE_VALUE)
        return;
    if (!AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    FILE *reopened = nullptr;
    [[maybe_unused]] const errno_t e = freopen_s(&reopened, "CONOUT$", "w", stderr);
}

} // namespace

std::unique_ptr<Platform> open(int, char **, std::string &problem)
{
    attachConsoleForStderr();
    // Per-monitor DPI awareness (v2) comes from the manifest, as Microsoft recommends: no call
    // sets it, since SetProcessDpiAwarenessContext would need Windows 10 1703 and the program
    // runs on 1607. Positions, sizes and the desktop are all in pixels.
    auto platform = std::make_unique<win32::Win32Platform>(GetModuleHandleW(nullptr));
    if (!platform->ready()) {
        // Whoever double-clicked the program has no terminal: the box tells them, and main()
        // writes the same report on stderr.
        problem = platform->startProblem();
        platform->showErrorBox("Application Error", problem);
        if (!problem.empty() && problem.back() == '\n')
            problem.pop_back();
        return nullptr;
    }
    return platform;
}

} // namespace platform

namespace platform::win32 {
namespace {

constexpr const wchar_t *hostClass = L"CrunchletHost";
constexpr UINT timerResolutionMs = 1;

UINT buttonOfRelease(UINT message, WPARAM wParam)
{
    switch (message) {
    case WM_LBUTTONUP:
        return MK_LBUTTON;
    case WM_RBUTTONUP:
        return MK_RBUTTON;
    case WM_MBUTTONUP:
        return MK_MBUTTON;
    case WM_XBUTTONUP:
        return GET_XBUTTON_WPARAM(wParam) == XBUTTON1 ? MK_XBUTTON1 : MK_XBUTTON2;
    default:
        return 0;
    }
}

POINT messagePos()
{
    const DWORD pos = GetMessagePos();
    return {GET_X_LPARAM(pos), GET_Y_LPARAM(pos)};
}

} // namespace

Win32Platform::Win32Platform(HINSTANCE instance) : module(instance)
{
    // WIC needs COM; the program's one thread is its apartment.
    comReady =
        SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE));

    // No CS_DBLCLKS: the program tells double-clicks itself (doubleClick()), by the system's
    // time and rectangle, the same with and without a drag between the clicks.
    WNDCLASSEXW chip{};
    chip.cbSize = sizeof chip;
    chip.lpfnWndProc = ChipWindow::proc;
    chip.hInstance = module;
    chip.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    // MAINICON, in the sizes the taskbar and the window switcher ask for.
    chip.hIcon =
        static_cast<HICON>(LoadImageW(module, L"MAINICON", IMAGE_ICON, GetSystemMetrics(SM_CXICON),
                                      GetSystemMetrics(SM_CYICON), LR_DEFAULTCOLOR));
    chip.hIconSm = static_cast<HICON>(LoadImageW(module, L"MAINICON", IMAGE_ICON,
                                                 GetSystemMetrics(SM_CXSMICON),
                                                 GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
    chip.lpszClassName = chipClass;
    if (!RegisterClassExW(&chip)) {
        problem = systemErrorReport(GetLastError(), callSite());
        return;
    }

    // Never shown: it takes the clock's beats and what the system tells every top-level window
    // (the display changed, the session ends), whatever chips there are. The installer finds
    // the running program by this window's class and asks it to close.
    WNDCLASSEXW host{};
    host.cbSize = sizeof host;
    host.lpfnWndProc = hostProc;
    host.hInstance = module;
    host.lpszClassName = hostClass;
    if (!RegisterClassExW(&host)) {
        problem = systemErrorReport(GetLastError(), callSite());
        return;
    }
    hostWindow = CreateWindowExW(WS_EX_TOOLWINDOW, hostClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                                 nullptr, module, this);
    if (!hostWindow) {
        problem = systemErrorReport(GetLastError(), callSite());
        return;
    }
    refreshDesktop();
}

Win32Platform::~Win32Platform()
{
    setBeating(false);
    if (hostWindow)
        DestroyWindow(hostWindow);
    pictures.clear();
    UnregisterClassW(chipClass, module);
    UnregisterClassW(hostClass, module);
    if (comReady)
        CoUninitialize();
}

std::unique_ptr<chip::NativeWindow> Win32Platform::createWindow(chip::WindowEvents &events,
                                                                chip::WindowRole role)
{
    auto window = std::make_unique<ChipWindow>(*this, events, role);
    windows.push_back(window.get());
    return window;
}

const ChipPicture &Win32Platform::picture(UINT dpi)
{
    auto &slot = pictures[dpi];
    if (!slot) {
        const SIZE size{MulDiv(150, int(dpi), USER_DEFAULT_SCREEN_DPI),
                        MulDiv(137, int(dpi), USER_DEFAULT_SCREEN_DPI)};
        slot = std::make_unique<ChipPicture>(size);
    }
    return *slot;
}

void Win32Platform::forget(ChipWindow &w)
{
    captureLost(w);
    clicks.forget(reinterpret_cast<std::uintptr_t>(&w));
    lag.forget(reinterpret_cast<std::uintptr_t>(&w));
    std::erase(windows, &w);
}

void Win32Platform::reportedLate(const ChipWindow &w, std::uint32_t behind)
{
    lag.heard(reinterpret_cast<std::uintptr_t>(&w), behind, std::chrono::steady_clock::now());
}

void Win32Platform::refreshDesktop()
{
    // The virtual screen is the bounding rectangle of all monitors; in pixels, since the
    // program is per-monitor DPI aware.
    const int x = GetSystemMetrics(SM_XVIRTUALSCREEN);
    const int y = GetSystemMetrics(SM_YVIRTUALSCREEN);
    desktop = {x, y, x + GetSystemMetrics(SM_CXVIRTUALSCREEN),
               y + GetSystemMetrics(SM_CYVIRTUALSCREEN)};
}

void Win32Platform::firstChipMinimized(bool minimized)
{
    for (ChipWindow *w : std::vector<ChipWindow *>(windows)) {
        if (minimized)
            w->park();
        else
            w->unpark();
    }
}

void Win32Platform::chipFailed(const std::string &report)
{
    std::fputs(report.c_str(), stderr);
    std::fflush(stderr);
    showErrorBox("Application Error", report);
    // The chips made so far have stayed on the screen until the box was dismissed, as they do
    // after a bad count option; the system takes them away with the process.
    if (!looping)
        std::exit(1);
}

void Win32Platform::showSoon()
{
    // After the code that showed a chip has placed it: one message for all shown meanwhile.
    if (!showQueued && hostWindow)
        showQueued = PostMessageW(hostWindow, showMessage, 0, 0);
}

// ---------------------------------------------------------------------------------------------
// The loop

void Win32Platform::drive(chip::Ticks &t)
{
    ticks = &t;
    t.setSwitch([this](bool on) { setBeating(on); });
    // No batch at all while a window manager is behind, unless a chip is dragged: the others
    // travel on meanwhile.
    t.setPacer({[this] {
                    return !drag_ && lag.holding(std::chrono::steady_clock::now())
                               ? std::size_t{0}
                               : chip::Ticks::unpaced;
                },
                {}});
}

void Win32Platform::setBeating(bool on)
{
    if (on == (timer != 0) || (on && !ticks))
        return;
    if (on) {
        // The system's timer resolution, 15.6 ms unless a program asks for better, would beat
        // every 15.6 or 31.2 ms: asked for 1 ms while the chips travel, and only then.
        timeBeginPeriod(timerResolutionMs);
        timer = timeSetEvent(UINT(ticks->interval()), timerResolutionMs, timerFired,
                             reinterpret_cast<DWORD_PTR>(this),
                             TIME_PERIODIC | TIME_CALLBACK_FUNCTION | TIME_KILL_SYNCHRONOUS);
        if (!timer)
            timeEndPeriod(timerResolutionMs);
        return;
    }
    timeKillEvent(timer); // synchronous: no callback runs after it returns
    timer = 0;
    timeEndPeriod(timerResolutionMs);
}

// On the timer's own thread.
void CALLBACK Win32Platform::timerFired(UINT, UINT, DWORD_PTR self, DWORD_PTR, DWORD_PTR)
{
    auto *p = reinterpret_cast<Win32Platform *>(self);
    if (!p->beatPosted.exchange(true))
        if (!PostMessageW(p->hostWindow, beatMessage, 0, 0))
            p->beatPosted = false;
}

void Win32Platform::beat()
{
    beatPosted = false;
    // A posted message is taken before any input waiting behind it, so a program that needs
    // longer for a tick than a period (a loaded machine) would never get to a press: the clock
    // gives way to a waiting press or key instead, as the system's own timer messages do, and
    // the chips travel on at the next beat. Not to the pointer's movement, which is waiting
    // whenever a hand moves over a chip or drags one, and must not hold back the others.
    // (Asked by a wait that does not wait: Wine reads the window system's input when the
    // program waits, which a program whose queue is never empty does not do.)
    if (MsgWaitForMultipleObjectsEx(0, nullptr, 0, QS_MOUSEBUTTON | QS_KEY, MWMO_INPUTAVAILABLE) ==
        WAIT_OBJECT_0)
        return;
    if (!ticks || !ticks->running())
        return;
    // The desktop afresh twice a second too, not only when the system says it changed: Wine
    // takes a new X screen size (RandR) into the virtual screen without a WM_DISPLAYCHANGE.
    // (Not every beat: under Wine each read is a round trip to the wineserver.)
    if (++beatsSinceDesktop >= desktopEveryBeats) {
        beatsSinceDesktop = 0;
        refreshDesktop();
    }
    ticks->beat();
}

int Win32Platform::exec()
{
    looping = true;
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    ended = true;
    return 0;
}

void Win32Platform::processEvents()
{
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            // For the loop that runs after this one.
            PostQuitMessage(int(msg.wParam));
            return;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

void Win32Platform::quit()
{
    // Every message loop ends on it, and passes it on to the loop it runs in: a drag's, the
    // error box's.
    PostQuitMessage(0);
}

void Win32Platform::onQuitRequest(std::function<void()> request)
{
    quitRequest = std::move(request);
}

void Win32Platform::showErrorBox(const std::string &boxTitle, const std::string &text)
{
    // Owned by no window and modal for the task: every chip window of the program is disabled
    // while it is up, so presses on chips go nowhere. The clock's beats still come, through
    // the box's own message loop. The text in the lines and length Windows shows a report in;
    // the box within the screen.
    ++box;
    const std::u16string shown = core::windowsBoxText(text);
    fittedMessageBox(reinterpret_cast<const wchar_t *>(shown.c_str()), widen(boxTitle).c_str(),
                     MB_OK | MB_ICONERROR | MB_TASKMODAL | MB_SETFOREGROUND | MB_TOPMOST);
    --box;
    // A box before the loop runs ends the start.
    if (!looping)
        ended = true;
}

// ---------------------------------------------------------------------------------------------
// The host window

LRESULT CALLBACK Win32Platform::hostProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE) {
        auto *create = reinterpret_cast<CREATESTRUCTW *>(lParam);
        auto *self = static_cast<Win32Platform *>(create->lpCreateParams);
        self->hostWindow = hwnd;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto *self = reinterpret_cast<Win32Platform *>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self)
        return DefWindowProcW(hwnd, message, wParam, lParam);
    return self->host(message, wParam, lParam);
}

LRESULT Win32Platform::host(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case beatMessage:
        beat();
        return 0;
    case showMessage:
        showQueued = false;
        for (ChipWindow *w : std::vector<ChipWindow *>(windows))
            w->showIfPending();
        return 0;
    case WM_DISPLAYCHANGE:
    case WM_SETTINGCHANGE:
    case WM_DPICHANGED:
        // Monitors added, removed, moved or rescaled.
        refreshDesktop();
        break;
    case WM_QUERYENDSESSION:
        return TRUE;
    case WM_ENDSESSION:
        if (wParam)
            sessionEnding();
        return 0;
    case WM_CLOSE:
        // Asked to close without a chip in sight (taskkill without /f, for one).
        if (quitRequest)
            quitRequest();
        return 0;
    }
    return DefWindowProcW(hostWindow, message, wParam, lParam);
}

void Win32Platform::sessionEnding()
{
    // The system ends the process once this message has been answered, without waiting for
    // the message loop: the program ends here, as it would from the loop, with status 0.
    if (quitRequest)
        quitRequest();
    setBeating(false);
    std::fflush(nullptr);
    std::exit(box > 0 ? 1 : 0);
}

// ---------------------------------------------------------------------------------------------
// Pressing and dragging

bool Win32Platform::doubleClick(const ChipWindow &w, UINT button, LONG time, POINT at)
{
    // The system's double-click rectangle is centred on the first press.
    const core::DoubleClickLimits limits{
        GetDoubleClickTime(),
        {GetSystemMetrics(SM_CXDOUBLECLK) / 2, GetSystemMetrics(SM_CYDOUBLECLK) / 2}};
    return clicks.press(
        {reinterpret_cast<std::uintptr_t>(&w), button, std::uint32_t(time), {at.x, at.y}}, limits);
}

// The program's own drag, not the system's interactive move (WM_SYSCOMMAND, SC_DRAGMOVE): every
// move of the chip is the program's, the clock's beats reach the other chips through this loop,
// and the second press of a double-click reaches the chip (under Wine the system's move lost
// double-clicks). A chip so dragged never snaps to a screen edge, and Esc does not put it back.
void Win32Platform::drag(ChipWindow &w, const ChipWindow::Press &press)
{
    if (drag_)
        return;
    Drag d{&w, press.button, press.screen, w.position()};
    drag_ = &d;
    // The hand moves this chip now, whatever its window manager says of the clock's moves.
    lag.forget(reinterpret_cast<std::uintptr_t>(&w));
    // The pointer's input is the chip's until the button is released, wherever the pointer goes.
    SetCapture(w.handle());
    MSG msg;
    while (drag_ == &d) {
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0) {
            PostQuitMessage(int(msg.wParam));
            break;
        }
        if (got < 0)
            break;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    if (drag_ == &d)
        drag_ = nullptr;
    if (GetCapture() == w.handle())
        ReleaseCapture();
}

bool Win32Platform::followDrag(ChipWindow &w, UINT message, WPARAM wParam)
{
    if (!drag_)
        return false;
    if (drag_->window != &w)
        return true; // another chip's input belongs to the drag too
    if (message == WM_MOUSEMOVE) {
        follow(messagePos());
        // The release went elsewhere (it came before the chip had the pointer): no button, no
        // drag.
        if (!(GET_KEYSTATE_WPARAM(wParam) & drag_->button))
            endDrag();
        return true;
    }
    if (buttonOfRelease(message, wParam) == drag_->button) {
        follow(messagePos());
        endDrag();
    }
    return true;
}

void Win32Platform::follow(POINT screen)
{
    // By the pointer's movement since the press, so the grabbed point stays under it.
    drag_->window->moveTo({drag_->start.x + screen.x - drag_->pressScreen.x,
                           drag_->start.y + screen.y - drag_->pressScreen.y});
}

void Win32Platform::endDrag()
{
    drag_ = nullptr;
}

void Win32Platform::captureLost(ChipWindow &w)
{
    if (drag_ && drag_->window == &w)
        endDrag();
}

} // namespace platform::win32
