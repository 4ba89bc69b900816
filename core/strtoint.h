#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace core {

// Why a text is not an integer, in the words the user sees.
struct ConvertError
{
    std::string message;
    friend bool operator==(const ConvertError &, const ConvertError &) = default;
};

// The strict conversion of a text to a signed 32-bit integer: leading spaces, one optional
// sign directly before the digits, then decimal digits within the 32-bit range, or
// hexadecimal digits behind "$", "x" or "0x" (either case), at most eight significant ones,
// read as a two's-complement pattern and negated by a leading minus. Anything else, empty
// text included, is an error naming the whole text.
std::variant<std::int32_t, ConvertError> StrToInt(std::string_view text);

} // namespace core
