#include "x11platform.h"

#include "quitsignals.h"

#include <QMessageBox>
#include <QScreen>
#include <QStyleHints>
#include <QTimer>
#include <QtEndian>

#include <xcb/randr.h>
#include <xcb/shape.h>
#include <xcb/xcbext.h>

#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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
namespace {

constexpr const char *title = "Crunchlet Simulator";
// ICCCM size-hint and window-manager-hint flags.
constexpr uint32_t PPosition = 4, PMinSize = 16, PMaxSize = 32;
constexpr uint32_t InputHint = 1, StateHint = 2, NormalState = 1;
constexpr uint32_t MotifDecorations = 2;

// Copies the picture into a new server-side pixmap, in strips that fit the server's request
// size limit. Depth 24 and 32 both take 32-bit pixels; depth 24 ignores the alpha byte.
xcb_pixmap_t uploadPicture(xcb_connection_t *c, xcb_window_t root, uint8_t depth,
                           const QImage &picture)
{
    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    const auto width = static_cast<uint16_t>(picture.width());
    const auto height = static_cast<uint16_t>(picture.height());
    xcb_create_pixmap(c, depth, pixmap, root, width, height);
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, pixmap, 0, nullptr);

    const bool swap = (xcb_get_setup(c)->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST) !=
                      (QSysInfo::ByteOrder == QSysInfo::BigEndian);
    const size_t rowBytes = size_t(width) * 4;
    const size_t maxRequestBytes = size_t(xcb_get_maximum_request_length(c)) * 4;
    const size_t headerBytes = 24;
    const int rowsPerStrip =
        int(std::max<size_t>(1, (maxRequestBytes - headerBytes) / std::max<size_t>(1, rowBytes)));
    std::vector<uint32_t> strip;
    for (int top = 0; top < height; top += rowsPerStrip) {
        const int rows = std::min(rowsPerStrip, height - top);
        strip.resize(size_t(rows) * width);
        for (int y = 0; y < rows; ++y) {
            const auto *line = reinterpret_cast<const uint32_t *>(picture.constScanLine(top + y));
            uint32_t *out = strip.data() + size_t(y) * width;
            std::memcpy(out, line, rowBytes);
            if (swap)
                std::transform(out, out + width, out, [](uint32_t p) { return qbswap(p); });
        }
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, width, uint16_t(rows), 0,
                      int16_t(top), 0, depth, uint32_t(strip.size() * 4),
                      reinterpret_cast<const uint8_t *>(strip.data()));
    }
    xcb_free_gc(c, gc);
    return pixmap;
}

// _NET_WM_ICON's layout: width, height, then the pixels as ARGB, each image after the other.
std::vector<uint32_t> iconData(std::initializer_list<int> sizes)
{
    std::vector<uint32_t> data;
    for (int size : sizes) {
        const QImage image = QImage(QStringLiteral(":/crunchlet/icons/crunchlet-%1.png").arg(size))
                                 .convertToFormat(QImage::Format_ARGB32);
        if (image.isNull())
            continue;
        data.push_back(uint32_t(image.width()));
        data.push_back(uint32_t(image.height()));
        for (int y = 0; y < image.height(); ++y) {
            const auto *line = reinterpret_cast<const uint32_t *>(image.constScanLine(y));
            data.insert(data.end(), line, line + image.width());
        }
    }
    return data;
}

core::Point scaled(core::Point p, double by)
{
    return {int(std::lround(p.x * by)), int(std::lround(p.y * by))};
}

} // namespace

