#include "harness.h"

#include "xcbreply.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>
#include <thread>

#include <unistd.h>

#ifndef CRUNCHLET_BINARY
#error "CRUNCHLET_BINARY must be the path of the program (set by CMake)"
#endif

namespace e2e {

bool Retries::again(const std::string &why)
{
    if (made_ >= allowed_) {
        std::printf("no retry left (%s, at most %d): %s\n", what_.c_str(), allowed_, why.c_str());
        std::fflush(stdout);
        return false;
    }
    ++made_;
    std::printf("retry %d of at most %d (%s): %s\n", made_, allowed_, what_.c_str(), why.c_str());
    std::fflush(stdout);
    return true;
}

std::string Retries::summary() const
{
    if (made_ == 0)
        return {};
    return what_ + ": " + std::to_string(made_) + " retries, at most " + std::to_string(allowed_);
}

rig::Point Move::direction() const
{
    auto sign = [](int v) { return (v > 0) - (v < 0); };
    return {sign(to.x - from.x), sign(to.y - from.y)};
}

struct Follower::Impl
{
    // A window on the way from a followed window up to the root, as its last report gave it.
    struct Node
    {
        int x = 0, y = 0, border = 0; // its outer top-left in its parent, and its border
        // The sequence number of the request that read it: reports older than that are in it.
        std::uint32_t readAt = 0;
    };
    struct Followed
    {
        xcb_window_t window;
        std::vector<xcb_window_t> chain; // the window, its parent, ... up to a child of the root
        std::optional<rig::Point> at;
        bool gone = false;
        bool stale = false; // its ancestors changed: read them again
    };

    xcb_connection_t *conn = nullptr;
    xcb_window_t root = 0;
    std::map<xcb_window_t, Node> nodes;
    std::vector<Followed> followed;

    // Whether a report numbered `sequence` came before the read numbered `readAt`. Sequence
    // numbers wrap; the two are close together.
    static bool before(std::uint32_t sequence, std::uint32_t readAt)
    {
        return std::int32_t(sequence - readAt) < 0;
    }

    // Asks for the window's reports, then reads where it is and its parent, and so on up to the
    // root. Asking first means that no move falls between what is read and the reports.
    void readChain(Followed &f)
    {
        f.chain.clear();
        f.stale = false;
        xcb_window_t w = f.window;
        for (int depth = 0; depth < 16; ++depth) {
            const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
            xcb_change_window_attributes(conn, w, XCB_CW_EVENT_MASK, &mask);
            const auto geometry = xcb_get_geometry(conn, w);
            const auto tree = xcb_query_tree(conn, w);
            const auto g = rig::reply(conn, xcb_get_geometry_reply, geometry);
            const auto t = rig::reply(conn, xcb_query_tree_reply, tree);
            if (!g || !t) {
                // The window is gone; an ancestor that went has left its child elsewhere, which
                // that child's ReparentNotify tells.
                f.gone = w == f.window;
                f.stale = !f.gone;
                return;
            }
            nodes[w] = Node{g->x, g->y, g->border_width, geometry.sequence};
            f.chain.push_back(w);
            if (t->parent == root || t->parent == XCB_WINDOW_NONE)
                return;
            w = t->parent;
        }
    }

    std::optional<rig::Point> positionOf(const Followed &f) const
    {
        if (f.gone)
            return std::nullopt;
        if (f.stale)
            return f.at;
        rig::Point p;
        for (xcb_window_t w : f.chain) {
            const Node &n = nodes.at(w);
            p.x += n.x + n.border;
            p.y += n.y + n.border;
        }
        return p;
    }

    bool inChain(const Followed &f, xcb_window_t w) const
    {
        return std::find(f.chain.begin(), f.chain.end(), w) != f.chain.end();
    }

