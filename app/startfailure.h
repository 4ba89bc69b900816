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

// Prints the report on stderr, for whoever started the program from a terminal: the report cut
// to its length may have lost its last line end, which the terminal gets all the same.
void printStartFailure(const std::string &report);
// Whether the report has been printed (a later failure adds its own line, not the report again).
bool startFailurePrinted();

// Prints the report and shows it in a modal "Application Error" box; returns when the box has
// been dismissed.
void showStartFailure(platform::Platform &platform, const chip::EConvertError &error);
