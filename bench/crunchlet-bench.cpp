// Runs Crunchlet Simulator and the bare-xcb baseline side by side, each on its own Xvfb, and
// prints one table of medians: time to the first chip and to all chips on screen, resident
// memory of the client and of the X server, CPU of the program, the X server and the compositor,
// the client's wake-ups, and the tick rate the chips achieve.
//
//   crunchlet-bench PROGRAM BASELINE [--repeat R] [--counts 1,10,100,1000] [--seconds S]
//                   [--compositor] [--program-only] [--plain-baseline]
//
// --compositor runs picom on each Xvfb and adds its CPU to the table and to the cost per
// chip-tick. --program-only leaves the baseline out (its columns read n/a). The baseline runs
// with --structure-events unless --plain-baseline is given: like the program it keeps
// StructureNotify selected on its windows and reads its connection once per tick before moving,
// so it hears of every move, its own and other programs', as the program must.
//
// CPU is the sum of the first field of /proc/PID/task/*/schedstat (nanoseconds on the CPU) over
// all threads; wake-ups are the voluntary context switches of all threads
// (/proc/PID/task/*/status). Both are read before and after the measured window, in which the
// driver asks the X server nothing: it counts the moves of up to 20 chips by the ConfigureNotify
// events the server sends it, which costs the server one event a move, where sampling positions
// would cost it a round trip each.

#include "harness.h"

#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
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

const std::string baselineTitle = "Crunchlet Baseline";

struct Sample
{
    double firstMs = NAN;         // start to first chip on screen
    double allMs = NAN;           // start to all N chips on screen
    double rssKb = NAN;           // client's resident memory with all chips out
    double serverKbPerChip = NAN; // the X server's resident memory, all chips out less before, / N
    double cpuProgram = NAN;      // CPU-seconds per second
    double cpuServer = NAN;
    double cpuCompositor = NAN;
    double wakeups = NAN;     // the client's voluntary context switches per second
    double idleWakeups = NAN; // ... with its one chip held still by a press
    double ticksMedian = NAN; // ticks per second of the median chip
    double ticksMin = NAN;    // ... of the slowest sampled chip
    double pressMs = NAN;     // a left press on a chip until that chip stands still
    double ussKb = NAN;       // the client's unique memory (private pages)
    double threads = NAN;
    double xConnections = NAN;      // the client's connections to the X server
    double qtLoaded = NAN;          // 1 if a Qt library is mapped into the client
    double newClientMs = NAN;       // the slowest of 20 new clients' connection and first answer
    std::vector<std::string> shape; // a chip window's bounding shape, one rectangle a line
};

// Sums over the process's threads (those alive when read).
template <class Read> double overThreads(pid_t pid, Read read)
{
    double sum = 0;
    std::error_code ec;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    bool any = false;
    for (const auto &task : std::filesystem::directory_iterator(tasks, ec)) {
        if (const std::optional<double> v = read(task.path())) {
            sum += *v;
            any = true;
        }
    }
    return any ? sum : NAN;
}

double cpuSeconds(pid_t pid)
{
    return overThreads(pid, [](const std::filesystem::path &task) -> std::optional<double> {
        std::ifstream in(task / "schedstat");
        double ns = 0;
        if (!(in >> ns))
            return std::nullopt;
        return ns / 1e9;
    });
}

double voluntarySwitches(pid_t pid)
{
    return overThreads(pid, [](const std::filesystem::path &task) -> std::optional<double> {
        std::ifstream in(task / "status");
        for (std::string line; std::getline(in, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                return std::stod(line.substr(24));
        return std::nullopt;
    });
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

double statusField(pid_t pid, const std::string &field)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field + ":", 0) == 0)
            return std::stod(line.substr(field.size() + 1));
    return NAN;
}

double ussKb(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    double kb = 0;
    bool any = false;
    for (std::string line; std::getline(in, line);)
        if (line.rfind("Private_Clean:", 0) == 0 || line.rfind("Private_Dirty:", 0) == 0) {
            kb += std::stod(line.substr(line.find(':') + 1));
            any = true;
        }
    return any ? kb : NAN;
}

