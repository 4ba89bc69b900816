// The desktop's display scale on a real X server: the chip is the size that the desktop's own
// toolkit gives an ordinary window of 150 x 137 there (a Qt 6 and a GTK 3 window are shown
// beside it), travels 5 units of that scale a tick, and follows the scale when the desktop
// changes it.

#include "desktops.h"

#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#ifndef QT_REFERENCE_BINARY
#error "QT_REFERENCE_BINARY and GTK_REFERENCE_BINARY must be the reference windows (set by CMake)"
#endif

using namespace std::chrono_literals;

namespace {

using XSettingsInts = std::map<std::string, int32_t>;

xcb_atom_t intern(xcb_connection_t *c, const std::string &name)
{
    xcb_intern_atom_reply_t *r = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, uint16_t(name.size()), name.c_str()), nullptr);
    if (!r)
        throw std::runtime_error("cannot intern " + name);
    const xcb_atom_t atom = r->atom;
    free(r);
    return atom;
}

// A desktop's settings daemon, as xsettingsd or GNOME's is: it owns the XSETTINGS selection of
// screen 0 on a connection of its own, publishes integer settings on its window, and ends
// (its window goes with its connection) when this is destroyed.
class SettingsDaemon
{
public:
    SettingsDaemon(const std::string &displayName, const XSettingsInts &settings)
    {
        c = xcb_connect(displayName.c_str(), nullptr);
        if (xcb_connection_has_error(c))
            throw std::runtime_error("the settings daemon cannot connect to " + displayName);
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        window = xcb_generate_id(c);
        xcb_create_window(c, 0, window, screen->root, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        settingsAtom = intern(c, "_XSETTINGS_SETTINGS");
        const xcb_atom_t selection = intern(c, "_XSETTINGS_S0");
        publish(settings);
        xcb_set_selection_owner(c, window, selection, XCB_CURRENT_TIME);
        // The specification's announcement to clients that are already running.
        xcb_client_message_event_t e{};
        e.response_type = XCB_CLIENT_MESSAGE;
        e.format = 32;
        e.window = screen->root;
        e.type = intern(c, "MANAGER");
        e.data.data32[0] = XCB_CURRENT_TIME;
        e.data.data32[1] = selection;
        e.data.data32[2] = window;
        xcb_send_event(c, 0, screen->root, XCB_EVENT_MASK_STRUCTURE_NOTIFY,
                       reinterpret_cast<const char *>(&e));
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); // carried out
    }
    ~SettingsDaemon() { xcb_disconnect(c); }
    SettingsDaemon(const SettingsDaemon &) = delete;
    SettingsDaemon &operator=(const SettingsDaemon &) = delete;

    // The settings anew, as a daemon does when the user changes one.
    void publish(const XSettingsInts &settings)
    {
        std::vector<uint8_t> b = {0, 0, 0, 0}; // LSB first
        auto u32 = [&](uint32_t v) {
            for (int i = 0; i < 4; ++i)
                b.push_back(uint8_t(v >> (8 * i)));
        };
        u32(++serial);
        u32(uint32_t(settings.size()));
        for (const auto &[name, value] : settings) {
            b.insert(b.end(), {0, 0, uint8_t(name.size()), uint8_t(name.size() >> 8)});
            b.insert(b.end(), name.begin(), name.end());
            while (b.size() % 4)
                b.push_back(0);
            u32(serial);
            u32(uint32_t(value));
        }
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, settingsAtom, settingsAtom, 8,
                            uint32_t(b.size()), b.data());
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }

private:
    xcb_connection_t *c = nullptr;
    xcb_window_t window = 0;
    xcb_atom_t settingsAtom = 0;
    uint32_t serial = 0;
};

// The resource database as xrdb leaves it (the root's RESOURCE_MANAGER).
void setResources(rig::Display *dpy, const std::string &text)
{
    xcb_connection_t *c = dpy->connection();
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, dpy->root(), XCB_ATOM_RESOURCE_MANAGER,
                        XCB_ATOM_STRING, 8, uint32_t(text.size()), text.data());
    rig::sync(dpy);
}

