// The X11 platform's rules that need no X server: the scale, the resource database and the
// desktop settings.

#include "scale.h"
#include "xsettings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using platform::x11::Scale;

TEST(Scale, RoundsToWholePixelsBothWays)
{
    const Scale s(1.5);
    EXPECT_EQ(s.toDevice({150, 137}), (core::Point{225, 206}));
    EXPECT_EQ(s.toLogical({225, 206}), (core::Point{150, 137}));
    EXPECT_EQ(s.toDevice({-5, 5}), (core::Point{-8, 8}));
}

// Xft.dpi as xrdb writes it (a tab after the colon) or another program (a space), among others.
TEST(Resources, FindsXftDpiAmongOtherResources)
{
    using platform::x11::xftDpiResource;
    EXPECT_EQ(xftDpiResource("Xft.antialias:\t1\nXft.dpi:\t192\nXft.hinting:\t1\n"), "192");
    EXPECT_EQ(xftDpiResource("Xft.dpi: 144"), "144");
    EXPECT_EQ(xftDpiResource(""), std::nullopt);
    // Other resources that end in dpi are not Xft's.
    EXPECT_EQ(xftDpiResource("*dpi:\t192\nXterm.Xft.dpi:\t192\n"), std::nullopt);
}

// An XSETTINGS property as a settings daemon writes it.
class Property
{
public:
    // The count is written as given and isn't compared with the settings added later, so a test
    // can promise more than it supplies.
    explicit Property(bool bigEndian, uint32_t count) : big(bigEndian)
    {
        // The first byte names the byte order of the numbers that follow; three unused bytes
        // complete the first four.
        bytes = {uint8_t(big ? 1 : 0), 0, 0, 0};
        u32(7); // serial
        u32(count);
    }
    Property &integer(const std::string &name, int32_t value)
    {
        header(0, name);
        u32(uint32_t(value));
        return *this;
    }
    Property &text(const std::string &name, const std::string &value)
    {
        header(1, name);
        u32(uint32_t(value.size()));
        bytes.insert(bytes.end(), value.begin(), value.end());
        // The stored length excludes this padding, which puts the next setting's header back on a
        // four-byte boundary.
        pad();
        return *this;
    }
    Property &colour(const std::string &name)
    {
        header(2, name);
        // Eight bytes of equal value, so they read the same in either byte order.
        bytes.insert(bytes.end(), 8, 0xff);
        return *this;
    }
    // Public so that a test can copy the finished buffer and then cut or overwrite it.
    std::vector<uint8_t> bytes;

private:
    void header(uint8_t type, const std::string &name)
    {
        bytes.push_back(type);
        bytes.push_back(0);
        u16(uint16_t(name.size()));
        bytes.insert(bytes.end(), name.begin(), name.end());
        pad();
        u32(0); // last change
    }
    void pad()
    {
        // Padding by total size works because the property's header is 12 bytes and each setting
        // ends on a multiple of four.
        while (bytes.size() % 4)
            bytes.push_back(0);
    }
    void u16(uint16_t v)
    {
        // For 0x0102 the shifts are 8 then 0 when big, giving 01 02, and 0 then 8 otherwise,
        // giving 02 01.
        for (int i = 0; i < 2; ++i)
            bytes.push_back(uint8_t(v >> (big ? 8 * (1 - i) : 8 * i)));
    }
    void u32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(uint8_t(v >> (big ? 8 * (3 - i) : 8 * i)));
    }
    bool big;
};

TEST(XSettings, ReadsTheIntegersInEitherByteOrderPastOtherKinds)
{
    for (bool big : {false, true}) {
        // The text and colour entries each precede an integer, so the parser must step over both
        // by their right sizes to find the two values.
        const auto p = Property(big, 4)
                           .text("Net/ThemeName", "Adwaita")
                           .integer("Net/DoubleClickTime", 250)
                           .colour("Gtk/Colour")
                           .integer("Net/DoubleClickDistance", 8)
                           .bytes;
        const auto settings = platform::x11::parseXSettings(p);
        EXPECT_EQ(settings.at("Net/DoubleClickTime"), 250) << (big ? "MSB first" : "LSB first");
        const auto d = platform::x11::doubleClickSettings(settings);
        EXPECT_EQ(d.intervalMs, 250);
        EXPECT_EQ(d.distance, 8);
    }
}

TEST(XSettings, ADamagedPropertyYieldsWhatCameBeforeTheDamage)
{
    auto p =
        Property(false, 3).integer("Net/DoubleClickTime", 250).text("Net/ThemeName", "x").bytes;
    // The integer setting ends at byte 44 of 76, so the 70 bytes kept still hold it whole.
    p.resize(p.size() - 6); // cut inside the string; a third setting is promised but absent
    const auto settings = platform::x11::parseXSettings(p);
    EXPECT_EQ(settings.size(), 1u);
    EXPECT_TRUE(platform::x11::parseXSettings({}).empty());
    // A name longer than what is left.
    auto q = Property(false, 1).integer("Net/DoubleClickTime", 250).bytes;
    // Bytes 14 and 15 hold the first name's length, after the 12-byte header, the type and one
    // unused byte. Low byte first, they now say 32767 in a 44-byte property.
    q[14] = 0xff;
    q[15] = 0x7f;
    EXPECT_TRUE(platform::x11::parseXSettings(q).empty());
}

TEST(XSettings, WithoutADaemonTheDesktopDefaultsHold)
{
    const auto d = platform::x11::doubleClickSettings({});
    EXPECT_EQ(d.intervalMs, 400);
    EXPECT_EQ(d.distance, 5);
    // Nonsense values leave the defaults.
    const auto e = platform::x11::doubleClickSettings(
        {{"Net/DoubleClickTime", 0}, {"Net/DoubleClickDistance", -3}});
    // Zero and negative values are both refused, each setting falling back to its own default.
    EXPECT_EQ(e.intervalMs, 400);
    EXPECT_EQ(e.distance, 5);
}

} // namespace
