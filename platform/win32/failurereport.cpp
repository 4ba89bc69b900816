/*
 * Turns a Windows error code, or a failure already put into words, into the program's exception
 * report. systemErrorReport looks up the system's text for the code and passes it to
 * failureReport, which adds the module's name and the address as an offset.
 */
#include "failurereport.h"

#include "errorreport.h"
#include "platform.h"
#include "widetext.h"

#include <string_view>

namespace platform::win32 {

// noinline: the return address must be the caller's, in the code that met the failure.
__attribute__((noinline)) const void *callSite()
{
    return __builtin_return_address(0);
}

std::string systemErrorReport(DWORD code, const void *at)
{
    // A call that failed without saying why (Wine's, for one).
    if (code == ERROR_SUCCESS)
        return failureReport("EOSError", "A call to an OS function failed", at);
    std::string text;
    wchar_t *buffer = nullptr;
    // The system allocates the text and stores its address in buffer, hence the cast and the
    // LocalFree below. Inserts such as %1 stay as they are, since no arguments are given.
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t *>(&buffer), 0, nullptr);
    if (n > 0) {
        std::wstring_view message(buffer, n);
        while (!message.empty() &&
               (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' '))
            message.remove_suffix(1);
        text = narrow(message);
    }
    if (buffer)
        LocalFree(buffer);
    std::string message = "System Error.  Code: " + std::to_string(code) + ".";
    // Without a system text the report has only the code.
    if (!text.empty())
        message += "\n" + text;
    return failureReport("EOSError", message, at);
}

std::string failureReport(const char *errorClass, const std::string &message, const void *at)
{
    return core::exceptionReport(errorClass, moduleName(), codeOffset(at), message);
}

} // namespace platform::win32