// The clients' environment: the scale variables of the set-up, and no other.
rig::EnvOverrides clientEnv(const rig::XServer &server, const rig::EnvOverrides &setUp)
{
    rig::EnvOverrides env = server.clientEnv();
    env["XDG_RUNTIME_DIR"] = std::nullopt;
    env["QT_QPA_PLATFORM"] = "xcb";
    env["NO_AT_BRIDGE"] = "1";
    for (const char *name :
         {"QT_SCREEN_SCALE_FACTORS", "QT_AUTO_SCREEN_SCALE_FACTOR", "QT_ENABLE_HIGHDPI_SCALING",
          "QT_SCALE_FACTOR", "QT_SCALE_FACTOR_ROUNDING_POLICY", "QT_USE_PHYSICAL_DPI", "GDK_SCALE",
          "GDK_DPI_SCALE"})
        env[name] = std::nullopt;
    for (const auto &[name, value] : setUp)
        env[name] = value;
    return env;
}

// Waits for `count` windows titled `title`; throws with the program's stderr if they do not
// show within 45 s.
std::vector<rig::WindowId> waitForWindows(e2e::Desktop &desktop, const std::string &title,
                                          std::size_t count, rig::Process &program)
{
    std::vector<rig::WindowId> found;
    if (!rig::pollUntil(
            [&] {
                found = desktop.viewable(title);
                return found.size() >= count;
            },
            45s, e2e::searchEvery))
        throw std::runtime_error("no " + title + " window showed; its stderr:\n" +
                                 program.stderrText());
    return found;
}

// The size of an ordinary window of the toolkit's on this desktop.
rig::Point referenceSize(const rig::XServer &server, e2e::Desktop &desktop,
                         const std::string &program, const std::string &title,
                         const rig::EnvOverrides &env)
{
    rig::Process reference(program, {}, env);
    const rig::WindowId w = waitForWindows(desktop, title, 1, reference).at(0);
    const rig::Geometry g = rig::geometry(server.display(), w);
    return {g.width, g.height};
}

// How a track breaks the rule that a chip moves 5 units of `scale` a tick on each axis: in
// whole pixels, each step is 5 x scale rounded down or up, and n steps in one direction go as
// far as n x 5 x scale (within a pixel, as each position is rounded alone).
std::vector<std::string> stepFaults(const std::vector<rig::Point> &seen, double scale)
{
    std::vector<std::string> faults;
    const int low = int(std::floor(5 * scale)), high = int(std::ceil(5 * scale));
    int across = 0, turns = 0;
    for (std::size_t i = 1; i < seen.size(); ++i) {
        const int dx = seen[i].x - seen[i - 1].x, dy = seen[i].y - seen[i - 1].y;
        if (std::abs(dx) < low || std::abs(dx) > high || std::abs(dy) < low || std::abs(dy) > high)
            faults.push_back("step " + std::to_string(i) + ": " + std::to_string(dx) + "," +
                             std::to_string(dy));
        across += std::abs(dx);
        turns += i > 1 && dx * (seen[i - 1].x - seen[i - 2].x) < 0;
    }
    const double steps = seen.empty() ? 0.0 : double(seen.size() - 1);
    if (std::abs(across - 5 * scale * steps) > 1 + turns)
        faults.push_back(std::to_string(across) + " px in " + std::to_string(seen.size() - 1) +
                         " steps");
    return faults;
}

// Every place the X server reports for a travelling chip for `duration`, from its second move
// on (the first may be its placing).
std::vector<rig::Point> travel(e2e::Desktop &desktop, rig::WindowId chip,
                               std::chrono::milliseconds duration)
{
    e2e::Follower f = desktop.follow({chip});
    std::vector<rig::Point> seen;
    bool first = true;
    const auto end = e2e::Clock::now() + duration;
    f.follow(
        [&](std::size_t, const e2e::Move &m) {
            if (!std::exchange(first, false))
                seen.push_back(m.to);
        },
        [&] { return !f.at() || e2e::Clock::now() >= end; }, duration + 1s);
    return seen;
}

enum class Toolkit
{
    Qt,
    Gtk
};

struct ScaleSetUp
{
    std::string name;
    std::string resources;                  // the resource database; empty: none
    std::optional<XSettingsInts> xsettings; // what a settings daemon publishes; none runs
    rig::EnvOverrides env;                  // the scale variables set
    rig::Point qt, gtk;                     // the reference windows' sizes there
    Toolkit chipLike;                       // whose window the chip is the size of
};

void PrintTo(const ScaleSetUp &s, std::ostream *os)
{
    *os << s.name;
}

class DesktopScale : public testing::TestWithParam<ScaleSetUp>
{
};

