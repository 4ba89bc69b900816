// Runs Crunchlet Simulator and the bare-xcb baseline side by side, each on its own Xvfb, and
// prints one table of medians: time to the first chip and to all chips on screen, resident
// memory, CPU of the program and of the X server, and the tick rate the chips achieve.
//
//   crunchlet-bench PROGRAM BASELINE [--repeat R] [--counts 1,10,100,1000] [--seconds S]
//                   [--compositor] [--program-only]
//
// --compositor runs picom on each Xvfb and adds its CPU to the table and to the cost per
// chip-tick. --program-only leaves the baseline out (its columns read n/a).

#include "rig.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int chipWidth = 150, chipHeight = 137;

struct Sample
{
    double firstMs = NAN;    // start to first chip on screen
    double allMs = NAN;      // start to all N chips on screen
    double rssKb = NAN;      // resident memory with all chips out
    double cpuProgram = NAN; // CPU-seconds per second
    double cpuServer = NAN;
    double cpuCompositor = NAN;
    double ticksMedian = NAN; // ticks per second of the median chip
    double ticksMin = NAN;    // ... of the slowest sampled chip
    double pressMs = NAN;     // a left press on a chip until that chip stands still
};

double cpuSeconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(in)), {});
    const auto close = all.rfind(')');
    if (close == std::string::npos)
        return NAN;
    std::istringstream rest(all.substr(close + 2));
    std::string field;
    std::vector<std::string> f;
    while (rest >> field)
        f.push_back(field);
    // Fields after the name start at "state" (3rd); utime and stime are the 14th and 15th.
    if (f.size() < 13)
        return NAN;
    return (std::stod(f[11]) + std::stod(f[12])) / double(sysconf(_SC_CLK_TCK));
}

double rssKb(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stod(line.substr(6));
    return NAN;
}

// The chip windows on screen: mapped top-level windows of a chip's size. All requests go out
// before the first reply is read, so a thousand windows cost one round trip, not a thousand.
std::vector<xcb_window_t> chipsOnScreen(xcb_connection_t *c, xcb_window_t root)
{
    std::vector<xcb_window_t> found;
    xcb_query_tree_reply_t *tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
    if (!tree)
        return found;
    const xcb_window_t *kids = xcb_query_tree_children(tree);
    const int n = xcb_query_tree_children_length(tree);
    std::vector<xcb_get_window_attributes_cookie_t> attrs(n);
    std::vector<xcb_get_geometry_cookie_t> geoms(n);
    for (int i = 0; i < n; ++i) {
        attrs[i] = xcb_get_window_attributes(c, kids[i]);
        geoms[i] = xcb_get_geometry(c, kids[i]);
    }
    for (int i = 0; i < n; ++i) {
        auto *a = xcb_get_window_attributes_reply(c, attrs[i], nullptr);
        auto *g = xcb_get_geometry_reply(c, geoms[i], nullptr);
        if (a && g && a->map_state == XCB_MAP_STATE_VIEWABLE && g->width == chipWidth &&
            g->height == chipHeight)
            found.push_back(kids[i]);
        std::free(a);
        std::free(g);
    }
    std::free(tree);
    return found;
}

// Ticks per second of each sampled window over `seconds`, from how far it moved: every tick
// moves a chip 5 px on each axis, so the horizontal distance counts the ticks.
std::vector<double> tickRates(xcb_connection_t *c, const std::vector<xcb_window_t> &windows,
                              double seconds)
{
    std::vector<int> lastX(windows.size(), INT32_MIN);
    std::vector<long> steps(windows.size(), 0);
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    rig::pollUntil(
        [&] {
            std::vector<xcb_get_geometry_cookie_t> cookies;
            for (xcb_window_t w : windows)
                cookies.push_back(xcb_get_geometry(c, w));
            for (std::size_t i = 0; i < windows.size(); ++i) {
                auto *g = xcb_get_geometry_reply(c, cookies[i], nullptr);
                if (!g)
                    continue;
                if (lastX[i] != INT32_MIN)
                    steps[i] += std::abs(g->x - lastX[i]) / 5;
                lastX[i] = g->x;
                std::free(g);
            }
            return Clock::now() >= end;
        },
        std::chrono::milliseconds(long(seconds * 1000) + 5000), 2ms);
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    std::vector<double> rates;
    for (long s : steps)
        rates.push_back(double(s) / elapsed);
    return rates;
}

std::optional<rig::Point> where(xcb_connection_t *c, xcb_window_t w)
{
    auto *g = xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr);
    if (!g)
        return std::nullopt;
    const rig::Point p{g->x, g->y};
    std::free(g);
    return p;
}

