#include "commandline.h"
#include "countoption.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

namespace {

using Args = std::vector<std::string>;

struct SplitCase
{
    std::string name;
    std::string line;
    Args args;
};

class SplitCommandLine : public testing::TestWithParam<SplitCase>
{
};

TEST_P(SplitCommandLine, GivesTheArguments)
{
    EXPECT_EQ(core::splitCommandLine(GetParam().line), GetParam().args);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, SplitCommandLine,
    testing::Values(
        SplitCase{"empty_line", "", {}}, SplitCase{"only_separators", " \t\r\n", {}},
        SplitCase{"program_name_alone", "crunchlet.exe", {"crunchlet.exe"}},
        SplitCase{"quoted_program_name_with_spaces",
                  "\"C:\\Program Files\\crunchlet.exe\" /count 3",
                  {"C:\\Program Files\\crunchlet.exe", "/count", "3"}},
        SplitCase{"runs_of_separators_make_one_break", "p  \t /count\t\t3", {"p", "/count", "3"}},
        SplitCase{"every_control_character_separates",
                  "p\x01"
                  "a\x1f"
                  "b\x1b"
                  "c\x0b"
                  "d\x0c"
                  "e\x7f"
                  "f!g",
                  {"p", "a", "b", "c", "d",
                   "e\x7f"
                   "f!g"}},
        SplitCase{"quoted_stretch_keeps_separators", "p \"a b\tc\"", {"p", "a b\tc"}},
        SplitCase{"quotes_inside_an_argument_are_dropped", "p a\"b c\"d", {"p", "ab cd"}},
        SplitCase{"unclosed_quote_runs_to_the_end", "p \"a b", {"p", "a b"}},
        SplitCase{"empty_pair_before_an_argument_makes_none", "p \"\" a", {"p", "a"}},
        SplitCase{"several_empty_pairs_make_none", "p \"\"\"\" \"\" a", {"p", "a"}},
        SplitCase{"empty_pair_at_the_end_makes_none", "p \"\"", {"p"}},
        SplitCase{"empty_pair_directly_before_text_is_skipped", "p \"\"a", {"p", "a"}},
        SplitCase{"empty_pair_after_text_belongs_to_it", "p a\"\" b", {"p", "a", "b"}},
        SplitCase{"empty_pair_as_the_program_name", "\"\" /count 3", {"/count", "3"}},
        SplitCase{"backslash_is_no_escape", "p a\\\"b c\\\" d", {"p", "a\\b c\\", "d"}},
        SplitCase{"trailing_backslashes_kept", "p C:\\dir\\ \\\\", {"p", "C:\\dir\\", "\\\\"}},
        SplitCase{"non_ascii_kept_whole",
                  "p \xc3\xa9t\xc3\xa9 \xf0\x9f\x98\x80",
                  {"p", "\xc3\xa9t\xc3\xa9", "\xf0\x9f\x98\x80"}},
        SplitCase{"line_ends_at_nul", std::string("p a\0b", 5), {"p", "a"}}),
    [](const testing::TestParamInfo<SplitCase> &info) { return info.param.name; });

// Whole command lines, the program's quoted path first, as the system hands them over, through
// the split and the count option: how many chips the program starts with, or what the start
// fails on.
struct LineCase
{
    std::string name;
    std::string line; // after the program's quoted path
    long long chips;  // when failing: spawned before the failure
    std::string error;
};

class CommandLineCount : public testing::TestWithParam<LineCase>
{
};

TEST_P(CommandLineCount, GivesChipsOrFails)
{
    const LineCase &c = GetParam();
    const Args args = core::splitCommandLine(
        "\"C:\\Program Files\\Crunchlet Simulator\\crunchlet.exe\"" + c.line);
    ASSERT_FALSE(args.empty());
    long long chips = 1;
    const auto error = core::countOptionPass(std::span(args).subspan(1), [&](long long n) {
        chips += n;
        return true;
    });
    EXPECT_EQ(chips, c.chips);
    EXPECT_EQ(error ? error->message : "", c.error);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, CommandLineCount,
    testing::Values(
        LineCase{"line_feeds_separate", "\n/count\n3", 3, ""},
        LineCase{"carriage_returns_separate", "\r/count\r3", 3, ""},
        LineCase{"vertical_tabs_separate", "\v/count\v3", 3, ""},
        LineCase{"form_feeds_separate", "\f/count\f3", 3, ""},
        LineCase{"code_1_separates",
                 "\x01/count\x01"
                 "3",
                 3, ""},
        LineCase{"escape_separates",
                 "\x1b/count\x1b"
                 "3",
                 3, ""},
        LineCase{"code_31_separates",
                 "\x1f/count\x1f"
                 "3",
                 3, ""},
        LineCase{"empty_quotes_take_no_number", " /count \"\" 3", 3, ""},
        LineCase{"quoted_halves_join", " /count \"1\"\"2\"", 12, ""},
        LineCase{"two_empty_pairs_take_no_number", " /count \"\"\"\" 3", 3, ""},
        LineCase{"backslash_before_a_quote_escapes_nothing", " \"a\\\" /count 3 \"b\"", 3, ""},
        LineCase{"quoted_backslash_alone", " /count 3 \"\\\" /count 2", 4, ""},
        LineCase{"escaped_quotes_are_backslashes", " /count \\\"3\\\"", 1,
                 "'\\3\\' is not a valid integer value"},
        LineCase{"option_attached_to_the_program_name", "/count 3", 1, ""},
        // The count option's own cases.
        LineCase{"no_argument", "", 1, ""}, LineCase{"three", " /count 3", 3, ""},
        LineCase{"one", " /count 1", 1, ""}, LineCase{"zero", " /count 0", 1, ""},
        LineCase{"negative", " /count -4", 1, ""},
        LineCase{"options_add_up", " /count 3 /count 2", 4, ""},
        LineCase{"capitals_not_recognised", " /COUNT 3", 1, ""},
        LineCase{"dash_not_recognised", " -count 3", 1, ""},
        LineCase{"unrelated_argument_first", " hello /count 2", 2, ""},
        LineCase{"option_without_value", " /count", 1, "'' is not a valid integer value"},
        LineCase{"not_a_number", " /count abc", 1, "'abc' is not a valid integer value"},
        LineCase{"option_as_value", " /count /count 3", 1, "'/count' is not a valid integer value"},
        LineCase{"quoted_value_with_a_space", " /count \"1 2\"", 1,
                 "'1 2' is not a valid integer value"}),
    [](const testing::TestParamInfo<LineCase> &info) { return info.param.name; });

} // namespace