// A 3840 x 2160 screen, set up as the desktop sets itself up at that scale.
TEST_P(DesktopScale, ChipIsTheSizeOfTheDesktopsOwnWindowsAndStepsInItsUnits)
{
    const ScaleSetUp &c = GetParam();
    rig::XServerOptions o;
    o.width = 3840;
    o.height = 2160;
    rig::XServer server(o);
    e2e::Desktop desktop(server);
    if (!c.resources.empty())
        setResources(server.display(), c.resources);
    std::optional<SettingsDaemon> daemon;
    if (c.xsettings)
        daemon.emplace(server.name(), *c.xsettings);
    const rig::EnvOverrides env = clientEnv(server, c.env);

    EXPECT_EQ(referenceSize(server, desktop, QT_REFERENCE_BINARY, "qt-reference", env), c.qt)
        << "Qt 6's window";
    EXPECT_EQ(referenceSize(server, desktop, GTK_REFERENCE_BINARY, "gtk-reference", env), c.gtk)
        << "GTK 3's window";

    rig::Process program(CRUNCHLET_BINARY, {}, env);
    const rig::WindowId chip = waitForWindows(desktop, e2e::title, 1, program).at(0);
    const rig::Geometry g = rig::geometry(server.display(), chip);
    const rig::Point expected = c.chipLike == Toolkit::Qt ? c.qt : c.gtk;
    EXPECT_EQ((rig::Point{g.width, g.height}), expected);

    // Far from every edge of this screen for the whole track.
    const std::vector<rig::Point> seen = travel(desktop, chip, 500ms);
    ASSERT_GT(seen.size(), 5u) << "the chip hardly moved";
    EXPECT_EQ(stepFaults(seen, expected.x / 150.0), std::vector<std::string>{})
        << "steps that are not whole ticks of 5 units at a scale of " << expected.x / 150.0;
}

const XSettingsInts gnome200 = {{"Gdk/WindowScalingFactor", 2}, {"Xft/DPI", 196608}};

INSTANTIATE_TEST_SUITE_P(
    SetUps, DesktopScale,
    testing::Values(
        ScaleSetUp{"nothing_set", "", {}, {}, {150, 137}, {150, 137}, Toolkit::Qt},
        // A window manager alone, its user's scale in Xft.dpi: Qt's windows grow, GTK's not.
        ScaleSetUp{
            "only_xft_dpi_192", "Xft.dpi:\t192\n", {}, {}, {300, 274}, {150, 137}, Toolkit::Qt},
        ScaleSetUp{"gnome_xorg_200",
                   "Xft.dpi:\t192\n",
                   gnome200,
                   {{"GDK_SCALE", "2"}},
                   {300, 274},
                   {300, 274},
                   Toolkit::Gtk},
        // Xvfb's one monitor is named "screen".
        ScaleSetUp{"kde_x11_200",
                   "Xft.dpi:\t192\n",
                   {},
                   {{"QT_SCREEN_SCALE_FACTORS", "screen=2;"},
                    {"QT_AUTO_SCREEN_SCALE_FACTOR", "0"},
                    {"GDK_SCALE", "2"},
                    {"GDK_DPI_SCALE", "0.5"}},
                   {300, 274},
                   {300, 274},
                   Toolkit::Qt},
        ScaleSetUp{"kde_x11_150",
                   "Xft.dpi:\t144\n",
                   {},
                   {{"QT_SCREEN_SCALE_FACTORS", "screen=1.5;"}},
                   {225, 206},
                   {150, 137},
                   Toolkit::Qt},
        ScaleSetUp{"qt_scale_factor_2_alone",
                   "",
                   {},
                   {{"QT_SCALE_FACTOR", "2"}},
                   {300, 274},
                   {150, 137},
                   Toolkit::Qt},
        // Neither toolkit reads it: as if it were not set.
        ScaleSetUp{"qt_scale_factor_not_a_number",
                   "",
                   {},
                   {{"QT_SCALE_FACTOR", "big"}},
                   {150, 137},
                   {150, 137},
                   Toolkit::Qt},
        // Exported for the whole session: GNOME's windows stay twice as large.
        ScaleSetUp{"gnome_xorg_200_and_qt_scale_factor_2",
                   "Xft.dpi:\t192\n",
                   gnome200,
                   {{"GDK_SCALE", "2"}, {"QT_SCALE_FACTOR", "2"}},
                   {600, 548},
                   {300, 274},
                   Toolkit::Gtk},
        ScaleSetUp{"xfce_window_scaling_2",
                   "Xft.dpi:\t96\n",
                   XSettingsInts{{"Gdk/WindowScalingFactor", 2}, {"Xft/DPI", 98304}},
                   {},
                   {150, 137},
                   {300, 274},
                   Toolkit::Gtk},
        ScaleSetUp{"cinnamon_scaling_2",
                   "",
                   XSettingsInts{{"Gdk/WindowScalingFactor", 2}},
                   {},
                   {150, 137},
                   {300, 274},
                   Toolkit::Gtk}),
    [](const testing::TestParamInfo<ScaleSetUp> &info) { return info.param.name; });

