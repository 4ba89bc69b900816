// The application object on a platform that lives in memory.

#include "fakewindowsystem.h"
#include "platform.h"
#include "tapplication.h"
#include "tform1.h"
#include "ticks.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace {

struct FakePlatform final : platform::Platform
{
    std::unique_ptr<chip::NativeWindow> createWindow(chip::WindowEvents &events,
                                                     chip::WindowRole role) override
    {
        return windows.createWindow(events, role);
    }
    core::DesktopRect desktopRect() const override { return windows.desktopRect(); }
    void processEvents() override {}
    void drive(chip::Ticks &t) override { driven = &t; }
    int exec() override
    {
        ++loops;
        if (duringLoop)
            duringLoop();
        return 0;
    }
    void quit() override { ++quits; }
    void onQuitRequest(std::function<void()> request) override { quitRequest = std::move(request); }
    void showErrorBox(const std::string &title, const std::string &text) override
    {
        boxes.push_back({title, text});
        chipsWhileBoxUp = windows.windows.size();
    }

    fake::WindowSystem windows;
    chip::Ticks *driven = nullptr;
    int loops = 0;
    int quits = 0;
    std::function<void()> duringLoop;
    std::function<void()> quitRequest;
    std::vector<std::pair<std::string, std::string>> boxes;
    std::size_t chipsWhileBoxUp = 0;
};

int run(FakePlatform &p, std::vector<std::string> args)
{
    args.insert(args.begin(), "crunchlet");
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    chip::Form1 = nullptr;
    chip::juststart = true;
    TApplication Application(p, int(argv.size()), argv.data());
    Application.Initialize();
    Application.CreateForm(&chip::Form1);
    return Application.Run();
}

TEST(TApplication, ShowsTheFirstChipRunsTheLoopAndEndsWithZero)
{
    FakePlatform p;
    bool shownInLoop = false;
    p.duringLoop = [&] {
        shownInLoop = p.windows.windows.size() == 1 && p.windows.windows[0]->shown &&
                      p.windows.windows[0]->role == chip::WindowRole::Main;
    };
    EXPECT_EQ(run(p, {}), 0);
    EXPECT_EQ(p.loops, 1);
    EXPECT_TRUE(shownInLoop);
    EXPECT_NE(p.driven, nullptr) << "nobody beats the chips' clock";
    EXPECT_TRUE(p.boxes.empty());
    EXPECT_TRUE(p.windows.windows.empty()) << "every chip goes with the application";
}

TEST(TApplication, QuitRequestAndClosingTheFirstChipEndTheLoop)
{
    FakePlatform p;
    p.duringLoop = [&] {
        p.quitRequest(); // a signal
        p.windows.windows.at(0)->events.closeRequested();
    };
    EXPECT_EQ(run(p, {}), 0);
    EXPECT_EQ(p.quits, 2);
}

TEST(TApplication, FailedStartShowsTheReportInTheBoxAndEndsWithOne)
{
    FakePlatform p;
    testing::internal::CaptureStderr();
    EXPECT_EQ(run(p, {"/count", "2", "/count", "<b>x</b>"}), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(p.loops, 0) << "no event loop after a failed start";
    ASSERT_EQ(p.boxes.size(), 1u);
    EXPECT_EQ(p.boxes[0].first, "Application Error");
    const std::regex report("Exception EConvertError in module [^ ]+ at [0-9A-F]{8}\\.\n"
                            "'<b>x</b>' is not a valid integer value\\.\n");
    EXPECT_TRUE(std::regex_match(p.boxes[0].second, report)) << p.boxes[0].second;
    EXPECT_EQ(err, p.boxes[0].second) << "the same report on stderr";
    EXPECT_EQ(p.chipsWhileBoxUp, 1u) << "the chip of the earlier option stays while the box is up";
    EXPECT_TRUE(p.windows.windows.empty()) << "and goes with the program";
}

} // namespace
