/*
 * Checks how many chips a list of arguments asks for, and with what error it fails. Each case
 * hands its arguments to core::countOptionPass with a callback that adds up the numbers it is
 * given, starting from the one chip that is there anyway. The sum and the error message are then
 * compared with the case. A last test has the callback refuse to go on.
 */
#include "countoption.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct PassCase
{
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    std::string name;
    std::vector<std::string> params; // after the program name
    long long chips;                  // 1 + spawned; when failing, spawned before the failure
    std::string error;                // empty: succeeds
};

class CountOption : public testing::TestWithParam<PassCase>
{
};

TEST_P(CountOption, GivesChipsOrFails)
{
    const PassCase &c = GetParam();
    long long chips = 1;
    // The callback gets the number of extra chips, not the option's value: "3" arrives as 2. It is
    // never to be called with nothing to add, so 0, 1 and negative values must not reach it.
    const auto error = core::countOptionPass(c.params, [&](long long n) {
        EXPECT_GT(n, 0);
        chips += n;
        return true;
    });
    EXPECT_EQ(chips, c.chips);
    if (c.error.empty())
        EXPECT_FALSE(error) << error->message;
    else
        EXPECT_EQ(error.value_or(core::ConvertError{"(no error)"}).message, c.error);
}

// Extras add up, not values: 3 and then 2 give 1 + 2 + 1 = 4 chips.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, CountOption,
    testing::Values(
        PassCase{"no_argument", {}, 1, ""},
        PassCase{"three", {"/count", "3"}, 3, ""},
        PassCase{"one", {"/count", "1"}, 1, ""},
        PassCase{"zero", {"/count", "0"}, 1, ""},
        PassCase{"negative", {"/count", "-4"}, 1, ""},
        PassCase{"int_min", {"/count", "-2147483648"}, 1, ""},
        PassCase{"int_max", {"/count", "2147483647"}, 2147483647, ""},
        PassCase{"hex_value", {"/count", "$A"}, 10, ""},
        PassCase{"spaces_before_value", {"/count", "  2"}, 2, ""},
        PassCase{"options_add_up", {"/count", "3", "/count", "2"}, 4, ""},
        PassCase{"capitals_not_recognised", {"/COUNT", "3"}, 1, ""},
        PassCase{"dash_not_recognised", {"-count", "3"}, 1, ""},
        PassCase{"double_dash_not_recognised", {"--count", "3"}, 1, ""},
        PassCase{"option_with_value_attached_not_recognised", {"/count=3"}, 1, ""},
        PassCase{"option_with_trailing_space_not_recognised", {"/count ", "3"}, 1, ""},
        PassCase{"unrelated_argument_first", {"hello", "/count", "2"}, 2, ""},
        PassCase{"stray_number_ignored", {"5"}, 1, ""},
        PassCase{"value_is_looked_at_again", {"/count", "2", "7"}, 2, ""},
        PassCase{"last_argument_without_value", {"/count"}, 1,
                 "'' is not a valid integer value"},
        PassCase{"not_a_number", {"/count", "abc"}, 1, "'abc' is not a valid integer value"},
        PassCase{"option_as_value", {"/count", "/count", "3"}, 1,
                 "'/count' is not a valid integer value"},
        PassCase{"earlier_options_spawn_before_the_failure", {"/count", "3", "/count", "x"}, 3,
                 "'x' is not a valid integer value"},
        PassCase{"unrelated_after_failure_not_reached", {"/count", "1.5", "/count", "4"}, 1,
                 "'1.5' is not a valid integer value"},
        PassCase{"markup_value_named_as_is", {"/count", "<b>x</b>"}, 1,
                 "'<b>x</b>' is not a valid integer value"},
        PassCase{"empty_value", {"/count", ""}, 1, "'' is not a valid integer value"}),
    [](const testing::TestParamInfo<PassCase> &info) { return info.param.name; });

TEST(CountOption, StopsWhenToldTo)
{
    int calls = 0;
    const std::vector<std::string> params{"/count", "1000", "/count", "abc"};
    // False on the first call. A second call would show in the count, and reading on to "abc"
    // would return an error.
    const auto error = core::countOptionPass(params, [&](long long) { return ++calls > 1; });
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(error) << "a stopped pass reads no further options";
}

} // namespace
