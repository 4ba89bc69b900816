#pragma once

// What the end-to-end tests and the benchmark driver share: the program's chip windows looked at
// and pressed as a person does, and (for the tests) the program running on a private X server.
//
// Queries and input go through one xcb connection a desktop (the rig's), where the requests for
// many windows go out before the first reply is read: looking at a thousand chips costs one round
// trip, not a thousand. Input (XTest) makes a round trip, so the X server has carried out an
// event before the next query reaches it.
//
// How a chip moves is never judged from samples of its position, which miss a position it holds
// for one tick: the steps, the ticks and the edges come from every position the X server reports
// for it (Follower).

#include "rig.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace e2e {

using Clock = std::chrono::steady_clock;

inline const std::string title = "Crunchlet Simulator";

// Where a person takes hold of a chip: its solid middle, from the window's top-left corner.
inline constexpr rig::Point grip{75, 45};

// A try made again, where a test allows itself a few. Every retry is printed ("retry 1 of at
// most 2 (what): why") and counted; the caller stops, and the test fails, once they are used up.
// Each allowance is stated where it is made, with the reason a retry can be needed there.
class Retries
{
public:
    Retries(std::string what, int allowed) : what_(std::move(what)), allowed_(allowed) {}
    // Records a retry for `why` and prints it; false, printed too, once `allowed` are made.
    bool again(const std::string &why);
    int made() const { return made_; }
    int allowed() const { return allowed_; }
    // "what: N retries, at most M" when any were made, else empty.
    std::string summary() const;

private:
    std::string what_;
    int allowed_;
    int made_ = 0;
};

struct PressOptions
{
    unsigned button = 1;
    // Put the pointer on the chip's grip first, and keep aiming for aimTimeout while the pointer
    // finds something else over the chip there (another chip: a wait, no press is sent). A press
    // that the server has and that no longer finds the chip under the pointer (it moved on
    // between the look and the press) is let go and sent again, at most `pressRetries` times,
    // each printed (Retries). Without aiming the press goes where the pointer already is, once.
    bool aim = true;
    int pressRetries = 2;
    // After the press, wait up to stillTimeout for the chip to stand still, that is not to move
    // for `quiet`; zero: do not wait.
    std::chrono::milliseconds quiet{200};
    std::chrono::milliseconds stillTimeout{5000};
    std::chrono::milliseconds aimTimeout{5000};
};

// A press that landed on a chip. The button is still down.
struct ChipPress
{
    Clock::time_point sent;          // just before the press went out
    Clock::time_point pressed;       // the X server had it
    Clock::time_point lastMove;      // the chip's last move seen after the press, or `pressed`
    std::optional<rig::Point> still; // where the chip stood still, if it did in stillTimeout
};

// A move of a window, as the X server reported it.
struct Move
{
    rig::Point from, to;
    // -1, 0 or +1 on each axis.
    rig::Point direction() const;
};

// Every position the X server reports for some windows from the moment this is made on. It
// follows the ConfigureNotify events of each window and of each of its ancestors below the root
// (the frame a window manager reparents it into, and the wrapper kwin puts inside that frame),
// on an X connection of its own: the events wait there until this process reads them, so a
// position the window holds for a single tick (a window manager clamping one move to the edge
// of the screen, say) is seen however late this process looks. A window manager's synthetic
// ConfigureNotify (its word to the client, not the server's report) is left out. When a window
// is reparented, its new ancestors are read afresh: a move between the reparenting and that
// read shows as one jump.
class Follower
{
public:
    Follower(const std::string &displayName, const std::vector<rig::WindowId> &windows);
    ~Follower();
    Follower(const Follower &) = delete;
    Follower &operator=(const Follower &) = delete;

    // Called for each change of window i's position, in the order the server made them.
    using Moved = std::function<void(std::size_t i, const Move &move)>;

    // Reads the reports as they come and hands each move to `moved`, until `done` holds (asked
    // after each batch) or `timeout` has passed; returns done's last answer, as rig::pollUntil.
    bool follow(const Moved &moved, const std::function<bool()> &done,
                std::chrono::milliseconds timeout);

    // Window i's next move not read yet, which may have come before this call; nullopt if it
    // made none before the deadline, or it was destroyed.
    std::optional<Move> nextMove(std::chrono::milliseconds timeout = std::chrono::seconds(5),
                                 std::size_t i = 0);