bool mapsQt(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(in, line);)
        if (line.find("libQt6") != std::string::npos)
            return true;
    return false;
}

// The client's sockets whose other end the X server on `display` (":N") holds, from ss's list
// of Unix sockets with their peers.
double xConnections(pid_t client, const std::string &display)
{
    FILE *ss = popen("ss -xpnH 2>/dev/null", "r");
    if (!ss)
        return NAN;
    const std::string serverSocket = "/tmp/.X11-unix/X" + display.substr(1);
    std::vector<std::string> serverPeers, clientInodes;
    const std::string owner = "pid=" + std::to_string(client) + ",";
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, ss)) {
        std::istringstream line(buffer);
        std::string netid, state, recvQ, sendQ, local, localPort, peer, peerPort;
        if (!(line >> netid >> state >> recvQ >> sendQ >> local >> localPort >> peer >> peerPort))
            continue;
        if (local == serverSocket || local == "@" + serverSocket)
            serverPeers.push_back(peerPort);
        if (std::string(buffer).find(owner) != std::string::npos)
            clientInodes.push_back(localPort);
    }
    pclose(ss);
    double count = 0;
    for (const std::string &inode : clientInodes)
        count += std::count(serverPeers.begin(), serverPeers.end(), inode) > 0;
    return count;
}

// The window's bounding shape as the X server holds it.
std::vector<std::string> shapeOf(const std::string &display, rig::WindowId window)
{
    std::vector<std::string> lines;
    xcb_connection_t *c = xcb_connect(display.c_str(), nullptr);
    if (!xcb_connection_has_error(c)) {
        auto *reply = xcb_shape_get_rectangles_reply(
            c, xcb_shape_get_rectangles(c, xcb_window_t(window), XCB_SHAPE_SK_BOUNDING), nullptr);
        if (reply) {
            const xcb_rectangle_t *r = xcb_shape_get_rectangles_rectangles(reply);
            for (int i = 0; i < xcb_shape_get_rectangles_rectangles_length(reply); ++i)
                lines.push_back(std::to_string(r[i].x) + "," + std::to_string(r[i].y) + " " +
                                std::to_string(r[i].width) + "x" + std::to_string(r[i].height));
            std::free(reply);
        }
    }
    xcb_disconnect(c);
    return lines;
}

double median(std::vector<double> v)
{
    v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return std::isnan(x); }), v.end());
    if (v.empty())
        return NAN;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Lets `span` pass; the driver is no test, but it waits the same way.
void pass(std::chrono::duration<double> span)
{
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(span);
    rig::pollUntil([&] { return Clock::now() >= end; },
                   std::chrono::duration_cast<std::chrono::milliseconds>(span) + 1s, 10ms);
}

