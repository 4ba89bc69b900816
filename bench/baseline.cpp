// crunchlet-baseline: the chip windows' work done with nothing but xcb, as cheaply as the X
// server allows. The benchmark sets the real program's cost against this program's.
//
//   crunchlet-baseline [N] [--picture PATH] [--structure-events]
//
// N chip windows (default 1) of 150 x 137, each showing the chip picture and travelling 5 px
// per axis every 16 ms, bouncing at the edges of the root window, by the program's own travel
// rule (core/travel.h) and random placement (core/random.h). The picture is decoded, fitted
// and uploaded once; all windows share one ARGB pixmap as their background, so the server
// repaints them without asking us, and one shape mask cut from the picture's alpha. Each window
// carries the program's icons as the program gives them (_NET_WM_ICON, every size on the first
// window, 16 and 32 px on the others), which the server keeps once per window. A tick
// costs one ConfigureWindow per window and one flush; positions live here, so no tick waits
// for a reply.
//
// Plain, the windows select no events once they are all shown, so the moves send nothing back.
// With --structure-events they keep StructureNotify, as the program's windows must to hear
// of moves made by other programs: every move comes back as a ConfigureNotify, and once per
// tick, before moving, the baseline reads its connection, tells its own moves' echoes (by
// request sequence) from other programs' moves, and takes a chip's position from the latter.
// That is the least work the program can do for the same knowledge. The echoes also pace the
// rounds: a tick is left out while moves of the last round are unanswered.
//
// stdout gets one line, "ready", once all windows are mapped and a tick has run after that.
// With CRUNCHLET_BASELINE_STATS set, a line of tick counts goes to stderr every second.
// Exits 0 on SIGINT, SIGTERM or WM_DELETE_WINDOW on the first window; 1 when the display
// cannot be used or the picture cannot be read; 2 on a bad command line.

#include "picture.h"
#include "random.h"
#include "travel.h"

#include <png.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#ifndef CRUNCHLET_CHIP_PNG
#error "CRUNCHLET_CHIP_PNG must name the chip picture"
#endif
#ifndef CRUNCHLET_ICON_DIR
#error "CRUNCHLET_ICON_DIR must name the folder of the rendered icons"
#endif

namespace {

constexpr int WindowWidth = 150;
constexpr int WindowHeight = 137;
constexpr long TickNs = 16'000'000;
constexpr const char *Title = "Crunchlet Baseline";

[[noreturn]] void fail(const std::string &message)
{
    std::fprintf(stderr, "crunchlet-baseline: %s\n", message.c_str());
    std::exit(1);
}

[[noreturn]] void usage(const std::string &message)
{
    std::fprintf(stderr,
                 "crunchlet-baseline: %s\nusage: crunchlet-baseline [N] [--picture PATH] "
                 "[--structure-events]\n",
                 message.c_str());
    std::exit(2);
}

struct Options
{
    int count = 1;
    std::string picture = CRUNCHLET_CHIP_PNG;
    bool structureEvents = false;
};

Options parseOptions(int argc, char **argv)
{
    Options options;
    bool haveCount = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::printf("usage: crunchlet-baseline [N] [--picture PATH] [--structure-events]\n");
            std::exit(0);
        }
        if (arg == "--structure-events") {
            options.structureEvents = true;
            continue;
        }
        if (arg == "--picture") {
            if (i + 1 == argc)
                usage("--picture needs a path");
            options.picture = argv[++i];
            continue;
        }
        if (haveCount)
            usage("unexpected argument '" + std::string(arg) + "'");
        char *end = nullptr;
        errno = 0;
        const long long n = std::strtoll(argv[i], &end, 10);
        if (arg.empty() || *end != '\0' || errno == ERANGE || n < 1 || n > 1'000'000)
            usage("N must be a whole number from 1 to 1000000, not '" + std::string(arg) + "'");
        options.count = static_cast<int>(n);
        haveCount = true;
    }
    return options;
}