// Presses the left button on the chip (at a point well inside the picture) and returns the
// time from the press reaching the X server until the chip's last move: a pressed chip stops
// travelling. The chip counts as still once it has not moved for three of its ticks (at least
// 200 ms). A busy server answers late, so the chip may have moved on from where it was seen:
// a press that lands beside it is let go and tried again. Releases the button after.
double pressUntilStill(Display *dpy, xcb_connection_t *c, xcb_window_t chip, double ticksPerSecond)
{
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const auto quiet =
        std::chrono::duration<double>(std::max(0.2, 3.0 / std::max(ticksPerSecond, 0.01)));
    for (int attempt = 0; attempt < 10; ++attempt) {
        const auto at = where(c, chip);
        if (!at)
            return NAN;
        rig::movePointer(dpy, at->x + chipWidth / 2, at->y + 50);
        rig::pressButton(dpy, 1); // returns once the server has the press
        const auto pressed = Clock::now();
        auto *pointer = xcb_query_pointer_reply(c, xcb_query_pointer(c, root), nullptr);
        const bool onChip = pointer && pointer->child == chip;
        std::free(pointer);
        if (!onChip) {
            rig::releaseButton(dpy, 1);
            continue;
        }
        std::optional<rig::Point> last = where(c, chip);
        auto lastMove = pressed;
        rig::pollUntil(
            [&] {
                const auto now = where(c, chip);
                if (now && last && (now->x != last->x || now->y != last->y)) {
                    last = now;
                    lastMove = Clock::now();
                }
                return Clock::now() - lastMove >= quiet;
            },
            std::chrono::seconds(120), 2ms);
        rig::releaseButton(dpy, 1);
        return std::chrono::duration<double, std::milli>(lastMove - pressed).count();
    }
    return NAN;
}

double median(std::vector<double> v)
{
    v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return std::isnan(x); }), v.end());
    if (v.empty())
        return NAN;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