// The chips' windows as the X server reports them, every report in order, on a connection of
// its own: where each is, its size, and the extents of its shape (the pixels that show). A chip
// whose shape reaches past its window shows a picture made for a larger window, cut: a chip
// half made another size.
class ChipReports
{
public:
    struct Chip
    {
        rig::Point at;
        int width = 0, height = 0;
        int shapeWidth = 0, shapeHeight = 0;
        std::vector<rig::Point> track;
    };

    ChipReports(const std::string &displayName, const std::vector<rig::WindowId> &windows)
        : ids(windows), chips(windows.size())
    {
        c = xcb_connect(displayName.c_str(), nullptr);
        if (xcb_connection_has_error(c))
            throw std::runtime_error("cannot connect to " + displayName);
        const uint32_t mask[] = {XCB_EVENT_MASK_STRUCTURE_NOTIFY};
        shapeBase = xcb_get_extension_data(c, &xcb_shape_id)->first_event;
        for (const rig::WindowId w : ids) {
            xcb_change_window_attributes(c, w, XCB_CW_EVENT_MASK, mask);
            xcb_shape_select_input(c, w, 1);
        }
        // What they are now; every change from here on is reported.
        for (std::size_t i = 0; i < ids.size(); ++i) {
            xcb_get_geometry_reply_t *g =
                xcb_get_geometry_reply(c, xcb_get_geometry(c, ids[i]), nullptr);
            xcb_shape_query_extents_reply_t *s =
                xcb_shape_query_extents_reply(c, xcb_shape_query_extents(c, ids[i]), nullptr);
            if (!g || !s)
                throw std::runtime_error("a chip went");
            chips[i].at = {g->x, g->y};
            chips[i].width = g->width;
            chips[i].height = g->height;
            chips[i].shapeWidth = s->bounding_shape_extents_width;
            chips[i].shapeHeight = s->bounding_shape_extents_height;
            chips[i].track = {chips[i].at};
            free(g);
            free(s);
        }
    }
    ~ChipReports() { xcb_disconnect(c); }
    ChipReports(const ChipReports &) = delete;
    ChipReports &operator=(const ChipReports &) = delete;

    const Chip &chip(std::size_t i) const { return chips[i]; }
    std::size_t size() const { return chips.size(); }
    const std::vector<std::string> &faults() const { return seenFaults; }
    void clearTracks()
    {
        for (Chip &chip : chips)
            chip.track = {chip.at};
    }

    // Reads the reports as they come until `done` holds (asked after each batch) or `timeout`.
    bool until(const std::function<bool()> &done, std::chrono::milliseconds timeout)
    {
        return rig::pollUntil(
            [&] {
                while (xcb_generic_event_t *e = xcb_poll_for_event(c)) {
                    handle(e);
                    free(e);
                }
                return done();
            },
            timeout, 1ms);
    }

private:
    Chip *find(xcb_window_t w)
    {
        const auto it = std::find(ids.begin(), ids.end(), w);
        return it == ids.end() ? nullptr : &chips[std::size_t(it - ids.begin())];
    }
    void handle(const xcb_generic_event_t *event)
    {
        const uint8_t type = event->response_type & 0x7f;
        if (type == XCB_CONFIGURE_NOTIFY) {
            const auto *e = reinterpret_cast<const xcb_configure_notify_event_t *>(event);
            Chip *chip = find(e->window);
            if (!chip || (event->response_type & 0x80))
                return;
            if (!(chip->at == rig::Point{e->x, e->y})) {
                chip->at = {e->x, e->y};
                chip->track.push_back(chip->at);
            }
            chip->width = e->width;
            chip->height = e->height;
            check(*chip, "resized");
        } else if (type == shapeBase + XCB_SHAPE_NOTIFY) {
            const auto *e = reinterpret_cast<const xcb_shape_notify_event_t *>(event);
            Chip *chip = find(e->affected_window);
            if (!chip || e->shape_kind != XCB_SHAPE_SK_BOUNDING)
                return;
            chip->shapeWidth = e->extents_x + e->extents_width;
            chip->shapeHeight = e->extents_y + e->extents_height;
            check(*chip, "shaped");
        }
    }
    void check(const Chip &chip, const char *what)
    {
        if (chip.shapeWidth > chip.width || chip.shapeHeight > chip.height)
            seenFaults.push_back(std::string(what) + ": a " + std::to_string(chip.width) + "x" +
                                 std::to_string(chip.height) + " window shows a shape of " +
                                 std::to_string(chip.shapeWidth) + "x" +
                                 std::to_string(chip.shapeHeight));
    }

