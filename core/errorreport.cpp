#include "errorreport.h"

#include <cstdio>

namespace core {

std::string exceptionReport(std::string_view errorClass, std::string_view module,
                            std::uint32_t offset, std::string_view message)
{
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08X", offset);
    std::string text = "Exception " + std::string(errorClass) + " in module " +
                       std::string(module) + " at " + hex + ".\n" + std::string(message);
    if (!message.empty() && message.back() != '.')
        text += '.';
    text += '\n';

    constexpr std::size_t limit = 1024;
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool continuation = (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
        if (!continuation && ++chars > limit) {
            text.resize(i);
            break;
        }
    }
    return text;
}

} // namespace core
