#include "tapplication.h"

#include "econverterror.h"
#include "platform.h"
#include "startfailure.h"
#include "tform1.h"

#include <chrono>

namespace {

std::mt19937::result_type clockSeed()
{
    const auto ticks = std::chrono::high_resolution_clock::now().time_since_epoch().count();
    return static_cast<std::mt19937::result_type>(ticks ^ (ticks >> 32));
}

} // namespace

TApplication::TApplication(platform::Platform &platform, int argc, char **argv)
    : platform(platform), args(argv + (argc > 0 ? 1 : 0), argv + argc), random(clockSeed())
{
}

// The chip windows go first, while the window system is still there.
TApplication::~TApplication()
{
    forms.clear();
}

void TApplication::Initialize()
{
    platform.drive(clock);
    platform.onQuitRequest([this] { Terminate(); });
}

chip::WindowSystem &TApplication::windowSystem()
{
    return platform;
}

void TApplication::CreateForm(chip::TForm1 **reference)
{
    registered = reference;
}

int TApplication::Run()
{
    if (registered) {
        chip::TForm1 *form = nullptr;
        try {
            form = &chip::TForm1::Create(*this, registered);
        } catch (const chip::EConvertError &error) {
            // The half-built first chip is gone already; chips spawned before the failure stay
            // on the screen until the report is dismissed, then go with the program.
            showStartFailure(platform, error);
            forms.clear();
            return 1;
        }
        if (terminated)
            return 0;
        mainForm = form;
        form->Show();
    }
    return platform.exec();
}

void TApplication::Terminate()
{
    terminated = true;
    platform.quit();
}

chip::TForm1 &TApplication::adopt(std::unique_ptr<chip::TForm1> form)
{
    forms.push_back(std::move(form));
    return *forms.back();
}