    xcb_connection_t *c = nullptr;
    uint8_t shapeBase = 0;
    std::vector<rig::WindowId> ids;
    std::vector<Chip> chips;
    std::vector<std::string> seenFaults;
};

// The chip's pixels that show (inside its shape), as the X server draws them.
struct ShownPixels
{
    rig::Point size;
    std::vector<uint32_t> rgb; // 0 outside the shape
};

// Read while the server is held: the chip does not move meanwhile. Nothing while the chip is
// not wholly on the screen, or another chip covers part of it.
std::optional<ShownPixels> shownPixelsIfClear(rig::Display *dpy, rig::WindowId w,
                                              const std::vector<rig::WindowId> &others)
{
    xcb_connection_t *c = dpy->connection();
    xcb_grab_server(c);
    struct Ungrab
    {
        rig::Display *dpy;
        ~Ungrab()
        {
            xcb_ungrab_server(dpy->connection());
            rig::sync(dpy);
        }
    } ungrab{dpy};
    const rig::Geometry g = rig::geometry(dpy, w);
    if (g.x < 0 || g.y < 0 || g.x + g.width > dpy->width() || g.y + g.height > dpy->height())
        return std::nullopt;
    for (const rig::WindowId other : others) {
        const rig::Geometry h = rig::geometry(dpy, other);
        if (other != w && h.x < g.x + g.width && g.x < h.x + h.width && h.y < g.y + g.height &&
            g.y < h.y + h.height)
            return std::nullopt;
    }
    ShownPixels p{{g.width, g.height}, std::vector<uint32_t>(std::size_t(g.width) * g.height)};
    xcb_get_image_reply_t *image =
        xcb_get_image_reply(c,
                            xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, w, 0, 0, uint16_t(g.width),
                                          uint16_t(g.height), ~0u),
                            nullptr);
    xcb_shape_get_rectangles_reply_t *shape = xcb_shape_get_rectangles_reply(
        c, xcb_shape_get_rectangles(c, w, XCB_SHAPE_SK_BOUNDING), nullptr);
    if (!image || !shape || xcb_get_image_data_length(image) < int(p.rgb.size() * 4))
        throw std::runtime_error("cannot read the chip's pixels");
    const auto *data = reinterpret_cast<const uint32_t *>(xcb_get_image_data(image));
    const xcb_rectangle_t *r = xcb_shape_get_rectangles_rectangles(shape);
    for (int i = 0; i < xcb_shape_get_rectangles_rectangles_length(shape); ++i)
        for (int y = r[i].y; y < r[i].y + r[i].height && y < g.height; ++y)
            for (int x = r[i].x; x < r[i].x + r[i].width && x < g.width; ++x)
                p.rgb[std::size_t(y) * g.width + x] = data[std::size_t(y) * g.width + x] & 0xffffff;
    free(image);
    free(shape);
    return p;
}

// The first of the chips seen wholly on the screen and uncovered. Looked for every 50 ms: each
// look holds the server.
ShownPixels shownPixels(rig::Display *dpy, const std::vector<rig::WindowId> &chips)
{
    std::optional<ShownPixels> p;
    if (!rig::pollUntil(
            [&] {
                for (const rig::WindowId w : chips)
                    if ((p = shownPixelsIfClear(dpy, w, chips)))
                        return true;
                return false;
            },
            20s, 50ms)) {
        std::string seen;
        for (const rig::WindowId w : chips) {
            const rig::Geometry g = rig::geometry(dpy, w);
            seen += " " + std::to_string(g.width) + "x" + std::to_string(g.height) + "+" +
                    std::to_string(g.x) + "+" + std::to_string(g.y);
        }
        throw std::runtime_error("no chip was ever wholly on the screen and uncovered; now" + seen);
    }
    return *p;
}

