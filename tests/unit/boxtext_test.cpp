#include "boxtext.h"
#include "errorreport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::u16string repeated(const std::u16string &piece, int times)
{
    std::u16string out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

TEST(WindowsBoxText, FollowsThePatternWithCrLf)
{
    const std::string report = core::exceptionReport("EConvertError", "crunchlet.exe", 0x1a2b,
                                                     "'abc' is not a valid integer value");
    EXPECT_EQ(core::windowsBoxText(report),
              u"Exception EConvertError in module crunchlet.exe at "
              u"00001A2B.\r\n'abc' is not a valid integer value.\r\n");
}

TEST(WindowsBoxText, KeepsCrLfAndTurnsBadUtf8IntoReplacements)
{
    EXPECT_EQ(core::windowsBoxText("a\r\nb\n\xff\xc3"), u"a\r\nb\r\n\uFFFD\uFFFD");
    EXPECT_EQ(core::windowsBoxText("\xed\xa0\x80"), u"\uFFFD\uFFFD\uFFFD") << "a surrogate";
}

// The report of a long value, cut to 1,024 UTF-16 units: characters outside the BMP take two
// units each, and the cut never falls between them. The module names differ by one letter so
// that one of the two cuts would fall inside a pair.
struct CutCase
{
    std::string name;
    std::string module;
    std::string value;      // UTF-8
    std::u16string value16; // the same
};

class WindowsBoxTextCut : public testing::TestWithParam<CutCase>
{
};

TEST_P(WindowsBoxTextCut, Is1024UnitsAtMostAndSplitsNoPair)
{
    const CutCase &c = GetParam();
    const std::u16string module(c.module.begin(), c.module.end());
    std::u16string whole = u"Exception EConvertError in module " + module + u" at 00000000.\r\n'" +
                           c.value16 + u"' is not a valid integer value.\r\n";
    std::u16string want = whole.substr(0, 1024);
    if (want.back() >= 0xD800 && want.back() <= 0xDBFF)
        want.pop_back();
    const std::u16string got = core::windowsBoxText(core::exceptionReport(
        "EConvertError", c.module, 0, "'" + c.value + "' is not a valid integer value"));
    EXPECT_EQ(got, want);
    EXPECT_GE(got.size(), 1023u);
}

std::string repeatedUtf8(const std::string &piece, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Values, WindowsBoxTextCut,
    testing::Values(CutCase{"ascii", "crunchlet.exe", std::string(2000, 'a'),
                            std::u16string(2000, u'a')},
                    CutCase{"bmp_letters_one_unit_each", "crunchlet.exe",
                            repeatedUtf8("\xc3\xa9", 2000), repeated(u"\u00e9", 2000)},
                    CutCase{"emoji_cut_inside_a_pair", "crunchlet.exe",
                            repeatedUtf8("\xf0\x9f\x98\x80", 1000), repeated(u"\U0001F600", 1000)},
                    CutCase{"emoji_cut_after_a_pair", "crunchlet.ex",
                            repeatedUtf8("\xf0\x9f\x98\x80", 1000), repeated(u"\U0001F600", 1000)}),
    [](const testing::TestParamInfo<CutCase> &info) { return info.param.name; });

} // namespace
