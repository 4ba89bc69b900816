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

XSettings readXSettings(const Connection &conn)
{
    xcb_connection_t *c = conn.get();
    const Atoms &a = conn.atoms();
    if (a.settingsSelection == XCB_ATOM_NONE)
        return {};
    const Reply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, a.settingsSelection), nullptr));
    if (!owner || owner->owner == XCB_WINDOW_NONE)
        return {};
    const Reply<xcb_get_property_reply_t> property(
        xcb_get_property_reply(c,
                               xcb_get_property(c, 0, owner->owner, a._XSETTINGS_SETTINGS,
                                                a._XSETTINGS_SETTINGS, 0, 1 << 16),
                               nullptr));
    if (!property || property->format != 8)
        return {};
    const auto *data = static_cast<const uint8_t *>(xcb_get_property_value(property.get()));
    return parseXSettings({data, std::size_t(xcb_get_property_value_length(property.get()))});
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
