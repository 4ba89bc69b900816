#pragma once

// A chip window: a frameless, transparent, always-on-top window that shows the chip picture
// and travels across the desktop on its own timer. Which event runs which handler:
//
//   the window is created           FormCreate
//   a beat of the travel clock      Timer1Timer   (Timer1.OnTimer)
//   a press on the picture          Image1MouseDown(button)   (Image1.OnMouseDown)
//   a release no drag took          Image1MouseUp              (Image1.OnMouseUp)
//   a double-click on the picture   NewCrunchlet               (Image1.OnDblClick), after
//                                   Image1MouseDown has handled its second press
//   the window is asked to close    hides it; the first chip window ends the program

#include "chipowner.h"
#include "press.h"
#include "timage.h"
#include "ttimer.h"
#include "windowsystem.h"

#include <memory>

namespace chip {

class TForm1 : private WindowEvents
{
public:
    // Builds a chip window, stores it into *reference if given, then runs FormCreate; the
    // window is not shown yet. The window created with a reference is the program's entry in
    // the task list; every other one stays out of task lists and pagers. When FormCreate
    // fails, the window is destroyed, *reference is reset and the error goes on; otherwise
    // the owner takes the window.
    static TForm1 &Create(ChipOwner &owner, TForm1 **reference = nullptr);
    ~TForm1();

    TImage Image1;
    TTimer Timer1;

    void FormCreate();
    void Timer1Timer();
    void NewCrunchlet();
    void Image1MouseDown(core::TMouseButton Button);
    void Image1MouseUp();

    int Left() const { return window->position().x; }
    int Top() const { return window->position().y; }
    int Width() const { return window->size().width; }
    int Height() const { return window->size().height; }
    void Show() { window->show(); }

private:
    TForm1(ChipOwner &owner, WindowRole role);

    void mouseDown(core::TMouseButton button) override;
    void mouseUp() override;
    void doubleClick() override;
    void closeRequested() override;

    ChipOwner &owner;
    std::unique_ptr<NativeWindow> window;
    int dirX = 0;
    int dirY = 0;
};

// The first chip window: the application's main window.
extern TForm1 *Form1;

// True until the first chip window has looked at the command line.
extern bool juststart;

} // namespace chip