X11Platform::X11Platform(Connection connection, const char *programName)
    : qtArgs{programName ? programName : "crunchlet"}, qtArgc(1), conn(std::move(connection))
{
    // Qt gets the program's name and nothing else: the program takes "/count" alone, and no
    // argument may change what Qt does (its platform, the title, the window class, a style
    // sheet to read).
    for (std::string &a : qtArgs)
        qtArgv.push_back(a.data());
    qtArgv.push_back(nullptr);
    // Qt's own event dispatcher rather than glib's: a third less CPU per beat (glib polls
    // twice per turn of the loop). Only GTK's native dialogs need glib's, and the program shows
    // none. The user's choice stands.
    if (qEnvironmentVariableIsEmpty("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    qt = std::make_unique<QApplication>(qtArgc, qtArgv.data());
    QApplication::setApplicationName(QStringLiteral("crunchlet"));
    // The menu entry the desktop matches the program's windows to, named as its AppStream id.
    QApplication::setDesktopFileName(QStringLiteral("io.github.crunchlet.simulator"));
    QApplication::setQuitOnLastWindowClosed(false);

    // The desktop's scale (Xft.dpi, QT_SCALE_FACTOR) as Qt works it out: positions and sizes
    // are in units of that scale, the same for the chips and the desktop rectangle.
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        scale = std::max(0.25, double(screen->devicePixelRatio()));
    doubleClickMs = QGuiApplication::styleHints()->mouseDoubleClickInterval();

    const core::Point deviceSize = toDevice({chipSize.width, chipSize.height});
    // A compositor blends the soft edge; without one, the edge is cut hard. Checked once.
    const bool argb = conn.depth() == 32;
    picture.emplace(QSize(deviceSize.x, deviceSize.y), argb && conn.compositorRunning()
                                                           ? ChipPicture::Edge::Soft
                                                           : ChipPicture::Edge::Hard);
    background = uploadPicture(conn.get(), conn.root(), conn.depth(), picture->image());
    mainIcon = iconData({16, 32, 48, 64, 128, 256});
    spawnedIcon = iconData({16, 32});
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) == 0)
        hostName = host;
    refreshDesktop();
    readKeyboardMapping();

    xReadable = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(conn.get()),
                                                  QSocketNotifier::Read);
    QObject::connect(xReadable.get(), &QSocketNotifier::activated, [this] { readConnection(); });
    flush();
}

X11Platform::~X11Platform()
{
    xReadable.reset();
    timerFired.reset();
    quitSignalled.reset();
    if (timerFd >= 0)
        ::close(timerFd);
    if (quitFd >= 0)
        ::close(quitFd);
    qt.reset();
}

core::Point X11Platform::toDevice(core::Point logical) const
{
    return scale == 1.0 ? logical : scaled(logical, scale);
}

core::Point X11Platform::toLogical(core::Point device) const
{
    return scale == 1.0 ? device : scaled(device, 1.0 / scale);
}

std::unique_ptr<chip::NativeWindow> X11Platform::createWindow(chip::WindowEvents &events,
                                                              chip::WindowRole role)
{
    const xcb_window_t id = makeWindow(role, {0, 0});
    auto window = std::make_unique<ChipWindow>(*this, id, events, role, chipSize);
    window->parent = conn.root();
    windows.emplace(id, window.get());
    return window;
}