// ---- The picture ---------------------------------------------------------------------------

// The picture fitted into the window by the program's own rule (core/picture.h), aspect kept and
// centred, transparent around it, with the edge cut hard: window-sized premultiplied pixels.
core::Picture loadFittedPicture(const std::string &path)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        fail("cannot read the picture " + path + ": " + image.message);
    image.format = PNG_FORMAT_RGBA;
    const core::Size size{int(image.width), int(image.height)};
    std::vector<png_byte> source(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, source.data(), 0, nullptr))
        fail("cannot decode the picture " + path + ": " + image.message);
    png_image_free(&image);
    if (size.width <= 0 || size.height <= 0)
        fail("the picture " + path + " is empty");
    return core::fitPicture(source.data(), size, {WindowWidth, WindowHeight}, core::Edge::Hard);
}

// _NET_WM_ICON's layout: for each size, width, height, then the pixels as ARGB (not
// premultiplied), one 32-bit value each.
std::vector<uint32_t> iconData(std::initializer_list<int> sizes)
{
    std::vector<uint32_t> data;
    for (int size : sizes) {
        const std::string path =
            std::string(CRUNCHLET_ICON_DIR) + "/crunchlet-" + std::to_string(size) + ".png";
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_file(&image, path.c_str()))
            fail("cannot read the icon " + path + ": " + image.message);
        image.format = PNG_FORMAT_ARGB;
        std::vector<png_byte> pixels(PNG_IMAGE_SIZE(image));
        if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr))
            fail("cannot decode the icon " + path + ": " + image.message);
        data.push_back(image.width);
        data.push_back(image.height);
        for (std::size_t i = 0; i + 3 < pixels.size(); i += 4)
            data.push_back(uint32_t(pixels[i]) << 24 | uint32_t(pixels[i + 1]) << 16 |
                           uint32_t(pixels[i + 2]) << 8 | uint32_t(pixels[i + 3]));
    }
    return data;
}

// ---- The display ---------------------------------------------------------------------------

// A chip's window and its travel, the position kept here.
struct Chip
{
    xcb_window_t window = 0;
    core::Travel travel{{0, 0}, {+1, +1}};
};

// A move asked of the server whose ConfigureNotify has not come back yet (--structure-events).
struct SentMove
{
    uint32_t sequence;
    xcb_window_t window;
};

class Baseline
{
public:
    explicit Baseline(const Options &options);
    ~Baseline() { xcb_disconnect(conn); }
    int run();

private:
    void findVisual();
    void internAtoms();
    void uploadPicture(const core::Picture &picture);
    void buildShape(const core::Picture &picture);
    void createChips(int count);
    void tick();
    bool handle(xcb_generic_event_t *event); // false: time to quit
    bool readEvents();                       // false: time to quit
    void moved(const xcb_configure_notify_event_t *event);
    void indexChips();
    void checkConnection();

    xcb_connection_t *conn = nullptr;
    xcb_screen_t *screen = nullptr;
    xcb_visualtype_t *visual = nullptr;
    xcb_colormap_t colormap = 0;
    xcb_pixmap_t picturePixmap = 0;
    xcb_pixmap_t shapeMask = 0;
    core::DesktopRect desktop;
    bool structureEvents = false;

    enum Atom
    {
        WM_PROTOCOLS,
        WM_DELETE_WINDOW,
        _MOTIF_WM_HINTS,
        _NET_WM_STATE,
        _NET_WM_STATE_ABOVE,
        _NET_WM_NAME,
        _NET_WM_ICON,
        UTF8_STRING,
        AtomCount
    };
    xcb_atom_t atoms[AtomCount] = {};

    std::vector<Chip> chips;
    std::unordered_map<xcb_window_t, std::size_t> chipIndex; // --structure-events
    // Every ConfigureWindow sent and not yet echoed, in the order the server carries them out,
    // which is the order of their ConfigureNotify events (--structure-events).
    std::deque<SentMove> unechoed;
    // Until every window has been mapped: which have been. Emptied afterwards.
    std::unordered_map<xcb_window_t, bool> awaitingMap;
    std::size_t mappedCount = 0;
    bool ready = false;

