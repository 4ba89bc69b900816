#include "boxtext.h"

#include <cstddef>
#include <cstdint>

namespace core {
namespace {

constexpr char32_t replacement = 0xFFFD;

// The code point at `i`, and how many bytes it takes; one byte of U+FFFD for a sequence that is
// not UTF-8 (overlong, a surrogate, past U+10FFFF, cut short).
char32_t decode(std::string_view s, std::size_t i, std::size_t &length)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = byte(i);
    length = 1;
    if (lead < 0x80)
        return lead;
    std::size_t n = 0;
    char32_t c = 0;
    char32_t least = 0;
    if ((lead & 0xE0) == 0xC0) {
        n = 2, c = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        n = 3, c = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        n = 4, c = lead & 0x07, least = 0x10000;
    } else {
        return replacement;
    }
    if (i + n > s.size())
        return replacement;
    for (std::size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return replacement;
        c = (c << 6) | (byte(i + k) & 0x3F);
    }
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return replacement;
    length = n;
    return c;
}

} // namespace

std::u16string windowsBoxText(std::string_view report)
{
    constexpr std::size_t limit = 1024;
    std::u16string text;
    for (std::size_t i = 0; i < report.size() && text.size() < limit;) {
        std::size_t length = 0;
        const char32_t c = decode(report, i, length);
        i += length;
        if (c == U'\n' && (text.empty() || text.back() != u'\r'))
            text += u'\r';
        if (c < 0x10000) {
            text += static_cast<char16_t>(c);
        } else {
            text += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            text += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        }
    }
    if (text.size() > limit) {
        text.resize(limit);
        if (text.back() >= 0xD800 && text.back() <= 0xDBFF)
            text.pop_back();
    }
    return text;
}

} // namespace core
