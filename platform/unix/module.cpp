#include "platform.h"
#include "quitsignals.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>

namespace platform {

namespace {

// A program started with stdin, stdout or stderr closed would otherwise be handed that number
// for the first file or socket it opens (its connection to the X server, say), and write its
// report into it: each closed one is taken by /dev/null first.
void keepStandardDescriptors()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free number: this one, as those below it are open.
        const int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != fd) {
            dup2(null, fd);
            close(null);
        }
    }
}

} // namespace

void prepareProcess()
{
    keepStandardDescriptors();
    unix_::installQuitSignals();
    unix_::ignoreBrokenPipes();
}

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
