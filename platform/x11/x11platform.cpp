#include "x11platform.h"

#include "errorbox.h"
#include "quitsignals.h"
#include "xsettings.h"

#include <xcb/shape.h>
#include <xcb/xcbext.h>

#include <malloc.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

namespace platform {

namespace {

std::string env(const char *name)
{
    const char *value = std::getenv(name);
    return value ? value : "";
}

} // namespace

std::unique_ptr<Platform> open(int, char **argv, std::string &problem)
{
    unix_::ignoreBrokenPipes();
    // The pictures are decoded into large buffers at start, and again when the desktop's scale
    // changes the chip's size. Left to itself, the C library would take the first one's size as
    // the size from which memory is mapped apart, and keep every later buffer in its heap once
    // freed: a running program would hold on to a megabyte or more that it never uses again.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    // A Wayland session does not let a window place itself, and a chip must: the chips are
    // X windows, shown through XWayland. The box follows them there unless the user chose a Qt
    // platform.
    const bool wayland = env("XDG_SESSION_TYPE") == "wayland" || !env("WAYLAND_DISPLAY").empty();
    if (env("QT_QPA_PLATFORM").empty() && wayland)
        setenv("QT_QPA_PLATFORM", "xcb", 1);

    const std::string display = env("DISPLAY");
    if (display.empty()) {
        problem = wayland ? "crunchlet: cannot open display: DISPLAY is not set (this Wayland "
                            "session runs no XWayland, and the chips need it)"
                          : "crunchlet: cannot open display: DISPLAY is not set (no X server to "
                            "show the chip on)";
        return nullptr;
    }
    auto connection = x11::Connection::open(display, problem);
    if (!connection) {
        problem = "crunchlet: " + problem;
        return nullptr;
    }
    return std::make_unique<x11::X11Platform>(std::move(*connection), argv[0]);
}

} // namespace platform