xcb_window_t X11Platform::makeWindow(chip::WindowRole role, core::Point at)
{
    xcb_connection_t *c = conn.get();
    const Atoms &a = conn.atoms();
    const xcb_window_t id = xcb_generate_id(c);
    const core::Point size = toDevice({chipSize.width, chipSize.height});

    // The X server draws the chip itself from one shared picture: no pixels per window in the
    // program, no repaint when a chip comes out from under another.
    const uint32_t mask = XCB_CW_BACK_PIXMAP | XCB_CW_BORDER_PIXEL | XCB_CW_OVERRIDE_REDIRECT |
                          XCB_CW_EVENT_MASK | XCB_CW_COLORMAP;
    const uint32_t values[] = {
        background,
        0,
        unmanaged ? 1u : 0u,
        XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_BUTTON_MOTION |
            XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_STRUCTURE_NOTIFY |
            XCB_EVENT_MASK_FOCUS_CHANGE,
        conn.colormap(),
    };
    xcb_create_window(c, conn.depth(), id, conn.root(), int16_t(at.x), int16_t(at.y),
                      uint16_t(size.x), uint16_t(size.y), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      conn.visual(), mask, values);

    // The shape: clicks on the transparent parts fall through, and without a compositor no
    // black box shows around the chip.
    const auto &shape = picture->shape();
    xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_YX_BANDED,
                         id, 0, 0, uint32_t(shape.size()), shape.data());

    conn.setString(id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, title);
    conn.setString(id, a._NET_WM_NAME, a.UTF8_STRING, title);
    conn.setString(id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING,
                   std::string("crunchlet\0crunchlet\0", 20));
    conn.setString(id, XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING, hostName);
    const uint32_t pid = uint32_t(getpid());
    conn.setProperty(id, a._NET_WM_PID, XCB_ATOM_CARDINAL, 32, 1, &pid);
    conn.setProperty(id, a.WM_PROTOCOLS, XCB_ATOM_ATOM, 32, 1, &a.WM_DELETE_WINDOW);
    const uint32_t wmHints[9] = {InputHint | StateHint, 1, NormalState};
    conn.setProperty(id, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32, 9, wmHints);
    // A fixed size. The first chip appears where the window manager puts new windows; any
    // other is placed by the program.
    const bool main = role == chip::WindowRole::Main;
    const uint32_t sizeHints[18] = {(main ? 0 : PPosition) | PMinSize | PMaxSize,
                                    0,
                                    0,
                                    0,
                                    0,
                                    uint32_t(size.x),
                                    uint32_t(size.y),
                                    uint32_t(size.x),
                                    uint32_t(size.y)};
    conn.setProperty(id, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18, sizeHints);
    const uint32_t motif[5] = {MotifDecorations, 0, 0, 0, 0};
    conn.setProperty(id, a._MOTIF_WM_HINTS, a._MOTIF_WM_HINTS, 32, 5, motif);
    conn.setProperty(id, a._NET_WM_WINDOW_TYPE, XCB_ATOM_ATOM, 32, 1,
                     &a._NET_WM_WINDOW_TYPE_NORMAL);
    // Read by the window manager when the window is mapped.
    std::vector<xcb_atom_t> states{a._NET_WM_STATE_ABOVE};
    if (!main) {
        states.push_back(a._NET_WM_STATE_SKIP_TASKBAR);
        states.push_back(a._NET_WM_STATE_SKIP_PAGER);
    }
    conn.setProperty(id, a._NET_WM_STATE, XCB_ATOM_ATOM, 32, uint32_t(states.size()),
                     states.data());
    const auto &icon = main ? mainIcon : spawnedIcon;
    conn.setProperty(id, a._NET_WM_ICON, XCB_ATOM_CARDINAL, 32, uint32_t(icon.size()), icon.data());

    return id;
}

void X11Platform::forget(ChipWindow &w)
{
    if (dragging && dragging->window == &w)
        endDrag();
    std::erase(toMap, w.id());
    windows.erase(w.id());
    xcb_destroy_window(conn.get(), w.id());
}

ChipWindow *X11Platform::find(xcb_window_t id) const
{
    const auto it = windows.find(id);
    return it == windows.end() ? nullptr : it->second;
}

void X11Platform::map(ChipWindow &w)
{
    // Mapped at the next write, after whatever move the code that showed it makes next: a
    // new chip appears where it is placed, not first at the corner.
    if (std::find(toMap.begin(), toMap.end(), w.id()) == toMap.end())
        toMap.push_back(w.id());
    if (judging)
        moveCheck.showRequested(std::chrono::steady_clock::now());
}

void X11Platform::moveSent(const ChipWindow &w)
{
    if (judging && w.viewable)
        moveCheck.moveSent(std::chrono::steady_clock::now());
}

void X11Platform::judgeMoves()
{
    switch (moveCheck.verdict(std::chrono::steady_clock::now())) {
    case core::MoveCheck::Verdict::Pending:
        return;
    case core::MoveCheck::Verdict::Carried:
        judging = false;
        return;
    case core::MoveCheck::Verdict::Ignored:
        if (!unmanaged) {
            goUnmanaged();
            return;
        }
        judging = false;
        xReadable->setEnabled(false);
        if (timerFd >= 0) {
            const itimerspec off{};
            timerfd_settime(timerFd, 0, &off, nullptr);
        }
        std::fputs("crunchlet: no chip can travel on this desktop: the X server shows none of "
                   "the chips' windows where the program puts them\n",
                   stderr);
        QCoreApplication::exit(1);
        return;
    }
}

