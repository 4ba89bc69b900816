// What window managers with defaults of their own make of the chips, each run as a user gets
// it (its default configuration in a fresh home): a chip stays above an ordinary window that
// comes up, is clicked, is activated or raises itself later, judged by the X server's stacking
// order (never by the hints the program writes itself); and the chips show bare, with one
// task-list entry at most.

#include "harness.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

struct Desk
{
    std::string name;
    // The window manager's command; none when empty, openbox when "openbox" (the rig's own).
    std::vector<std::string> manager;
    // The keys that close the window that has the focus there: the window manager's own where
    // it keeps the chips, else the program's own (Alt+F4).
    std::vector<std::string> closeKeys = {"Alt_L", "F4"};
};

// A private home, so that a window manager runs with its default configuration.
class TempHome
{
public:
    TempHome()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "above-e2e-XXXXXX");
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        path = pattern;
    }
    ~TempHome() { std::filesystem::remove_all(path); }
    std::string path;
};

// An ordinary window the size of the screen, made by a client of its own (the test's
// connection), so that it covers every chip wherever it travels.
class OrdinaryWindow
{
public:
    explicit OrdinaryWindow(rig::Display *dpy) : dpy(dpy)
    {
        win = rig::createWindow(dpy, {.width = dpy->width(),
                                      .height = dpy->height(),
                                      .background = 0x808080,
                                      .title = "ordinary",
                                      .acceptsFocus = true});
    }
    ~OrdinaryWindow() { rig::destroyWindow(dpy, win); }
    // The window asks to be raised, as an application that raises itself does.
    void raise() const { rig::raiseWindow(dpy, win); }
    // A pager or a launcher asks the window manager to activate the window.
    void activate() const
    {
        rig::sendToWindowManager(dpy, win, "_NET_ACTIVE_WINDOW", {2 /* from a pager */, 0});
    }

    rig::Display *dpy;
    rig::WindowId win = 0;
};

// True once `fault` has held for `span` without a break, within `timeout`. The program puts a
// fault right within a beat or two of hearing of it (a chip covered, a chip framed), which a
// sample may catch; one that lasts is what a person sees.
bool lasts(const std::function<bool()> &fault, std::chrono::milliseconds span,
           std::chrono::milliseconds timeout)
{
    std::optional<e2e::Clock::time_point> since;
    return rig::pollUntil(
        [&] {
            if (!fault()) {
                since.reset();
                return false;
            }
            const auto now = e2e::Clock::now();
            if (!since)
                since = now;
            return now - *since >= span;
        },
        timeout);
}

// The chips that the window covers, by the server's stacking order: those whose top-level
// window lies below the window's and overlaps it.
std::vector<rig::WindowId> coveredChips(rig::Display *dpy, const std::vector<rig::WindowId> &chips,
                                        rig::WindowId window)
{
    rig::XErrorTrap trap(dpy);
    const auto order = rig::stackingOrder(dpy);
    const auto at = [&](rig::WindowId top) {
        return std::find(order.begin(), order.end(), top) - order.begin();
    };
    const rig::WindowId cover = rig::topLevel(dpy, window);
    const rig::Geometry c = rig::geometry(dpy, cover);
    std::vector<rig::WindowId> covered;
    for (rig::WindowId chip : chips) {
        rig::WindowId top = 0;
        rig::Geometry g;
        try {
            top = rig::topLevel(dpy, chip);
            g = rig::geometry(dpy, top);
        } catch (const std::runtime_error &) {
            continue; // made again meanwhile, as a window no manager handles
        }
        const bool overlap = g.x < c.x + c.width && c.x < g.x + g.width && g.y < c.y + c.height &&
                             c.y < g.y + g.height;
        if (overlap && at(top) < at(cover))
            covered.push_back(chip);
    }
    return covered;
}

void PrintTo(const Desk &d, std::ostream *os)
{
    *os << d.name;
}

