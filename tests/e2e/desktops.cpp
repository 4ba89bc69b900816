#include "desktops.h"

#include <xcb/xcb.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#ifndef CRUNCHLET_BINARY
#error "CRUNCHLET_BINARY must be the path of the program (set by CMake)"
#endif

using namespace std::chrono_literals;

namespace e2e {

namespace {

// A name in the system's temporary folder (TMPDIR, else /tmp), for mkdtemp and mkstemp.
std::string tempName(const std::string &pattern)
{
    return (std::filesystem::temp_directory_path() / pattern).string();
}

// The same facts on both Wayland compositors whose window manager leaves a chip's moves to
// nobody (the program makes it override-redirect there).
DesktopRow unmanagedCompositor(const std::string &name)
{
    return {.name = name,
            .platform = Platform::wayland,
            .compositor = name,
            .width = 1024,
            .height = 768,
            .managedChip = false,
            .noKeyFocus = name + "'s window manager puts the X focus back on the window the "
                                 "compositor focused, and only the compositor's own input, which "
                                 "XTest does not reach, changes that",
            .noStacking = "the compositor stacks windows in its own scene: XWayland's stacking "
                          "order holds the X windows alone, and not as the compositor shows them",
            .noScreen = "XWayland is rootless: its screen holds no picture of the desktop"};
}

DesktopRow managingCompositor(const std::string &name)
{
    return {.name = name,
            .platform = Platform::wayland,
            .compositor = name,
            .width = 1024,
            .height = 768,
            .holdsInside = true,
            .closesOnRequest = true,
            .activateForFocus = true,
            .noStacking = "the compositor stacks windows in its own scene: XWayland's stacking "
                          "order holds the X windows alone, and not as the compositor shows them",
            .noScreen = "XWayland is rootless: its screen holds no picture of the desktop"};
}

std::vector<DesktopRow> makeRows()
{
    std::vector<DesktopRow> rows = {
        {.name = "x11"},
        {.name = "openbox", .openbox = true, .closesOnRequest = true},
        {.name = "openbox_picom", .openbox = true, .picom = true, .closesOnRequest = true},
        // Refuses every move of a managed window, and closes its active window on Alt+F4.
        {.name = "still_wm",
         .manager = {"--active"},
         .managedChip = false,
         .noBoxFocus = "still-wm gives no window the keyboard focus, on a map or on a click"},
        // Its taskbar along the bottom is a panel that it keeps windows out of.
        {.name = "icewm",
         .manager = {"icewm"},
         .holdsInside = true,
         .panel = true,
         .closesOnRequest = true},
        // Xfce's window manager with its own compositor; its settings (xfconf) come over the
        // session bus, which an Xfce session has.
        {.name = "xfwm4", .manager = {"dbus-run-session", "--", "xfwm4"}, .closesOnRequest = true},
        // Its default configuration without the wizard that offers to write one on the first
        // start (it holds the keyboard until answered); its bar along the bottom is a dock.
        {.name = "i3",
         .manager = {"sh", "-c",
                     "grep -v i3-config-wizard /etc/i3/config >\"$HOME/i3.config\" && exec i3 -c "
                     "\"$HOME/i3.config\""},
         .closeKeys = {"Alt_L", "Shift_L", "q"},
         .closesOnRequest = true},
        {.name = "fvwm", .manager = {"fvwm"}, .managedChip = false},
        {.name = "herbstluftwm", .manager = {"herbstluftwm"}, .managedChip = false},
        // Frames a new window with a title bar, which the chip does not ask for: the program
        // makes it again bare.
        {.name = "awesome", .manager = {"awesome"}, .managedChip = false, .edgeMargin = 50},
        // GNOME on Xorg: mutter as the X11 window manager (it composites too), with another
        // program's dock along the top, which mutter keeps windows out of.
        {.name = "gnome_xorg",
         .manager = {"dbus-run-session", "--", "mutter", "--x11", "--sm-disable"},
         .holdsInside = true,
         .panel = true,
         .dock = 40,
         .closesOnRequest = true},
        {.name = "jwm", .manager = {"jwm"}, .edgeMargin = 50, .closesOnRequest = true},
        {.name = "cwm", .manager = {"cwm"}, .closeKeys = {"Control_L", "Alt_L", "x"}},
        // KDE Plasma on X11: kwin with Plasma's shell and its panel along the bottom, which kwin
        // keeps windows out of; kwin keeps windows inside the screen, and relays its reports of
        // a window's moves late and twice.
        {.name = "kde_x11",
         .manager = {"dbus-run-session", "--", "sh", "-c", "kwin_x11 & exec plasmashell"},
         .holdsInside = true,
         .panel = true,
         .composites = true,
         .closesOnRequest = true,
         .noScreen = "kwin composites through llvmpipe here, and with several KDE sessions at "
                     "once its picture falls behind: a capture showed the chip on black in 3 of "
                     "8 tests run at once, and in none of 5 run alone"},
        // Honours the hint that asks for no decoration: the chip stays a managed window.
        {.name = "fluxbox", .manager = {"fluxbox"}, .closesOnRequest = true},
        unmanagedCompositor("weston"),
        // The pointer and keys through mutter's own input (a remote-desktop session): a click
        // reaches mutter, which gives the chip the focus.
        [] {
            DesktopRow mutter = managingCompositor("mutter");
            mutter.input = Input::mutter;
            mutter.activateForFocus = false;
            return mutter;
        }(),
        managingCompositor("kwin"),
        // The pointer through sway's own input (wlroots' virtual pointer), as a mouse's.
        [] {
            DesktopRow sway = unmanagedCompositor("sway");
            sway.input = Input::wlroots;
            sway.noKeyFocus = "sway gives an override-redirect window no keyboard focus: after a "
                              "click through sway's own pointer the X focus is None";
            return sway;
        }(),
    };
    if (haveWindowsProgram()) {
        rows.push_back({.name = "wine",
                        .platform = Platform::wine,
                        .noKeyFocus = "Wine leaves the keyboard focus of its windows to a window "
                                      "manager",
                        .noAbove = "with no window manager Wine stacks its own windows alone: "
                                   "another program's X window is no Win32 window, and nothing "
                                   "keeps a topmost window above it"});
        rows.push_back({.name = "wine_openbox",
                        .platform = Platform::wine,
                        .openbox = true,
                        .closesOnRequest = true});
    }
    return rows;
}

// A window manager started for a session, in a home of its own (no user settings: its
// defaults), once it manages windows; or still-wm in one of its modes.
class WindowManager
{
public:
    WindowManager(Desktop &desktop, const std::vector<std::string> &command, rig::EnvOverrides &env)
    {
        std::string dir = tempName("crunchlet-wm-XXXXXX");
        if (!mkdtemp(dir.data()))
            throw std::runtime_error("cannot make a home for the window manager");
        home = dir;
        env["HOME"] = home;
        env["XDG_CONFIG_HOME"] = home + "/.config";
        const std::vector<std::string> args(command.begin() + 1, command.end());
        if (command[0].starts_with("--")) {
            process.emplace(STILL_WM_BINARY, command, env);
            if (!rig::pollUntil([&] { return process->stdoutText() == "ready\n"; }, 10s))
                throw std::runtime_error("still-wm did not start: " + process->stderrText());
            return;
        }
        // No accessibility bridge: GTK's (xfwm4's, mutter's) starts an accessibility bus on the
        // session bus, which outlives the session and the test. The session bus of
        // dbus-run-session, and the settings service it starts for xfwm4, end with the window
        // manager's process group: ended alone, dbus-run-session leaves them running.
        rig::EnvOverrides own = env;
        own["NO_AT_BRIDGE"] = "1";
        process.emplace(command[0], args, rig::Launch{.env = own, .endGroup = true});
        if (!rig::pollUntil([&] { return desktop.windowManagerManages(); }, 10s, 100ms))
            throw std::runtime_error(command[0] + " did not start: " + process->stderrText());
    }
    ~WindowManager()
    {
        process.reset();
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
    }
    std::string logs() const { return process ? process->stderrText() : std::string(); }

private:
    std::string home;
    std::optional<rig::Process> process;
};

// One compositor with XWayland (wayland-session), the program's command run in it.
class WaylandLauncher
{
public:
    WaylandLauncher(const DesktopRow &row, int width, int height,
                    const std::vector<std::string> &command)
    {
        std::string path = tempName("wayland-e2e-log-XXXXXX");
        const int fd = mkstemp(path.data());
        if (fd >= 0)
            close(fd);
        logPath = path;

        int ready[2];
        if (pipe2(ready, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        // The session reports its environment on the pipe once XWayland answers.
        fcntl(ready[1], F_SETFD, 0);
        std::vector<std::string> argv = {
            "--env-fd",     std::to_string(ready[1]),
            "--log",        logPath,
            "--size",       std::to_string(width) + "x" + std::to_string(height),
            row.compositor, "--"};
        argv.insert(argv.end(), command.begin(), command.end());
        launcher = std::make_unique<rig::Process>(
            WAYLAND_SESSION_BINARY, argv, rig::EnvOverrides{{"QT_QPA_PLATFORM", std::nullopt}},
            std::vector<int>{ready[1]});
        close(ready[1]);
        std::string text;
        const auto deadline = Clock::now() + 90s;
        for (;;) {
            pollfd p{ready[0], POLLIN, 0};
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0)
                break;
            char buf[512];
            const ssize_t n = read(ready[0], buf, sizeof buf);
            if (n <= 0)
                break;
            text.append(buf, std::size_t(n));
        }
        close(ready[0]);
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);)
            if (const auto eq = line.find('='); eq != std::string::npos)
                env[line.substr(0, eq)] = line.substr(eq + 1);
        if (!env.count("DISPLAY"))
            throw std::runtime_error(row.compositor + " did not start:\n" + logs());
        // The test's connections are this process's: they need the session's X authority.
        if (env.count("XAUTHORITY"))
            setenv("XAUTHORITY", env["XAUTHORITY"].c_str(), 1);
        else
            unsetenv("XAUTHORITY");
    }
    ~WaylandLauncher()
    {
        launcher->terminate(20s);
        std::remove(logPath.c_str());
    }

