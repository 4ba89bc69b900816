// crunchlet-stop: ends every Crunchlet Simulator running on this display, as closing its first
// chip does. It closes the first chip as a window manager would (WM_DELETE_WINDOW), waits for
// the program to end, and closes no window that the program did not make.
//
// Exit status: 0 when every program found has ended; 1 when none runs, a program did not end in
// time, or the display cannot be reached; 2 when given an argument.

#include "markedwindows.h"
#include "survey.h"

#include <xcb/xcb.h>

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// How long a program may take to end once asked.
constexpr std::chrono::seconds endTimeout{10};

void say(const std::string &line)
{
    std::fprintf(stderr, "crunchlet-stop: %s\n", line.c_str());
}

xcb_atom_t intern(xcb_connection_t *c, const char *name)
{
    xcb_intern_atom_reply_t *r =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(r);
    return atom;
}

// One program asked to end, and how this waits for it: by its process where the system hands
// out a descriptor for it, else by the destruction of its first chips.
struct Asked
{
    stop::Running program;
    int pidfd = -1;
    std::vector<xcb_window_t> left; // first chips not yet destroyed
    bool ended() const { return pidfd < 0 && left.empty(); }
};

void closeAsAWindowManagerWould(xcb_connection_t *c, xcb_window_t w, xcb_atom_t protocols,
                                xcb_atom_t deleteWindow)
{
    const uint32_t events = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, w, XCB_CW_EVENT_MASK, &events);
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = w;
    message.type = protocols;
    message.data.data32[0] = deleteWindow;
    message.data.data32[1] = XCB_CURRENT_TIME;
    // No event mask: the event goes to the client that made the window.
    xcb_send_event(c, 0, w, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&message));
}

void windowGone(std::vector<Asked> &asked, xcb_window_t w)
{
    for (Asked &a : asked)
        std::erase(a.left, w);
}

// Waits until every asked program has ended, or the deadline.
void waitForEnds(xcb_connection_t *c, std::vector<Asked> &asked)
{
    const auto deadline = Clock::now() + endTimeout;
    for (;;) {
        while (xcb_generic_event_t *e = xcb_poll_for_event(c)) {
            const uint8_t type = e->response_type & 0x7f;
            if (type == XCB_DESTROY_NOTIFY)
                windowGone(asked, reinterpret_cast<xcb_destroy_notify_event_t *>(e)->window);
            else if (type == 0 &&
                     reinterpret_cast<xcb_generic_error_t *>(e)->error_code == XCB_WINDOW)
                windowGone(asked, reinterpret_cast<xcb_generic_error_t *>(e)->resource_id);
            std::free(e);
        }
        std::vector<pollfd> fds{{xcb_get_file_descriptor(c), POLLIN, 0}};
        bool waiting = false;
        for (const Asked &a : asked) {
            if (a.pidfd >= 0)
                fds.push_back({a.pidfd, POLLIN, 0});
            waiting = waiting || !a.ended();
        }
        if (!waiting || xcb_connection_has_error(c))
            return;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0 || poll(fds.data(), fds.size(), int(left)) < 0)
            return;
        for (Asked &a : asked)
            for (const pollfd &p : fds)
                if (a.pidfd >= 0 && p.fd == a.pidfd && p.revents) {
                    close(a.pidfd);
                    a.pidfd = -1;
                    a.left.clear();
                }
    }
}

} // namespace

int main(int argc, char **argv)
{
    (void)argv;
    if (argc > 1) {
        std::fprintf(stderr, "usage: crunchlet-stop\n(no arguments: it ends every Crunchlet "
                             "Simulator on the display DISPLAY names)\n");
        return 2;
    }
    const char *name = std::getenv("DISPLAY");
    const std::string display = name ? name : "";
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        say("cannot open display \"" + display + "\"");
        xcb_disconnect(c);
        return 1;
    }

    std::string problem;
    const auto windows = stop::markedWindows(c, problem);
    if (!windows) {
        say(problem);
        xcb_disconnect(c);
        return 1;
    }
    const stop::Survey found = stop::survey(*windows);
    std::string notes;
    for (int pid : found.withoutFirstChip)
        notes += "; process " + std::to_string(pid) +
                 " has shown no first chip yet (it is starting, or shows its error box)";
    if (found.foreign)
        notes += "; " + std::to_string(found.foreign) +
                 (found.foreign == 1 ? " window that carries" : " windows that carry") +
                 " the program's mark but another program made it, left alone";
    if (found.programs.empty()) {
        say("no Crunchlet Simulator is running on display " + display + notes);
        xcb_disconnect(c);
        return 1;
    }

    const xcb_atom_t protocols = intern(c, "WM_PROTOCOLS");
    const xcb_atom_t deleteWindow = intern(c, "WM_DELETE_WINDOW");
    std::vector<Asked> asked;
    for (const stop::Running &program : found.programs) {
        Asked a{program, int(syscall(SYS_pidfd_open, program.pid, 0)), program.firstChips};
        for (const xcb_window_t w : program.firstChips)
            closeAsAWindowManagerWould(c, w, protocols, deleteWindow);
        asked.push_back(std::move(a));
    }
    xcb_flush(c);
    waitForEnds(c, asked);

    int status = found.withoutFirstChip.empty() ? 0 : 1;
    std::string still;
    for (const Asked &a : asked)
        if (!a.ended())
            still += (still.empty() ? "" : ", ") + std::to_string(a.program.pid);
    if (!still.empty()) {
        say("asked Crunchlet Simulator to end, and it still runs after " +
            std::to_string(endTimeout.count()) + " s (process " + still + ")" + notes);
        status = 1;
    } else if (status != 0) {
        say("ended " + std::to_string(asked.size()) + " Crunchlet Simulator" +
            (asked.size() == 1 ? "" : "s") + notes);
    }
    for (Asked &a : asked)
        if (a.pidfd >= 0)
            close(a.pidfd);
    xcb_disconnect(c);
    return status;
}