namespace platform::x11 {

X11Platform::X11Platform(Connection connection, const char *programName)
    : program(programName ? programName : "crunchlet"), conn(std::move(connection)),
      environment(environmentScaleSources()), xsettings(conn), resources(conn),
      desktop(conn, scale), hints(conn),
      pointer(conn, loop, doubleClickSettings(xsettings.settings()), [this] { readConnection(); }),
      shared{conn, scale, pointer, windows}, stacking(conn, windows),
      keySymbols(xcb_key_symbols_alloc(conn.get()), xcb_key_symbols_free)
{
    const xcb_setup_t *setup = xcb_get_setup(conn.get());
    windows.setIdRange(setup->resource_id_base, setup->resource_id_mask);
    // The desktop rectangle is in the desktop's units; the name of its first screen is one of
    // the scale's settings.
    if (const Scale found = desktopScale(); !(found == scale)) {
        scale = found;
        shared.scale = found;
        desktop.setScale(found);
    }
    const core::Point deviceSize = scale.toDevice({chipSize.width, chipSize.height});
    picture =
        std::make_shared<ChipPicture>(conn, core::Size{deviceSize.x, deviceSize.y}, pictureEdge());
    if (!picture->decoded())
        trouble = "crunchlet: the chip picture built into the program cannot be decoded";
    startRequests = picture->requests();

    // With no window manager nobody gives a pressed chip the keyboard focus, and its close
    // key (Alt+F4) would go wherever the pointer happens to be: the program gives it, as it
    // does to the windows that no window manager handles.
    const Reply<xcb_get_window_attributes_reply_t> root(xcb_get_window_attributes_reply(
        conn.get(), xcb_get_window_attributes(conn.get(), conn.root()), nullptr));
    if (root && !(root->all_event_masks & XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT)) {
        pointer.setFocusOnPress(true, false);
        noManager = true;
        stacking.listen(false);
    }

    loop.watch(xcb_get_file_descriptor(conn.get()), [this] { readConnection(); });
    conn.flush();
}

X11Platform::~X11Platform()
{
    if (timerFd >= 0)
        ::close(timerFd);
    if (quitFd >= 0)
        ::close(quitFd);
}

std::unique_ptr<chip::NativeWindow> X11Platform::createWindow(chip::WindowEvents &events,
                                                              chip::WindowRole role)
{
    const xcb_window_t id = makeWindow(role, {0, 0}, !started);
    return std::make_unique<ChipWindow>(shared, id, events, role, chipSize,
                                        !noManager && !unmanaged);
}

xcb_window_t X11Platform::makeWindow(chip::WindowRole role, core::Point at, bool checked)
{
    xcb_connection_t *c = conn.get();
    const xcb_window_t id = xcb_generate_id(c);
    const core::Point size = scale.toDevice({chipSize.width, chipSize.height});

    const uint32_t mask = XCB_CW_BACK_PIXMAP | XCB_CW_BORDER_PIXEL | XCB_CW_OVERRIDE_REDIRECT |
                          XCB_CW_EVENT_MASK | XCB_CW_COLORMAP;
    const uint32_t values[] = {
        picture->pixmap(),
        0,
        unmanaged ? 1u : 0u,
        XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_BUTTON_MOTION |
            XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_STRUCTURE_NOTIFY |
            XCB_EVENT_MASK_FOCUS_CHANGE | XCB_EVENT_MASK_PROPERTY_CHANGE,
        conn.colormap(),
    };
    // At start a window that cannot be made is a start failure, told at once; later a chip
    // that cannot be made (the server out of memory) is one chip fewer.
    const auto create = checked ? xcb_create_window_checked : xcb_create_window;
    const xcb_void_cookie_t made =
        create(c, conn.depth(), id, conn.root(), int16_t(at.x), int16_t(at.y), uint16_t(size.x),
               uint16_t(size.y), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, conn.visual(), mask, values);
    if (checked)
        startRequests.push_back(made);

    // The shape: clicks on the transparent parts fall through, and without a compositor no
    // black box shows around the chip.
    const auto &shape = picture->shape();
    xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_YX_BANDED,
                         id, 0, 0, uint32_t(shape.size()), shape.data());
    hints.set(id, role, {size.x, size.y});
    return id;
}

// What the X server refused of the requests made at start, as one line; empty if nothing.
std::string X11Platform::startProblem()
{
    std::string problem;
    for (const xcb_void_cookie_t cookie : startRequests) {
        const Reply<xcb_generic_error_t> error(xcb_request_check(conn.get(), cookie));
        if (error && problem.empty())
            problem = "crunchlet: the X server could not make the chips' windows (X error " +
                      std::to_string(error->error_code) + " on request " +
                      std::to_string(error->major_code) + ")";
    }
    startRequests.clear();
    return problem;
}

void X11Platform::fail(const std::string &problem)
{
    if (trouble.empty())
        trouble = problem;
    if (timerFd >= 0) {
        const itimerspec off{};
        timerfd_settime(timerFd, 0, &off, nullptr);
    }
    loop.exit(1);
    ErrorBox::close();
}

namespace {

bool managerSupports(const Connection &conn, std::string_view name);

// A window manager runs (holds the root's substructure redirect) and keeps windows that ask
// to be above (it lists _NET_WM_STATE_ABOVE among what it supports).
bool managerKeepsAbove(const Connection &conn)
{
    const Reply<xcb_get_window_attributes_reply_t> root(xcb_get_window_attributes_reply(
        conn.get(), xcb_get_window_attributes(conn.get(), conn.root()), nullptr));
    return root && (root->all_event_masks & XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT) &&
           managerSupports(conn, "_NET_WM_STATE_ABOVE");
}

} // namespace

