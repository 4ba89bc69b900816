#include "commandline.h"

#include <cstddef>

namespace core {
namespace {

bool separates(char c)
{
    const auto code = static_cast<unsigned char>(c);
    return code >= 1 && code <= 32;
}

} // namespace

std::vector<std::string> splitCommandLine(std::string_view line)
{
    line = line.substr(0, line.find('\0'));
    std::vector<std::string> args;
    std::size_t i = 0;
    for (;;) {
        // Separators and empty pairs of quotes, as often as they come, before an argument.
        for (;;) {
            while (i < line.size() && separates(line[i]))
                ++i;
            if (line.substr(i, 2) != "\"\"")
                break;
            i += 2;
        }
        if (i == line.size())
            return args;
        std::string arg;
        bool quoted = false;
        for (; i < line.size() && (quoted || !separates(line[i])); ++i) {
            if (line[i] == '"')
                quoted = !quoted;
            else
                arg += line[i];
        }
        args.push_back(std::move(arg));
    }
}

} // namespace core
