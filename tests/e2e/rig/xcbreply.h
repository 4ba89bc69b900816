// The replies of xcb requests, owned: what the rig and the tests that talk xcb share.
#pragma once

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace rig {

struct FreeDeleter
{
    void operator()(void *p) const { std::free(p); }
};

// A reply (or an error) that frees itself.
template <class T> using Owned = std::unique_ptr<T, FreeDeleter>;

// The reply to a request, or nullptr when the server answered with an error (a window that
// is gone, say), which is dropped.
template <class Reply, class Cookie>
Owned<Reply> reply(xcb_connection_t *c,
                   Reply *(*get)(xcb_connection_t *, Cookie, xcb_generic_error_t **), Cookie cookie)
{
    xcb_generic_error_t *error = nullptr;
    Owned<Reply> r(get(c, cookie, &error));
    std::free(error);
    return r;
}

} // namespace rig
