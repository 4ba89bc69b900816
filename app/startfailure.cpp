#include "startfailure.h"

#include "econverterror.h"
#include "errorreport.h"

#include <QMessageBox>

#include <cstdio>
#include <filesystem>

namespace {

// The program file's name without its directory.
std::string moduleName()
{
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string("crunchlet") : exe.filename().string();
}

} // namespace

std::string startFailureReport(const EConvertError &error)
{
    return core::exceptionReport("EConvertError", moduleName(), error.codeOffset(),
                                 error.what());
}

std::unique_ptr<QMessageBox> startFailureBox(const std::string &report)
{
    // Owned by no window; modal for the whole program, so chips already on the screen cannot
    // be pressed while it is up. The text comes from the command line: plain text, never markup.
    auto box = std::make_unique<QMessageBox>(QMessageBox::Critical,
                                             QStringLiteral("Application Error"),
                                             QString::fromUtf8(report), QMessageBox::Ok);
    box->setTextFormat(Qt::PlainText);
    box->setWindowModality(Qt::ApplicationModal);
    box->setDefaultButton(QMessageBox::Ok);
    // In the chips' own layer, and mapped after them: not hidden behind a chip.
    box->setWindowFlag(Qt::WindowStaysOnTopHint);
    return box;
}

void showStartFailure(const std::string &report)
{
    std::fputs(report.c_str(), stderr);
    std::fflush(stderr);
    startFailureBox(report)->exec();
}
