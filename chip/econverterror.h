#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

// A text that should have been a number was not. Raised while the first chip window is being
// created; it ends the start (the application reports it and exits with status 1).
class EConvertError : public std::runtime_error
{
public:
    EConvertError(const std::string &message, std::uint32_t codeOffset)
        : std::runtime_error(message), offset(codeOffset)
    {
    }

    // Where in the program file the error was raised: the return address of the raise,
    // relative to where the program is loaded. The same for every run of one build.
    std::uint32_t codeOffset() const { return offset; }

private:
    std::uint32_t offset;
};

[[noreturn]] void raiseConvertError(const std::string &message);
