// Which windows crunchlet-stop closes: only first chips that a process running the program
// made, whatever marks other windows carry.

#include "chipmark.h"
#include "survey.h"

#include <gtest/gtest.h>

namespace {

using stop::MarkedWindow;
using stop::Running;

constexpr std::uint32_t first = chipmark::first, spawned = chipmark::spawned;

MarkedWindow chip(std::uint32_t window, std::uint32_t role, int pid,
                  std::string program = "/usr/games/crunchlet", bool shown = true)
{
    return {window, role, pid, std::move(program), shown};
}

// A first chip the program has made and not shown: it is starting, or shows its error box.
MarkedWindow unshownFirst(std::uint32_t window, int pid)
{
    return chip(window, chipmark::first, pid, "/usr/games/crunchlet", false);
}

TEST(StopProgramFile, IsTheProgramByItsFileName)
{
    const struct
    {
        const char *file;
        bool program;
    } cases[] = {
        {"/usr/games/crunchlet", true},
        {"/usr/local/bin/crunchlet", true},
        {"/home/me/src/crunchlet/build/app/crunchlet", true},
        {"/usr/games/crunchlet (deleted)", true}, // upgraded while it ran
        {"/usr/bin/crunchlet-stop", false},
        {"/usr/bin/xterm", false},
        {"/opt/crunchlet/bin/notcrunchlet", false},
        {"crunchlet", false}, // no folder: not a path the kernel gives
        {"", false},          // the process is another user's, or gone
    };
    for (const auto &c : cases)
        EXPECT_EQ(stop::isTheProgram(c.file), c.program) << c.file;
}

TEST(StopSurvey, ClosesOnlyFirstChipsThatTheProgramMade)
{
    const struct
    {
        const char *name;
        std::vector<MarkedWindow> windows;
        std::vector<Running> programs;
        std::vector<int> withoutFirstChip;
        std::size_t foreign;
    } cases[] = {
        {"nothing marked", {}, {}, {}, 0},
        {"one program with a spawned chip",
         {chip(0x400002, spawned, 10), chip(0x400001, first, 10)},
         {{10, {0x400001}}},
         {},
         0},
        {"two programs, each its own first chip",
         {chip(0x400001, first, 10), chip(0x600001, first, 20), chip(0x600002, spawned, 20)},
         {{10, {0x400001}}, {20, {0x600001}}},
         {},
         0},
        {"a first chip being made again: both windows asked",
         {chip(0x400001, first, 10), chip(0x400005, first, 10)},
         {{10, {0x400001, 0x400005}}},
         {},
         0},
        {"another program's window marked as a first chip is left alone",
         {chip(0x800001, first, 30, "/usr/bin/xterm"), chip(0x400001, first, 10)},
         {{10, {0x400001}}},
         {},
         1},
        {"a window whose maker the server cannot tell is left alone",
         {{0x800001, first, std::nullopt, "", true}},
         {},
         {},
         1},
        {"a window of a process of another user (program file unreadable) is left alone",
         {chip(0x800001, first, 30, "")},
         {},
         {},
         1},
        {"a program still starting shows spawned chips only",
         {chip(0x400002, spawned, 10), chip(0x400003, spawned, 10)},
         {},
         {10},
         0},
        {"a failed start: the error box is up, the first chip never shown",
         {unshownFirst(0x400001, 10), chip(0x400002, spawned, 10)},
         {},
         {10},
         0},
        {"a program starting: its first chip made and not yet shown",
         {unshownFirst(0x400001, 10)},
         {},
         {10},
         0},
        {"one program running, another still starting",
         {chip(0x400001, first, 10), chip(0x600002, spawned, 20)},
         {{10, {0x400001}}},
         {20},
         0},
    };
    for (const auto &c : cases) {
        const stop::Survey s = stop::survey(c.windows);
        EXPECT_EQ(s.programs, c.programs) << c.name;
        EXPECT_EQ(s.withoutFirstChip, c.withoutFirstChip) << c.name;
        EXPECT_EQ(s.foreign, c.foreign) << c.name;
    }
}

} // namespace