    // Statistics for CRUNCHLET_BASELINE_STATS.
    bool stats = false;
    long ticksThisSecond = 0;
    long missedThisSecond = 0;
    std::chrono::steady_clock::time_point secondStart;
};

Baseline::Baseline(const Options &options)
{
    const char *name = std::getenv("DISPLAY");
    if (!name || !*name)
        fail("DISPLAY is not set: no X display to open");
    int screenNumber = 0;
    conn = xcb_connect(name, &screenNumber);
    if (int error = xcb_connection_has_error(conn))
        fail(std::string("cannot open display '") + name + "' (xcb error " + std::to_string(error) +
             ")");
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn));
    for (int i = 0; i < screenNumber && it.rem; ++i)
        xcb_screen_next(&it);
    if (!it.rem)
        fail(std::string("display '") + name + "' has no such screen");
    screen = it.data;
    desktop = {0, 0, screen->width_in_pixels, screen->height_in_pixels};
    structureEvents = options.structureEvents;

    // Root size changes (RandR) arrive as ConfigureNotify on the root.
    const uint32_t rootMask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(conn, screen->root, XCB_CW_EVENT_MASK, &rootMask);

    findVisual();
    internAtoms();
    {
        // The full-size artwork is freed inside; the fitted copy once it is on the server.
        const core::Picture picture = loadFittedPicture(options.picture);
        uploadPicture(picture);
        buildShape(picture);
    }
    createChips(options.count);
    stats = std::getenv("CRUNCHLET_BASELINE_STATS") != nullptr;
}

void Baseline::findVisual()
{
    for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem; xcb_depth_next(&d)) {
        if (d.data->depth != 32)
            continue;
        for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
            if (v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR) {
                visual = v.data;
                break;
            }
        }
        if (visual)
            break;
    }
    if (!visual)
        fail("the X server offers no 32-bit TrueColor visual");
    colormap = xcb_generate_id(conn);
    xcb_create_colormap(conn, XCB_COLORMAP_ALLOC_NONE, colormap, screen->root, visual->visual_id);
}

void Baseline::internAtoms()
{
    static constexpr const char *names[AtomCount] = {
        "WM_PROTOCOLS",        "WM_DELETE_WINDOW", "_MOTIF_WM_HINTS", "_NET_WM_STATE",
        "_NET_WM_STATE_ABOVE", "_NET_WM_NAME",     "_NET_WM_ICON",    "UTF8_STRING"};
    xcb_intern_atom_cookie_t cookies[AtomCount];
    for (int i = 0; i < AtomCount; ++i)
        cookies[i] = xcb_intern_atom(conn, 0, uint16_t(std::strlen(names[i])), names[i]);
    for (int i = 0; i < AtomCount; ++i) {
        xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(conn, cookies[i], nullptr);
        if (!reply)
            fail(std::string("cannot intern the atom ") + names[i]);
        atoms[i] = reply->atom;
        std::free(reply);
    }
}