    // One report from the server: the positions it changes go to `moved`.
    void handle(const xcb_generic_event_t *event, const Moved &moved)
    {
        // 0 is an error (a window that went before its reports were asked for); the top bit
        // marks an event another client sent.
        const std::uint8_t type = event->response_type & 0x7f;
        if (type == 0 || (event->response_type & 0x80))
            return;
        xcb_window_t window = XCB_WINDOW_NONE;
        switch (type) {
        case XCB_CONFIGURE_NOTIFY:
            window = reinterpret_cast<const xcb_configure_notify_event_t *>(event)->window;
            break;
        case XCB_GRAVITY_NOTIFY: // a parent's resize moved the window by its gravity
            window = reinterpret_cast<const xcb_gravity_notify_event_t *>(event)->window;
            break;
        case XCB_REPARENT_NOTIFY:
            window = reinterpret_cast<const xcb_reparent_notify_event_t *>(event)->window;
            break;
        case XCB_DESTROY_NOTIFY:
            window = reinterpret_cast<const xcb_destroy_notify_event_t *>(event)->window;
            break;
        default:
            return;
        }
        const auto n = nodes.find(window);
        if (n == nodes.end() || before(event->full_sequence, n->second.readAt))
            return;
        Node &node = n->second;
        if (type == XCB_CONFIGURE_NOTIFY) {
            const auto *e = reinterpret_cast<const xcb_configure_notify_event_t *>(event);
            node.x = e->x;
            node.y = e->y;
            node.border = e->border_width;
        } else if (type == XCB_GRAVITY_NOTIFY) {
            const auto *e = reinterpret_cast<const xcb_gravity_notify_event_t *>(event);
            node.x = e->x;
            node.y = e->y;
        }
        for (std::size_t i = 0; i < followed.size(); ++i) {
            Followed &f = followed[i];
            if (f.gone || !inChain(f, window))
                continue;
            if (type == XCB_DESTROY_NOTIFY && window == f.window)
                f.gone = true;
            else if (type == XCB_REPARENT_NOTIFY || type == XCB_DESTROY_NOTIFY)
                readChain(f);
            report(i, moved);
        }
    }