// Ticks per second of each window over `span`, counted by the ConfigureNotify events the server
// sends for it: one a move, and a tick moves a chip once.
std::vector<double> tickRatesByEvents(const std::string &display,
                                      const std::vector<rig::WindowId> &windows,
                                      std::chrono::duration<double> span)
{
    std::vector<double> rates;
    xcb_connection_t *c = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return rates;
    }
    std::map<xcb_window_t, long> moves;
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    for (rig::WindowId w : windows) {
        xcb_change_window_attributes(c, xcb_window_t(w), XCB_CW_EVENT_MASK, &mask);
        moves[xcb_window_t(w)] = 0;
    }
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); // selected now
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration_cast<Clock::duration>(span);
    while (Clock::now() < end) {
        pass(50ms);
        while (xcb_generic_event_t *e = xcb_poll_for_event(c)) {
            if ((e->response_type & 0x7f) == XCB_CONFIGURE_NOTIFY) {
                const auto *cn = reinterpret_cast<xcb_configure_notify_event_t *>(e);
                if (auto it = moves.find(cn->window); it != moves.end())
                    ++it->second;
            }
            std::free(e);
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    for (const auto &[w, n] : moves)
        rates.push_back(n / seconds);
    xcb_disconnect(c);
    return rates;
}

// Another program's start beside the chips: a new connection and one round trip, 20 times a
// tenth of a second apart; the slowest, in milliseconds. A server kept busy by the chips' moves
// without a pause answers nobody else.
double slowestNewClientMs(const std::string &display)
{
    double slowest = 0;
    for (int i = 0; i < 20; ++i) {
        const auto t0 = Clock::now();
        xcb_connection_t *c = xcb_connect(display.c_str(), nullptr);
        const bool ok = !xcb_connection_has_error(c);
        if (ok)
            std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        xcb_disconnect(c);
        if (!ok)
            return NAN;
        slowest =
            std::max(slowest, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        pass(100ms);
    }
    return slowest;
}

struct Run
{
    std::string path;
    bool isBaseline = false;
    bool structureEvents = true; // the baseline's variant
    int n = 1;
    double seconds = 3;
    bool compositor = false;
};

Sample measure(const Run &run)
{
    rig::XServerOptions o;
    o.width = 1920;
    o.height = 1080;
    o.compositor = run.compositor;
    rig::XServer server(o);
    e2e::Desktop desk(server);
    const std::string &title = run.isBaseline ? baselineTitle : e2e::title;
    const int n = run.n;

    std::vector<std::string> args;
    if (run.isBaseline) {
        args = {std::to_string(n)};
        if (run.structureEvents)
            args.push_back("--structure-events");
    } else if (n > 1) {
        args = {"/count", std::to_string(n)};
    }
    rig::EnvOverrides env = server.clientEnv();
    env["XDG_RUNTIME_DIR"] = std::nullopt;
    Sample s;
    const double serverKb0 = rssKb(server.serverPid());
    const auto t0 = Clock::now();
    rig::Process program(run.path, args, env);
    auto ms = [&] { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); };

    if (rig::pollUntil([&] { return !desk.viewable(title).empty(); }, 60s, 1ms))
        s.firstMs = ms();
    std::vector<rig::WindowId> chips;
    if (rig::pollUntil(
            [&] {
                chips = desk.viewable(title);
                return int(chips.size()) >= n;
            },
            std::chrono::seconds(60 + n / 20), 5ms))
        s.allMs = ms();
    if (chips.empty()) {
        std::fprintf(stderr, "%s with %d chips: no chip appeared\n%s", run.path.c_str(), n,
                     program.stderrText().c_str());
        return s;
    }

    // A short settling run, then the measured window, in which the driver only waits.
    desk.tickRates({chips.front()}, 0.5s);
    const pid_t pid = program.pid();
    const double p0 = cpuSeconds(pid), x0 = cpuSeconds(server.serverPid());
    const double c0 = run.compositor ? cpuSeconds(server.compositorPid()) : NAN;
    const double v0 = voluntarySwitches(pid);
    std::vector<rig::WindowId> sampled;
    for (std::size_t i = 0; i < chips.size() && sampled.size() < 20;
         i += std::max<std::size_t>(1, chips.size() / 20))
        sampled.push_back(chips[i]);
    const auto w0 = Clock::now();
    const std::vector<double> rates =
        tickRatesByEvents(server.name(), sampled, std::chrono::duration<double>(run.seconds));
    const double wall = std::chrono::duration<double>(Clock::now() - w0).count();
    s.cpuProgram = (cpuSeconds(pid) - p0) / wall;
    s.cpuServer = (cpuSeconds(server.serverPid()) - x0) / wall;
    if (run.compositor)
        s.cpuCompositor = (cpuSeconds(server.compositorPid()) - c0) / wall;
    s.wakeups = (voluntarySwitches(pid) - v0) / wall;
    s.rssKb = rssKb(pid);
    s.ussKb = ussKb(pid);
    s.threads = statusField(pid, "Threads");
    s.qtLoaded = mapsQt(pid) ? 1 : 0;
    s.xConnections = xConnections(pid, server.name());
    s.serverKbPerChip = (rssKb(server.serverPid()) - serverKb0) / n;
    s.shape = shapeOf(server.name(), chips.front());
    if (rates.empty()) {
        std::fprintf(stderr, "%s with %d chips: cannot watch the chips\n", run.path.c_str(), n);
        return s;
    }
    s.ticksMedian = median(rates);
    s.ticksMin = *std::min_element(rates.begin(), rates.end());
    s.newClientMs = slowestNewClientMs(server.name());
    if (run.isBaseline)
        return s;

    // A left press on the topmost chip, timed from the server having it to the chip's last
    // move: a pressed chip stops travelling. It counts as still once it has not moved for three
    // of its ticks (at least 200 ms).
    const auto quiet = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::duration<double>(std::max(0.2, 3.0 / std::max(s.ticksMedian, 0.01))));
    const auto press = desk.press(
        chips.back(), {.button = 1, .quiet = quiet, .stillTimeout = 120s, .aimTimeout = 60s});
    if (!press) {
        std::fprintf(stderr, "%s with %d chips: no press landed on a chip\n", run.path.c_str(), n);
        return s;
    }
    s.pressMs = std::chrono::duration<double, std::milli>(press->lastMove - press->pressed).count();
    if (n == 1 && press->still) {
        // Nothing travels while the one chip is held: what the program does when idle.
        const double i0 = voluntarySwitches(pid);
        const auto h0 = Clock::now();
        pass(2s);
        const double held = std::chrono::duration<double>(Clock::now() - h0).count();
        const double i1 = voluntarySwitches(pid);
        if (desk.tryPosition(chips.back()) == press->still)
            s.idleWakeups = (i1 - i0) / held;
        else
            std::fprintf(stderr, "%s: the held chip moved\n", run.path.c_str());
    }
    rig::releaseButton(server.display(), 1);
    return s;
}