void Baseline::uploadPicture(const core::Picture &picture)
{
    const xcb_setup_t *setup = xcb_get_setup(conn);
    int bitsPerPixel = 0;
    for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
        if (f.data->depth == 32)
            bitsPerPixel = f.data->bits_per_pixel;
    if (bitsPerPixel != 32)
        fail("the X server stores 32-bit pixmaps in an unexpected format");

    // Channel positions from the visual; alpha takes the bits the colours leave free.
    const uint32_t alphaMask = ~(visual->red_mask | visual->green_mask | visual->blue_mask);
    auto place = [](uint32_t pixel, int shift, uint32_t mask) {
        return ((pixel >> shift & 0xff) << std::countr_zero(mask)) & mask;
    };
    const bool lsbFirst = setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
    std::vector<uint8_t> bytes(picture.pixels.size() * 4);
    for (std::size_t i = 0; i < picture.pixels.size(); ++i) {
        const uint32_t p = picture.pixels[i];
        const uint32_t v = place(p, 16, visual->red_mask) | place(p, 8, visual->green_mask) |
                           place(p, 0, visual->blue_mask) | place(p, 24, alphaMask);
        for (int k = 0; k < 4; ++k)
            bytes[i * 4 + k] = uint8_t(v >> (lsbFirst ? 8 * k : 8 * (3 - k)));
    }

    picturePixmap = xcb_generate_id(conn);
    xcb_create_pixmap(conn, 32, picturePixmap, screen->root, WindowWidth, WindowHeight);
    const xcb_gcontext_t gc = xcb_generate_id(conn);
    xcb_create_gc(conn, gc, picturePixmap, 0, nullptr);
    // In bands of rows that fit one request.
    const std::size_t rowBytes = std::size_t(WindowWidth) * 4;
    const std::size_t maxBytes = std::size_t(xcb_get_maximum_request_length(conn)) * 4 - 64;
    const int bandRows = int(std::max<std::size_t>(1, maxBytes / rowBytes));
    for (int y = 0; y < WindowHeight; y += bandRows) {
        const int rows = std::min(bandRows, WindowHeight - y);
        xcb_put_image(conn, XCB_IMAGE_FORMAT_Z_PIXMAP, picturePixmap, gc, WindowWidth,
                      uint16_t(rows), 0, int16_t(y), 0, 32, uint32_t(rows * rowBytes),
                      bytes.data() + y * rowBytes);
    }
    xcb_free_gc(conn, gc);
}

void Baseline::buildShape(const core::Picture &picture)
{
    if (!xcb_get_extension_data(conn, &xcb_shape_id)->present) {
        std::fprintf(stderr, "crunchlet-baseline: no SHAPE extension; windows stay rectangular\n");
        return;
    }
    // A 1-bit mask with the shown pixels set, in the rectangles the program's rule makes of them.
    std::vector<xcb_rectangle_t> shown;
    for (const core::Rect &r : core::shapeBands(picture))
        shown.push_back({int16_t(r.x), int16_t(r.y), uint16_t(r.width), uint16_t(r.height)});
    shapeMask = xcb_generate_id(conn);
    xcb_create_pixmap(conn, 1, shapeMask, screen->root, WindowWidth, WindowHeight);
    const xcb_gcontext_t gc = xcb_generate_id(conn);
    uint32_t foreground = 0;
    xcb_create_gc(conn, gc, shapeMask, XCB_GC_FOREGROUND, &foreground);
    const xcb_rectangle_t all{0, 0, WindowWidth, WindowHeight};
    xcb_poly_fill_rectangle(conn, shapeMask, gc, 1, &all);
    foreground = 1;
    xcb_change_gc(conn, gc, XCB_GC_FOREGROUND, &foreground);
    xcb_poly_fill_rectangle(conn, shapeMask, gc, uint32_t(shown.size()), shown.data());
    xcb_free_gc(conn, gc);
}

