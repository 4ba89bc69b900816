#include "x11.h"

#include <QGuiApplication>
#include <QImage>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <QtEndian>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace x11 {
namespace {

xcb_connection_t *connection()
{
    auto *x = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x ? x->connection() : nullptr;
}

// Atoms never change during a connection; asking once saves a round trip per window.
xcb_atom_t atom(xcb_connection_t *c, const std::string &name)
{
    static std::map<std::string, xcb_atom_t> known;
    if (auto it = known.find(name); it != known.end())
        return it->second;
    const auto cookie = xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.c_str());
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(c, cookie, nullptr);
    const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    if (a != XCB_ATOM_NONE)
        known.emplace(name, a);
    return a;
}

// A window's depth. Qt picks a window's visual by its surface format, so the answer for one
// window holds for every window of the same format: one round trip per format, not per chip
// (which made spawning thousands of chips wait on a busy server).
uint8_t windowDepth(xcb_connection_t *c, const QWidget *widget, xcb_window_t window)
{
    static std::map<int, uint8_t> byAlphaBits;
    const QWindow *handle = widget->windowHandle();
    const int alphaBits = handle ? handle->format().alphaBufferSize() : -1;
    if (auto it = byAlphaBits.find(alphaBits); it != byAlphaBits.end())
        return it->second;
    xcb_get_geometry_reply_t *reply =
        xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
    const uint8_t depth = reply ? reply->depth : 0;
    std::free(reply);
    if (depth)
        byAlphaBits.emplace(alphaBits, depth);
    return depth;
}

// Copies the picture into a new server-side pixmap of the given depth, in strips that fit the
// server's request size limit. Depth 24 and 32 both take 32-bit pixels; depth 24 ignores the
// alpha byte.
xcb_pixmap_t uploadPicture(xcb_connection_t *c, xcb_window_t window, uint8_t depth,
                           const QImage &picture)
{
    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    const auto width = static_cast<uint16_t>(picture.width());
    const auto height = static_cast<uint16_t>(picture.height());
    xcb_create_pixmap(c, depth, pixmap, window, width, height);
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, pixmap, 0, nullptr);

    const bool swap = (xcb_get_setup(c)->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST) !=
                      (QSysInfo::ByteOrder == QSysInfo::BigEndian);
    const size_t rowBytes = size_t(width) * 4;
    const size_t maxRequestBytes = size_t(xcb_get_maximum_request_length(c)) * 4;
    const size_t headerBytes = 24;
    const int rowsPerStrip =
        int(std::max<size_t>(1, (maxRequestBytes - headerBytes) / std::max<size_t>(1, rowBytes)));
    std::vector<uint32_t> strip;
    for (int top = 0; top < height; top += rowsPerStrip) {
        const int rows = std::min(rowsPerStrip, height - top);
        strip.resize(size_t(rows) * width);
        for (int y = 0; y < rows; ++y) {
            const auto *line = reinterpret_cast<const uint32_t *>(picture.constScanLine(top + y));
            uint32_t *out = strip.data() + size_t(y) * width;
            std::memcpy(out, line, rowBytes);
            if (swap)
                std::transform(out, out + width, out, [](uint32_t p) { return qbswap(p); });
        }
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, width, uint16_t(rows), 0,
                      int16_t(top), 0, depth, uint32_t(strip.size() * 4),
                      reinterpret_cast<const uint8_t *>(strip.data()));
    }
    xcb_free_gc(c, gc);
    return pixmap;
}

} // namespace

bool compositorRunning()
{
    xcb_connection_t *c = connection();
    if (!c)
        return false;
    char *host = nullptr;
    int number = 0;
    int screen = 0;
    if (!xcb_parse_display(nullptr, &host, &number, &screen))
        screen = 0;
    std::free(host);
    const xcb_atom_t selection = atom(c, "_NET_WM_CM_S" + std::to_string(screen));
    if (selection == XCB_ATOM_NONE)
        return false;
    xcb_get_selection_owner_reply_t *reply =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
    const bool owned = reply && reply->owner != XCB_WINDOW_NONE;
    std::free(reply);
    return owned;
}

