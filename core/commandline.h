#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace core {

// Splits a command line into its arguments, the program's name first, as Windows programs of
// the program's kind read theirs:
// - every character from 1 to 32 (spaces, tabs, line and form feeds, the other control
//   characters) separates arguments;
// - a double quote starts or ends a quoted stretch, in which those characters belong to the
//   argument; the quotes themselves are dropped;
// - a pair of double quotes where an argument would begin is skipped and makes no argument;
// - there is no escape character: a backslash is a backslash.
// The line ends at its first NUL, as the system's text does. Works on UTF-8 as well as on any
// other encoding whose multi-byte characters hold no byte below 33 and no '"'.
std::vector<std::string> splitCommandLine(std::string_view line);

} // namespace core
