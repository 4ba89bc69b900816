#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace core {

// The last-resort report of an error that ended the start:
//   Exception <class> in module <module> at <offset>.
//   <message>.
// The offset is eight upper-case hexadecimal digits; the full stop after the message is added
// unless it is empty or already ends with one. The whole text is cut to 1,024 characters
// (UTF-8 code points, never in the middle of one).
std::string exceptionReport(std::string_view errorClass, std::string_view module,
                            std::uint32_t offset, std::string_view message);

} // namespace core
