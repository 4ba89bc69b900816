#pragma once

#include "chipowner.h"
#include "ticks.h"

#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace chip {
class TForm1;
}
namespace platform {
class Platform;
}

// The application object: owns every chip window for the whole run, knows which one is the
// main window, and runs the event loop.
class TApplication final : public chip::ChipOwner
{
public:
    TApplication(platform::Platform &platform, int argc, char **argv);
    ~TApplication();

    void Initialize();
    // Registers the first chip window for creation; Run creates it and stores it in *reference.
    void CreateForm(chip::TForm1 **reference);
    // Creates the registered window, shows it as the main window and runs the event loop until
    // Terminate. Returns the exit status: 0, or 1 after a failed start.
    int Run();

    // chip::ChipOwner
    chip::WindowSystem &windowSystem() override;
    chip::Ticks &ticks() override { return clock; }
    std::mt19937 &Random() override { return random; }
    std::span<const std::string> Params() const override { return args; }
    chip::TForm1 &adopt(std::unique_ptr<chip::TForm1> form) override;
    chip::TForm1 *MainForm() const override { return mainForm; }
    void Terminate() override;
    bool Terminated() const override { return terminated; }

private:
    platform::Platform &platform;
    std::vector<std::string> args;
    std::mt19937 random;
    // 62.5 ticks a second: smooth, and about the rate at which a chip has always travelled.
    chip::Ticks clock{16};
    bool terminated = false;
    chip::TForm1 **registered = nullptr;
    chip::TForm1 *mainForm = nullptr;
    std::vector<std::unique_ptr<chip::TForm1>> forms;
};