void Baseline::createChips(int count)
{
    std::mt19937_64 gen(uint64_t(std::chrono::system_clock::now().time_since_epoch().count()) ^
                        uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()));

    // _MOTIF_WM_HINTS: flags = decorations given, decorations = none.
    const uint32_t motifHints[5] = {2, 0, 0, 0, 0};
    // WM_NORMAL_HINTS: program-given position and size, fixed size.
    uint32_t sizeHints[18] = {};
    sizeHints[0] = 4 | 8 | 16 | 32; // PPosition | PSize | PMinSize | PMaxSize
    sizeHints[3] = sizeHints[5] = sizeHints[7] = WindowWidth;
    sizeHints[4] = sizeHints[6] = sizeHints[8] = WindowHeight;
    static constexpr char wmClass[] = "crunchlet-baseline\0Crunchlet-baseline";
    // Every size for the first window, the task list's; the small ones for the others.
    const std::vector<uint32_t> mainIcon = iconData({16, 32, 48, 64, 128, 256});
    const std::vector<uint32_t> otherIcon = iconData({16, 32});

    chips.resize(std::size_t(count));
    awaitingMap.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) {
        Chip &c = chips[std::size_t(i)];
        core::Travel &t = c.travel;
        if (i == 0) {
            t.position = {(desktop.Right - WindowWidth) / 2, (desktop.Bottom - WindowHeight) / 2};
        } else {
            t.direction = {core::RandomDirection(gen), core::RandomDirection(gen)};
            t.position = {core::RandomRange(gen, 0, desktop.Right - WindowWidth),
                          core::RandomRange(gen, 0, desktop.Bottom - WindowHeight)};
        }
        c.window = xcb_generate_id(conn);
        if (c.window == uint32_t(-1))
            fail("out of X resource ids after " + std::to_string(i) + " windows");

        xcb_create_window_value_list_t values{};
        values.background_pixmap = picturePixmap;
        values.border_pixel = 0;
        values.override_redirect = 0;
        // Plain, only until the window is mapped: see handle().
        values.event_mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        values.colormap = colormap;
        xcb_create_window_aux(conn, 32, c.window, screen->root, int16_t(t.position.x),
                              int16_t(t.position.y), WindowWidth, WindowHeight, 0,
                              XCB_WINDOW_CLASS_INPUT_OUTPUT, visual->visual_id,
                              XCB_CW_BACK_PIXMAP | XCB_CW_BORDER_PIXEL | XCB_CW_OVERRIDE_REDIRECT |
                                  XCB_CW_EVENT_MASK | XCB_CW_COLORMAP,
                              &values);

        auto set = [&](xcb_atom_t property, xcb_atom_t type, uint8_t format, std::size_t length,
                       const void *data) {
            xcb_change_property(conn, XCB_PROP_MODE_REPLACE, c.window, property, type, format,
                                uint32_t(length), data);
        };
        set(atoms[_MOTIF_WM_HINTS], atoms[_MOTIF_WM_HINTS], 32, 5, motifHints);
        set(atoms[_NET_WM_STATE], XCB_ATOM_ATOM, 32, 1, &atoms[_NET_WM_STATE_ABOVE]);
        set(atoms[_NET_WM_NAME], atoms[UTF8_STRING], 8, std::strlen(Title), Title);
        set(XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, std::strlen(Title), Title);
        set(XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof wmClass, wmClass);
        set(XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18, sizeHints);
        set(atoms[WM_PROTOCOLS], XCB_ATOM_ATOM, 32, 1, &atoms[WM_DELETE_WINDOW]);
        const std::vector<uint32_t> &icon = i == 0 ? mainIcon : otherIcon;
        set(atoms[_NET_WM_ICON], XCB_ATOM_CARDINAL, 32, icon.size(), icon.data());
        if (shapeMask)
            xcb_shape_mask(conn, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, c.window, 0, 0,
                           shapeMask);
        awaitingMap.emplace(c.window, false);
    }
    for (const Chip &c : chips)
        xcb_map_window(conn, c.window);
    indexChips();
    checkConnection();
}

void Baseline::indexChips()
{
    if (!structureEvents)
        return;
    chipIndex.clear();
    for (std::size_t i = 0; i < chips.size(); ++i)
        chipIndex.emplace(chips[i].window, i);
}

