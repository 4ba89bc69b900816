// End-to-end test rig (rig.h): The X connection, X errors, and private X servers with their window
// manager and compositor.

#include "internal.h"

#ifndef RIG_DESKTOP_FILL
#error "RIG_DESKTOP_FILL must be the path of the desktop-fill tool (set by CMake)"
#endif

namespace rig {

using namespace detail;

namespace {

std::string hexColor(std::uint32_t rgb)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "#%06x", rgb & 0xffffffu);
    return buf;
}

} // namespace

// =============================================================================
// X connection

Display::Display(const std::string &name) : name_(name)
{
    int screen = 0;
    conn_ = xcb_connect(name.c_str(), &screen);
    if (xcb_connection_has_error(conn_)) {
        xcb_disconnect(conn_);
        fail("cannot connect to the X server at " + name);
    }
    auto it = xcb_setup_roots_iterator(xcb_get_setup(conn_));
    for (int i = 0; i < screen && it.rem; ++i)
        xcb_screen_next(&it);
    root_ = it.data->root;
    width_ = it.data->width_in_pixels;
    height_ = it.data->height_in_pixels;
    rootVisual_ = it.data->root_visual;
    // XTest's reply is cached by xcb: asked once here, not with every event.
    xcb_prefetch_extension_data(conn_, &xcb_test_id);
}

Display::~Display()
{
    xcb_disconnect(conn_);
}

std::uint32_t Display::atom(const std::string &name)
{
    if (auto it = atoms_.find(name); it != atoms_.end())
        return it->second;
    auto r = reply(conn_, xcb_intern_atom_reply,
                   xcb_intern_atom(conn_, 0, std::uint16_t(name.size()), name.c_str()));
    if (!r)
        fail("cannot intern the atom " + name);
    return atoms_[name] = r->atom;
}

std::uint32_t Display::existingAtom(const std::string &name)
{
    if (auto it = atoms_.find(name); it != atoms_.end())
        return it->second;
    auto r = reply(conn_, xcb_intern_atom_reply,
                   xcb_intern_atom(conn_, 1, std::uint16_t(name.size()), name.c_str()));
    if (!r || r->atom == XCB_ATOM_NONE)
        return XCB_ATOM_NONE;
    return atoms_[name] = r->atom;
}

std::string Display::atomName(std::uint32_t atom)
{
    auto r = reply(conn_, xcb_get_atom_name_reply, xcb_get_atom_name(conn_, atom));
    if (!r)
        return {};
    return std::string(xcb_get_atom_name_name(r.get()),
                       std::size_t(xcb_get_atom_name_name_length(r.get())));
}

void Display::sync()
{
    std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
    collect();
}

bool Display::connected() const
{
    return !xcb_connection_has_error(conn_);
}

void Display::collect()
{
    // After a round trip every event and error that came before its reply is in xcb's queue.
    while (Owned<xcb_generic_event_t> ev{xcb_poll_for_queued_event(conn_)}) {
        const int type = ev->response_type & 0x7f;
        if (type == 0) {
            ++errorCount_;
            lastErrorCode_ = reinterpret_cast<xcb_generic_error_t *>(ev.get())->error_code;
        } else if (type == XCB_CLIENT_MESSAGE) {
            const auto *m = reinterpret_cast<xcb_client_message_event_t *>(ev.get());
            ClientMessage msg{m->window, m->type, {}};
            std::copy(m->data.data32, m->data.data32 + 5, msg.data.begin());
            messages_.push_back(msg);
        }
    }
}

std::vector<ClientMessage> Display::clientMessages(WindowId win)
{
    sync();
    std::vector<ClientMessage> taken;
    for (auto it = messages_.begin(); it != messages_.end();) {
        if (win == 0 || it->window == win) {
            taken.push_back(*it);
            it = messages_.erase(it);
        } else {
            ++it;
        }
    }
    return taken;
}

// =============================================================================
// X errors

XErrorTrap::XErrorTrap(Display *dpy) : dpy_(dpy)
{
    dpy_->sync(); // earlier requests' errors are not this scope's
    startCount_ = dpy_->errorCount();
}

int XErrorTrap::errors()
{
    dpy_->sync();
    return static_cast<int>(dpy_->errorCount() - startCount_);
}

int XErrorTrap::lastErrorCode()
{
    return errors() ? dpy_->lastErrorCode() : 0;
}