// The window manager keeps managed chips from travelling: every chip becomes a window it
// leaves alone, in the same place. Such a window has no task-list entry and no frame, and the
// program itself hands it the keyboard focus when it is pressed, so that Alt+F4 closes it.
void X11Platform::goUnmanaged()
{
    unmanaged = true;
    moveCheck.restart();
    endDrag();
    lastPress.reset();
    // Each chip goes on from where it was seen, not from where the program had asked it to be.
    std::vector<std::pair<ChipWindow *, xcb_translate_coordinates_cookie_t>> asked;
    for (const auto &[id, w] : windows)
        if (w->viewable)
            asked.emplace_back(w, xcb_translate_coordinates(conn.get(), id, conn.root(), 0, 0));
    for (const auto &[w, cookie] : asked)
        if (auto *reply = xcb_translate_coordinates_reply(conn.get(), cookie, nullptr)) {
            w->placedAt({reply->dst_x, reply->dst_y});
            std::free(reply);
        }

    std::unordered_map<xcb_window_t, ChipWindow *> remade;
    for (const auto &[old, w] : windows) {
        std::erase(toMap, old);
        const xcb_window_t id = makeWindow(w->role(), w->devicePosition());
        w->replace(id);
        w->parent = conn.root();
        remade.emplace(id, w);
        // Destroyed, not unmapped and changed: the window manager lets go of a destroyed
        // window at once, while a withdrawn one could still be in its hands when mapped again.
        xcb_destroy_window(conn.get(), old);
        if (w->shown())
            map(*w);
    }
    windows = std::move(remade);
    flush();
}

void X11Platform::withdraw(ChipWindow &w)
{
    if (dragging && dragging->window == &w)
        endDrag();
    std::erase(toMap, w.id());
    xcb_unmap_window(conn.get(), w.id());
    // How a window leaves a window manager's care (the ICCCM's withdrawal): the unmap, and a
    // synthetic UnmapNotify to the root.
    xcb_unmap_notify_event_t e{};
    e.response_type = XCB_UNMAP_NOTIFY;
    e.event = conn.root();
    e.window = w.id();
    xcb_send_event(conn.get(), 0, conn.root(),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&e));
}

void X11Platform::flush()
{
    for (xcb_window_t id : toMap)
        xcb_map_window(conn.get(), id);
    toMap.clear();
    xcb_flush(conn.get());
}

void X11Platform::refreshDesktop()
{
    std::vector<core::ScreenArea> areas = conn.monitors();
    if (scale != 1.0)
        for (core::ScreenArea &s : areas) {
            const core::Point at = toLogical({s.x, s.y});
            const core::Point end = toLogical({s.x + s.width, s.y + s.height});
            s = {at.x, at.y, end.x - at.x, end.y - at.y};
        }
    desktop = core::boundingRect(areas);
}

// ---------------------------------------------------------------------------------------------
// The loop

void X11Platform::drive(chip::Ticks &t)
{
    ticks = &t;
    timerFd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    timerFired = std::make_unique<QSocketNotifier>(timerFd, QSocketNotifier::Read);
    QObject::connect(timerFired.get(), &QSocketNotifier::activated, [this] { beat(); });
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
    // some may wait in xcb's queue already, where the socket's notifier does not see them.
    xReadable->setEnabled(!on);
    if (!on)
        drainSoon();
}

void X11Platform::beat()
{
    uint64_t expirations = 0;
    [[maybe_unused]] const ssize_t n = ::read(timerFd, &expirations, sizeof expirations);
    // What happened since the last beat comes first: a chip moved by someone else travels on
    // from there, a chip pressed meanwhile does not move.
    readConnection();
    if (ticks && ticks->running())
        ticks->beat();
    if (judging)
        judgeMoves();
    flush();
}

void X11Platform::readConnection()
{
    xcb_connection_t *c = conn.get();
    while (xcb_generic_event_t *event = xcb_poll_for_event(c)) {
        dispatch(event);
        std::free(event);
    }
    if (xcb_connection_has_error(c)) {
        connectionLost();
        return;
    }
    flush();
}

void X11Platform::drainSoon()
{
    if (drainQueued)
        return;
    drainQueued = true;
    QTimer::singleShot(0, qt.get(), [this] {
        drainQueued = false;
        readConnection();
    });
}