// The program with `args` on a desktop of the table, its window manager started first.
struct DeskSession
{
    DeskSession(const Desk &d, const std::vector<std::string> &args)
        : server(options(d)), env(server.clientEnv())
    {
        env["HOME"] = home.path;
        env["XDG_CONFIG_HOME"] = home.path + "/.config";
        env["XDG_RUNTIME_DIR"] = std::nullopt;
        env["QT_QPA_PLATFORM"] = std::nullopt;
        if (!d.manager.empty() && d.manager[0] != "openbox") {
            wm.emplace(d.manager[0],
                       std::vector<std::string>(d.manager.begin() + 1, d.manager.end()), env);
            if (!rig::pollUntil([&] { return rig::windowManagerRuns(server.display()); }, 10s))
                throw std::runtime_error(d.name + " did not start: " + wm->stderrText());
        }
        desktop.emplace(server);
        program.emplace(CRUNCHLET_BINARY, args, env);
    }
    static rig::XServerOptions options(const Desk &d)
    {
        rig::XServerOptions o;
        o.windowManager = d.manager == std::vector<std::string>{"openbox"};
        return o;
    }
    // The viewable chips, once there are `count`.
    std::vector<rig::WindowId> waitForChips(std::size_t count)
    {
        std::vector<rig::WindowId> chips;
        rig::pollUntil(
            [&] {
                chips = desktop->viewable();
                return chips.size() == count;
            },
            20s);
        return chips;
    }

    rig::XServer server;
    TempHome home;
    rig::EnvOverrides env;
    std::optional<rig::Process> wm;
    std::optional<e2e::Desktop> desktop;
    std::optional<rig::Process> program;
};

class OnDesktop : public testing::TestWithParam<Desk>
{
};

TEST_P(OnDesktop, AnOrdinaryWindowShownClickedActivatedOrRaisedCoversNoChip)
{
    DeskSession s(GetParam(), {"/count", "2"});
    e2e::Desktop &desktop = *s.desktop;
    rig::Process &program = *s.program;
    rig::XServer &server = s.server;
    std::vector<rig::WindowId> chips = s.waitForChips(2);
    ASSERT_EQ(chips.size(), 2u) << program.stderrText();
    // A window manager that falls back to windows it leaves alone makes the chips again.
    const auto current = [&] {
        chips = desktop.viewable();
        return chips;
    };

    rig::Display *dpy = server.display();
    OrdinaryWindow window(dpy);
    // The chips may be covered for a beat or two, until the program hears of it; never for
    // longer. Watched for a while, since a window manager carries out a raise when it gets to it.
    auto staysCovered = [&](const char *what) {
        std::vector<rig::WindowId> covered;
        const bool stuck = lasts(
            [&] {
                covered = coveredChips(dpy, current(), window.win);
                return !covered.empty();
            },
            300ms, 1500ms);
        EXPECT_FALSE(stuck) << what << ": " << covered.size() << " of " << chips.size()
                            << " chips covered for good";
        EXPECT_EQ(coveredChips(dpy, current(), window.win), std::vector<rig::WindowId>{}) << what;
    };
    staysCovered("shown");
    // A click on the window where no chip is: the chips travel, so aim at a corner of the
    // window away from both.
    std::optional<rig::Point> spot;
    ASSERT_TRUE(rig::pollUntil(
        [&] {
            for (rig::Point p : {rig::Point{20, 780}, rig::Point{1260, 780}, rig::Point{20, 20},
                                 rig::Point{1260, 20}}) {
                rig::movePointer(dpy, p.x, p.y);
                if (std::none_of(chips.begin(), chips.end(),
                                 [&](rig::WindowId c) { return desktop.pointerOver(c); })) {
                    spot = p;
                    return true;
                }
            }
            return false;
        },
        5s));
    rig::click(dpy);
    staysCovered("clicked");
    window.activate();
    staysCovered("activated");
    window.raise();
    staysCovered("raised itself");
    EXPECT_TRUE(program.running()) << program.stderrText();
}

// A task list shows the windows in the window manager's client list that do not ask to be left
// out of it.
int taskListEntries(rig::Display *dpy, const std::vector<rig::WindowId> &chips)
{
    const auto clients = rig::cardinals(dpy, dpy->root(), "_NET_CLIENT_LIST");
    int entries = 0;
    for (rig::WindowId chip : chips) {
        const auto states = rig::atoms(dpy, chip, "_NET_WM_STATE");
        entries += std::count(clients.begin(), clients.end(), chip) > 0 &&
                   std::count(states.begin(), states.end(), "_NET_WM_STATE_SKIP_TASKBAR") == 0;
    }
    return entries;
}