void sync(Display *dpy)
{
    dpy->sync();
}

// =============================================================================
// X server

struct XServer::Impl
{
    std::filesystem::path tempDir;
    std::unique_ptr<Process> xvfb;
    std::unique_ptr<Display> dpy;
    std::unique_ptr<Process> windowManager;
    std::unique_ptr<Process> compositor;
    std::unique_ptr<Process> wallpaper;

    ~Impl()
    {
        // Clients first, while the server is still there to talk to.
        wallpaper.reset();
        compositor.reset();
        windowManager.reset();
        dpy.reset();
        xvfb.reset();
        if (!tempDir.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(tempDir, ec);
        }
    }
};

namespace {

// Focus and raise on click, move by the title bar, close by its button: the
// handful of bindings a desktop user relies on. One desktop, no margins.
const char *const kOpenboxRc = R"(<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <focus>
    <focusNew>yes</focusNew>
    <followMouse>no</followMouse>
  </focus>
  <placement>
    <policy>Smart</policy>
    <center>yes</center>
  </placement>
  <theme>
    <name>Clearlooks</name>
    <titleLayout>NLIMC</titleLayout>
    <animateIconify>no</animateIconify>
  </theme>
  <desktops>
    <number>1</number>
    <popupTime>0</popupTime>
  </desktops>
  <margins><top>0</top><bottom>0</bottom><left>0</left><right>0</right></margins>
  <keyboard></keyboard>
  <mouse>
    <dragThreshold>1</dragThreshold>
    <doubleClickTime>500</doubleClickTime>
    <context name="Client">
      <mousebind button="Left" action="Press"><action name="Focus"/><action name="Raise"/></mousebind>
      <mousebind button="Middle" action="Press"><action name="Focus"/><action name="Raise"/></mousebind>
      <mousebind button="Right" action="Press"><action name="Focus"/><action name="Raise"/></mousebind>
    </context>
    <context name="Titlebar">
      <mousebind button="Left" action="Press"><action name="Focus"/><action name="Raise"/></mousebind>
      <mousebind button="Left" action="Drag"><action name="Move"/></mousebind>
    </context>
    <context name="Close">
      <mousebind button="Left" action="Press"><action name="Focus"/><action name="Raise"/></mousebind>
      <mousebind button="Left" action="Click"><action name="Close"/></mousebind>
    </context>
  </mouse>
</openbox_config>
)";

bool selectionOwned(Display *dpy, const std::string &selection)
{
    xcb_connection_t *c = dpy->connection();
    auto r =
        reply(c, xcb_get_selection_owner_reply, xcb_get_selection_owner(c, dpy->atom(selection)));
    return r && r->owner != XCB_WINDOW_NONE;
}

bool windowManagerReady(Display *dpy)
{
    if (!selectionOwned(dpy, "WM_S0"))
        return false;
    const xcb_atom_t check = dpy->existingAtom("_NET_SUPPORTING_WM_CHECK");
    auto fromRoot = readCardinals(dpy, dpy->root(), check);
    if (fromRoot.size() != 1)
        return false;
    // The check window exists only while the manager lives, and names itself.
    auto fromCheck = readCardinals(dpy, fromRoot[0], check);
    return fromCheck.size() == 1 && fromCheck[0] == fromRoot[0];
}

bool compositorReady(Display *dpy)
{
    return selectionOwned(dpy, "_NET_WM_CM_S0");
}

// Helpers announce themselves before they are ready for new windows: openbox
// owns WM_S0 and sets _NET_SUPPORTING_WM_CHECK before it handles map
// requests, and a window mapped in between stays unmapped for good. So each
// helper only counts as ready once it has handled a probe window of ours.
// While `handled` is false the probe is mapped again every 100 ms (a new map
// request, in case the last one was dropped); afterwards it is destroyed.
bool probe(Display *dpy, WindowId win, const std::function<bool()> &handled,
           const std::function<void()> &remap, std::chrono::milliseconds timeout)
{
    auto lastMap = std::chrono::steady_clock::now() - std::chrono::hours(1);
    bool ok = pollUntil(
        [&] {
            if (handled())
                return true;
            if (std::chrono::steady_clock::now() - lastMap >= 100ms) {
                remap();
                lastMap = std::chrono::steady_clock::now();
            }
            return false;
        },
        timeout);
    destroyWindow(dpy, win);
    return ok;
}

