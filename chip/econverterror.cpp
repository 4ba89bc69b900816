#include "econverterror.h"

#include <dlfcn.h>

#include <cstdint>

// noinline: the return address must be the caller's, in the code that failed.
[[noreturn]] __attribute__((noinline)) void raiseConvertError(const std::string &message)
{
    void *caller = __builtin_return_address(0);
    std::uintptr_t offset = reinterpret_cast<std::uintptr_t>(caller);
    Dl_info info{};
    if (dladdr(caller, &info) && info.dli_fbase)
        offset -= reinterpret_cast<std::uintptr_t>(info.dli_fbase);
    throw EConvertError(message, static_cast<std::uint32_t>(offset));
}