void X11Platform::judgeMoves()
{
    switch (moveCheck.verdict(std::chrono::steady_clock::now())) {
    case core::MoveCheck::Verdict::Pending:
        return;
    case core::MoveCheck::Verdict::Carried:
        judging = false;
        // A window manager that frames no chip and keeps windows that ask to be above there
        // keeps the chips above: the program need not hear of every other window's moves.
        if (!unmanaged && managerKeepsAbove(conn))
            stacking.listen(false);
        return;
    case core::MoveCheck::Verdict::Ignored:
        if (!unmanaged) {
            goUnmanaged();
            return;
        }
        judging = false;
        fail("crunchlet: no chip can travel on this desktop: the X server shows none of the "
             "chips' windows where the program puts them");
        return;
    }
}

namespace {

// Whether a window manager runs that keeps an idea of the active window (EWMH): it acts on that
// window with its own keys, whatever has the keyboard focus.
// Whether the window manager lists `name` in _NET_SUPPORTED.
bool managerSupports(const Connection &conn, std::string_view name)
{
    xcb_connection_t *c = conn.get();
    const auto atom = [&](std::string_view n) {
        const Reply<xcb_intern_atom_reply_t> r(
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, uint16_t(n.size()), n.data()), nullptr));
        return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    };
    const xcb_atom_t supported = atom("_NET_SUPPORTED");
    const xcb_atom_t wanted = atom(name);
    if (supported == XCB_ATOM_NONE || wanted == XCB_ATOM_NONE)
        return false;
    const Reply<xcb_get_property_reply_t> r(xcb_get_property_reply(
        c, xcb_get_property(c, 0, conn.root(), supported, XCB_ATOM_ATOM, 0, 4096), nullptr));
    if (!r || r->format != 32)
        return false;
    const auto *atoms = static_cast<const xcb_atom_t *>(xcb_get_property_value(r.get()));
    const int count = xcb_get_property_value_length(r.get()) / 4;
    return std::find(atoms, atoms + count, wanted) != atoms + count;
}

bool managerKeepsActiveWindow(const Connection &conn)
{
    return managerSupports(conn, "_NET_ACTIVE_WINDOW");
}

} // namespace

// The window manager keeps managed chips from travelling: every chip becomes a window it
// leaves alone, in the same place. Such a window has no task-list entry and no frame, and the
// program itself hands it the keyboard focus when it is pressed, so that Alt+F4 closes it
// (holding the keyboard too where the manager would take Alt+F4 for its own active window).
void X11Platform::goUnmanaged()
{
    unmanaged = true;
    pointer.setFocusOnPress(true, managerKeepsActiveWindow(conn));
    // No window manager keeps windows it does not handle above others.
    stacking.listen(true);
    moveCheck.restart();
    // Each chip goes on from where it was seen, not from where the program had asked it to be.
    std::vector<std::pair<ChipWindow *, xcb_translate_coordinates_cookie_t>> asked;
    for (const auto &[id, w] : windows.all())
        asked.emplace_back(w, xcb_translate_coordinates(conn.get(), id, conn.root(), 0, 0));
    for (const auto &[w, cookie] : asked) {
        const Reply<xcb_translate_coordinates_reply_t> reply(
            xcb_translate_coordinates_reply(conn.get(), cookie, nullptr));
        const core::Point at =
            reply && w->viewable() ? core::Point{reply->dst_x, reply->dst_y} : w->devicePosition();
        const xcb_window_t old = w->id();
        w->replace(makeWindow(w->role(), at, false), at, false);
        // Destroyed, not unmapped and changed: the window manager lets go of a destroyed
        // window at once, while a withdrawn one could still be in its hands when mapped again.
        xcb_destroy_window(conn.get(), old);
        if (w->shown())
            moveCheck.showRequested(std::chrono::steady_clock::now());
    }
    conn.flush();
}