// The user changes the desktop's scale while three chips travel: a settings daemon starts with
// a window scale of 2 (GNOME's or Xfce's settings coming up), publishes 1 again, and ends with
// Xft.dpi at 144 in the resource database (the scale then Qt's, 1.5). Every chip takes each
// size, where it is, with its picture made anew for it; it is never seen with a picture of
// another size, and travels on by steps of the new scale within the same desktop.
TEST(DesktopScaleChange, ResizesEveryTravellingChipInPlaceAndKeepsOneUnit)
{
    rig::XServerOptions o;
    o.width = 1280;
    o.height = 800;
    rig::XServer server(o);
    e2e::Desktop desktop(server);
    const rig::EnvOverrides env = clientEnv(server, {});
    rig::Process program(CRUNCHLET_BINARY, {"/count", "3"}, env);
    const std::vector<rig::WindowId> ids = waitForWindows(desktop, e2e::title, 3, program);
    ChipReports reports(server.name(), ids);
    ASSERT_GT(reports.chip(0).shapeWidth, 150 * 0.85) << "the chip shows no picture";

    struct Phase
    {
        std::string what;
        std::function<void()> change;
        double scale;
    };
    std::optional<SettingsDaemon> daemon;
    double scale = 1.0;
    const std::vector<Phase> phases = {
        {"a settings daemon starts with a window scale of 2",
         [&] {
             daemon.emplace(server.name(), XSettingsInts{{"Gdk/WindowScalingFactor", 2}});
         },
         2.0},
        {"the daemon publishes a window scale of 1",
         [&] {
             daemon->publish({{"Gdk/WindowScalingFactor", 1}});
         },
         1.0},
        {"the daemon ends, Xft.dpi is 144",
         [&] {
             setResources(server.display(), "Xft.dpi:\t144\n");
             daemon.reset();
         },
         1.5},
    };
    for (const Phase &phase : phases) {
        SCOPED_TRACE(phase.what);
        const int width = int(std::lround(150 * phase.scale));
        const int height = int(std::lround(137 * phase.scale));
        const int step = int(std::ceil(5 * std::max(phase.scale, scale)));
        scale = phase.scale;
        reports.clearTracks();
        phase.change();
        auto resized = [&] {
            for (std::size_t i = 0; i < reports.size(); ++i) {
                const ChipReports::Chip &c = reports.chip(i);
                // The picture spans nearly the window's width (its shadow is cut away
                // without a compositor): it was made for this size.
                if (c.width != width || c.height != height || c.shapeWidth < width * 0.85)
                    return false;
            }
            return true;
        };
        ASSERT_TRUE(reports.until(resized, 5s))
            << "chip 0 is " << reports.chip(0).width << "x" << reports.chip(0).height
            << ", its picture " << reports.chip(0).shapeWidth << " wide; " << program.stderrText();
        // In place: no chip jumped, every move was one step of either scale (and a pixel more
        // across the change, where the place in the new units is rounded).
        for (std::size_t i = 0; i < reports.size(); ++i) {
            const auto &t = reports.chip(i).track;
            for (std::size_t k = 1; k < t.size(); ++k)
                EXPECT_TRUE(std::abs(t[k].x - t[k - 1].x) <= step + 1 &&
                            std::abs(t[k].y - t[k - 1].y) <= step + 1)
                    << "chip " << i << " went from " << t[k - 1].x << "," << t[k - 1].y << " to "
                    << t[k].x << "," << t[k].y;
        }
        // On by the new scale's steps, turning at the screen's edges: the desktop rectangle
        // is in the same units. At this size a chip meets the top or bottom within 600 px.
        // Judged from the chips' second move on (the first may still be the one across the
        // change), and the turns of chips that travelled to the edge from inside the screen (a
        // chip that grew past an edge turns at once, from wherever it was).
        reports.clearTracks();
        auto turnsAt = [&](const std::vector<rig::Point> &t) {
            std::vector<std::size_t> at;
            for (std::size_t k = 3; k < t.size(); ++k)
                if ((t[k].y - t[k - 1].y) * (t[k - 1].y - t[k - 2].y) < 0 && t[k - 2].y >= 0 &&
                    t[k - 2].y + height <= o.height)
                    at.push_back(k - 1);
            return at;
        };
        auto turned = [&] {
            for (std::size_t i = 0; i < reports.size(); ++i)
                if (turnsAt(reports.chip(i).track).empty())
                    return false;
            return true;
        };
        ASSERT_TRUE(reports.until(turned, 10s)) << "a chip did not turn within 10 s";
        for (std::size_t i = 0; i < reports.size(); ++i) {
            SCOPED_TRACE("chip " + std::to_string(i));
            const auto &t = reports.chip(i).track;
            EXPECT_EQ(stepFaults({t.begin() + 1, t.end()}, phase.scale),
                      std::vector<std::string>{});
            for (const std::size_t k : turnsAt(t)) {
                // Past the edge by 1 to a step of the scale, then back.
                const int beyond = t[k].y < 0 ? -t[k].y : t[k].y + height - o.height;
                EXPECT_GE(beyond, 1) << "turned at y " << t[k].y;
                EXPECT_LE(beyond, int(std::ceil(5 * phase.scale))) << "turned at y " << t[k].y;
            }
        }
    }
    EXPECT_EQ(reports.faults(), std::vector<std::string>{}) << "a chip seen half made";

    // The picture at 1.5 is fitted from the artwork, as if the program had started at that scale.
    const ShownPixels rescaled = shownPixels(server.display(), ids);
    rig::XServer fresh(o);
    e2e::Desktop freshDesktop(fresh);
    setResources(fresh.display(), "Xft.dpi:\t144\n");
    rig::Process started(CRUNCHLET_BINARY, {}, clientEnv(fresh, {}));
    const std::vector<rig::WindowId> one = waitForWindows(freshDesktop, e2e::title, 1, started);
    const ShownPixels reference = shownPixels(fresh.display(), one);
    ASSERT_EQ(rescaled.size, reference.size);
    std::size_t differ = 0;
    for (std::size_t i = 0; i < reference.rgb.size(); ++i)
        differ += rescaled.rgb[i] != reference.rgb[i];
    EXPECT_EQ(differ, 0u) << "pixels of the rescaled chip unlike a chip started at that scale";
}

} // namespace