    // Where window i is (the top-left of its contents in root coordinates) by the reports read
    // so far; nullopt once it is destroyed.
    std::optional<rig::Point> at(std::size_t i = 0) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// How often a wait looks for windows by their titles. Each look searches every window on the X
// server, and a program starting (Wine makes dozens of windows) needs that server: on two busy
// cores, searches every 2 ms kept the Windows program's chip from showing within 45 s.
inline constexpr std::chrono::milliseconds searchEvery{50};

// Where a desktop's pointer input comes from when not from XTest, which puts each event into
// the X server itself (the default): a Wayland compositor's own input, which the compositor
// routes to the surface under the pointer, XWayland's among them, as it does a mouse's. Each call
// returns once the compositor has carried the event out.
class PointerInput
{
public:
    virtual ~PointerInput() = default;
    virtual void move(int x, int y) = 0;
    virtual void press(unsigned button) = 0;
    virtual void release(unsigned button) = 0;
    // The key of a keysym (as X names it) down or up; false where keys do not come this way.
    virtual bool key(const std::string &, bool) { return false; }
};

// The chips on one X server, looked at and pressed.
class Desktop
{
public:
    explicit Desktop(const rig::XServer &server);
    // The chips on the X server at `displayName` (":3"), one this program did not start (a
    // compositor's XWayland), through a connection of the desktop's own.
    explicit Desktop(const std::string &displayName);
    ~Desktop();
    Desktop(const Desktop &) = delete;
    Desktop &operator=(const Desktop &) = delete;

    rig::Display *dpy() const { return dpy_; }

    // The pointer's input from now on (nullptr: XTest). Every press, release and move of the
    // pointer the tests make on this desktop goes through these, so that a row's input is the
    // row's throughout; under a compositor's input each waits until the X server has the event
    // too (its pointer there, its button down or up), as long as the pointer is over an X
    // window.
    void usePointer(std::unique_ptr<PointerInput> input) { input_ = std::move(input); }
    bool compositorPointer() const { return input_ != nullptr; }
    void movePointer(int x, int y);
    void pressButton(unsigned button = 1);
    void releaseButton(unsigned button = 1);
    void click(unsigned button = 1);
    // Presses the keys in order and releases them in reverse (a shortcut), through the
    // compositor's input where it takes keys, else through XTest.
    void tapKeys(const std::vector<std::string> &keysymNames);

    // Viewable windows with this title (_NET_WM_NAME, else WM_NAME), bottom to top: children of
    // the root, or windows inside a window manager's frames (rig::findWindowsByTitle).
    std::vector<rig::WindowId> viewable(const std::string &windowTitle = title);

    // Top-left of the window's contents in root coordinates; nullopt (or a throw) if it is gone.
    std::optional<rig::Point> tryPosition(rig::WindowId win);
    rig::Point position(rig::WindowId win);
    std::vector<std::optional<rig::Point>> positions(const std::vector<rig::WindowId> &windows);

    // Successive distinct positions of a chip, every one the X server reports (see Follower), from
    // its first ordinary step on (a window manager places and reparents a new window just after
    // it is mapped, which can show as one odd jump), for `duration` or until `enough(seen)` holds
    // (asked at each new position); empty if it took no such step within 5 s. It ends early
    // when the chip is destroyed.
    std::vector<rig::Point>
    track(rig::WindowId chip, std::chrono::milliseconds duration,
          const std::function<bool(const std::vector<rig::Point> &seen)> &enough = {});

    // Waits until the window has not moved for `quiet` (a travelling chip moves every 16 ms) and
    // returns where it stands; nullopt if it kept moving until the deadline.
    std::optional<rig::Point>
    waitStill(rig::WindowId win, std::chrono::milliseconds quiet = std::chrono::milliseconds(200),
              std::chrono::milliseconds timeout = std::chrono::seconds(5));

    // Waits for the window's next move and returns its direction on each axis (-1, 0 or +1);
    // nullopt if it did not move before the deadline.
    std::optional<rig::Point>
    nextDirection(rig::WindowId win, std::chrono::milliseconds timeout = std::chrono::seconds(5));

    // Ticks per second of each chip over `span`, from how far it moved: a tick moves a chip 5 px
    // on each axis, so the horizontal distance of every reported move counts the ticks.
    std::vector<double> tickRates(const std::vector<rig::WindowId> &chips,
                                  std::chrono::duration<double> span);

    // Follows the windows' positions from now on (see Follower).
    Follower follow(const std::vector<rig::WindowId> &windows) const;

    // The pointer is over the window or a window inside it, as the server sees it now (shapes
    // and stacking included).
    bool pointerOver(rig::WindowId win);

    // The window that has the keyboard focus (0 for none).
    rig::WindowId focused();

    // Whether the window does not ask to be left out of a task list (_NET_WM_STATE): the first
    // chip of the program is its one entry there.
    bool asksForTaskListEntry(rig::WindowId win);

    // Whether the window is in the window manager's client list (_NET_CLIENT_LIST; any window
    // where there is no such list) and does not ask to be left out of a task list: what a task
    // bar shows.
    bool inTaskList(rig::WindowId win);

    // Whether a window manager runs and handles maps: some client holds the root's substructure
    // redirect, and a window this desktop maps is shown.
    bool windowManagerManages();

    // The root's _NET_WORKAREA (x, y, width, height), if a window manager sets it.
    std::optional<rig::Geometry> workArea();

