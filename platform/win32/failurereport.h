#pragma once

#include <windows.h>

#include <string>

namespace platform::win32 {

// Where the code that calls it is: the address reports give.
const void *callSite();

// The report of a failure of the system's, in the form of the report of a bad count option:
//   Exception EOSError in module crunchlet.exe at 0000A1B2.
//   System Error.  Code: 1407.
//   Cannot find window class.
// `at` is the code address that met the failure.
std::string systemErrorReport(DWORD code, const void *at);

// The same for a failure that is not a system error code (the chip picture that WIC cannot
// decode): `errorClass` and `message` as given.
std::string failureReport(const char *errorClass, const std::string &message, const void *at);

} // namespace platform::win32
