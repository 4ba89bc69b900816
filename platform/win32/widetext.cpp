/*
 * Each conversion calls the system twice: first without a buffer to measure, then to fill a string
 * of that length.
 */
#include "widetext.h"

#include <windows.h>

namespace platform::win32 {

std::wstring widen(std::string_view text)
{
    // The system call fails on a length of zero.
    if (text.empty())
        return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring out(std::size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n);
    return out;
}

std::string narrow(std::wstring_view text)
{
    if (text.empty())
        return {};
    // Counts bytes, without a terminator: é, one UTF-16 unit, gives 2.
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string out(std::size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

} // namespace platform::win32
