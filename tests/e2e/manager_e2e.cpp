// An override-redirect chip and the keyboard: what the program does where the window manager
// refuses a chip's moves (the table's still_wm row), beyond travelling and closing.

#include "desktops.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace std::chrono_literals;

namespace {

// The keyboard an override-redirect chip holds goes with the focus: once the focus is on
// another window (a window manager gives it on a click), keys and the manager's own close key
// reach that window again.
TEST(OverrideRedirectChip, LetsTheKeyboardGoWhenTheFocusMovesOn)
{
    e2e::DesktopSession s(e2e::desktopRow("still_wm"));
    e2e::Desktop &desk = s.desktop();
    auto dpy = desk.dpy();
    e2e::OtherWindow other(s.displayName(), {900, 500, 300, 200});
    const rig::WindowId chip = s.waitForChips(1).at(0);
    ASSERT_TRUE(rig::isOverrideRedirect(desk.dpy(), chip));

    ASSERT_TRUE(rig::keyboardFree(dpy));
    ASSERT_TRUE(desk.press(chip));
    rig::releaseButton(dpy, 1);
    ASSERT_TRUE(rig::pollUntil([&] { return desk.focused() == chip; }, 5s));
    EXPECT_FALSE(rig::keyboardFree(dpy)) << "the chip does not hold the keyboard";

    rig::setInputFocus(dpy, other.id());
    EXPECT_TRUE(rig::pollUntil([&] { return rig::keyboardFree(dpy); }, 5s))
        << "the chip kept the keyboard";
    rig::tapKeys(dpy, {"Alt_L", "F4"});
    EXPECT_TRUE(rig::pollUntil([&] { return other.askedToClose(); }, 5s))
        << "the window manager's close key did not reach its active window";
    EXPECT_TRUE(s.running()) << "the chip closed";
}

} // namespace