// Whether the window manager has put the chip in a frame larger than the chip (a title bar, a
// border), although the chip asks for none (Motif hints): its top-level window is larger. Some
// window managers' defaults read no hint that would leave a managed window bare: fvwm's default
// configuration titles every window, herbstluftwm frames every window it manages (and draws a
// box where the chip is transparent), awesome's titles every ordinary window. A frame may
// grow after the chip went into it (a title bar added later): the frame is watched.
bool X11Platform::framed(const ChipWindow &w)
{
    xcb_connection_t *c = conn.get();
    xcb_window_t top = w.id();
    for (;;) {
        const Reply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(c, xcb_query_tree(c, top), nullptr));
        if (!tree)
            return false;
        if (tree->parent == tree->root)
            break;
        top = tree->parent;
    }
    if (top == w.id())
        return false;
    frames.insert(top);
    const Reply<xcb_get_geometry_reply_t> frame(
        xcb_get_geometry_reply(c, xcb_get_geometry(c, top), nullptr));
    return frame && largerThanChip(frame->width + 2 * frame->border_width,
                                   frame->height + 2 * frame->border_width);
}

bool X11Platform::largerThanChip(int width, int height) const
{
    const core::Point size = scale.toDevice({chipSize.width, chipSize.height});
    const core::Point was = rescaledFrom.value_or(size);
    return width > std::max(size.x, was.x) || height > std::max(size.y, was.y);
}

// ---------------------------------------------------------------------------------------------
// The loop

void X11Platform::drive(chip::Ticks &t)
{
    ticks = &t;
    timerFd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (timerFd < 0 && trouble.empty()) {
        const int error = errno;
        trouble = std::string("crunchlet: the chips' clock cannot be started (") +
                  std::strerror(error) + ")";
    }
    loop.watch(timerFd, [this] { beat(); });
    loop.setWatching(timerFd, false);
    // The chips move no faster than the X server carries out their moves: a busy server is
    // never more than a batch of moves behind, and the program never blocks writing to it.
    t.setPacer({[this] { return movesAllowed(); }, [this] { markSent(); }});
    t.setSwitch([this](bool on) { setBeating(on); });
}

void X11Platform::setBeating(bool on)
{
    if (timerFd < 0)
        return;
    const long ns = long(ticks->interval()) * 1000000L;
    itimerspec period{};
    if (on) {
        period.it_interval = {ns / 1000000000L, ns % 1000000000L};
        period.it_value = period.it_interval;
    }
    timerfd_settime(timerFd, 0, &period, nullptr);
    // While beating, the connection is read at each beat only. Afterwards, as events come;
    // some may wait in xcb's queue already, where a poll of the socket does not see them.
    loop.setWatching(timerFd, on);
    loop.setWatching(xcb_get_file_descriptor(conn.get()), !on);
    if (!on)
        loop.post([this] { readConnection(); });
}

void X11Platform::beat()
{
    uint64_t expirations = 0;
    [[maybe_unused]] const ssize_t n = ::read(timerFd, &expirations, sizeof expirations);
    // What happened since the last beat comes first: a chip moved by someone else travels on
    // from there, a chip pressed meanwhile does not move.
    if (!readEvents() || loop.exiting())
        return;
    quietSinceLastBeat = heardUpTo == heardAtLastBeat;
    heardAtLastBeat = heardUpTo;
    if (ticks && ticks->running() && ticks->beat())
        ++roundsSinceAsked;
    stacking.chipsMoved();
    // About eight times a second: an ordinary window shown over a chip is seen within a
    // quarter of a second, at the cost of one request and its answer. A new question waits for
    // four rounds of ticks as well: where the server is so busy that the chips make only a
    // tick or two a second, the answer (a thousand windows long) would otherwise cost more
    // than the moves themselves; a window over them is then seen within four of their ticks.
    if (noManager && ++beats % 4 == 0 && (stacking.asking() || roundsSinceAsked >= 4)) {
        if (!stacking.asking())
            roundsSinceAsked = 0;
        stacking.look();
    }
    if (judging) {
        const auto now = std::chrono::steady_clock::now();
        for (const auto &[id, w] : windows.all()) {
            if (w->takeShowAsked())
                moveCheck.showRequested(now);
            if (w->takeMoveSent())
                moveCheck.moveSent(now);
        }
        judgeMoves();
    }
    if (!loop.exiting())
        conn.flush();
}