void X11Platform::processEvents()
{
    readConnection();
    QCoreApplication::processEvents();
}

void X11Platform::connectionLost()
{
    xReadable->setEnabled(false);
    if (timerFd >= 0) {
        const itimerspec off{};
        timerfd_settime(timerFd, 0, &off, nullptr);
    }
    std::fputs("crunchlet: the connection to the X server was lost\n", stderr);
    QCoreApplication::exit(1);
}

int X11Platform::exec()
{
    drainSoon();
    // A loop of its own rather than QApplication::exec(), which first brings up the
    // accessibility bridge for Qt's windows (and the program shows none while it runs): that
    // waits for good on a D-Bus thread that could not be started, under a tight memory limit
    // for example. QCoreApplication::exit() ends this loop as it would Qt's.
    QEventLoop loop;
    return loop.exec();
}

void X11Platform::quit()
{
    // Ends every running loop, a drag's or a box's included.
    QCoreApplication::exit(0);
}

void X11Platform::onQuitRequest(std::function<void()> request)
{
    quitRequest = std::move(request);
    if (quitFd >= 0)
        return;
    quitFd = unix_::quitSignalSocket();
    if (quitFd < 0)
        return;
    quitSignalled = std::make_unique<QSocketNotifier>(quitFd, QSocketNotifier::Read);
    QObject::connect(quitSignalled.get(), &QSocketNotifier::activated, [this] {
        unix_::drainQuitSignals(quitFd);
        if (quitRequest)
            quitRequest();
    });
}

