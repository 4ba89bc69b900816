#include "survey.h"

#include "chipmark.h"

#include <algorithm>

namespace stop {

bool isTheProgram(std::string_view file)
{
    constexpr std::string_view replaced = " (deleted)";
    if (file.ends_with(replaced))
        file.remove_suffix(replaced.size());
    const auto slash = file.rfind('/');
    return slash != std::string_view::npos && file.substr(slash + 1) == "crunchlet";
}

Survey survey(const std::vector<MarkedWindow> &windows)
{
    Survey s;
    std::vector<int> withChips;
    for (const MarkedWindow &w : windows) {
        // Only the X server's word on who made the window counts: the mark and _NET_WM_PID are
        // properties that any client may write on any window.
        if (!w.pid || !isTheProgram(w.program)) {
            ++s.foreign;
            continue;
        }
        if (std::find(withChips.begin(), withChips.end(), *w.pid) == withChips.end())
            withChips.push_back(*w.pid);
        if (w.role != chipmark::first || !w.shown)
            continue;
        const auto known = std::find_if(s.programs.begin(), s.programs.end(),
                                        [&](const Running &r) { return r.pid == *w.pid; });
        if (known == s.programs.end())
            s.programs.push_back({*w.pid, {w.window}});
        else
            known->firstChips.push_back(w.window);
    }
    for (int pid : withChips)
        if (std::none_of(s.programs.begin(), s.programs.end(),
                         [&](const Running &r) { return r.pid == pid; }))
            s.withoutFirstChip.push_back(pid);
    return s;
}

} // namespace stop
