#include "strtoint.h"

#include <cstddef>
#include <utility>

namespace core {
namespace {

ConvertError notAnInteger(std::string_view text)
{
    // Appended piece by piece: GCC 12 at -O3 warns (-Wrestrict, wrongly) about the same text
    // built with operator+.
    std::string message;
    message.reserve(text.size() + 32);
    message += '\'';
    message.append(text);
    message += "' is not a valid integer value";
    return {std::move(message)};
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::variant<std::int32_t, ConvertError> StrToInt(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }

    bool hex = false;
    if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
        hex = true;
        ++i;
    } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
    if (i == text.size())
        return notAnInteger(text); // nothing, a sign or a prefix alone

    if (hex) {
        std::uint32_t bits = 0;
        int significant = 0;
        for (; i < text.size(); ++i) {
            const int d = hexValue(text[i]);
            if (d < 0)
                return notAnInteger(text);
            if (significant > 0 || d != 0)
                ++significant;
            if (significant > 8)
                return notAnInteger(text);
            bits = bits << 4 | std::uint32_t(d);
        }
        // Two's complement: eight F digits are -1; a minus negates the pattern, modulo 2^32.
        if (negative)
            bits = 0u - bits;
        return static_cast<std::int32_t>(bits);
    }

    // Accumulated as a magnitude; the negative side reaches one further than the positive.
    const std::uint64_t limit = negative ? 2147483648ull : 2147483647ull;
    std::uint64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return notAnInteger(text);
        magnitude = magnitude * 10 + std::uint64_t(c - '0');
        if (magnitude > limit)
            return notAnInteger(text);
    }
    return negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude))
                    : static_cast<std::int32_t>(magnitude);
}

} // namespace core
