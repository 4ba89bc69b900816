// What the failure report says about the program file, and the command line, on Windows.

#include "platform.h"
#include "widetext.h"

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdint>
#include <filesystem>

namespace platform {

std::string moduleName()
{
    // Long paths: grow the buffer until the name fits.
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
        if (n == 0)
            return "crunchlet.exe";
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    return win32::narrow(std::filesystem::path(path).filename().wstring());
}

// Relative to the module that holds the address (the program's image base varies from run to
// run with ASLR): the same for every run of one build.
std::uint32_t codeOffset(const void *address)
{
    HMODULE module = nullptr;
    auto offset = reinterpret_cast<std::uintptr_t>(address);
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                               GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           static_cast<LPCWSTR>(address), &module))
        offset -= reinterpret_cast<std::uintptr_t>(module);
    return static_cast<std::uint32_t>(offset);
}

void prepareProcess() {}

// The C runtime's argv is in the ANSI code page, which cannot hold every character: the
// program reads the UTF-16 command line instead.
std::vector<std::string> arguments(int argc, char **argv)
{
    int count = 0;
    LPWSTR *wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide)
        return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> args;
    for (int i = 0; i < count; ++i)
        args.push_back(win32::narrow(wide[i]));
    LocalFree(wide);
    return args;
}

} // namespace platform
