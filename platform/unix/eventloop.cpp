#include "eventloop.h"

#include <poll.h>

#include <algorithm>
#include <array>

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
    // On the stack: a handler may run a loop of its own, which takes its turns meanwhile.
    std::array<pollfd, 8> few;
    std::vector<pollfd> many;
    pollfd *fds = few.data();
    if (watches.size() > few.size()) {
        many.resize(watches.size());
        fds = many.data();
    }
    nfds_t count = 0;
    for (const Watch &w : watches)
        if (w.on)
            fds[count++] = {w.fd, POLLIN, 0};
    if (poll(fds, count, timeoutMs) <= 0)
        return; // EINTR included: a signal's note waits on its socket
    for (nfds_t i = 0; i < count; ++i) {
        if (!fds[i].revents || quitThis || exitRequested)
            continue;
        // Looked up again: a handler before this one may have stopped the watch.
        const auto w = std::find_if(watches.begin(), watches.end(),
                                    [&](const Watch &w) { return w.fd == fds[i].fd; });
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
