/*
 * Checks the text of an exception report: a first line with class, module and offset, then the
 * message, closed by a full stop if it needs one. The other tests cover the cut at 1024 characters
 * and the form of the offset.
 */
#include "errorreport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct ReportCase
{
    std::string name;
    std::string message;
    std::string want;
};

class ExceptionReport : public testing::TestWithParam<ReportCase>
{
};

TEST_P(ExceptionReport, FollowsThePattern)
{
    // Only the message varies between cases; the offset 0x1a2b has to come out padded with zeros,
    // as 00001A2B.
    EXPECT_EQ(core::exceptionReport("EConvertError", "crunchlet", 0x1a2b, GetParam().message),
              GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, ExceptionReport,
    testing::Values(
        ReportCase{"full_stop_added", "'abc' is not a valid integer value",
                   "Exception EConvertError in module crunchlet at 00001A2B.\n'abc' is not a "
                   "valid integer value.\n"},
        ReportCase{"full_stop_not_doubled", "Done.",
                   "Exception EConvertError in module crunchlet at 00001A2B.\nDone.\n"},
        ReportCase{"empty_message_gets_no_full_stop", "",
                   "Exception EConvertError in module crunchlet at 00001A2B.\n\n"},
        ReportCase{"markup_kept_as_text", "'<b>x</b>' is not a valid integer value",
                   "Exception EConvertError in module crunchlet at 00001A2B.\n'<b>x</b>' is "
                   "not a valid integer value.\n"}),
    [](const testing::TestParamInfo<ReportCase> &info) { return info.param.name; });

TEST(ExceptionReport, IsCutTo1024Characters)
{
    // The message alone is 3002 characters long, so the cut falls inside it and takes the closing
    // quote, full stop and line end away.
    const std::string report =
        core::exceptionReport("EConvertError", "crunchlet", 0, "'" + std::string(3000, 'a') + "'");
    EXPECT_EQ(report.size(), 1024u);
    // Searching backwards from position 0 can only match at the very start, which makes this a
    // test for the prefix.
    EXPECT_EQ(report.rfind("Exception EConvertError in module crunchlet at 00000000.\n'aaa", 0),
              0u);
}

TEST(ExceptionReport, CutCountsCharactersNotBytesAndNeverSplitsOne)
{
    // "é" is two bytes in UTF-8: 1,024 characters of the report hold more bytes than that.
    std::string accents;
    for (int i = 0; i < 2000; ++i)
        accents += "\xc3\xa9";
    const std::string report = core::exceptionReport("EConvertError", "crunchlet", 0, accents);
    const std::string head = "Exception EConvertError in module crunchlet at 00000000.\n";
    // The head is 57 characters of one byte each, which leaves 967 accents of two bytes: 57 + 1934
    // = 1991 bytes in all.
    EXPECT_EQ(report.size(), head.size() + 2 * (1024 - head.size()));
    // The last but one byte must be the first half of an accent, so the report ends with a whole
    // one.
    EXPECT_EQ(static_cast<unsigned char>(report[report.size() - 2]), 0xc3u);
}

TEST(ExceptionReport, OffsetIsEightUpperCaseDigits)
{
    // Uses all eight digits, with the top bit set, so no padding hides a lost digit or a sign.
    const std::string r = core::exceptionReport("E", "m", 0xdeadbeef, "x");
    EXPECT_NE(r.find(" at DEADBEEF."), std::string::npos) << r;
}

} // namespace
