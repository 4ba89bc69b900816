#include "countoption.h"
#include "econverterror.h"
#include "platform.h"
#include "startfailure.h"
#include "tapplication.h"
#include "tform1.h"

#include <cstdio>
#include <new>
#include <string>
#include <vector>

namespace {

// Without a window system no chip can be created, but a bad count option is still the first
// thing to tell the user: the same report as at a failed start, on stderr.
bool reportBadCountOption(int argc, char **argv)
{
    const std::vector<std::string> params(argv + (argc > 0 ? 1 : 0), argv + argc);
    const auto error = core::countOptionPass(params, [](long long) { return true; });
    if (!error)
        return false;
    try {
        chip::raiseConvertError(error->message);
    } catch (const chip::EConvertError &e) {
        printStartFailure(startFailureReport(e));
    }
    return true;
}

// What the program cannot go on without has failed: the bad count option's report if it has
// not been given yet, else `problem`.
int cannotStart(int argc, char **argv, const std::string &problem)
{
    if (startFailurePrinted() || !reportBadCountOption(argc, argv))
        std::fprintf(stderr, "%s\n", problem.c_str());
    return 1;
}

int run(int argc, char **argv)
{
    std::string problem;
    const auto platform = platform::open(argc, argv, problem);
    if (!platform)
        return cannotStart(argc, argv, problem);

    TApplication Application(*platform, argc, argv);
    Application.Initialize();
    Application.CreateForm(&chip::Form1);
    const int status = Application.Run();
    // The window system failed the program: the one line that says how.
    if (const std::string trouble = platform->problem(); !trouble.empty()) {
        std::fprintf(stderr, "%s\n", trouble.c_str());
        return 1;
    }
    return status;
}

} // namespace

int main(int argc, char **argv)
{
    platform::prepareProcess();

    std::vector<std::string> args = platform::arguments(argc, argv);
    std::vector<char *> argv8;
    for (std::string &a : args)
        argv8.push_back(a.data());
    argv8.push_back(nullptr);
    argc = int(args.size());
    argv = argv8.data();

    try {
        return run(argc, argv);
    } catch (const std::bad_alloc &) {
        return cannotStart(argc, argv,
                           startFailurePrinted()
                               ? "crunchlet: the error box could not be shown (out of memory)"
                               : "crunchlet: out of memory");
    }
}
