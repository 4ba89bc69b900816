#include "xsettings.h"

#include <xcb/xcb.h>

namespace platform::x11 {
namespace {

class Reader
{
public:
    Reader(std::span<const uint8_t> b, bool bigEndian) : bytes(b), big(bigEndian) {}

    bool has(std::size_t n) const { return at + n <= bytes.size(); }
    void skip(std::size_t n) { at += n; }
    uint8_t u8() { return bytes[at++]; }
    uint16_t u16()
    {
        const uint16_t a = bytes[at], b = bytes[at + 1];
        at += 2;
        return big ? uint16_t(a << 8 | b) : uint16_t(b << 8 | a);
    }
    uint32_t u32()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= uint32_t(bytes[at + i]) << (big ? 8 * (3 - i) : 8 * i);
        at += 4;
        return v;
    }
    std::string text(std::size_t n)
    {
        std::string s(reinterpret_cast<const char *>(bytes.data() + at), n);
        at += n;
        return s;
    }

private:
    std::span<const uint8_t> bytes;
    bool big;
    std::size_t at = 0;
};

std::size_t padded(std::size_t n)
{
    return (n + 3) & ~std::size_t(3);
}

} // namespace

XSettings parseXSettings(std::span<const uint8_t> bytes)
{
    XSettings settings;
    if (bytes.size() < 12)
        return settings;
    Reader r(bytes, bytes[0] == 1);
    r.skip(4); // byte order, padding
    r.skip(4); // serial
    const uint32_t count = r.u32();
    for (uint32_t i = 0; i < count; ++i) {
        if (!r.has(4))
            break;
        const uint8_t type = r.u8();
        r.skip(1);
        const uint16_t nameLength = r.u16();
        if (!r.has(padded(nameLength) + 4))
            break;
        std::string name = r.text(nameLength);
        r.skip(padded(nameLength) - nameLength + 4); // padding, last-change serial
        if (type == 0) {                             // integer
            if (!r.has(4))
                break;
            settings[std::move(name)] = int32_t(r.u32());
        } else if (type == 1) { // string
            if (!r.has(4))
                break;
            const uint32_t length = r.u32();
            if (!r.has(padded(length)))
                break;
            r.skip(padded(length));
        } else if (type == 2) { // colour
            if (!r.has(8))
                break;
            r.skip(8);
        } else {
            break;
        }
    }
    return settings;
}

XSettingsWatch::XSettingsWatch(const Connection &c) : conn(c)
{
    xcb_connection_t *x = c.get();
    const Reply<xcb_intern_atom_reply_t> atom(
        xcb_intern_atom_reply(x, xcb_intern_atom(x, 0, 7, "MANAGER"), nullptr));
    if (atom)
        manager = atom->atom;
    follow();
}

bool XSettingsWatch::handle(const xcb_generic_event_t *event)
{
    const Atoms &a = conn.atoms();
    switch (event->response_type & 0x7f) {
    case XCB_PROPERTY_NOTIFY: {
        const auto *e = reinterpret_cast<const xcb_property_notify_event_t *>(event);
        if (owner == XCB_WINDOW_NONE || e->window != owner || e->atom != a._XSETTINGS_SETTINGS)
            return false;
        read();
        return true;
    }
    case XCB_DESTROY_NOTIFY: {
        const auto *e = reinterpret_cast<const xcb_destroy_notify_event_t *>(event);
        if (owner == XCB_WINDOW_NONE || e->window != owner)
            return false;
        follow(); // another daemon may have taken over already
        return true;
    }
    case XCB_CLIENT_MESSAGE: {
        const auto *e = reinterpret_cast<const xcb_client_message_event_t *>(event);
        if (manager == XCB_ATOM_NONE || e->type != manager || e->format != 32 ||
            e->data.data32[1] != a.settingsSelection)
            return false;
        follow();
        return true;
    }
    default:
        return false;
    }
}

// Finds the daemon's window and watches it. The server is held meanwhile, so that the window
// cannot go between the question and the watch, as XSETTINGS clients are meant to do it.
void XSettingsWatch::follow()
{
    xcb_connection_t *c = conn.get();
    const Atoms &a = conn.atoms();
    owner = XCB_WINDOW_NONE;
    current.clear();
    if (a.settingsSelection == XCB_ATOM_NONE)
        return;
    xcb_grab_server(c);
    const Reply<xcb_get_selection_owner_reply_t> found(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, a.settingsSelection), nullptr));
    if (found && found->owner != XCB_WINDOW_NONE) {
        owner = found->owner;
        const uint32_t mask[] = {XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
        xcb_change_window_attributes(c, owner, XCB_CW_EVENT_MASK, mask);
    }
    xcb_ungrab_server(c);
    xcb_flush(c);
    read();
}

void XSettingsWatch::read()
{
    current.clear();
    if (owner == XCB_WINDOW_NONE)
        return;
    xcb_connection_t *c = conn.get();
    const Atoms &a = conn.atoms();
    const Reply<xcb_get_property_reply_t> property(xcb_get_property_reply(
        c, xcb_get_property(c, 0, owner, a._XSETTINGS_SETTINGS, a._XSETTINGS_SETTINGS, 0, 1 << 16),
        nullptr));
    if (!property || property->format != 8)
        return;
    const auto *data = static_cast<const uint8_t *>(xcb_get_property_value(property.get()));
    current = parseXSettings({data, std::size_t(xcb_get_property_value_length(property.get()))});
}

DoubleClickSettings doubleClickSettings(const XSettings &settings)
{
    DoubleClickSettings s;
    if (const auto it = settings.find("Net/DoubleClickTime");
        it != settings.end() && it->second > 0)
        s.intervalMs = it->second;
    if (const auto it = settings.find("Net/DoubleClickDistance");
        it != settings.end() && it->second >= 0)
        s.distance = it->second;
    return s;
}

} // namespace platform::x11