TEST_P(OnDesktop, ChipsShowBareWithOneTaskListEntryAtMost)
{
    DeskSession s(GetParam(), {"/count", "3"});
    rig::Display *dpy = s.server.display();
    std::vector<rig::WindowId> chips = s.waitForChips(3);
    ASSERT_EQ(chips.size(), 3u) << s.program->stderrText();
    // Bare: each chip's top-level window is the chip itself or a frame of the chip's size (no
    // title, no border, nothing drawn around the picture). A window manager frames a new window
    // at once, and the program may then make the chips again.
    std::vector<std::string> framed;
    int entries = 0;
    const auto faulty = [&] {
        framed.clear();
        chips = s.desktop->viewable();
        rig::XErrorTrap trap(dpy);
        for (rig::WindowId chip : chips) {
            try {
                const rig::Geometry g = rig::geometry(dpy, rig::topLevel(dpy, chip));
                if (g.width != 150 || g.height != 137)
                    framed.push_back(std::to_string(g.width) + "x" + std::to_string(g.height));
            } catch (const std::runtime_error &) {
                framed.push_back("gone"); // made again meanwhile
            }
        }
        entries = taskListEntries(dpy, chips);
        return chips.size() != 3 || !framed.empty() || entries > 1;
    };
    const auto said = [&] {
        return std::to_string(chips.size()) + " chips, framed: " + std::to_string(framed.size()) +
               (framed.empty() ? "" : " (" + framed[0] + ")") +
               "; task-list entries: " + std::to_string(entries);
    };
    EXPECT_FALSE(lasts(faulty, 300ms, 2s)) << said();
    EXPECT_FALSE(faulty()) << said();
    EXPECT_TRUE(s.program->running()) << s.program->stderrText();
}

TEST_P(OnDesktop, APressedSpawnedChipHidesOnTheCloseKeyAndTheFirstEndsTheProgram)
{
    const Desk &d = GetParam();
    DeskSession s(d, {"/count", "2"});
    rig::Display *dpy = s.server.display();
    std::vector<rig::WindowId> chips = s.waitForChips(2);
    ASSERT_EQ(chips.size(), 2u) << s.program->stderrText();
    // Where the program makes the chips again, they are pressed once that is done: the same
    // two windows for half a second.
    ASSERT_TRUE(lasts(
        [&] {
            const auto now = s.desktop->viewable();
            const bool same = now == chips;
            chips = now;
            return same && chips.size() == 2;
        },
        500ms, 10s))
        << chips.size() << " chips; " << s.program->stderrText();
    const auto skips = [&](rig::WindowId w) {
        const auto states = rig::atoms(dpy, w, "_NET_WM_STATE");
        return std::count(states.begin(), states.end(), "_NET_WM_STATE_SKIP_TASKBAR") > 0;
    };
    const rig::WindowId spawned = skips(chips[0]) ? chips[0] : chips[1];
    const rig::WindowId first = spawned == chips[0] ? chips[1] : chips[0];
    ASSERT_TRUE(skips(spawned) && !skips(first));

    const auto closeByKey = [&](rig::WindowId chip) {
        ASSERT_TRUE(s.desktop->press(chip));
        rig::releaseButton(dpy, 1);
        ASSERT_TRUE(rig::pollUntil([&] { return s.desktop->focused() == chip; }, 5s))
            << "focus is on " << s.desktop->focused();
        rig::tapKeys(dpy, d.closeKeys);
    };
    // Two chips set off together, and may travel one over the other for good: the spawned one
    // is moved away first, as another program may move it.
    const auto at = s.desktop->tryPosition(first);
    ASSERT_TRUE(at);
    rig::moveWindow(dpy, spawned, (at->x + 600) % 1000, (at->y + 400) % 600);
    closeByKey(spawned);
    ASSERT_TRUE(rig::pollUntil([&] { return !rig::isViewable(dpy, spawned); }, 5s))
        << "the spawned chip still shows";
    EXPECT_TRUE(s.program->running());
    closeByKey(first);
    const auto status = s.program->waitExit(5s);
    ASSERT_TRUE(status.has_value()) << "the first chip's close key did not end the program";
    EXPECT_EQ(*status, 0) << s.program->stderrText();
}

INSTANTIATE_TEST_SUITE_P(
    Desktops, OnDesktop,
    testing::Values(Desk{"no_window_manager", {}}, Desk{"openbox", {"openbox"}},
                    Desk{"cwm", {"cwm"}, {"Control_L", "Alt_L", "x"}}, Desk{"fvwm", {"fvwm"}},
                    Desk{"herbstluftwm", {"herbstluftwm"}}, Desk{"awesome", {"awesome"}}),
    [](const auto &info) { return info.param.name; });

} // namespace
