// What the failure report says about the program file, and the command line, on Windows.

#include "commandline.h"
#include "platform.h"
#include "widetext.h"

#include <windows.h>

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

// The system hands a Windows program its command line as one text, which the program splits
// itself (core::splitCommandLine): the C runtime's argv follows other rules (backslashes
// escape quotes there), and is in the ANSI code page, which cannot hold every character.
std::vector<std::string> arguments(int, char **)
{
    return core::splitCommandLine(win32::narrow(GetCommandLineW()));
}

} // namespace platform
