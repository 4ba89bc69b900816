#include "tform1.h"

#include "countoption.h"
#include "econverterror.h"
#include "random.h"
#include "spawn.h"
#include "travel.h"

#include <chrono>

namespace chip {

TForm1 *Form1 = nullptr;
bool juststart = true;

TForm1 &TForm1::Create(ChipOwner &owner, TForm1 **reference)
{
    std::unique_ptr<TForm1> form(
        new TForm1(owner, reference ? WindowRole::Main : WindowRole::Spawned));
    if (reference)
        *reference = form.get();
    try {
        form->FormCreate();
    } catch (...) {
        if (reference)
            *reference = nullptr;
        throw;
    }
    return owner.adopt(std::move(form));
}

TForm1::TForm1(ChipOwner &owner, WindowRole role)
    : Timer1(owner.ticks()), owner(owner), window(owner.windowSystem().createWindow(*this, role))
{
    Image1.OnMouseDown = [this](core::TMouseButton b) { Image1MouseDown(b); };
    Image1.OnMouseUp = [this] { Image1MouseUp(); };
    Image1.OnDblClick = [this] { NewCrunchlet(); };
    Timer1.OnTimer = [this] { Timer1Timer(); };
    // Armed now; ticks come from the event loop, so none arrives before whoever created this
    // window has returned to it.
    Timer1.setEnabled(true);
}

// The timer goes first: no tick may reach a window that is half gone.
TForm1::~TForm1()
{
    Timer1.setEnabled(false);
}

void TForm1::FormCreate()
{
    dirX = +1;
    dirY = +1;

    // The command line is read once, by the first chip window; the chips it asks for are
    // spawned through that window.
    if (!juststart || owner.Params().empty())
        return;
    juststart = false;
    // The chips set off together once all are out: chips travelling meanwhile would keep the
    // window system busy with their moves and slow every later chip's arrival.
    const Ticks::Hold hold(owner.ticks());
    using Clock = std::chrono::steady_clock;
    auto lastEvents = Clock::now();
    const auto period = std::chrono::milliseconds(owner.ticks().interval());
    const auto error = core::countOptionPass(owner.Params(), [&](long long extra) {
        for (long long k = 0; k < extra; ++k) {
            Form1->NewCrunchlet();
            // Thousands of chips take a while: keep the desktop answered, the chips already out
            // there able to be dragged, and the program able to quit.
            if (Clock::now() - lastEvents >= period) {
                owner.windowSystem().processEvents();
                lastEvents = Clock::now();
            }
            if (owner.Terminated())
                return false;
        }
        return true;
    });
    if (error)
        raiseConvertError(error->message);
}

void TForm1::NewCrunchlet()
{
    TForm1 &w = Create(owner);
    w.dirX = core::RandomDirection(owner.Random());
    w.dirY = core::RandomDirection(owner.Random());
    w.Show();
    // Placed by this window's size: all chips share one, and so the new one lands wholly on
    // the desktop whenever the desktop is larger than a chip. One move for both axes.
    w.window->moveTo(
        core::spawnPlace(owner.Random(), owner.windowSystem().desktopRect(), window->size()));
}

void TForm1::Timer1Timer()
{
    // A window manager that held the last move back (a panel, the screen's edge) turns the
    // chip there, as the desktop's edge does.
    const core::Travel next =
        core::travelTick({window->position(), {dirX, dirY}}, window->size(),
                         owner.windowSystem().desktopRect(), window->lastMove());
    dirX = next.direction.x;
    dirY = next.direction.y;
    // Both axes in one move: the window system sees a single diagonal step and has half the
    // requests to handle.
    window->moveTo(next.position);
}

void TForm1::Image1MouseDown(core::TMouseButton Button)
{
    Timer1.setEnabled(false);
    core::pressDirection(Button, dirX, dirY);
    window->dragMove();
    // The release ended the drag inside it and never reaches the picture: resume here.
    Image1MouseUp();
}

void TForm1::Image1MouseUp()
{
    Timer1.setEnabled(true);
}

void TForm1::mouseDown(core::TMouseButton button)
{
    if (Image1.OnMouseDown)
        Image1.OnMouseDown(button);
}

void TForm1::mouseUp()
{
    if (Image1.OnMouseUp)
        Image1.OnMouseUp();
}

void TForm1::doubleClick()
{
    if (Image1.OnDblClick)
        Image1.OnDblClick();
}

void TForm1::closeRequested()
{
    if (owner.MainForm() == this) {
        owner.Terminate();
        return;
    }
    // Any other chip just hides and travels on unseen.
    window->hide();
}

} // namespace chip
