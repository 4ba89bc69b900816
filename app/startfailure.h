#pragma once

#include <memory>
#include <string>

class EConvertError;
class QMessageBox;

// The report of an error that ended the start, as the user sees it.
std::string startFailureReport(const EConvertError &error);

// The "Application Error" box that shows the report.
std::unique_ptr<QMessageBox> startFailureBox(const std::string &report);

// Prints the report on stderr, for whoever started the program from a terminal, and shows it
// in a modal "Application Error" box; returns when the box has been dismissed.
void showStartFailure(const std::string &report);
