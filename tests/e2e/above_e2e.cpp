// A chip stays above an ordinary window that comes up, is clicked, is activated or raises
// itself later, on desktops whose window manager keeps it above and on those where the program
// must: judged by the X server's stacking order, never by the hints the program writes itself.

#include "harness.h"

#include <gtest/gtest.h>
// After GoogleTest: Xlib defines None and Bool as macros.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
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

// True when some client holds the root's substructure redirect: a window manager runs.
bool managerRuns(const std::string &display)
{
    Display *probe = XOpenDisplay(display.c_str());
    if (!probe)
        return false;
    bool taken = false;
    {
        rig::XErrorTrap trap(probe);
        XSelectInput(probe, DefaultRootWindow(probe), SubstructureRedirectMask);
        taken = trap.errors() > 0;
    }
    XCloseDisplay(probe);
    return taken;
}

// An ordinary window the size of the screen, made by a client of its own (the test's
// connection), so that it covers every chip wherever it travels.
class OrdinaryWindow
{
public:
    explicit OrdinaryWindow(Display *dpy) : dpy(dpy)
    {
        const int screen = DefaultScreen(dpy);
        win = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0,
                                  unsigned(DisplayWidth(dpy, screen)),
                                  unsigned(DisplayHeight(dpy, screen)), 0, 0, 0x808080);
        XStoreName(dpy, win, "ordinary");
        XWMHints hints{};
        hints.flags = InputHint;
        hints.input = True;
        XSetWMHints(dpy, win, &hints);
        XMapWindow(dpy, win);
        rig::sync(dpy);
    }
    ~OrdinaryWindow()
    {
        XDestroyWindow(dpy, win);
        rig::sync(dpy);
    }
    // The window asks to be raised, as an application that raises itself does.
    void raise() const
    {
        XRaiseWindow(dpy, win);
        rig::sync(dpy);
    }
    // A pager or a launcher asks the window manager to activate the window.
    void activate() const
    {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = win;
        e.xclient.message_type = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = 2; // from a pager
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(dpy, DefaultRootWindow(dpy), False,
                   SubstructureRedirectMask | SubstructureNotifyMask, &e);
        rig::sync(dpy);
    }

    Display *dpy;
    Window win = 0;
};

// The chips that the window covers, by the server's stacking order: those whose top-level
// window lies below the window's and overlaps it.
std::vector<rig::WindowId> coveredChips(Display *dpy, const std::vector<rig::WindowId> &chips,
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

class StaysAbove : public testing::TestWithParam<Desk>
{
};

TEST_P(StaysAbove, AnOrdinaryWindowShownClickedActivatedOrRaisedCoversNoChip)
{
    const Desk &d = GetParam();
    rig::XServerOptions o;
    o.windowManager = d.manager == std::vector<std::string>{"openbox"};
    rig::XServer server(o);
    TempHome home;
    rig::EnvOverrides env = server.clientEnv();
    env["HOME"] = home.path;
    env["XDG_CONFIG_HOME"] = home.path + "/.config";
    env["XDG_RUNTIME_DIR"] = std::nullopt;
    env["QT_QPA_PLATFORM"] = std::nullopt;
    std::optional<rig::Process> wm;
    if (!d.manager.empty() && !o.windowManager) {
        wm.emplace(d.manager[0], std::vector<std::string>(d.manager.begin() + 1, d.manager.end()),
                   env);
        ASSERT_TRUE(rig::pollUntil([&] { return managerRuns(server.name()); }, 10s))
            << wm->stderrText();
    }
    e2e::Desktop desktop(server);
    rig::Process program(CRUNCHLET_BINARY, {"/count", "2"}, env);
    std::vector<rig::WindowId> chips;
    ASSERT_TRUE(rig::pollUntil(
        [&] {
            chips = desktop.viewable();
            return chips.size() == 2;
        },
        20s))
        << chips.size() << " chips; " << program.stderrText();
    // A window manager that falls back to windows it leaves alone makes the chips again.
    const auto current = [&] {
        chips = desktop.viewable();
        return chips;
    };

    Display *dpy = server.display();
    OrdinaryWindow window(dpy);
    // The chips may be covered for a beat or two, until the program hears of it; never for
    // longer. Watched for a while, since a window manager carries out a raise when it gets to it.
    auto staysCovered = [&](const char *what) {
        std::optional<e2e::Clock::time_point> since;
        std::vector<rig::WindowId> covered;
        const bool stuck = rig::pollUntil(
            [&] {
                covered = coveredChips(dpy, current(), window.win);
                if (covered.empty()) {
                    since.reset();
                    return false;
                }
                const auto now = e2e::Clock::now();
                if (!since)
                    since = now;
                return now - *since >= 300ms;
            },
            1500ms);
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

INSTANTIATE_TEST_SUITE_P(Desktops, StaysAbove,
                         testing::Values(Desk{"no_window_manager", {}},
                                         Desk{"openbox", {"openbox"}}, Desk{"cwm", {"cwm"}},
                                         Desk{"fvwm", {"fvwm"}},
                                         Desk{"herbstluftwm", {"herbstluftwm"}}),
                         [](const auto &info) { return info.param.name; });

} // namespace
