#include "boxfit.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::win32 {
namespace {

thread_local HHOOK hook = nullptr;

int width(const RECT &r)
{
    return r.right - r.left;
}

int height(const RECT &r)
{
    return r.bottom - r.top;
}

struct Parts
{
    HWND text = nullptr;
    std::vector<HWND> buttons;
};

BOOL CALLBACK collect(HWND child, LPARAM param)
{
    auto *parts = reinterpret_cast<Parts *>(param);
    wchar_t name[16] = {};
    GetClassNameW(child, name, 16);
    const auto style = GetWindowLongPtrW(child, GWL_STYLE);
    if (std::wstring_view(name) == L"Button")
        parts->buttons.push_back(child);
    else if (std::wstring_view(name) == L"Static" && (style & SS_TYPEMASK) != SS_ICON &&
             GetWindowTextLengthW(child) > 0)
        parts->text = child;
    return TRUE;
}

// A rectangle of a child in its parent's client coordinates.
RECT within(HWND parent, HWND child)
{
    RECT r{};
    GetWindowRect(child, &r);
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT *>(&r), 2);
    return r;
}

void fit(HWND box)
{
    RECT outer{};
    GetWindowRect(box, &outer);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    if (!GetMonitorInfoW(MonitorFromWindow(box, MONITOR_DEFAULTTONEAREST), &monitor))
        return;
    const RECT work = monitor.rcWork;
    if (width(outer) <= width(work) && height(outer) <= height(work))
        return;
    Parts parts;
    EnumChildWindows(box, collect, reinterpret_cast<LPARAM>(&parts));
    if (!parts.text)
        return;
    const RECT textAt = within(box, parts.text);
    // What the box holds besides its text: the icon, the buttons, the margins and the frame.
    const int besideW = width(outer) - width(textAt);
    const int besideH = height(outer) - height(textAt);
    std::wstring text(std::size_t(GetWindowTextLengthW(parts.text)) + 1, L'\0');
    text.resize(std::size_t(GetWindowTextW(parts.text, text.data(), int(text.size()))));

    constexpr UINT format = DT_WORDBREAK | DT_EDITCONTROL | DT_NOPREFIX | DT_EXPANDTABS;
    HDC dc = GetDC(parts.text);
    const HGDIOBJ font = reinterpret_cast<HGDIOBJ>(SendMessageW(parts.text, WM_GETFONT, 0, 0));
    const HGDIOBJ oldFont = font ? SelectObject(dc, font) : nullptr;
    SIZE wrapped{};
    for (const int eighths : {5, 6, 7}) {
        RECT r{0, 0, std::max(1, width(work) * eighths / 8 - besideW), 0};
        DrawTextW(dc, text.c_str(), int(text.size()), &r, DT_CALCRECT | format);
        wrapped = {width(r), height(r)};
        if (wrapped.cy + besideH <= height(work))
            break;
    }
    if (oldFont)
        SelectObject(dc, oldFont);
    ReleaseDC(parts.text, dc);
    wrapped.cy = std::min<LONG>(wrapped.cy, height(work) - besideH);

    // The text control draws as it was measured: long runs broken at the line's end.
    SetWindowLongPtrW(parts.text, GWL_STYLE,
                      GetWindowLongPtrW(parts.text, GWL_STYLE) | SS_EDITCONTROL);
    SetWindowPos(parts.text, nullptr, 0, 0, wrapped.cx, wrapped.cy,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    const int dW = wrapped.cx - width(textAt);
    const int dH = wrapped.cy - height(textAt);
    RECT client{};
    GetClientRect(box, &client);
    const int clientW = width(client) + dW;
    for (HWND button : parts.buttons) {
        const RECT b = within(box, button);
        // Buttons along the right edge keep their distance from it; others are centred.
        const int leftMargin = b.left, rightMargin = width(client) - b.right;
        const int x = 2 * rightMargin < leftMargin ? clientW - rightMargin - width(b)
                                                   : (clientW - width(b)) / 2;
        SetWindowPos(button, nullptr, x, b.top + dH, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    const int w = width(outer) + dW, h = height(outer) + dH;
    SetWindowPos(box, nullptr, work.left + (width(work) - w) / 2, work.top + (height(work) - h) / 2,
                 w, h, SWP_NOZORDER | SWP_NOACTIVATE);
    InvalidateRect(box, nullptr, TRUE);
}

thread_local WNDPROC boxProc = nullptr;

// The box's own window procedure comes first: the system lays the box out when it sets it up
// and shows it, which under Wine is after the box has been activated.
LRESULT CALLBACK box(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    const LRESULT result = CallWindowProcW(boxProc, window, message, wParam, lParam);
    if (message == WM_INITDIALOG || (message == WM_SHOWWINDOW && wParam))
        fit(window);
    return result;
}

LRESULT CALLBACK watch(int code, WPARAM wParam, LPARAM lParam)
{
    if (code == HCBT_CREATEWND && !boxProc) {
        const HWND window = reinterpret_cast<HWND>(wParam);
        wchar_t name[8] = {};
        GetClassNameW(window, name, 8);
        // The dialog class: the box is the one dialog this thread makes meanwhile.
        if (std::wstring_view(name) == L"#32770")
            boxProc = reinterpret_cast<WNDPROC>(
                SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(box)));
    }
    return CallNextHookEx(hook, code, wParam, lParam);
}

} // namespace

int fittedMessageBox(const wchar_t *text, const wchar_t *title, UINT type)
{
    const HHOOK outerHook = hook;
    const WNDPROC outerProc = std::exchange(boxProc, nullptr);
    hook = SetWindowsHookExW(WH_CBT, watch, nullptr, GetCurrentThreadId());
    const int answer = MessageBoxW(nullptr, text, title, type);
    if (hook)
        UnhookWindowsHookEx(hook);
    hook = outerHook;
    boxProc = outerProc;
    return answer;
}

} // namespace platform::win32