bool X11Platform::readEvents()
{
    xcb_connection_t *c = conn.get();
    while (const Reply<xcb_generic_event_t> event{held ? held.release() : xcb_poll_for_event(c)}) {
        // Every event but KeymapNotify carries the number of the last request carried out.
        if ((event->response_type & 0x7f) != XCB_KEYMAP_NOTIFY &&
            int32_t(event->full_sequence - heardUpTo) > 0)
            heardUpTo = event->full_sequence;
        dispatch(event.get());
    }
    if (xcb_connection_has_error(c)) {
        fail("crunchlet: the connection to the X server was lost");
        return false;
    }
    // A frame seen larger than the chip is judged by the size it has once the window manager
    // has answered a move of a shown chip: it handles a new window (frames it, reads its hints)
    // before the requests that come after, and may frame it with its usual decoration first and
    // take that off once it has read the hint that asks for none.
    if (frameSeen && movesAnswered && !unmanaged) {
        frameSeen = false;
        if (std::any_of(windows.all().begin(), windows.all().end(),
                        [&](const auto &entry) { return framed(*entry.second); })) {
            frames.clear();
            goUnmanaged();
        }
    }
    stacking.restack();
    return true;
}

void X11Platform::readConnection()
{
    // Until nothing waits in xcb's queue: what the requests made meanwhile read from the server
    // (a reply polled for, a flush) waits there, where a poll of the socket does not see it, and
    // the connection is watched only while the chips do not beat.
    do {
        if (!readEvents() || loop.exiting())
            return;
        conn.flush();
    } while (eventQueued());
}

bool X11Platform::eventQueued()
{
    if (!held)
        held.reset(xcb_poll_for_queued_event(conn.get()));
    return held != nullptr;
}

void X11Platform::processEvents()
{
    loop.processPending();
}

int X11Platform::exec()
{
    started = true;
    if (trouble.empty())
        trouble = startProblem();
    if (!trouble.empty())
        return 1;
    loop.post([this] { readConnection(); });
    return loop.run();
}

void X11Platform::quit()
{
    // Ends every running loop, a drag's or a box's included. Nothing on the way out waits for
    // the X server, which may have stopped answering.
    loop.exit(0);
    ErrorBox::close();
}

void X11Platform::onQuitRequest(std::function<void()> request)
{
    quitRequest = std::move(request);
    if (quitFd >= 0)
        return;
    quitFd = unix_::quitSignalSocket();
    if (quitFd < 0)
        return;
    loop.watch(quitFd, [this] {
        unix_::drainQuitSignals(quitFd);
        if (quitRequest)
            quitRequest();
    });
}

void X11Platform::showErrorBox(const std::string &title, const std::string &text)
{
    if (loop.exiting())
        return;
    // Chips already out stay on the screen while the box is up, and cannot be pressed.
    if (const std::string problem = startProblem(); !problem.empty()) {
        trouble = problem;
        return;
    }
    boxUp = true;
    pointer.setBlocked(true);
    conn.flush();
    std::string problem;
    if (!ErrorBox::show(title, text, program.c_str(), loop, problem))
        trouble = "crunchlet: " + problem;
    pointer.setBlocked(false);
    boxUp = false;
}

// ---------------------------------------------------------------------------------------------
// Pacing

