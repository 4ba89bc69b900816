#include "eventloop.h"

#include <poll.h>

#include <algorithm>

namespace platform::unix_ {

void EventLoop::watch(int fd, Handler handler)
{
    watches.push_back({fd, std::move(handler), true});
}

void EventLoop::setWatching(int fd, bool on)
{
    for (Watch &w : watches)
        if (w.fd == fd)
            w.on = on;
}

void EventLoop::post(Handler task)
{
    posted.push_back(std::move(task));
}

void EventLoop::runPosted()
{
    // A task may post another: that one waits for the next turn.
    std::vector<Handler> now;
    now.swap(posted);
    for (Handler &task : now)
        task();
}

void EventLoop::forEachWatch(const std::function<void(int, const Handler &)> &use) const
{
    for (const Watch &w : watches)
        use(w.fd, w.handler);
}

int EventLoop::run()
{
    bool quitThis = false;
    levels.push_back(&quitThis);
    while (!quitThis && !exitRequested) {
        if (!posted.empty())
            runPosted();
        else
            turn(-1, quitThis);
    }
    levels.pop_back();
    return exitRequested ? exitStatus : 0;
}

void EventLoop::processPending()
{
    const bool never = false;
    turn(0, never);
    runPosted();
}

void EventLoop::turn(int timeoutMs, const bool &quitThis)
{
    fds.clear();
    for (const Watch &w : watches)
        if (w.on)
            fds.push_back({w.fd, POLLIN, 0});
    if (poll(fds.data(), fds.size(), timeoutMs) <= 0)
        return; // EINTR included: a signal's note waits on its socket
    for (const pollfd &p : fds) {
        if (!p.revents || quitThis || exitRequested)
            continue;
        // Looked up again: a handler before this one may have stopped the watch.
        const auto w = std::find_if(watches.begin(), watches.end(),
                                    [&](const Watch &w) { return w.fd == p.fd; });
        if (w != watches.end() && w->on)
            w->handler();
    }
}

void EventLoop::quit()
{
    if (!levels.empty())
        *levels.back() = true;
}

void EventLoop::exit(int status)
{
    if (!exitRequested)
        exitStatus = status;
    exitRequested = true;
}

} // namespace platform::unix_