std::string cpuModel()
{
    std::ifstream in("/proc/cpuinfo");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("model name", 0) == 0 && line.find(':') != std::string::npos)
            return line.substr(line.find(':') + 2);
    return "unknown";
}

} // namespace

int main(int argc, char **argv)
{
    const char *usage = "usage: %s PROGRAM BASELINE [--repeat R] [--counts 1,10,100,1000] "
                        "[--seconds S] [--compositor] [--program-only] [--plain-baseline]\n";
    if (argc < 3) {
        std::fprintf(stderr, usage, argv[0]);
        return 2;
    }
    const std::string programPath = argv[1], baselinePath = argv[2];
    int repeat = 3;
    double seconds = 3;
    std::vector<int> counts{1, 10, 100, 1000};
    bool compositor = false;
    bool programOnly = false; // for counts the baseline would take too long to reach
    bool structureEvents = true;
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
        if (opt == "--plain-baseline") {
            structureEvents = false;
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
    std::vector<bool> shapesAlike;
    for (int n : counts) {
        std::vector<Sample> prog, base;
        for (int r = 0; r < repeat; ++r) {
            std::fprintf(stderr, "N=%d run %d/%d\n", n, r + 1, repeat);
            prog.push_back(measure({programPath, false, false, n, seconds, compositor}));
            base.push_back(programOnly ? Sample{}
                                       : measure({baselinePath, true, structureEvents, n, seconds,
                                                  compositor}));
        }
        auto med = [](const std::vector<Sample> &v, double Sample::*f) {
            std::vector<double> x;
            for (const Sample &s : v)
                x.push_back(s.*f);
            return median(x);
        };
        Sample p, b;
        for (double Sample::*f :
             {&Sample::firstMs, &Sample::allMs, &Sample::rssKb, &Sample::serverKbPerChip,
              &Sample::cpuProgram, &Sample::cpuServer, &Sample::cpuCompositor, &Sample::wakeups,
              &Sample::idleWakeups, &Sample::ticksMedian, &Sample::ticksMin, &Sample::pressMs,
              &Sample::ussKb, &Sample::threads, &Sample::xConnections, &Sample::qtLoaded,
              &Sample::newClientMs}) {
            p.*f = med(prog, f);
            b.*f = med(base, f);
        }
        if (!prog.empty())
            p.shape = prog.front().shape;
        if (!base.empty())
            b.shape = base.front().shape;
        medians[n] = {p, b};
        if (n == counts.front())
            rows.push_back({"start to first chip on screen (ms)", n, p.firstMs, b.firstMs, 0});
        rows.push_back({"start to all chips on screen (ms)", n, p.allMs, b.allMs, 0});
        rows.push_back({"resident memory (MB)", n, p.rssKb / 1024, b.rssKb / 1024, 1});
        rows.push_back({"unique memory, USS (MB)", n, p.ussKb / 1024, b.ussKb / 1024, 2});
        rows.push_back({"threads", n, p.threads, b.threads, 0});
        rows.push_back({"connections to the X server", n, p.xConnections, b.xConnections, 0});
        rows.push_back({"Qt libraries loaded (1 yes, 0 no)", n, p.qtLoaded, b.qtLoaded, 0});
        rows.push_back({"shape rectangles of a chip", n, double(p.shape.size()),
                        b.shape.empty() ? NAN : double(b.shape.size()), 0});
        if (!b.shape.empty())
            shapesAlike.push_back(p.shape == b.shape);
        rows.push_back(
            {"X server resident memory per chip (kB)", n, p.serverKbPerChip, b.serverKbPerChip, 1});
        rows.push_back({"client CPU (CPU-s per s)", n, p.cpuProgram, b.cpuProgram, 3});
        rows.push_back({"X server CPU (CPU-s per s)", n, p.cpuServer, b.cpuServer, 3});
        if (compositor)
            rows.push_back(
                {"compositor CPU (CPU-s per s)", n, p.cpuCompositor, b.cpuCompositor, 3});
        rows.push_back({"ticks per second, median chip", n, p.ticksMedian, b.ticksMedian, 1});
        rows.push_back({"ticks per second, slowest chip", n, p.ticksMin, b.ticksMin, 1});
        rows.push_back({"client wake-ups per second", n, p.wakeups, b.wakeups, 1});
        rows.push_back({"client wake-ups per tick", n, p.wakeups / p.ticksMedian,
                        b.wakeups / b.ticksMedian, 2});
        if (n == 1)
            rows.push_back(
                {"client wake-ups per second, chip held still", n, p.idleWakeups, NAN, 1});
        rows.push_back({"another program's connection and first answer, slowest of 20 (ms)", n,
                        p.newClientMs, b.newClientMs, 0});
        rows.push_back({"press on a chip to its last move (ms)", n, p.pressMs, NAN, 0});
        rows.push_back(
            {"... in ticks of the median chip", n, p.pressMs / 1000 * p.ticksMedian, NAN, 1});
        rows.push_back({"client CPU per chip-tick (us)", n,
                        p.cpuProgram / (n * p.ticksMedian) * 1e6,
                        b.cpuProgram / (n * b.ticksMedian) * 1e6, 2});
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

    char date[64];
    const std::time_t now = std::time(nullptr);
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M %Z", std::localtime(&now));
    std::string command;
    for (int i = 0; i < argc; ++i) {
        if (i)
            command += ' ';
        command += argv[i];
    }
    std::printf("%s; %ld cores, %s\n", date, sysconf(_SC_NPROCESSORS_ONLN), cpuModel().c_str());
    std::printf("%s\n\n", command.c_str());
    std::printf("Medians of %d runs, %.1f s measured per run, Xvfb 1920x1080, no window "
                "manager, %s; baseline %s.\n\n",
                repeat, seconds, compositor ? "picom (xrender)" : "no compositor",
                programOnly       ? "not run"
                : structureEvents ? "with --structure-events (reads its windows' StructureNotify "
                                    "every tick)"
                                  : "plain (selects no events on its windows once they are shown)");
    if (!shapesAlike.empty())
        std::printf("A chip's shape, program and baseline: %s.\n\n",
                    std::find(shapesAlike.begin(), shapesAlike.end(), false) == shapesAlike.end()
                        ? "the same rectangles"
                        : "DIFFERENT rectangles");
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