std::size_t X11Platform::movesAllowed()
{
    const auto now = std::chrono::steady_clock::now();
    // Sequence numbers wrap around: `a` is at or after `b` within half the range.
    auto reached = [](uint32_t a, uint32_t b) { return int32_t(a - b) >= 0; };
    while (pacer.waiting()) {
        const auto tag = uint32_t(pacer.oldestTag());
        if (reached(heardUpTo, tag)) {
            pacer.oldestAnswered(now);
            continue;
        }
        if (probe) {
            void *reply = nullptr;
            xcb_generic_error_t *error = nullptr;
            if (!xcb_poll_for_reply(conn.get(), *probe, &reply, &error))
                break;
            const Reply<void> answer(reply);
            const Reply<xcb_generic_error_t> refusal(error);
            if (reached(*probe, heardUpTo))
                heardUpTo = *probe;
            probe.reset();
            continue;
        }
        if (quietSinceLastBeat &&
            now - pacer.oldestSent() >= std::chrono::milliseconds(ticks->interval()))
            probe = xcb_get_input_focus(conn.get()).sequence;
        break;
    }
    return pacer.allowance(now, !ticks->roundBegun());
}

void X11Platform::markSent()
{
    // Answered once the server has carried out the batch's moves: their own echoes say so.
    pacer.markSent(conn.latestMove(), std::chrono::steady_clock::now());
}

// ---------------------------------------------------------------------------------------------
// Events