void Baseline::tick()
{
    // With the echoes coming back, they pace the rounds as the program's marks do: a round goes
    // out only once the server has carried out the last one. Allowing two rounds in flight, 100
    // chips without a compositor kept Xvfb from answering any other client for minutes (the
    // plain baseline, which sends unpaced but hears nothing back, does not do that).
    if (structureEvents && !unechoed.empty())
        return;
    for (Chip &c : chips) {
        c.travel = core::travelTick(c.travel, {WindowWidth, WindowHeight}, desktop);
        const uint32_t at[2] = {uint32_t(c.travel.position.x), uint32_t(c.travel.position.y)};
        const xcb_void_cookie_t sent =
            xcb_configure_window(conn, c.window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, at);
        if (structureEvents)
            unechoed.push_back({sent.sequence, c.window});
    }
    if (xcb_flush(conn) <= 0)
        checkConnection();
    if (!ready && mappedCount == chips.size()) {
        ready = true;
        std::fputs("ready\n", stdout);
        std::fflush(stdout);
    }
}

bool Baseline::handle(xcb_generic_event_t *event)
{
    switch (event->response_type & 0x7f) {
    case 0: {
        auto *error = reinterpret_cast<xcb_generic_error_t *>(event);
        fail("X error " + std::to_string(error->error_code) + " on request " +
             std::to_string(error->major_code) + "." + std::to_string(error->minor_code));
    }
    case XCB_MAP_NOTIFY: {
        auto *map = reinterpret_cast<xcb_map_notify_event_t *>(event);
        auto found = awaitingMap.find(map->window);
        if (found != awaitingMap.end() && !found->second) {
            found->second = true;
            if (++mappedCount == chips.size()) {
                // All shown. Plain, from now on no window event is wanted, so the moves of
                // each tick send nothing back.
                const uint32_t none = XCB_EVENT_MASK_NO_EVENT;
                if (!structureEvents)
                    for (const Chip &c : chips)
                        xcb_change_window_attributes(conn, c.window, XCB_CW_EVENT_MASK, &none);
                awaitingMap = {};
            }
        }
        break;
    }
    case XCB_CONFIGURE_NOTIFY: {
        auto *configure = reinterpret_cast<xcb_configure_notify_event_t *>(event);
        if (configure->window == screen->root)
            desktop = {0, 0, configure->width, configure->height};
        else if (structureEvents && configure->event == configure->window)
            moved(configure);
        break;
    }
    case XCB_CLIENT_MESSAGE: {
        auto *message = reinterpret_cast<xcb_client_message_event_t *>(event);
        if (message->type != atoms[WM_PROTOCOLS] || message->format != 32 ||
            message->data.data32[0] != atoms[WM_DELETE_WINDOW])
            break;
        if (!chips.empty() && message->window == chips.front().window)
            return false;
        // Closing another chip closes just that one.
        auto gone = std::find_if(chips.begin() + 1, chips.end(),
                                 [&](const Chip &c) { return c.window == message->window; });
        if (gone != chips.end()) {
            xcb_destroy_window(conn, gone->window);
            chips.erase(gone);
            indexChips();
            if (!ready && awaitingMap.erase(message->window))
                mappedCount = std::size_t(std::count_if(awaitingMap.begin(), awaitingMap.end(),
                                                        [](const auto &e) { return e.second; }));
        }
        break;
    }
    default:
        break; // Expose and the rest: the background pixmap paints, nothing to do
    }
    return true;
}

void Baseline::moved(const xcb_configure_notify_event_t *event)
{
    // The event carries the sequence of the last request of ours that the server had carried
    // out: for our own move, that move. Moves older than it have had their echoes already.
    const uint32_t sequence = reinterpret_cast<const xcb_generic_event_t *>(event)->full_sequence;
    while (!unechoed.empty() && int32_t(sequence - unechoed.front().sequence) > 0)
        unechoed.pop_front();
    if (!unechoed.empty() && unechoed.front().sequence == sequence &&
        unechoed.front().window == event->window) {
        unechoed.pop_front();
        return;
    }
    // Someone else moved the chip: it travels on from there.
    const auto found = chipIndex.find(event->window);
    if (found != chipIndex.end()) {
        chips[found->second].travel.position = {event->x, event->y};
    }
}

