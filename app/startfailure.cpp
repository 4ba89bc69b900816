#include "startfailure.h"

#include "econverterror.h"
#include "errorreport.h"
#include "platform.h"

#include <cstdio>

namespace {

bool printed = false;

} // namespace

std::string startFailureReport(const chip::EConvertError &error)
{
    return core::exceptionReport("EConvertError", platform::moduleName(),
                                 platform::codeOffset(error.raisedAt()), error.what());
}

void printStartFailure(const std::string &report)
{
    std::fputs(report.c_str(), stderr);
    if (report.empty() || report.back() != '\n')
        std::fputc('\n', stderr);
    std::fflush(stderr);
    printed = true;
}

bool startFailurePrinted()
{
    return printed;
}

void showStartFailure(platform::Platform &platform, const chip::EConvertError &error)
{
    const std::string report = startFailureReport(error);
    printStartFailure(report);
    platform.showErrorBox("Application Error", report);
}
