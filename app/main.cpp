#include "display.h"
#include "tapplication.h"
#include "tform1.h"

#include <cstdio>

int main(int argc, char **argv)
{
    display::preferX11OnWayland(argc, argv);
    if (const auto problem = display::unreachableX11(argc, argv)) {
        std::fprintf(stderr, "%s\n", problem->c_str());
        return 1;
    }

    TApplication Application(argc, argv);
    Application.Initialize();
    Application.CreateForm(&Form1);
    return Application.Run();
}
