#pragma once

#include <string>
#include <string_view>

namespace core {

// A report's text as a Windows box shows it, in UTF-16: every line ends in CR LF (a line feed
// alone becomes CR LF), and the text is cut to 1,024 UTF-16 code units, never between the two
// halves of a surrogate pair. Invalid UTF-8 becomes U+FFFD.
//
// A report comes cut to 1,024 characters already (core::exceptionReport). Each character is at
// least one UTF-16 unit and each line feed becomes two, so that text is never shorter than the
// cut of the whole report: cut again here, it is what the whole report cut here would be.
std::u16string windowsBoxText(std::string_view report);

} // namespace core
