// The end-to-end tests' hand inside a Wine session (a console program, run with wine64):
//
//   crunchlet-probe launch HEXLINE [...] UNIXPATH
//       starts the Windows program at UNIXPATH (Wine's Z: drive is the Linux root) through
//       CreateProcessW with the command line HEXLINE (UTF-8, in hexadecimal, so that nothing
//       between the test and here re-quotes it), its standard handles this program's; waits
//       for it and ends with its exit status. The arguments between are not read: the tests'
//       session names the program as "wine64 PATH".
//   crunchlet-probe box TITLE
//       prints the top-level window titled TITLE: "window L T R B" (its rectangle), "work L T
//       R B" (the work area of its monitor), then "text L T R B HEX" for each child window that
//       has text: its rectangle, and the text as UTF-16 code units in hexadecimal, four digits
//       each. Status 1 when there is no such window.
//   crunchlet-probe minimize|restore TITLE
//       minimizes or restores the top-level window titled TITLE that has a task-list button,
//       as a task list does (WM_SYSCOMMAND); status 1 when there is none.

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::wstring widen(const std::string &utf8)
{
    if (utf8.empty())
        return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring out(std::size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), out.data(), n);
    return out;
}

bool fromHex(const char *hex, std::string &out)
{
    const std::string h(hex);
    if (h.size() % 2)
        return false;
    for (std::size_t i = 0; i < h.size(); i += 2) {
        char *end = nullptr;
        const std::string pair = h.substr(i, 2);
        const long v = std::strtol(pair.c_str(), &end, 16);
        if (*end)
            return false;
        out += char(v);
    }
    return true;
}

int launch(int argc, char **argv)
{
    std::string line;
    if (argc < 4 || !fromHex(argv[2], line)) {
        std::fprintf(stderr, "crunchlet-probe launch HEXLINE [...] UNIXPATH\n");
        return 2;
    }
    std::wstring program = L"Z:" + widen(argv[argc - 1]);
    for (wchar_t &c : program)
        if (c == L'/')
            c = L'\\';
    std::wstring commandLine = widen(line);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        nullptr, &si, &pi)) {
        std::fprintf(stderr, "CreateProcessW failed: %lu\n", GetLastError());
        return 2;
    }
    CloseHandle(pi.hThread);
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD status = 2;
    GetExitCodeProcess(pi.hProcess, &status);
    CloseHandle(pi.hProcess);
    return int(status);
}

struct Search
{
    std::wstring title;
    bool taskListOnly;
    HWND found;
};

BOOL CALLBACK findTopLevel(HWND hwnd, LPARAM param)
{
    auto *s = reinterpret_cast<Search *>(param);
    wchar_t text[256];
    if (GetWindowTextW(hwnd, text, 256) <= 0 || s->title != text)
        return TRUE;
    if (s->taskListOnly && !(GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & WS_EX_APPWINDOW))
        return TRUE;
    s->found = hwnd;
    return FALSE;
}

HWND topLevel(const char *title, bool taskListOnly)
{
    Search s{widen(title), taskListOnly, nullptr};
    EnumWindows(findTopLevel, reinterpret_cast<LPARAM>(&s));
    return s.found;
}

BOOL CALLBACK printChild(HWND hwnd, LPARAM)
{
    const int n = GetWindowTextLengthW(hwnd);
    if (n <= 0)
        return TRUE;
    std::wstring text(std::size_t(n) + 1, L'\0');
    text.resize(std::size_t(GetWindowTextW(hwnd, text.data(), n + 1)));
    RECT r{};
    GetWindowRect(hwnd, &r);
    std::printf("text %ld %ld %ld %ld ", r.left, r.top, r.right, r.bottom);
    for (wchar_t c : text)
        std::printf("%04X", unsigned(c));
    std::printf("\n");
    return TRUE;
}

int box(const char *title)
{
    const HWND w = topLevel(title, false);
    if (!w)
        return 1;
    RECT r{};
    GetWindowRect(w, &r);
    std::printf("window %ld %ld %ld %ld\n", r.left, r.top, r.right, r.bottom);
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    GetMonitorInfoW(MonitorFromWindow(w, MONITOR_DEFAULTTONEAREST), &mi);
    std::printf("work %ld %ld %ld %ld\n", mi.rcWork.left, mi.rcWork.top, mi.rcWork.right,
                mi.rcWork.bottom);
    EnumChildWindows(w, printChild, 0);
    return 0;
}

int minimize(const char *title, bool restore)
{
    const HWND w = topLevel(title, true);
    if (!w)
        return 1;
    PostMessageW(w, WM_SYSCOMMAND, restore ? SC_RESTORE : SC_MINIMIZE, 0);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    const std::string verb = argc > 1 ? argv[1] : "";
    if (verb == "launch")
        return launch(argc, argv);
    if (verb == "box" && argc == 3)
        return box(argv[2]);
    if ((verb == "minimize" || verb == "restore") && argc == 3)
        return minimize(argv[2], verb == "restore");
    std::fprintf(stderr, "crunchlet-probe launch|box|minimize|restore ...\n");
    return 2;
}