    // Whether the window manager lists `atom` in _NET_SUPPORTED.
    bool supports(const std::string &atom);

    // Moves the pointer by dx, dy in ten small steps a millisecond apart, as a hand does (a
    // mouse reports at most a thousand times a second). Under a compositor's pointer, which sends
    // each move to the window under the pointer, the steps are at most 10 px, and after each the
    // drag waits (up to 2 s) for the `held` window, the dragged chip, to follow, so that the
    // pointer stays over it.
    void dragBy(int dx, int dy, rig::WindowId held = 0);

    // Presses a button on the chip: puts the pointer on its grip, makes sure that the pointer is
    // over the chip both before the press and once the server has it (a busy server answers
    // late, so the chip may have moved on from where it was seen), and otherwise lets go and
    // tries again (PressOptions). nullopt if no press landed on the chip; the button is up then.
    std::optional<ChipPress> press(rig::WindowId chip, const PressOptions &how = {});

private:
    struct Settled
    {
        std::optional<rig::Point> still;
        Clock::time_point lastMove;
    };
    // Waits until the window has not moved for `quiet` since its last move, counting from
    // `since` if it does not move at all.
    Settled settle(rig::WindowId win, std::chrono::milliseconds quiet,
                   std::chrono::milliseconds timeout, Clock::time_point since);

    std::unique_ptr<rig::Display> own_; // for a server this program did not start
    rig::Display *dpy_;
    std::unique_ptr<PointerInput> input_;
};

// An ordinary window of another program (a connection of its own): the one a person works in,
// or one that comes up over the chips. It records whether anyone asked it to close.
class OtherWindow
{
public:
    OtherWindow(const std::string &displayName, rig::Geometry where,
                const std::string &windowTitle = "Terminal");
    OtherWindow(const OtherWindow &) = delete;
    OtherWindow &operator=(const OtherWindow &) = delete;

    rig::WindowId id() const { return win_; }
    // The window asks to be raised, as a program that raises itself does.
    void raise();
    // A pager or launcher asks the window manager to activate it.
    void activate();
    // Whether a WM_DELETE_WINDOW has come for it so far.
    bool askedToClose();

private:
    rig::Display dpy_;
    rig::WindowId win_ = 0;
    bool closeAsked_ = false;
};

// The program running on its own X server.
struct Session
{
    // `wrapper`, when given, is a command that runs the program: the program's path and
    // `args` follow it (a shell that sets a limit first, say).
    explicit Session(const rig::XServerOptions &options, std::vector<std::string> args = {},
                     std::vector<std::string> wrapper = {});
    // Another program's chips (the Windows program under Wine, say): `command` starts it, with
    // `env` on top of the server's client environment.
    struct Command
    {
        std::vector<std::string> command;
        rig::EnvOverrides env;
    };
    Session(const rig::XServerOptions &options, const Command &command);

    rig::Display *dpy() const { return server.display(); }

    // Waits until `count` chip windows are on screen and returns them; throws (failing the
    // test, with the program's output) if they do not appear in time.
    std::vector<rig::WindowId> waitForChips(std::size_t count);
    std::vector<rig::WindowId> viewableChips() { return desktop.viewable(); }

    rig::XServer server;
    Desktop desktop;
    std::unique_ptr<rig::Process> program;
};

// Wrappers for Session: run the program with stderr a pipe whose reader has already gone, or
// under an address-space limit of about 100 MB.
inline const std::vector<std::string> closedStderr = {
    "perl", "-e",
    "pipe(my $r, my $w) or die; close $r; open(STDERR, '>&', $w) or die; exec @ARGV or die"};
inline const std::vector<std::string> smallAddressSpace = {
    "bash", "-c", "ulimit -v 100000 && exec \"$@\"", "crunchlet-limited"};

// The steps of a track() that are not diagonal ticks (a multiple of 5 px on each axis, neither
// of them zero), each as "step I: DX,DY to X,Y"; steps from `a` to `b` for which `judged` is
// false are left out (a window manager may hold a chip inside the screen at an edge).
std::vector<std::string>
offTickSteps(const std::vector<rig::Point> &seen,
             const std::function<bool(rig::Point a, rig::Point b)> &judged = {});

// The ticks a track() spans, counted by the horizontal distance (5 px a tick).
long ticksIn(const std::vector<rig::Point> &seen);

// The leftmost, rightmost, topmost and bottommost top-left corners of the chip on a track().
struct Extent
{
    int minX = 0, maxX = 0, minY = 0, maxY = 0;
    bool empty = true;
    void add(rig::Point p);
    void add(const std::vector<rig::Point> &seen);
};

// How a chip of `size` breaks the rule that it turns back on the tick that takes it past an
// edge of the width x height screen, by 1 to 5 px, and not before; one line an edge, empty
// when it passed every edge so.
std::vector<std::string> edgeTurnFaults(const Extent &e, int width, int height,
                                        rig::Point size = {150, 137});

} // namespace e2e