// A 1x1 probe window for the window manager: not focusable, so focus falls
// back to where it was once the probe is gone.
bool windowManagerHandlesMaps(Display *dpy, std::chrono::milliseconds timeout)
{
    const WindowId win =
        createWindow(dpy, {.title = "rig-probe", .acceptsFocus = false, .mapped = false});
    bool managed = probe(
        dpy, win,
        [&] {
            xcb_connection_t *c = dpy->connection();
            auto tree = reply(c, xcb_query_tree_reply, xcb_query_tree(c, win));
            return tree && tree->parent != dpy->root() && isViewable(dpy, win);
        },
        [&] {
            xcb_map_window(dpy->connection(), win);
            xcb_flush(dpy->connection());
        },
        timeout);
    if (!managed)
        return false;
    // Wait for the unmanaging too, so the probe leaves no trace in the lists.
    const xcb_atom_t clientList = dpy->atom("_NET_CLIENT_LIST");
    return pollUntil(
        [&] {
            auto list = readCardinals(dpy, dpy->root(), clientList);
            return std::find(list.begin(), list.end(), win) == list.end();
        },
        timeout);
}

// A small override-redirect probe in the top-left corner, in a colour no
// wallpaper uses: the compositor is painting once it shows on screen.
bool compositorPaints(Display *dpy, std::chrono::milliseconds timeout)
{
    constexpr std::uint32_t kProbeColor = 0xff00ff;
    const WindowId win = createWindow(dpy, {.width = 4,
                                            .height = 4,
                                            .background = kProbeColor,
                                            .overrideRedirect = true,
                                            .mapped = false});
    bool painted = probe(
        dpy, win, [&] { return pixel(dpy, 1, 1) == kProbeColor; },
        [&] {
            xcb_connection_t *c = dpy->connection();
            xcb_unmap_window(c, win);
            const std::uint32_t top = XCB_STACK_MODE_ABOVE;
            xcb_configure_window(c, win, XCB_CONFIG_WINDOW_STACK_MODE, &top);
            xcb_map_window(c, win);
            xcb_flush(c);
        },
        timeout);
    // ...and gone again from the screen, now that the probe is destroyed.
    return painted && pollUntil([&] { return pixel(dpy, 1, 1) != kProbeColor; }, timeout);
}

} // namespace