void X11Platform::showErrorBox(const std::string &boxTitle, const std::string &text)
{
    // Owned by no window; modal for the whole program, so chips already on the screen cannot
    // be pressed while it is up. The text may come from the command line: plain text, never
    // markup.
    QMessageBox box(QMessageBox::Critical, QString::fromStdString(boxTitle),
                    QString::fromUtf8(text.data(), qsizetype(text.size())), QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    box.setDefaultButton(QMessageBox::Ok);
    // In the chips' own layer, and mapped after them: not hidden behind a chip.
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    modalBox = &box;
    flush();
    box.exec();
    modalBox = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Pacing

std::size_t X11Platform::movesAllowed()
{
    const auto now = std::chrono::steady_clock::now();
    while (pacer.waiting()) {
        void *reply = nullptr;
        xcb_generic_error_t *error = nullptr;
        if (!xcb_poll_for_reply(conn.get(), unsigned(pacer.oldestTag()), &reply, &error))
            break;
        std::free(reply);
        std::free(error);
        pacer.oldestAnswered(now);
    }
    return pacer.allowance(now);
}

void X11Platform::markSent()
{
    // The cheapest request that has a reply: the reply means the server is through every
    // move sent before it.
    pacer.markSent(xcb_get_input_focus(conn.get()).sequence, std::chrono::steady_clock::now());
}

// ---------------------------------------------------------------------------------------------
// Events

void X11Platform::dispatch(const xcb_generic_event_t *event)
{
    const uint8_t type = event->response_type & 0x7f;
    switch (type) {
    case 0: // an error of a request that nobody waits on: a window gone meanwhile, say
        return;
    case XCB_BUTTON_PRESS:
        pressed(reinterpret_cast<const xcb_button_press_event_t *>(event));
        return;
    case XCB_BUTTON_RELEASE:
        released(reinterpret_cast<const xcb_button_release_event_t *>(event));
        return;
    case XCB_MOTION_NOTIFY: {
        const auto *e = reinterpret_cast<const xcb_motion_notify_event_t *>(event);
        if (dragging)
            follow({e->root_x, e->root_y});
        return;
    }
    case XCB_CONFIGURE_NOTIFY:
        configured(reinterpret_cast<const xcb_configure_notify_event_t *>(event),
                   event->full_sequence);
        return;
    case XCB_REPARENT_NOTIFY:
        reparented(reinterpret_cast<const xcb_reparent_notify_event_t *>(event));
        return;
    case XCB_UNMAP_NOTIFY: {
        // Someone unmapped the chip being dragged: the server has ended the drag's grab, and
        // the release will not come.
        const auto *e = reinterpret_cast<const xcb_unmap_notify_event_t *>(event);
        if (ChipWindow *w = find(e->window); w && e->event == e->window)
            w->viewable = false;
        if (dragging && dragging->window->id() == e->window)
            endDrag();
        return;
    }
    case XCB_MAP_NOTIFY: {
        const auto *e = reinterpret_cast<const xcb_map_notify_event_t *>(event);
        if (ChipWindow *w = find(e->window); w && e->event == e->window) {
            w->viewable = true;
            if (judging)
                moveCheck.shown(std::chrono::steady_clock::now());
        }
        return;
    }
    case XCB_KEY_PRESS:
        keyPressed(reinterpret_cast<const xcb_key_press_event_t *>(event));
        return;
    case XCB_MAPPING_NOTIFY:
        if (reinterpret_cast<const xcb_mapping_notify_event_t *>(event)->request ==
            XCB_MAPPING_KEYBOARD)
            readKeyboardMapping();
        return;
    case XCB_FOCUS_IN:
        // A window manager gives a clicked chip the focus; while the box is up it belongs
        // there, or the keys that answer it go nowhere.
        if (modalBox && find(reinterpret_cast<const xcb_focus_in_event_t *>(event)->event)) {
            modalBox->raise();
            modalBox->activateWindow();
        }
        return;
    case XCB_CLIENT_MESSAGE: {
        const auto *e = reinterpret_cast<const xcb_client_message_event_t *>(event);
        const Atoms &a = conn.atoms();
        if (e->type == a.WM_PROTOCOLS && e->format == 32 && e->data.data32[0] == a.WM_DELETE_WINDOW)
            if (ChipWindow *w = find(e->window))
                w->events().closeRequested();
        return;
    }
    default:
        if (conn.randrEventBase() &&
            (type == conn.randrEventBase() + XCB_RANDR_SCREEN_CHANGE_NOTIFY ||
             type == conn.randrEventBase() + XCB_RANDR_NOTIFY))
            refreshDesktop();
        return;
    }
}

void X11Platform::pressed(const xcb_button_press_event_t *e)
{
    ChipWindow *w = find(e->event);
    // A press during a drag belongs to the drag; one while the error box is up goes nowhere.
    if (!w || dragging || modalBox)
        return;
    if (e->detail >= 4 && e->detail <= 7) // the wheel
        return;
    const core::TMouseButton button = e->detail == 3   ? core::TMouseButton::mbRight
                                      : e->detail == 2 ? core::TMouseButton::mbMiddle
                                                       : core::TMouseButton::mbLeft;
    // The second press of the same button on the same chip within the desktop's interval,
    // counted from the first press, makes a double-click; a third starts afresh.
    const bool isDouble = lastPress && lastPress->window == e->event &&
                          lastPress->button == e->detail && !lastPress->wasDouble &&
                          uint32_t(e->time - lastPress->time) < uint32_t(doubleClickMs);
    lastPress = LastPress{e->event, e->detail, e->time, isDouble};

    // No window manager gives an override-redirect chip the focus; the program does, as a
    // click on a window does, so that the keys reach it.
    if (unmanaged)
        xcb_set_input_focus(conn.get(), XCB_INPUT_FOCUS_PARENT, w->id(), e->time);
    w->press = ChipWindow::Press{e->detail, {e->root_x, e->root_y}, e->time};
    w->events().mouseDown(button);
    w->press.reset();
    if (isDouble)
        w->events().doubleClick();
    flush();
}

void X11Platform::released(const xcb_button_release_event_t *e)
{
    if (dragging) {
        if (e->detail == dragging->button) {
            follow({e->root_x, e->root_y});
            endDrag();
        }
        return;
    }
    if (ChipWindow *w = find(e->event); w && !modalBox && !(e->detail >= 4 && e->detail <= 7))
        w->events().mouseUp();
}

void X11Platform::readKeyboardMapping()
{
    constexpr uint32_t XK_F4 = 0xffc1;
    const xcb_setup_t *setup = xcb_get_setup(conn.get());
    const uint8_t first = setup->min_keycode;
    const uint8_t count = uint8_t(setup->max_keycode - first + 1);
    xcb_get_keyboard_mapping_reply_t *reply = xcb_get_keyboard_mapping_reply(
        conn.get(), xcb_get_keyboard_mapping(conn.get(), first, count), nullptr);
    f4Keys.clear();
    if (!reply)
        return;
    const xcb_keysym_t *syms = xcb_get_keyboard_mapping_keysyms(reply);
    const int perKey = std::max<int>(1, reply->keysyms_per_keycode);
    const int total = xcb_get_keyboard_mapping_keysyms_length(reply);
    for (int i = 0; i < total; ++i)
        if (syms[i] == XK_F4)
            f4Keys.push_back(xcb_keycode_t(first + i / perKey));
    std::free(reply);
}

void X11Platform::keyPressed(const xcb_key_press_event_t *e)
{
    // Alt+F4, the desktop's close key, on the chip that has the focus. Window managers that
    // close windows on it take it first; without one (an override-redirect chip), the program
    // closes the chip itself.
    ChipWindow *w = find(e->event);
    if (!w || dragging || modalBox || !(e->state & XCB_MOD_MASK_1) ||
        std::find(f4Keys.begin(), f4Keys.end(), e->detail) == f4Keys.end())
        return;
    w->events().closeRequested();
    flush();
}

void X11Platform::drag(ChipWindow &w, const ChipWindow::Press &press)
{
    if (dragging)
        return;
    QEventLoop loop;
    Drag d{&w, press.button, press.root, w.devicePosition(), &loop};
    dragging = &d;
    // The press already holds the pointer for this window until the buttons go up; the grab
    // adds the pointer's motion without a button and keeps the release ours wherever it is.
    const xcb_grab_pointer_cookie_t grab = xcb_grab_pointer(
        conn.get(), 0, w.id(),
        XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_BUTTON_MOTION |
            XCB_EVENT_MASK_POINTER_MOTION,
        XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, XCB_WINDOW_NONE, XCB_CURSOR_NONE, press.time);
    xcb_discard_reply(conn.get(), grab.sequence);
    flush();
    // The release may be read already, together with the press.
    drainSoon();
    // QCoreApplication::exit() ends this loop too.
    loop.exec();
    if (dragging == &d)
        dragging = nullptr;
    xcb_ungrab_pointer(conn.get(), XCB_CURRENT_TIME);
    flush();
}

void X11Platform::follow(core::Point root)
{
    // By the pointer's movement since the press, so the grabbed point stays under it.
    const core::Point to{dragging->start.x + root.x - dragging->pressRoot.x,
                         dragging->start.y + root.y - dragging->pressRoot.y};
    dragging->window->moveToDevice(to);
    flush();
}

// Ends the drag at once, not when its loop gets round to returning: input read together with
// the release (the second click of a double-click) is then handled as ordinary input.
void X11Platform::endDrag()
{
    if (!dragging)
        return;
    dragging->loop->quit();
    dragging = nullptr;
}

void X11Platform::configured(const xcb_configure_notify_event_t *e, uint32_t request)
{
    if (e->event != e->window)
        return;
    ChipWindow *w = find(e->window);
    if (!w)
        return;
    // A window manager's report (synthetic) is in root coordinates; the server's own is
    // relative to the parent, which is the root only while no window manager has framed the
    // window.
    const bool relayed = e->response_type & 0x80;
    if (!relayed && w->parent != conn.root())
        return;
    if (w->reported(request, {e->x, e->y}, relayed) && w->viewable && judging)
        moveCheck.carried();
}

void X11Platform::reparented(const xcb_reparent_notify_event_t *e)
{
    ChipWindow *w = find(e->window);
    if (!w || e->event != e->window)
        return;
    w->parent = e->parent;
    // Where a window manager's frame put the window, once: from then on the manager reports
    // each move.
    const auto cookie = xcb_translate_coordinates(conn.get(), w->id(), conn.root(), 0, 0);
    xcb_translate_coordinates_reply_t *reply =
        xcb_translate_coordinates_reply(conn.get(), cookie, nullptr);
    if (!reply)
        return;
    w->reported(cookie.sequence, {reply->dst_x, reply->dst_y}, true);
    std::free(reply);
}

} // namespace platform::x11
