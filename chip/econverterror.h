#pragma once

#include <stdexcept>
#include <string>

namespace chip {

// A text that should have been a number was not. Raised while the first chip window is being
// created; it ends the start (the application reports it and exits with status 1).
class EConvertError : public std::runtime_error
{
public:
    EConvertError(const std::string &message, const void *raisedAt)
        : std::runtime_error(message), where(raisedAt)
    {
    }

    // The code address that raised the error; the platform turns it into an offset within the
    // program file for the report.
    const void *raisedAt() const { return where; }

private:
    const void *where;
};

// Throws EConvertError, recording the caller's code address.
[[noreturn]] void raiseConvertError(const std::string &message);

} // namespace chip
