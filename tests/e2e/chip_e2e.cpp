// One chip on a real X server: how it is mapped, how it travels, how it ends.

#include "desktops.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

using namespace std::chrono_literals;

namespace {

// The hints a window manager reads to show a chip bare and to name its program; the table's
// look test judges what the window managers make of them.
TEST(FirstChip, AsksForNoFrameAndCarriesTheProgramIconAndATaskListEntry)
{
    e2e::DesktopSession s(e2e::desktopRow("x11"));
    const rig::WindowId chip = s.waitForChips(1).at(0);
    auto dpy = s.desktop().dpy();
    // The first chip is the program's entry in the task list and pager.
    const auto states = rig::atoms(dpy, chip, "_NET_WM_STATE");
    EXPECT_EQ(std::count(states.begin(), states.end(), "_NET_WM_STATE_SKIP_TASKBAR"), 0);
    EXPECT_EQ(std::count(states.begin(), states.end(), "_NET_WM_STATE_SKIP_PAGER"), 0);

    // No decorations: flags say "decorations given", and the decorations are none.
    const auto motif = rig::cardinals(dpy, chip, "_MOTIF_WM_HINTS");
    ASSERT_GE(motif.size(), 3u);
    EXPECT_TRUE(motif[0] & 2u);
    EXPECT_EQ(motif[2], 0u);

    // The program icon, in its largest size among others.
    const auto icon = rig::cardinals(dpy, chip, "_NET_WM_ICON");
    bool has256 = false;
    for (std::size_t i = 0; i + 1 < icon.size(); i += 2 + std::size_t(icon[i]) * icon[i + 1])
        has256 |= icon[i] == 256 && icon[i + 1] == 256;
    EXPECT_TRUE(has256) << "the window carries no 256 px program icon";
}

// The program hears about its own moves less than about others' (it does not need the X server
// to confirm a position it asked for), but a move made by someone else must reach it: the chip
// travels on from where it was put instead of jumping back onto its old track.
class MovedByAnotherProgram : public testing::TestWithParam<e2e::DesktopRow>
{
};

TEST_P(MovedByAnotherProgram, ChipTravelsOnFromThere)
{
    e2e::DesktopSession s(GetParam(), {.width = 1920, .height = 1080});
    const rig::WindowId chip = s.waitForChips(1).at(0);
    auto dpy = s.desktop().dpy();
    for (const rig::Point put : {rig::Point{1200, 700}, rig::Point{300, 200}}) {
        SCOPED_TRACE(testing::Message() << "put at " << put.x << "," << put.y);
        rig::moveWindow(dpy, chip, put.x, put.y);
        // Half a second is at most about 32 steps of 5 px along each axis from where it was
        // put; the old track is at least 400 px away on one axis.
        const auto seen = s.desktop().track(chip, 500ms);
        ASSERT_FALSE(seen.empty());
        const rig::Point last = seen.back();
        EXPECT_LE(std::abs(last.x - put.x), 200) << "x " << last.x;
        EXPECT_LE(std::abs(last.y - put.y), 200) << "y " << last.y;
        EXPECT_FALSE(last.x == put.x && last.y == put.y) << "the chip stopped travelling";
    }
}

INSTANTIATE_TEST_SUITE_P(Desktops, MovedByAnotherProgram,
                         testing::Values(e2e::desktopRow("x11"), e2e::desktopRow("openbox")),
                         e2e::rowName);

// Any program may send a chip a ConfigureNotify: with no window manager running, a relayed
// report is nobody's word, and the chip stays on its track.
TEST(ForgedReport, MovesNoChipWhereNoWindowManagerRuns)
{
    e2e::DesktopSession s(e2e::desktopRow("x11"));
    const rig::WindowId chip = s.waitForChips(1).at(0);
    auto dpy = s.desktop().dpy();
    xcb_configure_notify_event_t forged{};
    forged.response_type = XCB_CONFIGURE_NOTIFY;
    forged.event = chip;
    forged.window = chip;
    forged.x = 30000;
    forged.y = 30000;
    forged.width = 150;
    forged.height = 137;
    xcb_send_event(dpy->connection(), 0, chip, XCB_EVENT_MASK_STRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&forged));
    dpy->sync();
    const auto seen = s.desktop().track(chip, 500ms);
    ASSERT_GT(seen.size(), 10u) << "the chip hardly moved\n" << s.logs();
    for (const rig::Point p : seen)
        ASSERT_TRUE(p.x > -150 && p.x < s.width() && p.y > -137 && p.y < s.height())
            << "the chip went to " << p.x << "," << p.y;
}