XServer::XServer(const XServerOptions &options) : options_(options), impl_(std::make_unique<Impl>())
{
    if (options.width <= 0 || options.height <= 0)
        fail("XServer: bad screen size " + std::to_string(options.width) + "x" +
             std::to_string(options.height));
    const auto timeout = options.startTimeout;

    std::string dirTemplate =
        (std::filesystem::temp_directory_path() / "rig-xserver-XXXXXX").string();
    if (!::mkdtemp(dirTemplate.data()))
        fail("mkdtemp: " + errnoText(errno));
    impl_->tempDir = dirTemplate;

    // Xvfb chooses a free display number and writes it to this pipe once it
    // accepts connections.
    int displayPipe[2];
    if (::pipe2(displayPipe, O_CLOEXEC) != 0)
        fail("pipe2: " + errnoText(errno));
    Fd displayRead(displayPipe[0]);
    Fd displayWrite(displayPipe[1]);
    impl_->xvfb = std::make_unique<Process>(
        "Xvfb",
        std::vector<std::string>{"-displayfd", std::to_string(displayWrite.get()), "-screen", "0",
                                 std::to_string(options.width) + "x" +
                                     std::to_string(options.height) + "x24",
                                 "-nolisten", "tcp", "-noreset"},
        EnvOverrides{}, std::vector<int>{displayWrite.get()});
    displayWrite.reset();
    ::fcntl(displayRead.get(), F_SETFL, O_NONBLOCK);
    std::string number;
    bool eof = false;
    pollUntil(
        [&] {
            char buf[32];
            ssize_t n;
            while ((n = ::read(displayRead.get(), buf, sizeof buf)) > 0)
                number.append(buf, static_cast<std::size_t>(n));
            eof = n == 0;
            return eof || number.find('\n') != std::string::npos;
        },
        timeout);
    if (number.find('\n') == std::string::npos) {
        std::string why =
            eof ? "exited"
                : "did not report a display within " + std::to_string(timeout.count()) + " ms";
        fail("Xvfb " + why + "; its output:\n" + impl_->xvfb->stderrText());
    }
    name_ = ":" + number.substr(0, number.find('\n'));

    try {
        impl_->dpy = std::make_unique<Display>(name_);
    } catch (const std::runtime_error &) {
        fail("cannot connect to Xvfb at " + name_ + "; its output:\n" + impl_->xvfb->stderrText());
    }

    EnvOverrides helperEnv = clientEnv();
    // Keep the helpers away from the user's own configuration and caches.
    helperEnv["XDG_CONFIG_HOME"] = (impl_->tempDir / "config").string();
    helperEnv["XDG_CACHE_HOME"] = (impl_->tempDir / "cache").string();

    auto startHelper = [&](std::unique_ptr<Process> &slot, const std::string &label,
                           const std::string &program, const std::vector<std::string> &args,
                           const std::function<bool()> &ready) {
        slot = std::make_unique<Process>(program, args, helperEnv);
        Process &proc = *slot;
        bool ok = pollUntil([&] { return !proc.running() || ready(); }, timeout);
        if (!proc.running())
            fail(label + " exited with status " + std::to_string(*proc.waitExit(0ms)) +
                 "; its output:\n" + proc.stderrText());
        if (!ok)
            fail(label + " did not become ready within " + std::to_string(timeout.count()) +
                 " ms; its output:\n" + proc.stderrText());
    };

    Display *dpy = impl_->dpy.get();
    if (options.windowManager) {
        std::filesystem::path rc = impl_->tempDir / "openbox-rc.xml";
        std::ofstream(rc) << kOpenboxRc;
        startHelper(impl_->windowManager, "openbox", "openbox",
                    {"--sm-disable", "--config-file", rc.string()},
                    [dpy] { return windowManagerReady(dpy); });
        if (!windowManagerHandlesMaps(dpy, timeout))
            fail("openbox did not manage a probe window within " + std::to_string(timeout.count()) +
                 " ms; its output:\n" + impl_->windowManager->stderrText());
    }
    if (options.compositor) {
        startHelper(impl_->compositor, "picom", "picom",
                    {"--config", "/dev/null", "--backend", "xrender"},
                    [dpy] { return compositorReady(dpy); });
        if (!compositorPaints(dpy, timeout))
            fail("picom did not paint a probe window within " + std::to_string(timeout.count()) +
                 " ms; its output:\n" + impl_->compositor->stderrText());
    }
    if (options.wallpaper) {
        const std::uint32_t top = options.wallpaperColor & 0xffffff;
        const std::uint32_t bottom = options.wallpaperGradientTo.value_or(top) & 0xffffff;
        std::vector<std::string> args;
        if (options.wallpaperGradientTo)
            args = {"--gradient", hexColor(top), hexColor(bottom)};
        else
            args = {hexColor(top)};
        const int midX = options.width / 2, lastY = options.height - 1;
        // Ready when its window is mapped and both its first and last rows are
        // on screen in the right colours (so a compositor has painted it too).
        startHelper(impl_->wallpaper, "desktop-fill", RIG_DESKTOP_FILL, args, [&] {
            std::string out = impl_->wallpaper->stdoutText();
            std::size_t at = out.find("ready ");
            if (at == std::string::npos || out.find('\n', at) == std::string::npos)
                return false;
            WindowId win = std::strtoul(out.c_str() + at + 6, nullptr, 16);
            return isViewable(dpy, win) && pixel(dpy, midX, 0) == top &&
                   pixel(dpy, midX, lastY) == bottom;
        });
    }
}

XServer::~XServer() = default;

pid_t XServer::serverPid() const
{
    return impl_->xvfb->pid();
}

pid_t XServer::compositorPid() const
{
    return impl_->compositor ? impl_->compositor->pid() : -1;
}

Display *XServer::display() const
{
    return impl_->dpy.get();
}

EnvOverrides XServer::clientEnv() const
{
    return {{"DISPLAY", name_}, {"WAYLAND_DISPLAY", std::nullopt}, {"XDG_SESSION_TYPE", "x11"}};
}

std::string XServer::logs() const
{
    std::string text;
    auto add = [&](const char *label, const std::unique_ptr<Process> &proc) {
        if (proc)
            text += std::string("--- ") + label + " stderr ---\n" + proc->stderrText();
    };
    add("Xvfb", impl_->xvfb);
    add("openbox", impl_->windowManager);
    add("picom", impl_->compositor);
    add("desktop-fill", impl_->wallpaper);
    return text;
}

} // namespace rig