void addWindowStates(QWidget *window, std::initializer_list<const char *> states)
{
    xcb_connection_t *c = connection();
    if (!c)
        return;
    std::vector<xcb_atom_t> atoms;
    for (const char *name : states)
        atoms.push_back(atom(c, name));
    xcb_change_property(c, XCB_PROP_MODE_APPEND, static_cast<xcb_window_t>(window->winId()),
                        atom(c, "_NET_WM_STATE"), XCB_ATOM_ATOM, 32,
                        static_cast<uint32_t>(atoms.size()), atoms.data());
}

bool setBackgroundPicture(QWidget *window, const QImage &picture)
{
    xcb_connection_t *c = connection();
    if (!c || picture.isNull() || picture.format() != QImage::Format_ARGB32_Premultiplied)
        return false;
    const auto id = static_cast<xcb_window_t>(window->winId());
    const uint8_t depth = windowDepth(c, window, id);
    if (depth != 24 && depth != 32)
        return false;

    // Kept for the connection's life: every chip shows the same few pictures.
    struct Key
    {
        qint64 picture;
        uint8_t depth;
        auto operator<=>(const Key &) const = default;
    };
    static std::map<Key, xcb_pixmap_t> uploaded;
    const Key key{picture.cacheKey(), depth};
    auto it = uploaded.find(key);
    if (it == uploaded.end())
        it = uploaded.emplace(key, uploadPicture(c, id, depth, picture)).first;

    const uint32_t background = it->second;
    xcb_change_window_attributes(c, id, XCB_CW_BACK_PIXMAP, &background);
    xcb_clear_area(c, 0, id, 0, 0, 0, 0);
    return true;
}

namespace {
struct Mark
{
    unsigned int sequence; // a request whose reply means the server is through all before it
    std::chrono::steady_clock::time_point sent;
};
std::deque<Mark> marks; // oldest first

// How many moves may go out in one batch. Halved while the server takes long to get through a
// batch, doubled again while it answers within a few ticks: with thousands of shaped or
// composited windows one move can cost the server a tenth of a second, and a click's answer
// queues behind whatever was sent before it. Answers are only looked at once a tick, so "quick"
// must leave room for that, or a batch shrunk by one slow moment would never grow back.
std::size_t batch = 256;
constexpr std::size_t maxBatch = 256;
constexpr auto slow = std::chrono::milliseconds(100);
constexpr auto quick = std::chrono::milliseconds(50);

bool replied(xcb_connection_t *c, unsigned int sequence)
{
    void *reply = nullptr;
    xcb_generic_error_t *error = nullptr;
    if (!xcb_poll_for_reply(c, sequence, &reply, &error))
        return false;
    std::free(reply);
    std::free(error);
    return true;
}
} // namespace

void markSent()
{
    if (xcb_connection_t *c = connection())
        // The cheapest request that has a reply.
        marks.push_back({xcb_get_input_focus(c).sequence, std::chrono::steady_clock::now()});
}

std::size_t movesAllowed()
{
    xcb_connection_t *c = connection();
    if (!c)
        return maxBatch;
    const auto now = std::chrono::steady_clock::now();
    while (!marks.empty() && replied(c, marks.front().sequence)) {
        const auto took = now - marks.front().sent;
        if (took > slow)
            batch = std::max<std::size_t>(1, batch / 2);
        else if (took < quick)
            batch = std::min(maxBatch, batch * 2);
        marks.pop_front();
    }
    // One batch may still be on its way: that rides out a moment's delay.
    if (!marks.empty() && now - marks.front().sent > slow)
        batch = std::max<std::size_t>(1, batch / 2);
    return marks.size() < 2 ? batch : 0;
}

std::optional<Qt::MouseButtons> pointerButtons()
{
    xcb_connection_t *c = connection();
    if (!c)
        return std::nullopt;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_query_pointer_reply_t *reply =
        xcb_query_pointer_reply(c, xcb_query_pointer(c, root), nullptr);
    if (!reply)
        return std::nullopt;
    Qt::MouseButtons buttons;
    buttons.setFlag(Qt::LeftButton, reply->mask & XCB_BUTTON_MASK_1);
    buttons.setFlag(Qt::MiddleButton, reply->mask & XCB_BUTTON_MASK_2);
    buttons.setFlag(Qt::RightButton, reply->mask & XCB_BUTTON_MASK_3);
    std::free(reply);
    return buttons;
}

} // namespace x11