Sample measure(const std::string &path, bool isBaseline, int n, double seconds, bool compositor)
{
    rig::XServerOptions o;
    o.width = 1920;
    o.height = 1080;
    o.compositor = compositor;
    rig::XServer server(o);
    int screen = 0;
    xcb_connection_t *c = xcb_connect(server.name().c_str(), &screen);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;

    std::vector<std::string> args;
    if (isBaseline)
        args = {std::to_string(n)};
    else if (n > 1)
        args = {"/count", std::to_string(n)};
    rig::EnvOverrides env = server.clientEnv();
    env["XDG_RUNTIME_DIR"] = std::nullopt;
    Sample s;
    const auto t0 = Clock::now();
    rig::Process program(path, args, env);
    auto ms = [&] { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); };

    if (rig::pollUntil([&] { return !chipsOnScreen(c, root).empty(); }, 60s, 1ms))
        s.firstMs = ms();
    std::vector<xcb_window_t> chips;
    if (rig::pollUntil(
            [&] {
                chips = chipsOnScreen(c, root);
                return int(chips.size()) >= n;
            },
            std::chrono::seconds(60 + n / 20), 5ms))
        s.allMs = ms();
    if (chips.empty()) {
        std::fprintf(stderr, "%s /count %d: no chip appeared\n%s", path.c_str(), n,
                     program.stderrText().c_str());
        xcb_disconnect(c);
        return s;
    }

    // A short settling run, then the measured window.
    tickRates(c, {chips.front()}, 0.5);
    const double p0 = cpuSeconds(program.pid()), x0 = cpuSeconds(server.serverPid());
    const double c0 = compositor ? cpuSeconds(server.compositorPid()) : NAN;
    std::vector<xcb_window_t> sampled;
    for (std::size_t i = 0; i < chips.size() && sampled.size() < 20;
         i += std::max<std::size_t>(1, chips.size() / 20))
        sampled.push_back(chips[i]);
    const auto w0 = Clock::now();
    const std::vector<double> rates = tickRates(c, sampled, seconds);
    const double wall = std::chrono::duration<double>(Clock::now() - w0).count();
    s.cpuProgram = (cpuSeconds(program.pid()) - p0) / wall;
    s.cpuServer = (cpuSeconds(server.serverPid()) - x0) / wall;
    if (compositor)
        s.cpuCompositor = (cpuSeconds(server.compositorPid()) - c0) / wall;
    s.rssKb = rssKb(program.pid());
    s.ticksMedian = median(rates);
    s.ticksMin = *std::min_element(rates.begin(), rates.end());
    if (!isBaseline)
        s.pressMs = pressUntilStill(server.display(), c, chips.back(), s.ticksMedian);
    xcb_disconnect(c);
    return s;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: %s PROGRAM BASELINE [--repeat R] [--counts 1,10,100,1000] "
                     "[--seconds S] [--compositor] [--program-only]\n",
                     argv[0]);
        return 2;
    }
    const std::string programPath = argv[1], baselinePath = argv[2];
    int repeat = 3;
    double seconds = 3;
    std::vector<int> counts{1, 10, 100, 1000};
    bool compositor = false;
    bool programOnly = false; // for counts the baseline would take too long to reach
    for (int i = 3; i < argc; ++i) {
        const std::string opt = argv[i];
        if (opt == "--compositor") {
            compositor = true;
            continue;
        }
        if (opt == "--program-only") {
            programOnly = true;
            continue;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "%s needs a value\n", opt.c_str());
            return 2;
        }
        const std::string val = argv[++i];
        if (opt == "--repeat")
            repeat = std::max(1, std::atoi(val.c_str()));
        else if (opt == "--seconds")
            seconds = std::max(0.5, std::atof(val.c_str()));
        else if (opt == "--counts") {
            counts.clear();
            std::istringstream in(val);
            for (std::string part; std::getline(in, part, ',');)
                if (const int n = std::atoi(part.c_str()); n > 0)
                    counts.push_back(n);
        } else {
            std::fprintf(stderr, "unknown option %s\n", opt.c_str());
            return 2;
        }
    }

    struct Row
    {
        std::string what;
        int n;
        double program, baseline;
        int digits;
    };
    std::vector<Row> rows;
    std::map<int, std::pair<Sample, Sample>> medians;
    for (int n : counts) {
        std::vector<Sample> prog, base;
        for (int r = 0; r < repeat; ++r) {
            std::fprintf(stderr, "N=%d run %d/%d\n", n, r + 1, repeat);
            prog.push_back(measure(programPath, false, n, seconds, compositor));
            base.push_back(programOnly ? Sample{}
                                       : measure(baselinePath, true, n, seconds, compositor));
        }
        auto med = [](const std::vector<Sample> &v, double Sample::*f) {
            std::vector<double> x;
            for (const Sample &s : v)
                x.push_back(s.*f);
            return median(x);
        };
        Sample p, b;
        for (double Sample::*f : {&Sample::firstMs, &Sample::allMs, &Sample::rssKb,
                                  &Sample::cpuProgram, &Sample::cpuServer, &Sample::cpuCompositor,
                                  &Sample::ticksMedian, &Sample::ticksMin, &Sample::pressMs}) {
            p.*f = med(prog, f);
            b.*f = med(base, f);
        }
        medians[n] = {p, b};
        if (n == counts.front())
            rows.push_back({"start to first chip on screen (ms)", n, p.firstMs, b.firstMs, 0});
        rows.push_back({"start to all chips on screen (ms)", n, p.allMs, b.allMs, 0});
        rows.push_back({"resident memory (MB)", n, p.rssKb / 1024, b.rssKb / 1024, 1});
        rows.push_back({"client CPU (CPU-s per s)", n, p.cpuProgram, b.cpuProgram, 3});
        rows.push_back({"X server CPU (CPU-s per s)", n, p.cpuServer, b.cpuServer, 3});
        if (compositor)
            rows.push_back(
                {"compositor CPU (CPU-s per s)", n, p.cpuCompositor, b.cpuCompositor, 3});
        rows.push_back({"ticks per second, median chip", n, p.ticksMedian, b.ticksMedian, 1});
        rows.push_back({"ticks per second, slowest chip", n, p.ticksMin, b.ticksMin, 1});
        rows.push_back({"press on a chip to its last move (ms)", n, p.pressMs, NAN, 0});
        rows.push_back(
            {"... in ticks of the median chip", n, p.pressMs / 1000 * p.ticksMedian, NAN, 1});
        const double pComp = compositor ? p.cpuCompositor : 0,
                     bComp = compositor ? b.cpuCompositor : 0;
        const double pc = (p.cpuProgram + p.cpuServer + pComp) / (n * p.ticksMedian) * 1e6;
        const double bc = (b.cpuProgram + b.cpuServer + bComp) / (n * b.ticksMedian) * 1e6;
        rows.push_back({compositor ? "client + server + compositor CPU per chip-tick (us)"
                                   : "client + server CPU per chip-tick (us)",
                        n, pc, bc, 1});
    }
    if (medians.size() >= 2) {
        const auto &[lo, hi] = std::pair{*medians.begin(), *medians.rbegin()};
        const double dn = hi.first - lo.first;
        rows.push_back({"memory growth per extra chip (kB)", hi.first,
                        (hi.second.first.rssKb - lo.second.first.rssKb) / dn,
                        (hi.second.second.rssKb - lo.second.second.rssKb) / dn, 1});
    }

    std::printf("Medians of %d runs, %.1f s measured per run, Xvfb 1920x1080, no window "
                "manager, %s.\n\n",
                repeat, seconds, compositor ? "picom (xrender)" : "no compositor");
    std::printf("| measure | chips | program | baseline | program / baseline |\n");
    std::printf("|---|---:|---:|---:|---:|\n");
    for (const Row &r : rows) {
        if (std::isnan(r.baseline))
            std::printf("| %s | %d | %.*f | n/a | n/a |\n", r.what.c_str(), r.n, r.digits,
                        r.program);
        else
            std::printf("| %s | %d | %.*f | %.*f | %.2f |\n", r.what.c_str(), r.n, r.digits,
                        r.program, r.digits, r.baseline, r.program / r.baseline);
    }
    return 0;
}
