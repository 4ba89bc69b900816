#include "startfailure.h"

#include "econverterror.h"
#include "errorreport.h"
#include "platform.h"

#include <cstdio>

std::string startFailureReport(const chip::EConvertError &error)
{
    return core::exceptionReport("EConvertError", platform::moduleName(),
                                 platform::codeOffset(error.raisedAt()), error.what());
}

void showStartFailure(platform::Platform &platform, const chip::EConvertError &error)
{
    const std::string report = startFailureReport(error);
    std::fputs(report.c_str(), stderr);
    std::fflush(stderr);
    platform.showErrorBox("Application Error", report);
}
