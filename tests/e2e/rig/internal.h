// What the rig's files share: errors, descriptors, and xcb replies and properties. Not part of
// the rig's interface (rig.h).
#pragma once

#include "rig.h"
#include "xcbreply.h"

#include <png.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <utility>

namespace rig::detail {

[[noreturn]] inline void fail(const std::string &message)
{
    throw std::runtime_error("rig: " + message);
}

inline std::string errnoText(int err)
{
    return std::strerror(err);
}

// Owns a file descriptor.
class Fd
{
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// A whole property; nullptr if the window has none of that name or is gone.
inline Owned<xcb_get_property_reply_t> readProperty(Display *dpy, WindowId win, xcb_atom_t name,
                                                    xcb_atom_t type = XCB_GET_PROPERTY_TYPE_ANY)
{
    if (name == XCB_ATOM_NONE)
        return nullptr;
    xcb_connection_t *c = dpy->connection();
    // The length is in 32-bit units: 64 MiB is more than any property here.
    auto r =
        reply(c, xcb_get_property_reply, xcb_get_property(c, 0, win, name, type, 0, 16u << 20));
    if (!r || r->type == XCB_ATOM_NONE)
        return nullptr;
    return r;
}

inline std::vector<std::uint32_t> valuesOf(const xcb_get_property_reply_t *r)
{
    if (!r || r->format != 32)
        return {};
    const auto *v = static_cast<const std::uint32_t *>(xcb_get_property_value(r));
    return std::vector<std::uint32_t>(v, v + xcb_get_property_value_length(r) / 4);
}

inline std::vector<std::uint32_t> readCardinals(Display *dpy, WindowId win, xcb_atom_t name)
{
    return valuesOf(readProperty(dpy, win, name).get());
}

} // namespace rig::detail
