#pragma once

#include <string>
#include <string_view>

namespace platform::win32 {

// The program keeps text as UTF-8; Windows takes and gives UTF-16. Invalid input becomes U+FFFD.
std::wstring widen(std::string_view text);
std::string narrow(std::wstring_view text);

} // namespace platform::win32
