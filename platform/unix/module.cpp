#include "platform.h"

#include <dlfcn.h>

#include <cstdint>
#include <filesystem>

namespace platform {

std::vector<std::string> arguments(int argc, char **argv)
{
    return std::vector<std::string>(argv, argv + argc);
}

std::string moduleName()
{
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string("crunchlet") : exe.filename().string();
}

// Relative to where the program is loaded: the same for every run of one build.
std::uint32_t codeOffset(const void *address)
{
    auto offset = reinterpret_cast<std::uintptr_t>(address);
    Dl_info info{};
    if (dladdr(address, &info) && info.dli_fbase)
        offset -= reinterpret_cast<std::uintptr_t>(info.dli_fbase);
    return static_cast<std::uint32_t>(offset);
}

} // namespace platform