namespace {

// The same change under each window manager of the table: the chip is resized through the
// window manager where it manages the chip, and stays the kind of window it was (a frame still
// the old size is no frame the manager added).
class ScaleChangeOnDesktop : public testing::TestWithParam<e2e::DesktopRow>
{
};

TEST_P(ScaleChangeOnDesktop, ChipTakesEachSizeAndStaysTheWindowItWas)
{
    e2e::DesktopSession s(GetParam());
    const rig::WindowId chip = s.waitForChips(1).at(0);
    ChipReports reports(s.displayName(), {chip});
    std::optional<SettingsDaemon> daemon;
    for (const int scale : {2, 1}) {
        SCOPED_TRACE("window scale " + std::to_string(scale));
        if (!daemon)
            daemon.emplace(s.displayName(), XSettingsInts{{"Gdk/WindowScalingFactor", scale}});
        else
            daemon->publish({{"Gdk/WindowScalingFactor", scale}});
        const int width = 150 * scale, height = 137 * scale;
        ASSERT_TRUE(reports.until(
            [&] {
                const ChipReports::Chip &c = reports.chip(0);
                return c.width == width && c.height == height && c.shapeWidth >= width * 0.85;
            },
            10s))
            << "the chip is " << reports.chip(0).width << "x" << reports.chip(0).height
            << ", its picture " << reports.chip(0).shapeWidth << " wide\n"
            << s.logs();
        EXPECT_EQ(s.viewableChips(), std::vector<rig::WindowId>{chip}) << "the chip was made again";
        // Its steps, where no edge, panel or dock is near: well inside the work area that the
        // window manager keeps windows in, as it was before and after (a desktop's panel may
        // come up late).
        const rig::Geometry screen{0, 0, s.width(), s.height()};
        const rig::Geometry before = s.desktop().workArea().value_or(screen);
        const std::vector<rig::Point> seen = travel(s.desktop(), chip, 1500ms);
        const rig::Geometry after = s.desktop().workArea().value_or(screen);
        const int left = std::max(before.x, after.x), top = std::max(before.y, after.y);
        const int right = std::min(before.x + before.width, after.x + after.width);
        const int bottom = std::min(before.y + before.height, after.y + after.height);
        const int margin = std::max(GetParam().edgeMargin, 40);
        auto inside = [&](rig::Point p) {
            return p.x >= left + margin && p.y >= top + margin && p.x + width <= right - margin &&
                   p.y + height <= bottom - margin;
        };
        std::vector<rig::Point> judged;
        for (std::size_t k = 1; k < seen.size(); ++k)
            if (inside(seen[k - 1]) && inside(seen[k])) {
                judged = {seen[k - 1], seen[k]};
                EXPECT_EQ(stepFaults(judged, scale), std::vector<std::string>{})
                    << "from " << judged[0].x << "," << judged[0].y << " to " << judged[1].x << ","
                    << judged[1].y << " in the work area " << left << "," << top << " to " << right
                    << "," << bottom;
            }
        EXPECT_FALSE(judged.empty()) << "no step seen away from the edges";
    }
    EXPECT_EQ(reports.faults(), std::vector<std::string>{}) << "the chip seen half made";
}

std::vector<e2e::DesktopRow> x11Rows()
{
    std::vector<e2e::DesktopRow> rows;
    for (const e2e::DesktopRow &row : e2e::desktopRows())
        if (row.platform == e2e::Platform::x11)
            rows.push_back(row);
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Desktops, ScaleChangeOnDesktop, testing::ValuesIn(x11Rows()),
                         e2e::rowName);

} // namespace

