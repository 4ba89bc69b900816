#include "econverterror.h"

namespace chip {

// noinline: the return address must be the caller's, in the code that failed.
[[noreturn]] __attribute__((noinline)) void raiseConvertError(const std::string &message)
{
    throw EConvertError(message, __builtin_return_address(0));
}

} // namespace chip