    void report(std::size_t i, const Moved &moved)
    {
        Followed &f = followed[i];
        const auto now = positionOf(f);
        if (now && f.at && !(*now == *f.at) && moved)
            moved(i, Move{*f.at, *now});
        f.at = now;
    }
};

Follower::Follower(const std::string &displayName, const std::vector<rig::WindowId> &windows)
    : impl_(std::make_unique<Impl>())
{
    int screen = 0;
    impl_->conn = xcb_connect(displayName.c_str(), &screen);
    if (xcb_connection_has_error(impl_->conn)) {
        xcb_disconnect(impl_->conn);
        throw std::runtime_error("cannot connect to the X server at " + displayName);
    }
    auto it = xcb_setup_roots_iterator(xcb_get_setup(impl_->conn));
    for (int i = 0; i < screen && it.rem; ++i)
        xcb_screen_next(&it);
    impl_->root = it.data->root;
    for (rig::WindowId w : windows) {
        impl_->followed.push_back({xcb_window_t(w), {}, std::nullopt});
        impl_->readChain(impl_->followed.back());
        impl_->followed.back().at = impl_->positionOf(impl_->followed.back());
    }
}

Follower::~Follower()
{
    xcb_disconnect(impl_->conn);
}

bool Follower::follow(const Moved &moved, const std::function<bool()> &done,
                      std::chrono::milliseconds timeout)
{
    return rig::pollUntil(
        [&] {
            while (xcb_generic_event_t *event = xcb_poll_for_event(impl_->conn)) {
                impl_->handle(event, moved);
                std::free(event);
            }
            if (xcb_connection_has_error(impl_->conn)) {
                for (auto &f : impl_->followed) {
                    f.gone = true;
                    f.at.reset();
                }
            }
            // A chain that could not be read whole is read again.
            for (std::size_t i = 0; i < impl_->followed.size(); ++i) {
                if (impl_->followed[i].stale && !impl_->followed[i].gone) {
                    impl_->readChain(impl_->followed[i]);
                    impl_->report(i, moved);
                }
            }
            return done();
        },
        timeout, std::chrono::milliseconds(1));
}

std::optional<Move> Follower::nextMove(std::chrono::milliseconds timeout, std::size_t i)
{
    std::optional<Move> first;
    follow(
        [&](std::size_t j, const Move &m) {
            if (j == i && !first)
                first = m;
        },
        [&] { return first || !at(i); }, timeout);
    return first;
}

std::optional<rig::Point> Follower::at(std::size_t i) const
{
    return impl_->followed.at(i).at;
}

Desktop::Desktop(const rig::XServer &server) : dpy_(server.display()) {}

Desktop::Desktop(const std::string &displayName)
    : own_(std::make_unique<rig::Display>(displayName)), dpy_(own_.get())
{
}

Desktop::~Desktop() = default;

std::vector<rig::WindowId> Desktop::viewable(const std::string &windowTitle)
{
    return rig::findWindowsByTitle(dpy_, windowTitle, rig::Find::viewable);
}

std::vector<std::optional<rig::Point>> Desktop::positions(const std::vector<rig::WindowId> &windows)
{
    std::vector<xcb_translate_coordinates_cookie_t> cookies;
    cookies.reserve(windows.size());
    for (rig::WindowId w : windows)
        cookies.push_back(
            xcb_translate_coordinates(dpy_->connection(), xcb_window_t(w), dpy_->root(), 0, 0));
    std::vector<std::optional<rig::Point>> at;
    at.reserve(windows.size());
    for (auto cookie : cookies) {
        const auto r = rig::reply(dpy_->connection(), xcb_translate_coordinates_reply, cookie);
        at.push_back(r ? std::optional(rig::Point{r->dst_x, r->dst_y}) : std::nullopt);
    }
    return at;
}

std::optional<rig::Point> Desktop::tryPosition(rig::WindowId win)
{
    return positions({win}).front();
}

rig::Point Desktop::position(rig::WindowId win)
{
    if (const auto p = tryPosition(win))
        return *p;
    throw std::runtime_error("window " + std::to_string(win) + " is gone");
}

Follower Desktop::follow(const std::vector<rig::WindowId> &windows) const
{
    return Follower(dpy_->name(), windows);
}

std::vector<rig::Point>
Desktop::track(rig::WindowId chip, std::chrono::milliseconds duration,
               const std::function<bool(const std::vector<rig::Point> &)> &enough)
{
    Follower f(dpy_->name(), {chip});
    std::vector<rig::Point> seen;
    bool enoughSeen = false;
    const auto moved = [&](std::size_t, const Move &m) {
        const bool ordinary = std::abs(m.to.x - m.from.x) == 5 && std::abs(m.to.y - m.from.y) == 5;
        if (enoughSeen || (seen.empty() && !ordinary))
            return;
        seen.push_back(m.to);
        enoughSeen = enough && enough(seen);
    };
    f.follow(
        moved, [&] { return !seen.empty() || !f.at(); }, std::chrono::seconds(5));
    if (seen.empty())
        return seen;
    const auto end = Clock::now() + duration;
    f.follow(
        moved, [&] { return enoughSeen || !f.at() || Clock::now() >= end; },
        duration + std::chrono::seconds(1));
    return seen;
}

Desktop::Settled Desktop::settle(rig::WindowId win, std::chrono::milliseconds quiet,
                                 std::chrono::milliseconds timeout, Clock::time_point since)
{
    Follower f(dpy_->name(), {win});
    Settled s{std::nullopt, since};
    const bool still =
        f.follow([&](std::size_t, const Move &) { s.lastMove = Clock::now(); },
                 [&] { return !f.at() || Clock::now() - s.lastMove >= quiet; }, timeout);
    if (still)
        s.still = f.at();
    return s;
}

std::optional<rig::Point> Desktop::waitStill(rig::WindowId win, std::chrono::milliseconds quiet,
                                             std::chrono::milliseconds timeout)
{
    return settle(win, quiet, timeout, Clock::now()).still;
}

std::optional<rig::Point> Desktop::nextDirection(rig::WindowId win,
                                                 std::chrono::milliseconds timeout)
{
    Follower f(dpy_->name(), {win});
    if (const auto m = f.nextMove(timeout))
        return m->direction();
    return std::nullopt;
}

std::vector<double> Desktop::tickRates(const std::vector<rig::WindowId> &chips,
                                       std::chrono::duration<double> span)
{
    Follower f(dpy_->name(), chips);
    std::vector<long> steps(chips.size(), 0);
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration_cast<Clock::duration>(span);
    f.follow([&](std::size_t i, const Move &m) { steps[i] += std::abs(m.to.x - m.from.x) / 5; },
             [&] { return Clock::now() >= end; },
             std::chrono::duration_cast<std::chrono::milliseconds>(span) + std::chrono::seconds(5));
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    std::vector<double> rates;
    for (long s : steps)
        rates.push_back(double(s) / elapsed);
    return rates;
}

bool Desktop::pointerOver(rig::WindowId win)
{
    // From the root down the windows that hold the pointer: the root's child, a frame's child...
    xcb_window_t at = dpy_->root();
    for (int depth = 0; depth < 8; ++depth) {
        const auto r = rig::reply(dpy_->connection(), xcb_query_pointer_reply,
                                  xcb_query_pointer(dpy_->connection(), at));
        if (!r || !r->same_screen || r->child == XCB_WINDOW_NONE)
            return false;
        if (r->child == win)
            return true;
        at = r->child;
    }
    return false;
}

rig::WindowId Desktop::focused()
{
    const auto r = rig::reply(dpy_->connection(), xcb_get_input_focus_reply,
                              xcb_get_input_focus(dpy_->connection()));
    return r ? r->focus : 0;
}

void Desktop::movePointer(int x, int y)
{
    if (!input_) {
        rig::movePointer(dpy_, x, y);
        return;
    }
    input_->move(x, y);
    // XWayland has the pointer's place only while it is over one of its windows.
    rig::pollUntil(
        [&] {
            const rig::Point at = rig::pointerPosition(dpy_);
            return at.x == x && at.y == y;
        },
        std::chrono::milliseconds(500), std::chrono::milliseconds(1));
}

void Desktop::pressButton(unsigned button)
{
    if (!input_) {
        rig::pressButton(dpy_, button);
        return;
    }
    input_->press(button);
    rig::pollUntil([&] { return rig::buttonDown(dpy_, button); }, std::chrono::milliseconds(500),
                   std::chrono::milliseconds(1));
}

void Desktop::releaseButton(unsigned button)
{
    if (!input_) {
        rig::releaseButton(dpy_, button);
        return;
    }
    input_->release(button);
    rig::pollUntil([&] { return !rig::buttonDown(dpy_, button); }, std::chrono::milliseconds(500),
                   std::chrono::milliseconds(1));
}

void Desktop::click(unsigned button)
{
    pressButton(button);
    releaseButton(button);
}

void Desktop::tapKeys(const std::vector<std::string> &keysymNames)
{
    if (!input_ || keysymNames.empty() || !input_->key(keysymNames.front(), true)) {
        rig::tapKeys(dpy_, keysymNames);
        return;
    }
    for (std::size_t i = 1; i < keysymNames.size(); ++i)
        input_->key(keysymNames[i], true);
    for (auto k = keysymNames.rbegin(); k != keysymNames.rend(); ++k)
        input_->key(*k, false);
}

std::optional<ChipPress> Desktop::press(rig::WindowId chip, const PressOptions &how)
{
    std::optional<ChipPress> landed;
    Retries retries("a press that missed the chip, let go", how.pressRetries);
    rig::pollUntil(
        [&] {
            if (how.aim) {
                const auto at = tryPosition(chip);
                if (!at)
                    return true; // gone
                movePointer(at->x + grip.x, at->y + grip.y);
            }
            // Something else may lie over the chip there: aim again once the chip has moved.
            if (!pointerOver(chip))
                return !how.aim;
            ChipPress p;
            p.sent = Clock::now();
            pressButton(how.button); // returns once the server has the press
            p.pressed = p.lastMove = Clock::now();
            if (!pointerOver(chip)) {
                releaseButton(how.button);
                const auto at = tryPosition(chip);
                return !how.aim ||
                       !retries.again(at ? "the chip was at " + std::to_string(at->x) + "," +
                                               std::to_string(at->y) + " once the server had it"
                                         : std::string("the chip is gone"));
            }
            landed = p;
            return true;
        },
        how.aim ? how.aimTimeout : std::chrono::milliseconds(0), std::chrono::milliseconds(5));
    if (landed && how.stillTimeout.count() > 0) {
        const Settled s = settle(chip, how.quiet, how.stillTimeout, landed->pressed);
        landed->still = s.still;
        landed->lastMove = s.lastMove;
    }
    return landed;
}

bool Desktop::asksForTaskListEntry(rig::WindowId win)
{
    const auto states = rig::atoms(dpy_, win, "_NET_WM_STATE");
    return std::find(states.begin(), states.end(), "_NET_WM_STATE_SKIP_TASKBAR") == states.end();
}

bool Desktop::inTaskList(rig::WindowId win)
{
    const auto clients = rig::cardinals(dpy_, dpy_->root(), "_NET_CLIENT_LIST");
    // With no window manager's list (no window manager), a task bar would go by the state.
    return (clients.empty() || std::find(clients.begin(), clients.end(), win) != clients.end()) &&
           asksForTaskListEntry(win);
}

bool Desktop::windowManagerManages()
{
    if (!rig::windowManagerRuns(dpy_))
        return false;
    const rig::WindowId probe = rig::createWindow(dpy_, {.width = 10, .height = 10});
    const bool shown =
        rig::pollUntil([&] { return rig::isViewable(dpy_, probe); }, std::chrono::seconds(1));
    rig::destroyWindow(dpy_, probe);
    return shown;
}

std::optional<rig::Geometry> Desktop::workArea()
{
    const auto area = rig::cardinals(dpy_, dpy_->root(), "_NET_WORKAREA");
    if (area.size() < 4)
        return std::nullopt;
    return rig::Geometry{int(area[0]), int(area[1]), int(area[2]), int(area[3])};
}

bool Desktop::supports(const std::string &name)
{
    const auto supported = rig::atoms(dpy_, dpy_->root(), "_NET_SUPPORTED");
    return std::find(supported.begin(), supported.end(), name) != supported.end();
}

void Desktop::dragBy(int dx, int dy, rig::WindowId held)
{
    const rig::Point from = rig::pointerPosition(dpy_);
    int steps = 10;
    std::optional<rig::Point> start;
    if (input_ && held) {
        steps = std::max(steps, (std::max(std::abs(dx), std::abs(dy)) + 9) / 10);
        start = tryPosition(held);
    }
    for (int i = 1; i <= steps; ++i) {
        if (i > 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const int sx = dx * i / steps, sy = dy * i / steps;
        movePointer(from.x + sx, from.y + sy);
        if (start)
            rig::pollUntil(
                [&] {
                    return tryPosition(held) == rig::Point{start->x + sx, start->y + sy};
                },
                std::chrono::seconds(2), std::chrono::milliseconds(1));
    }
}

OtherWindow::OtherWindow(const std::string &displayName, rig::Geometry where,
                         const std::string &windowTitle)
    : dpy_(displayName)
{
    // Takes the keyboard when the window manager gives it (ICCCM's input hint).
    win_ = rig::createWindow(&dpy_, {.x = where.x,
                                     .y = where.y,
                                     .width = where.width,
                                     .height = where.height,
                                     .background = 0x808080,
                                     .title = windowTitle,
                                     .acceptsFocus = true,
                                     .deleteProtocol = true,
                                     .takesClicks = true});
}

void OtherWindow::raise()
{
    rig::raiseWindow(&dpy_, win_);
}

void OtherWindow::activate()
{
    rig::sendToWindowManager(&dpy_, win_, "_NET_ACTIVE_WINDOW", {2 /* from a pager */, 0});
}

bool OtherWindow::askedToClose()
{
    for (const rig::ClientMessage &m : dpy_.clientMessages(win_))
        if (m.data[0] == dpy_.atom("WM_DELETE_WINDOW"))
            closeAsked_ = true;
    return closeAsked_;
}

Session::Session(const rig::XServerOptions &options, std::vector<std::string> args,
                 std::vector<std::string> wrapper)
    : server(options), desktop(server)
{
    rig::EnvOverrides env = server.clientEnv();
    env["XDG_RUNTIME_DIR"] = std::nullopt; // Qt only warns about it; keep stderr clean
    env["QT_QPA_PLATFORM"] = std::nullopt;
    if (wrapper.empty()) {
        program = std::make_unique<rig::Process>(CRUNCHLET_BINARY, args, env);
        return;
    }
    std::vector<std::string> all(wrapper.begin() + 1, wrapper.end());
    all.push_back(CRUNCHLET_BINARY);
    all.insert(all.end(), args.begin(), args.end());
    program = std::make_unique<rig::Process>(wrapper.front(), all, env);
}

Session::Session(const rig::XServerOptions &options, const Command &command)
    : server(options), desktop(server)
{
    rig::EnvOverrides env = server.clientEnv();
    for (const auto &[name, value] : command.env)
        env[name] = value;
    program = std::make_unique<rig::Process>(
        command.command.at(0),
        std::vector<std::string>(command.command.begin() + 1, command.command.end()), env);
}

std::vector<rig::WindowId> Session::waitForChips(std::size_t count)
{
    std::vector<rig::WindowId> found;
    // Generous: the Windows program under Wine, started in a prefix of its own while the other
    // tests load the machine, once showed no chip within 20 s.
    if (!rig::pollUntil(
            [&] {
                found = viewableChips();
                return found.size() >= count;
            },
            std::chrono::seconds(45), searchEvery))
        throw std::runtime_error("expected " + std::to_string(count) + " chip windows, saw " +
                                 std::to_string(found.size()) + "\nprogram stderr:\n" +
                                 program->stderrText() + "\n" + server.logs());
    return found;
}

std::vector<std::string> offTickSteps(const std::vector<rig::Point> &seen,
                                      const std::function<bool(rig::Point, rig::Point)> &judged)
{
    std::vector<std::string> off;
    for (std::size_t i = 1; i < seen.size(); ++i) {
        const int dx = seen[i].x - seen[i - 1].x, dy = seen[i].y - seen[i - 1].y;
        if (judged && !judged(seen[i - 1], seen[i]))
            continue;
        if (dx % 5 != 0 || dy % 5 != 0 || dx == 0 || dy == 0)
            off.push_back("step " + std::to_string(i) + ": " + std::to_string(dx) + "," +
                          std::to_string(dy) + " to " + std::to_string(seen[i].x) + "," +
                          std::to_string(seen[i].y));
    }
    return off;
}

long ticksIn(const std::vector<rig::Point> &seen)
{
    long ticks = 0;
    for (std::size_t i = 1; i < seen.size(); ++i)
        ticks += std::abs(seen[i].x - seen[i - 1].x) / 5;
    return ticks;
}

void Extent::add(rig::Point p)
{
    if (empty) {
        minX = maxX = p.x;
        minY = maxY = p.y;
        empty = false;
    }
    minX = std::min(minX, p.x);
    maxX = std::max(maxX, p.x);
    minY = std::min(minY, p.y);
    maxY = std::max(maxY, p.y);
}

void Extent::add(const std::vector<rig::Point> &seen)
{
    for (const rig::Point &p : seen)
        add(p);
}

std::vector<std::string> edgeTurnFaults(const Extent &e, int width, int height, rig::Point size)
{
    if (e.empty)
        return {"the chip was never seen"};
    std::vector<std::string> faults;
    // How far past the edge the chip went at most: 1 to 5 px.
    const auto check = [&](const char *edge, int past) {
        if (past < 1 || past > 5)
            faults.push_back(std::string(edge) + " edge: " + std::to_string(past) +
                             " px past it at most, not 1 to 5");
    };
    check("left", -e.minX);
    check("right", e.maxX + size.x - width);
    check("top", -e.minY);
    check("bottom", e.maxY + size.y - height);
    return faults;
}

} // namespace e2e