namespace {

// The X server's clock as it stamps events: the time of a property change on a window of a
// connection of its own.
class ServerClock
{
public:
    explicit ServerClock(const std::string &displayName)
    {
        c = xcb_connect(displayName.c_str(), nullptr);
        if (xcb_connection_has_error(c))
            throw std::runtime_error("cannot connect to " + displayName);
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        window = xcb_generate_id(c);
        const uint32_t mask[] = {XCB_EVENT_MASK_PROPERTY_CHANGE};
        xcb_create_window(c, 0, window, screen->root, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, mask);
    }
    ~ServerClock() { xcb_disconnect(c); }
    ServerClock(const ServerClock &) = delete;
    ServerClock &operator=(const ServerClock &) = delete;

    uint32_t now()
    {
        xcb_change_property(c, XCB_PROP_MODE_APPEND, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                            0, nullptr);
        xcb_flush(c);
        while (xcb_generic_event_t *e = xcb_wait_for_event(c)) {
            const bool property = (e->response_type & 0x7f) == XCB_PROPERTY_NOTIFY;
            const uint32_t time = reinterpret_cast<xcb_property_notify_event_t *>(e)->time;
            free(e);
            if (property)
                return time;
        }
        throw std::runtime_error("the X server went away");
    }

private:
    xcb_connection_t *c = nullptr;
    xcb_window_t window = 0;
};

// The desktop's double-click time, followed while the program runs: two presses 0.9 s apart
// are two clicks at the default 400 ms, and a double-click (a second chip) once the settings
// daemon says 2000 ms.
TEST(DoubleClickTime, FollowsTheDesktopsSettingWhileTheProgramRuns)
{
    rig::XServer server;
    e2e::Desktop desktop(server);
    rig::Process program(CRUNCHLET_BINARY, {}, clientEnv(server, {}));
    const rig::WindowId chip = waitForWindows(desktop, e2e::title, 1, program).at(0);
    ServerClock clock(server.name());
    auto pressTwiceApart = [&] {
        const std::optional<e2e::ChipPress> first = desktop.press(chip);
        ASSERT_TRUE(first && first->still) << "the chip could not be held";
        const uint32_t pressed = clock.now();
        ASSERT_TRUE(rig::pollUntil([&] { return clock.now() - pressed >= 900; }, 5s));
        rig::releaseButton(server.display(), 1);
        rig::pressButton(server.display(), 1);
        rig::releaseButton(server.display(), 1);
    };
    pressTwiceApart();
    EXPECT_FALSE(rig::pollUntil([&] { return desktop.viewable().size() > 1; }, 1s))
        << "presses 0.9 s apart made a double-click at the default time";

    SettingsDaemon daemon(server.name(), {{"Net/DoubleClickTime", 2000}});
    // Taken once the program has read the new settings: the next press of a held chip is
    // handled after them.
    pressTwiceApart();
    EXPECT_TRUE(rig::pollUntil([&] { return desktop.viewable().size() > 1; }, 5s))
        << "presses 0.9 s apart made no double-click with a double-click time of 2 s";
}

} // namespace
