#pragma once

#include <QApplication>

#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

class TForm1;

// The application object: owns every chip window for the whole run, knows which one is the
// main window, and runs the event loop.
class TApplication
{
public:
    TApplication(int &argc, char **argv);
    ~TApplication();

    void Initialize();
    // The command line as given, before Qt takes its own options out of it: the arguments
    // after the program's name.
    int ParamCount() const { return static_cast<int>(args.size()) - 1; }
    std::span<const std::string> Params() const { return std::span(args).subspan(1); }

    // Registers the first chip window for creation; Run creates it and stores it in *reference.
    void CreateForm(TForm1 **reference);
    // Creates the registered window, shows it as the main window and runs the event loop until
    // Terminate. Returns the exit status.
    int Run();
    // Ends the event loop; also stops a start-up that is still spawning chips.
    void Terminate();
    bool Terminated() const { return terminated; }

    TForm1 *MainForm() const { return mainForm; }
    // Takes ownership of a chip window; it lives until the program ends.
    void adopt(TForm1 *form);
    // Destroys a chip window whose creation failed.
    void discard(TForm1 *form);

    // The program's random generator, seeded from a high-resolution clock at start.
    std::mt19937 &Random() { return random; }

private:
    std::vector<std::string> args; // before qt: Qt edits argv
    QApplication qt;
    bool terminated = false;
    std::mt19937 random;
    TForm1 **registered = nullptr;
    TForm1 *mainForm = nullptr;
    std::vector<std::unique_ptr<TForm1>> forms;
};
