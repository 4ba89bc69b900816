// End-to-end test rig (rig.h): Pointer and key input through XTest.

#include "internal.h"

namespace rig {

using namespace detail;

namespace {

void requireXTest(Display *dpy)
{
    xcb_connection_t *c = dpy->connection();
    const xcb_query_extension_reply_t *ext = xcb_get_extension_data(c, &xcb_test_id);
    if (!ext || !ext->present)
        fail("the X server has no XTEST extension");
}

// A device event through XTest, then a round trip: the server has carried it out.
void fakeInput(Display *dpy, std::uint8_t type, std::uint8_t detail, int x = 0, int y = 0)
{
    requireXTest(dpy);
    xcb_test_fake_input(dpy->connection(), type, detail, XCB_CURRENT_TIME,
                        type == XCB_MOTION_NOTIFY ? dpy->root() : xcb_window_t(XCB_WINDOW_NONE),
                        std::int16_t(x), std::int16_t(y), 0);
    dpy->sync();
}

// The keysyms the tests press, by their X names.
xcb_keysym_t keysymNamed(const std::string &name)
{
    if (name.size() == 1 && std::isalnum(static_cast<unsigned char>(name[0])))
        return xcb_keysym_t(name[0]); // Latin-1: the keysym is the character
    static const std::map<std::string, xcb_keysym_t> named = {
        {"space", 0x20},     {"BackSpace", 0xff08}, {"Tab", 0xff09},       {"Return", 0xff0d},
        {"Escape", 0xff1b},  {"Delete", 0xffff},    {"Home", 0xff50},      {"Left", 0xff51},
        {"Up", 0xff52},      {"Right", 0xff53},     {"Down", 0xff54},      {"End", 0xff57},
        {"Shift_L", 0xffe1}, {"Shift_R", 0xffe2},   {"Control_L", 0xffe3}, {"Control_R", 0xffe4},
        {"Meta_L", 0xffe7},  {"Alt_L", 0xffe9},     {"Alt_R", 0xffea},     {"Super_L", 0xffeb},
        {"Super_R", 0xffec},
    };
    if (auto it = named.find(name); it != named.end())
        return it->second;
    if (name.size() >= 2 && name[0] == 'F' &&
        std::all_of(name.begin() + 1, name.end(), [](char ch) { return std::isdigit(ch); })) {
        const int n = std::atoi(name.c_str() + 1);
        if (n >= 1 && n <= 35)
            return xcb_keysym_t(0xffbe + n - 1);
    }
    fail("no keysym named " + name);
}

} // namespace

// =============================================================================
// Pointer and keys

void movePointer(Display *dpy, int x, int y)
{
    fakeInput(dpy, XCB_MOTION_NOTIFY, 0, x, y);
}

void pressButton(Display *dpy, unsigned button)
{
    fakeInput(dpy, XCB_BUTTON_PRESS, std::uint8_t(button));
}

void releaseButton(Display *dpy, unsigned button)
{
    fakeInput(dpy, XCB_BUTTON_RELEASE, std::uint8_t(button));
}

void click(Display *dpy, unsigned button)
{
    pressButton(dpy, button);
    releaseButton(dpy, button);
}

void tapKey(Display *dpy, const std::string &keysymName)
{
    tapKeys(dpy, {keysymName});
}

void tapKeys(Display *dpy, const std::vector<std::string> &keysymNames)
{
    requireXTest(dpy);
    std::vector<xcb_keycode_t> codes;
    {
        std::unique_ptr<xcb_key_symbols_t, void (*)(xcb_key_symbols_t *)> symbols(
            xcb_key_symbols_alloc(dpy->connection()), xcb_key_symbols_free);
        for (const std::string &name : keysymNames) {
            Owned<xcb_keycode_t> found(
                xcb_key_symbols_get_keycode(symbols.get(), keysymNamed(name)));
            if (!found || found.get()[0] == XCB_NO_SYMBOL)
                fail("no key for keysym " + name);
            codes.push_back(found.get()[0]);
        }
    }
    xcb_connection_t *c = dpy->connection();
    for (xcb_keycode_t code : codes)
        xcb_test_fake_input(c, XCB_KEY_PRESS, code, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
    for (auto it = codes.rbegin(); it != codes.rend(); ++it)
        xcb_test_fake_input(c, XCB_KEY_RELEASE, *it, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
    dpy->sync();
}

Point pointerPosition(Display *dpy)
{
    xcb_connection_t *c = dpy->connection();
    auto r = reply(c, xcb_query_pointer_reply, xcb_query_pointer(c, dpy->root()));
    if (!r)
        fail("pointerPosition: the server did not answer");
    return {r->root_x, r->root_y};
}

bool buttonDown(Display *dpy, unsigned button)
{
    if (button < 1 || button > 5)
        fail("buttonDown: no button " + std::to_string(button));
    xcb_connection_t *c = dpy->connection();
    auto r = reply(c, xcb_query_pointer_reply, xcb_query_pointer(c, dpy->root()));
    if (!r)
        fail("buttonDown: the server did not answer");
    return r->mask & (XCB_BUTTON_MASK_1 << (button - 1));
}

} // namespace rig
