#include "strtoint.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Good
{
    std::string name;
    std::string text;
    std::int32_t want;
};

class StrToIntAccepts : public testing::TestWithParam<Good>
{
};

TEST_P(StrToIntAccepts, Value)
{
    const auto got = core::StrToInt(GetParam().text);
    ASSERT_TRUE(std::holds_alternative<std::int32_t>(got))
        << std::get<core::ConvertError>(got).message;
    EXPECT_EQ(std::get<std::int32_t>(got), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, StrToIntAccepts,
    testing::Values(Good{"zero", "0", 0}, Good{"plain", "3", 3}, Good{"plus_sign", "+42", 42},
                    Good{"minus_sign", "-4", -4}, Good{"leading_spaces", "   17", 17},
                    Good{"spaces_then_sign", "  -17", -17},
                    Good{"leading_zeros", "0000000000000000012", 12},
                    Good{"int_max", "2147483647", 2147483647},
                    Good{"int_min", "-2147483648", -2147483647 - 1},
                    Good{"dollar_hex", "$1F", 31}, Good{"x_hex", "x1f", 31},
                    Good{"capital_x_hex", "X1F", 31}, Good{"0x_hex", "0x10", 16},
                    Good{"0X_hex", "0X10", 16}, Good{"hex_mixed_case_digits", "$aBcD", 0xabcd},
                    Good{"hex_minus", "-$10", -16}, Good{"hex_plus", "+0x10", 16},
                    Good{"hex_spaces", "  $7", 7},
                    Good{"eight_hex_digits_max_positive", "$7FFFFFFF", 2147483647},
                    Good{"eight_f_is_minus_one", "$FFFFFFFF", -1},
                    Good{"high_bit_is_negative", "0x80000000", -2147483647 - 1},
                    Good{"minus_eight_f_is_one", "-$FFFFFFFF", 1},
                    Good{"leading_hex_zeros_are_not_significant", "$000000000001", 1},
                    Good{"hex_zero", "$0", 0}),
    [](const testing::TestParamInfo<Good> &info) { return info.param.name; });

struct Bad
{
    std::string name;
    std::string text;
};

class StrToIntRejects : public testing::TestWithParam<Bad>
{
};

TEST_P(StrToIntRejects, WithAMessageNamingTheWholeText)
{
    const auto got = core::StrToInt(GetParam().text);
    ASSERT_TRUE(std::holds_alternative<core::ConvertError>(got))
        << "accepted as " << std::get<std::int32_t>(got);
    EXPECT_EQ(std::get<core::ConvertError>(got).message,
              "'" + GetParam().text + "' is not a valid integer value");
}

INSTANTIATE_TEST_SUITE_P(
    Texts, StrToIntRejects,
    testing::Values(Bad{"empty", ""}, Bad{"spaces_only", "   "}, Bad{"letters", "abc"},
                    Bad{"trailing_space", "3 "}, Bad{"trailing_letter", "3a"},
                    Bad{"sign_alone", "-"}, Bad{"two_signs", "+-3"},
                    Bad{"space_after_sign", "- 3"}, Bad{"decimal_point", "3.0"},
                    Bad{"above_int_max", "2147483648"}, Bad{"below_int_min", "-2147483649"},
                    Bad{"far_too_long", "99999999999999999999999"},
                    Bad{"dollar_alone", "$"}, Bad{"0x_alone", "0x"}, Bad{"x_alone", "x"},
                    Bad{"nine_significant_hex_digits", "$100000000"},
                    Bad{"nine_f", "$FFFFFFFFF"}, Bad{"hex_letter_out_of_range", "$1G"},
                    Bad{"hex_in_decimal", "1F"}, Bad{"sign_after_prefix", "$-1"},
                    Bad{"double_prefix", "0x$1"}, Bad{"tab_before", "\t3"},
                    Bad{"arabic_indic_digit", "\xd9\xa3"}, Bad{"fullwidth_digit", "\xef\xbc\x93"},
                    Bad{"option_itself", "/count"}, Bad{"markup", "<b>x</b>"}),
    [](const testing::TestParamInfo<Bad> &info) { return info.param.name; });

} // namespace