void X11Platform::dispatch(const xcb_generic_event_t *event)
{
    const uint8_t type = event->response_type & 0x7f;
    if (xsettings.handle(event) || resources.handle(event))
        followSettings();
    switch (type) {
    case 0: // an error of a request that nobody waits on: a window gone meanwhile, say
        return;
    case XCB_BUTTON_PRESS: {
        const auto *e = reinterpret_cast<const xcb_button_press_event_t *>(event);
        pointer.pressed(windows.find(e->event), e);
        return;
    }
    case XCB_BUTTON_RELEASE: {
        const auto *e = reinterpret_cast<const xcb_button_release_event_t *>(event);
        pointer.released(windows.find(e->event), e);
        return;
    }
    case XCB_MOTION_NOTIFY:
        pointer.moved(reinterpret_cast<const xcb_motion_notify_event_t *>(event));
        return;
    case XCB_CONFIGURE_NOTIFY: {
        const auto *e = reinterpret_cast<const xcb_configure_notify_event_t *>(event);
        if (e->event == conn.root()) {
            stacking.siblingChanged(e->window);
            if (!unmanaged && frames.count(e->window) &&
                largerThanChip(e->width + 2 * e->border_width, e->height + 2 * e->border_width))
                frameSeen = true;
        }
        if (ChipWindow *w = windows.find(e->window); w && e->event == e->window) {
            if (w->sized(e) && resizesPending > 0 && --resizesPending == 0)
                rescaledFrom.reset();
            switch (w->configured(e, event->full_sequence)) {
            case ChipWindow::News::Carried:
                movesAnswered = true;
                if (judging)
                    moveCheck.carried();
                break;
            case ChipWindow::News::Placed:
                // Where a window manager places a chip, the moves are judged again from then:
                // it may have carried out the first ones only, and answer none from now on.
                if (!unmanaged) {
                    judging = true;
                    moveCheck.reopen(std::chrono::steady_clock::now());
                }
                break;
            case ChipWindow::News::Refusing:
                if (!unmanaged) {
                    judging = true;
                    moveCheck.refused();
                }
                break;
            case ChipWindow::News::Other:
                break;
            }
        }
        return;
    }
    case XCB_REPARENT_NOTIFY: {
        const auto *e = reinterpret_cast<const xcb_reparent_notify_event_t *>(event);
        if (ChipWindow *w = windows.find(e->window); w && e->event == e->window) {
            w->reparented(e);
            stacking.reparented(e->window);
            if (!unmanaged && e->parent != conn.root() && framed(*w))
                frameSeen = true;
        }
        return;
    }
    case XCB_PROPERTY_NOTIFY: {
        // A window manager tells the size of the frame it put around a chip once it has made
        // it, which may be after the chip went into it.
        const auto *e = reinterpret_cast<const xcb_property_notify_event_t *>(event);
        if (ChipWindow *w = windows.find(e->window);
            w && !unmanaged && e->atom == conn.atoms()._NET_FRAME_EXTENTS && framed(*w))
            frameSeen = true;
        return;
    }
    case XCB_CIRCULATE_NOTIFY: {
        const auto *e = reinterpret_cast<const xcb_circulate_notify_event_t *>(event);
        if (e->event == conn.root())
            stacking.siblingChanged(e->window);
        return;
    }
    case XCB_UNMAP_NOTIFY: {
        const auto *e = reinterpret_cast<const xcb_unmap_notify_event_t *>(event);
        if (ChipWindow *w = windows.find(e->window); w && e->event == e->window)
            w->unmapped(e);
        return;
    }
    case XCB_DESTROY_NOTIFY: {
        // Destroyed by another program (the program itself destroys only windows it has
        // replaced, which are no chip's any more): closed for good, the first chip's included.
        const auto *e = reinterpret_cast<const xcb_destroy_notify_event_t *>(event);
        if (ChipWindow *w = windows.find(e->window); w && e->event == e->window)
            w->events().closeRequested();
        return;
    }
    case XCB_MAP_NOTIFY: {
        const auto *e = reinterpret_cast<const xcb_map_notify_event_t *>(event);
        if (e->event == conn.root())
            stacking.siblingChanged(e->window);
        if (ChipWindow *w = windows.find(e->window); w && e->event == e->window) {
            w->mapped(e);
            if (judging)
                moveCheck.shown(std::chrono::steady_clock::now());
        }
        return;
    }
    case XCB_KEY_PRESS:
        keyPressed(reinterpret_cast<const xcb_key_press_event_t *>(event));
        return;
    case XCB_MAPPING_NOTIFY: {
        auto *e = reinterpret_cast<xcb_mapping_notify_event_t *>(
            const_cast<xcb_generic_event_t *>(event));
        xcb_refresh_keyboard_mapping(keySymbols.get(), e);
        return;
    }
    case XCB_FOCUS_OUT: {
        const auto *e = reinterpret_cast<const xcb_focus_out_event_t *>(event);
        pointer.focusLeft(windows.find(e->event), e);
        return;
    }
    case XCB_FOCUS_IN:
        // A window manager gives a clicked chip the focus; while the box is up it belongs
        // there, or the keys that answer it go nowhere.
        if (boxUp && windows.find(reinterpret_cast<const xcb_focus_in_event_t *>(event)->event))
            ErrorBox::raise();
        return;
    case XCB_CLIENT_MESSAGE: {
        const auto *e = reinterpret_cast<const xcb_client_message_event_t *>(event);
        const Atoms &a = conn.atoms();
        if (e->type == a.WM_PROTOCOLS && e->format == 32 && e->data.data32[0] == a.WM_DELETE_WINDOW)
            if (ChipWindow *w = windows.find(e->window))
                w->events().closeRequested();
        return;
    }
    default:
        desktop.handle(event);
        return;
    }
}

void X11Platform::keyPressed(const xcb_key_press_event_t *e)
{
    // Alt+F4, the desktop's close key, on the chip that has the focus. Window managers that
    // close windows on it take it first; without one (an override-redirect chip), the program
    // closes the chip itself.
    constexpr xcb_keysym_t XK_F4 = 0xffc1;
    ChipWindow *w = windows.find(e->event);
    if (!w || pointer.dragging() || boxUp || !(e->state & XCB_MOD_MASK_1))
        return;
    bool f4 = false;
    for (int column = 0; column < 4 && !f4; ++column)
        f4 = xcb_key_symbols_get_keysym(keySymbols.get(), e->detail, column) == XK_F4;
    if (!f4)
        return;
    w->events().closeRequested();
    conn.flush();
}

} // namespace platform::x11
