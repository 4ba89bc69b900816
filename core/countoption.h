#pragma once

#include "strtoint.h"

#include <optional>
#include <span>
#include <string>

namespace core {

// The count option on the command line: every "/count" (exactly that, same case) takes the
// argument after it as a number v and asks for v - 1 more chips; the value is then looked at as
// an argument in its own right, so "/count /count 3" fails on the text "/count". Options add
// up; every other argument is ignored. `params` are the arguments after the program name.
// spawn(n) is called with each option's n = v - 1 > 0 extra chips as the options are read, so
// chips asked for by an earlier option exist when a later one fails; it returns false to stop
// the pass early (the program is ending). Returns the first conversion error, if any.
template <class Spawn>
std::optional<ConvertError> countOptionPass(std::span<const std::string> params, Spawn &&spawn)
{
    for (std::size_t i = 0; i < params.size(); ++i) {
        if (params[i] != "/count")
            continue;
        // A "/count" at the end converts the empty text, and fails on it.
        const std::string value = i + 1 < params.size() ? params[i + 1] : std::string();
        const auto converted = StrToInt(value);
        if (const auto *error = std::get_if<ConvertError>(&converted))
            return *error;
        const long long extra = static_cast<long long>(std::get<std::int32_t>(converted)) - 1;
        if (extra > 0 && !spawn(extra))
            return std::nullopt;
    }
    return std::nullopt;
}

} // namespace core