    // The session's stderr (the program's with it), then the compositor's output.
    std::string logs() const
    {
        std::ifstream in(logPath);
        std::ostringstream log;
        log << in.rdbuf();
        return "stderr:\n" + launcher->stderrText() + "\ncompositor:\n" + log.str();
    }

    std::map<std::string, std::string> env; // what wayland-session reported
    std::unique_ptr<rig::Process> launcher; // its status is the program's
    std::string logPath;
};

// The compositor's own input (wayland-pointer in a wlroots compositor, mutter-input in mutter),
// moved, pressed and typed on through the compositor as a mouse and a keyboard are.
class CompositorInput : public PointerInput
{
public:
    CompositorInput(Input kind, const std::map<std::string, std::string> &session, int width,
                    int height)
        : takesKeys_(kind == Input::mutter)
    {
        int commands[2];
        if (pipe2(commands, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        rig::EnvOverrides env;
        for (const char *name : {"WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS"})
            if (session.count(name))
                env[name] = session.at(name);
        const std::string program =
            kind == Input::mutter ? MUTTER_INPUT_BINARY : WAYLAND_POINTER_BINARY;
        std::vector<std::string> args;
        if (kind == Input::wlroots)
            args = {std::to_string(width), std::to_string(height)};
        process_.emplace(program, args, rig::Launch{.env = env, .moveFds = {{commands[0], 3}}});
        close(commands[0]);
        commands_ = commands[1];
        if (!rig::pollUntil([&] { return process_->stdoutText() == "ready\n"; }, 10s))
            throw std::runtime_error(program + " did not start: " + process_->stderrText());
    }
    ~CompositorInput() override
    {
        close(commands_); // its input ends: it ends
        process_->waitExit(2s);
    }

    void move(int x, int y) override
    {
        send("move " + std::to_string(x) + " " + std::to_string(y));
    }
    void press(unsigned button) override { send("press " + std::to_string(button)); }
    void release(unsigned button) override { send("release " + std::to_string(button)); }
    bool key(const std::string &name, bool down) override
    {
        if (!takesKeys_)
            return false;
        try {
            send("key " + name + (down ? " 1" : " 0"));
        } catch (const std::runtime_error &) {
            // Keys that end the program end its session, the compositor with it: it may be gone
            // before they come up.
            if (down)
                throw;
        }
        return true;
    }

private:
    // Sends one command and waits for the compositor to have carried it out.
    void send(const std::string &command)
    {
        const std::string line = command + "\n";
        if (write(commands_, line.data(), line.size()) != ssize_t(line.size()))
            throw std::runtime_error("the compositor's input takes no commands: " +
                                     process_->stderrText());
        ++sent_;
        std::string out;
        const auto answered = [&] {
            out = process_->stdoutText();
            return std::size_t(std::count(out.begin(), out.end(), '\n')) >= sent_ + 1; // + ready
        };
        if (!rig::pollUntil(answered, 5s, 1ms))
            throw std::runtime_error("the compositor's input did not carry out \"" + command +
                                     "\": " + process_->stderrText());
        const auto last = out.rfind('\n', out.size() - 2);
        if (out.compare(last + 1, 3, "ok\n") != 0)
            throw std::runtime_error("the compositor's input: " + out.substr(last + 1));
    }

    bool takesKeys_;
    std::optional<rig::Process> process_;
    int commands_ = -1;
    std::size_t sent_ = 0;
};

// The program's command on the row's platform, after the wrapper, with the arguments.
std::vector<std::string> programCommand(const DesktopRow &row, const SessionOptions &o)
{
    std::vector<std::string> command = o.wrapper;
    if (row.platform == Platform::wine) {
#ifdef CRUNCHLET_WINDOWS_EXE
        command.insert(command.end(), {CRUNCHLET_WINE64, CRUNCHLET_WINDOWS_EXE});
#else
        throw std::runtime_error("no Windows program in this build");
#endif
    } else {
        command.push_back(CRUNCHLET_BINARY);
    }
    command.insert(command.end(), o.args.begin(), o.args.end());
    return command;
}

} // namespace

void PrintTo(const DesktopRow &row, std::ostream *os)
{
    *os << row.name;
}

bool haveWindowsProgram()
{
#ifdef CRUNCHLET_WINDOWS_EXE
    return true;
#else
    return false;
#endif
}

std::string wine64()
{
#ifdef CRUNCHLET_WINE64
    return CRUNCHLET_WINE64;
#else
    throw std::runtime_error("no Windows build: Wine is not looked for");
#endif
}

const std::vector<DesktopRow> &desktopRows()
{
    static const std::vector<DesktopRow> rows = makeRows();
    return rows;
}

const DesktopRow &desktopRow(const std::string &name)
{
    for (const DesktopRow &row : desktopRows())
        if (row.name == name)
            return row;
    throw std::runtime_error("no desktop " + name + " in the table");
}

std::string rowName(const testing::TestParamInfo<DesktopRow> &info)
{
    return info.param.name;
}

void runToEnd(const std::string &program, const std::vector<std::string> &args,
              const rig::EnvOverrides &env)
{
    rig::Process p(program, args, env);
    const auto status = p.waitExit(120s);
    if (status != 0)
        throw std::runtime_error(program + " failed: " + p.stderrText());
}

WinePrefix::WinePrefix(unsigned dpi)
{
#ifdef CRUNCHLET_WINE_TEMPLATE
    std::string dir = tempName("crunchlet-wine-XXXXXX");
    if (!mkdtemp(dir.data()))
        throw std::runtime_error("mkdtemp failed");
    base = dir;
    path = base + "/prefix";
    runToEnd("bash", {"-c",
                      "cp -al -- \"$1\" \"$2\" && for f in \"$1\"/*.reg; do "
                      "cp --remove-destination -- \"$f\" \"$2/\"; done",
                      "copy-prefix", CRUNCHLET_WINE_TEMPLATE, path});
    if (dpi != 96)
        setDpi(dpi);
#else
    (void)dpi;
    throw std::runtime_error("no Windows build: no Wine prefix to copy");
#endif
}

WinePrefix::~WinePrefix()
{
#ifdef CRUNCHLET_WINESERVER
    try {
        runToEnd(CRUNCHLET_WINESERVER, {"-k"}, env());
    } catch (const std::exception &) {
        // No wineserver left to end.
    }
#endif
    std::error_code ec;
    std::filesystem::remove_all(base, ec);
}

rig::EnvOverrides WinePrefix::env() const
{
    // No menu builder: it would write menu entries into the home folder of whoever runs the
    // tests. A session bus of the prefix's own: none autolaunched into that home either.
    return {{"WINEPREFIX", path},
            {"DBUS_SESSION_BUS_ADDRESS", bus.address()},
            {"WINEDEBUG", "-all"},
            {"WINEDLLOVERRIDES", "mscoree,mshtml,winemenubuilder.exe=d"}};
}

// The user's LogPixels, written into the registry file before any Wine program runs.
void WinePrefix::setDpi(unsigned dpi)
{
    const std::string file = path + "/user.reg";
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    std::string reg = text.str();
    const std::string section = "\n[Control Panel\\\\Desktop]";
    auto at = reg.find(section);
    if (at == std::string::npos)
        throw std::runtime_error("no desktop settings in " + file);
    at = reg.find('\n', at + 1) + 1; // past the section's line
    if (reg.compare(at, 6, "#time=") == 0)
        at = reg.find('\n', at) + 1;
    char value[40];
    std::snprintf(value, sizeof value, "\"LogPixels\"=dword:%08x\n", dpi);
    reg.insert(at, value);
    std::ofstream(file, std::ios::trunc) << reg;
}

// Another program's dock along the top of the screen that reserves its place: a window of the
// dock type with a strut, on a connection of its own.
class Dock
{
public:
    Dock(const std::string &displayName, int height) : dpy_(displayName)
    {
        const int width = dpy_.width();
        const rig::WindowId win = rig::createWindow(&dpy_, {.width = width,
                                                            .height = height,
                                                            .background = 0x3050a0,
                                                            .title = "dock",
                                                            .mapped = false});
        rig::setProperty32(&dpy_, win, "_NET_WM_WINDOW_TYPE", "ATOM",
                           {dpy_.atom("_NET_WM_WINDOW_TYPE_DOCK")});
        // left, right, top, bottom; then the start and end of each along its edge
        const std::vector<std::uint32_t> strut = {0, 0, std::uint32_t(height),    0, 0, 0, 0,
                                                  0, 0, std::uint32_t(width - 1), 0, 0};
        rig::setProperty32(&dpy_, win, "_NET_WM_STRUT_PARTIAL", "CARDINAL", strut);
        rig::setProperty32(&dpy_, win, "_NET_WM_STRUT", "CARDINAL",
                           {strut.begin(), strut.begin() + 4});
        rig::mapWindow(&dpy_, win);
    }

private:
    rig::Display dpy_;
};

struct DesktopSession::Impl
{
    std::optional<Dock> dock;
    std::optional<WinePrefix> prefix;
    std::optional<rig::XServer> server;
    std::optional<WindowManager> wm;
    std::optional<WaylandLauncher> wayland;
    std::optional<OtherWindow> userWindow;
    std::unique_ptr<rig::Process> program;

