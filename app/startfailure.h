#pragma once

#include <string>

namespace chip {
class EConvertError;
}
namespace platform {
class Platform;
}

// The report of an error that ended the start, as the user sees it.
std::string startFailureReport(const chip::EConvertError &error);

// Prints the report on stderr, for whoever started the program from a terminal, and shows it
// in a modal "Application Error" box; returns when the box has been dismissed.
void showStartFailure(platform::Platform &platform, const chip::EConvertError &error);