bool Baseline::readEvents()
{
    while (xcb_generic_event_t *event = xcb_poll_for_event(conn)) {
        const bool goOn = handle(event);
        std::free(event);
        if (!goOn)
            return false;
    }
    checkConnection();
    return true;
}

void Baseline::checkConnection()
{
    if (int error = xcb_connection_has_error(conn))
        fail("lost the connection to the X server (xcb error " + std::to_string(error) + ")");
}

int Baseline::run()
{
    // Signals arrive as reads on a descriptor, in the same poll as X and the timer.
    sigset_t quit;
    sigemptyset(&quit);
    sigaddset(&quit, SIGINT);
    sigaddset(&quit, SIGTERM);
    if (sigprocmask(SIG_BLOCK, &quit, nullptr) != 0)
        fail(std::string("sigprocmask: ") + std::strerror(errno));
    const int signals = signalfd(-1, &quit, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signals < 0)
        fail(std::string("signalfd: ") + std::strerror(errno));

    // Absolute deadlines on the monotonic clock, every 16 ms from now: the kernel keeps the
    // period, and a late read tells how many deadlines passed.
    const int timer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    if (timer < 0)
        fail(std::string("timerfd_create: ") + std::strerror(errno));
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    itimerspec period{};
    period.it_interval.tv_nsec = TickNs;
    period.it_value = now;
    period.it_value.tv_nsec += TickNs;
    if (period.it_value.tv_nsec >= 1'000'000'000) {
        period.it_value.tv_nsec -= 1'000'000'000;
        ++period.it_value.tv_sec;
    }
    if (timerfd_settime(timer, TFD_TIMER_ABSTIME, &period, nullptr) != 0)
        fail(std::string("timerfd_settime: ") + std::strerror(errno));
    secondStart = std::chrono::steady_clock::now();

    // Plain, the connection is read whenever the server sends something (once the windows are
    // shown, only a close or a new screen size). With --structure-events every move comes back,
    // so the connection is read once per tick, just before the moves; poll() skips the
    // negative descriptor.
    pollfd fds[3] = {{structureEvents ? -1 : xcb_get_file_descriptor(conn), POLLIN, 0},
                     {timer, POLLIN, 0},
                     {signals, POLLIN, 0}};
    for (;;) {
        if (!structureEvents) {
            if (!readEvents())
                return 0;
            if (xcb_flush(conn) <= 0)
                checkConnection();
            // A flush that had to wait may have read events into xcb's queue: poll() would not
            // see those on the socket.
            if (xcb_generic_event_t *event = xcb_poll_for_queued_event(conn)) {
                const bool goOn = handle(event);
                std::free(event);
                if (!goOn)
                    return 0;
                continue;
            }
        }

        if (poll(fds, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            fail(std::string("poll: ") + std::strerror(errno));
        }
        if (fds[2].revents & POLLIN)
            return 0;
        if (fds[0].revents & (POLLHUP | POLLERR))
            fail("the X server closed the connection");
        if (fds[1].revents & POLLIN) {
            uint64_t expirations = 0;
            if (read(timer, &expirations, sizeof expirations) != sizeof expirations)
                continue;
            if (structureEvents && !readEvents())
                return 0;
            // Late: one tick for all the deadlines missed, as a toolkit timer does.
            tick();
            ++ticksThisSecond;
            missedThisSecond += long(expirations) - 1;
            if (stats) {
                const auto t = std::chrono::steady_clock::now();
                if (t - secondStart >= std::chrono::seconds(1)) {
                    const double seconds = std::chrono::duration<double>(t - secondStart).count();
                    std::fprintf(stderr, "ticks %ld in %.3f s (%.1f/s), missed %ld, windows %zu\n",
                                 ticksThisSecond, seconds, ticksThisSecond / seconds,
                                 missedThisSecond, chips.size());
                    ticksThisSecond = missedThisSecond = 0;
                    secondStart = t;
                }
            }
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    const Options options = parseOptions(argc, argv);
    Baseline baseline(options);
    return baseline.run();
}