struct StartCase
{
    std::string name;
    rig::EnvOverrides env; // on top of a session's environment; DISPLAY may be replaced
    // When set, an X server runs and DISPLAY names it with this screen: ".5" is one it lacks.
    std::optional<std::string> screenOfALiveServer = std::nullopt;
    // Words the line must also hold.
    std::string mentions = "";
};

class NoDisplay : public testing::TestWithParam<StartCase>
{
};

TEST_P(NoDisplay, ExitsWithStatusOneAndOneClearLine)
{
    rig::EnvOverrides env = GetParam().env;
    env["WAYLAND_DISPLAY"] = std::nullopt;
    env["QT_QPA_PLATFORM"] = std::nullopt;
    std::optional<rig::XServer> server;
    if (GetParam().screenOfALiveServer) {
        server.emplace();
        env["DISPLAY"] = server->name() + *GetParam().screenOfALiveServer;
    }
    rig::Process program(CRUNCHLET_BINARY, {}, env);
    const auto status = program.waitExit(10s);
    ASSERT_TRUE(status.has_value());
    EXPECT_FALSE(program.exitSignal()) << "killed by a signal: " << program.stderrText();
    EXPECT_EQ(*status, 1);
    const std::string err = program.stderrText();
    EXPECT_NE(err.find("cannot open display"), std::string::npos) << err;
    const auto display = env["DISPLAY"];
    EXPECT_NE(err.find(display ? *display : "DISPLAY is not set"), std::string::npos) << err;
    EXPECT_NE(err.find(GetParam().mentions), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

INSTANTIATE_TEST_SUITE_P(
    Start, NoDisplay,
    testing::Values(StartCase{"display_unset", {{"DISPLAY", std::nullopt}}},
                    StartCase{"no_server_at_display", {{"DISPLAY", ":29871"}}},
                    StartCase{"wayland_session_without_xwayland",
                              {{"DISPLAY", std::nullopt}, {"XDG_SESSION_TYPE", "wayland"}},
                              std::nullopt,
                              "XWayland"},
                    StartCase{"screen_the_server_lacks", {}, ".5"}),
    [](const testing::TestParamInfo<StartCase> &info) { return info.param.name; });

TEST(WaylandSession, RunsOnXWayland)
{
    // A Wayland session in which the compositor is unreachable but its X server answers: the
    // program must pick X11 by itself and show its chip there.
    rig::XServerOptions o;
    rig::XServer server(o);
    rig::EnvOverrides env = server.clientEnv();
    env["XDG_SESSION_TYPE"] = "wayland";
    env["WAYLAND_DISPLAY"] = "wayland-crunchlet-test-none";
    env["QT_QPA_PLATFORM"] = std::nullopt;
    rig::Process program(CRUNCHLET_BINARY, {}, env);
    EXPECT_TRUE(rig::pollUntil(
        [&] { return !rig::findWindowsByTitle(server.display(), e2e::title).empty(); }, 20s,
        e2e::searchEvery))
        << program.stderrText();
}

// The program takes "/count" alone: arguments that look like Qt's own options change nothing
// (no other platform, title, window class or style, no file read), and a count option among
// them still counts.
struct ArgumentsCase
{
    std::string name;
    std::vector<std::string> args;
    std::size_t chips;
};

class IgnoredArguments : public testing::TestWithParam<ArgumentsCase>
{
};

TEST_P(IgnoredArguments, ChangeNothingWhateverTheyLookLike)
{
    e2e::Session s(rig::XServerOptions{}, GetParam().args);
    const auto chips = s.waitForChips(GetParam().chips); // found by the one title
    EXPECT_EQ(chips.size(), GetParam().chips);
    EXPECT_FALSE(
        rig::pollUntil([&] { return s.viewableChips().size() > GetParam().chips; }, 300ms));
    for (rig::WindowId w : chips)
        EXPECT_EQ(rig::stringProperty(s.dpy(), w, "WM_CLASS"),
                  std::optional<std::string>(std::string("crunchlet\0crunchlet\0", 20)));
    EXPECT_TRUE(s.program->running());
    const std::string err = s.program->stderrText();
    EXPECT_EQ(err.find("style"), std::string::npos) << err;
    EXPECT_EQ(err.find("platform"), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, IgnoredArguments,
    testing::Values(ArgumentsCase{"platform", {"-platform", "bogus"}, 1},
                    ArgumentsCase{"title_before_a_count", {"-title", "/count", "3"}, 3},
                    ArgumentsCase{"name_and_title", {"-name", "EvilClass", "-title", "Evil"}, 1},
                    ArgumentsCase{"style", {"-style", "bogus", "-reverse"}, 1},
                    ArgumentsCase{"display", {"-display", ":29871"}, 1}),
    [](const testing::TestParamInfo<ArgumentsCase> &info) { return info.param.name; });

} // namespace
