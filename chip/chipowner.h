#pragma once

#include <memory>
#include <random>
#include <span>
#include <string>

namespace chip {

class Ticks;
class TForm1;
class WindowSystem;

// What a chip window needs of the application that owns it.
class ChipOwner
{
public:
    virtual WindowSystem &windowSystem() = 0;
    // The clock every chip's timer ticks from.
    virtual Ticks &ticks() = 0;
    // The program's random generator, seeded from a clock at start.
    virtual std::mt19937 &Random() = 0;
    // The command line: the arguments after the program's name.
    virtual std::span<const std::string> Params() const = 0;

    // Takes a chip window for the rest of the run.
    virtual TForm1 &adopt(std::unique_ptr<TForm1> form) = 0;
    // The first chip window, once the start has shown it; closing it ends the program.
    virtual TForm1 *MainForm() const = 0;
    // Ends the event loop; also stops a start that is still spawning chips.
    virtual void Terminate() = 0;
    virtual bool Terminated() const = 0;

protected:
    ~ChipOwner() = default;
};

} // namespace chip
