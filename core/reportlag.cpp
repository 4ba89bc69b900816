#include "reportlag.h"

#include <algorithm>

namespace core {

void ReportLag::heard(std::uintptr_t window, std::uint32_t behind, Time now)
{
    const auto it = std::find_if(latest.begin(), latest.end(),
                                 [&](const Latest &l) { return l.window == window; });
    if (behind <= tooFar) {
        if (it != latest.end())
            *it = {window, 0, now};
        else
            latest.push_back({window, 0, now});
        return;
    }
    if (it != latest.end())
        *it = {window, behind, now};
}

void ReportLag::forget(std::uintptr_t window)
{
    std::erase_if(latest, [&](const Latest &l) { return l.window == window; });
}

bool ReportLag::holding(Time now) const
{
    return std::any_of(latest.begin(), latest.end(),
                       [&](const Latest &l) { return l.behind > 0 && now - l.when < patience; });
}

} // namespace core