    void showUserWindow(Desktop &desktop, const std::string &displayName, int width, int height)
    {
        userWindow.emplace(displayName, rig::Geometry{width - 320, height - 240, 300, 200});
        const auto shown = [&] {
            const auto at = desktop.tryPosition(userWindow->id());
            return at && desktop.viewable("Terminal").size() == 1;
        };
        if (!rig::pollUntil(shown, 10s, searchEvery))
            throw std::runtime_error("the user's window did not show");
        // Where the window manager has put it (cwm puts a new window under the pointer, and on
        // a loaded machine it may do so late): a click beside it would reach the desktop, where
        // cwm opens its menu and takes in no window while it is open.
        const auto at = desktop.waitStill(userWindow->id(), 300ms, 10s);
        if (!at)
            throw std::runtime_error("the user's window did not come to rest");
        desktop.movePointer(at->x + 150, at->y + 100);
        desktop.click();
    }
};

DesktopSession::DesktopSession(const DesktopRow &row, const SessionOptions &o)
    : row_(row), impl_(std::make_unique<Impl>())
{
    width_ = o.width ? o.width : row.width;
    height_ = o.height ? o.height : row.height;
    if (row.platform == Platform::wine)
        impl_->prefix.emplace(o.dpi);
    const auto command = programCommand(row, o);

    if (row.platform == Platform::wayland) {
        if (o.userWindow)
            throw std::runtime_error("no user's window under Wayland: the session starts the "
                                     "program with the compositor");
        impl_->wayland.emplace(row, width_, height_, command);
        displayName_ = impl_->wayland->env["DISPLAY"];
        desktop_ = std::make_unique<Desktop>(displayName_);
        for (const auto &[name, value] : impl_->wayland->env)
            clientEnv_[name] = value;
        if (row.input != Input::xtest)
            desktop_->usePointer(
                std::make_unique<CompositorInput>(row.input, impl_->wayland->env, width_, height_));
        return;
    }

    rig::XServerOptions x;
    x.width = width_;
    x.height = height_;
    x.windowManager = row.openbox;
    x.compositor = row.picom;
    x.wallpaper = o.wallpaper;
    impl_->server.emplace(x);
    displayName_ = impl_->server->name();
    desktop_ = std::make_unique<Desktop>(*impl_->server);
    clientEnv_ = impl_->server->clientEnv();
    clientEnv_["XDG_RUNTIME_DIR"] = std::nullopt; // Qt only warns about it; keep stderr clean
    clientEnv_["QT_QPA_PLATFORM"] = std::nullopt;
    if (!row.manager.empty())
        impl_->wm.emplace(*desktop_, row.manager, clientEnv_);
    if (row.composites) {
        rig::Display *dpy = desktop_->dpy();
        const xcb_atom_t selection = dpy->atom("_NET_WM_CM_S0");
        const auto owned = [&] {
            xcb_get_selection_owner_reply_t *r = xcb_get_selection_owner_reply(
                dpy->connection(), xcb_get_selection_owner(dpy->connection(), selection), nullptr);
            const bool yes = r && r->owner != XCB_WINDOW_NONE;
            std::free(r);
            return yes;
        };
        if (!rig::pollUntil(owned, 20s, 50ms))
            throw std::runtime_error(row.name + "'s compositor did not start\n" +
                                     impl_->wm->logs());
    }
    // The desktop's own panel is up before the program starts, as on a desktop a person starts
    // the chip on: a window manager keeps a window out of a panel that came after it only
    // now and then.
    if (row.panel && !row.dock &&
        !rig::pollUntil(
            [&] {
                const auto work = desktop_->workArea();
                return work && (work->width < width_ || work->height < height_);
            },
            30s, 100ms))
        throw std::runtime_error(row.name + "'s panel did not show in the work area\n" +
                                 (impl_->wm ? impl_->wm->logs() : std::string()));
    if (row.dock)
        impl_->dock.emplace(displayName_, row.dock);
    if (o.userWindow)
        impl_->showUserWindow(*desktop_, displayName_, width_, height_);
    impl_->program = std::make_unique<rig::Process>(
        command.at(0), std::vector<std::string>(command.begin() + 1, command.end()), programEnv());
}

OtherWindow &DesktopSession::userWindow()
{
    if (!impl_->userWindow)
        throw std::runtime_error("the session has no user's window");
    return *impl_->userWindow;
}

rig::EnvOverrides DesktopSession::programEnv() const
{
    rig::EnvOverrides env = clientEnv_;
    if (impl_->prefix)
        for (const auto &[name, value] : impl_->prefix->env())
            env[name] = value;
    return env;
}

DesktopSession::~DesktopSession()
{
    impl_->program.reset();
    impl_->dock.reset();
    desktop_.reset();
    impl_->wayland.reset();
    impl_->wm.reset();
    impl_->server.reset();
    impl_->prefix.reset();
}

std::vector<rig::WindowId> DesktopSession::waitForChips(std::size_t count)
{
    std::vector<rig::WindowId> chips;
    std::size_t unmanaged = 0;
    // Generous: the Windows program under Wine, started in a prefix of its own while the other
    // tests load the machine, once showed no chip within 20 s. And gentle (searchEvery).
    const bool settled = rig::pollUntil(
        [&] {
            chips = desktop_->viewable();
            unmanaged = std::size_t(std::count_if(chips.begin(), chips.end(), [&](rig::WindowId w) {
                return rig::isOverrideRedirect(desktop_->dpy(), w);
            }));
            return chips.size() == count && unmanaged == (row_.managedChip ? 0 : count);
        },
        45s, searchEvery);
    if (!settled)
        throw std::runtime_error("expected " + std::to_string(count) + " chip windows (" +
                                 (row_.managedChip ? "managed" : "override-redirect") + "), saw " +
                                 std::to_string(chips.size()) + ", " + std::to_string(unmanaged) +
                                 " of them override-redirect\n" + logs());
    return chips;
}

std::optional<int> DesktopSession::waitExit(std::chrono::milliseconds timeout)
{
    if (impl_->wayland)
        return impl_->wayland->launcher->waitExit(timeout);
    return impl_->program->waitExit(timeout);
}

bool DesktopSession::running()
{
    if (impl_->wayland)
        return impl_->wayland->launcher->running();
    return impl_->program->running();
}

std::string DesktopSession::programStderr() const
{
    if (impl_->wayland)
        return impl_->wayland->launcher->stderrText();
    return impl_->program->stderrText();
}

std::string DesktopSession::logs() const
{
    if (impl_->wayland)
        return impl_->wayland->logs();
    std::string text =
        "program stderr:\n" + impl_->program->stderrText() + "\n" + impl_->server->logs();
    if (impl_->wm)
        text += "\nwindow manager:\n" + impl_->wm->logs();
    return text;
}

std::optional<rig::Point> holdInside(DesktopSession &s, rig::WindowId chip)
{
    Desktop &desk = s.desktop();
    // Inside the screen by `margin` on every side.
    const auto inside = [&](rig::Point p, int margin) {
        return p.x >= margin && p.y >= margin && p.x + 150 + margin <= s.width() &&
               p.y + 137 + margin <= s.height();
    };
    // Pressed only once it is four steps (20 px) inside: it stops within a tick or two of the
    // press. A chip that went on for more than four ticks after the press (a machine too busy to
    // let the program see it in time) stopped over an edge: it is let go and pressed again, at
    // most twice, each retry printed.
    Retries retries("holding the chip inside the screen", 2);
    for (;;) {
        rig::pollUntil([&] { return inside(desk.position(chip), 20); }, 5s);
        const auto held = desk.press(chip);
        if (!held || !held->still)
            return std::nullopt;
        if (inside(*held->still, 0))
            return held->still;
        desk.releaseButton(1);
        if (!retries.again("it stopped at " + std::to_string(held->still->x) + "," +
                           std::to_string(held->still->y) + ", over an edge"))
            return std::nullopt;
    }
}

} // namespace e2e
