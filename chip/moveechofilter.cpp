#include "moveechofilter.h"

#include <QGuiApplication>
#include <QWidget>

#include <xcb/xcb.h>

#include <algorithm>

namespace {
// More unconfirmed moves than this means the answers are not coming (or not to us): stop
// expecting them rather than grow without bound.
constexpr size_t maxPending = 64;
} // namespace

MoveEchoFilter *MoveEchoFilter::instance()
{
    static MoveEchoFilter *filter = [] {
        auto *x = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
        if (!x)
            return static_cast<MoveEchoFilter *>(nullptr);
        auto *f = new MoveEchoFilter;
        qGuiApp->installNativeEventFilter(f);
        return f;
    }();
    return filter;
}

void MoveEchoFilter::move(QWidget *window, QPoint to)
{
    MoveEchoFilter *filter = instance();
    // Qt sends a move to the server only for a shown window whose position changes; only such
    // moves are answered. The filter compares device pixels, and a window's geometry is in
    // device pixels only at scale 1: at other scales every answer goes to Qt.
    if (filter && window->isVisible() && to != window->pos() && window->devicePixelRatio() == 1.0 &&
        window->internalWinId()) {
        Pending &p = filter->pending[static_cast<quint32>(window->internalWinId())];
        p.window = window;
        if (p.moves.size() >= maxPending)
            p.moves.clear();
        p.moves.push_back(to);
    }
    window->move(to);
}

void MoveEchoFilter::forget(QWidget *window)
{
    MoveEchoFilter *filter = instance();
    if (!filter)
        return;
    // By the window's id, as a chip being destroyed still has it: thousands of chips end
    // together. A window whose native window was replaced is filed under the old id.
    const auto it = filter->pending.find(static_cast<quint32>(window->internalWinId()));
    if (it != filter->pending.end() && it->second.window == window) {
        filter->pending.erase(it);
        return;
    }
    std::erase_if(filter->pending,
                  [window](const auto &entry) { return entry.second.window == window; });
}

bool MoveEchoFilter::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (eventType != "xcb_generic_event_t" || pending.empty())
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    const uint8_t type = event->response_type & ~0x80;

    if (type == XCB_PROPERTY_NOTIFY) {
        const auto *e = reinterpret_cast<const xcb_property_notify_event_t *>(event);
        // Qt rewrites the size hints with every move and has no use for hearing about it.
        return e->atom == XCB_ATOM_WM_NORMAL_HINTS && pending.count(e->window);
    }
    if (type != XCB_CONFIGURE_NOTIFY)
        return false;
    const auto *e = reinterpret_cast<const xcb_configure_notify_event_t *>(event);
    if (e->event != e->window)
        return false;
    const auto it = pending.find(e->window);
    if (it == pending.end())
        return false;
    Pending &p = it->second;
    const QPoint at(e->x, e->y);
    const bool sameSize = e->width == p.window->width() && e->height == p.window->height();
    auto answered = std::find(p.moves.begin(), p.moves.end(), at);
    if (!sameSize || answered == p.moves.end()) {
        // Not one of ours: Qt must see it, and then learns where the window really is. The
        // moves still expected stay expected: one sent before this news may land after it,
        // and its answer must not drag Qt back onto the old track; the next move, made from
        // the news, puts the window right.
        return false;
    }
    // The server has carried out this move and every one before it.
    p.moves.erase(p.moves.begin(), answered + 1);
    return true;
}
