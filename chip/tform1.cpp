#include "tform1.h"

#include "chippicture.h"
#include "coretypes.h"
#include "countoption.h"
#include "dragmove.h"
#include "econverterror.h"
#include "moveechofilter.h"
#include "random.h"
#include "tapplication.h"
#include "timage.h"
#include "travel.h"
#include "ttimer.h"
#include "x11.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QElapsedTimer>

TForm1 *Form1 = nullptr;
bool juststart = true;

namespace {
constexpr int designWidth = 150;
constexpr int designHeight = 137;
// 62.5 ticks a second: smooth, and about the rate at which a chip has always travelled.
constexpr int tickMs = 16;

// The window as one tick sees it. The tick writes Left and then Top; both land in one move at
// the end, so the window system sees a single diagonal step rather than a horizontal and a
// vertical one, and has half the requests to handle.
struct Placement
{
    QPoint pos;
    QSize size;

    int Left() const { return pos.x(); }
    int Top() const { return pos.y(); }
    int Width() const { return size.width(); }
    int Height() const { return size.height(); }
    void setLeft(int left) { pos.setX(left); }
    void setTop(int top) { pos.setY(top); }
    core::DesktopRect Desktop() const { return desktopRect(); }
};
static_assert(core::TravellingWindow<Placement>);

} // namespace

TForm1 *TForm1::Create(TApplication &owner, TForm1 **reference)
{
    auto *form = new TForm1(owner);
    owner.adopt(form);
    if (!reference) {
        // Before the first show: a window manager reads the states when the window is mapped.
        x11::addWindowStates(form, {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"});
    } else {
        *reference = form;
    }
    try {
        form->FormCreate(form);
    } catch (...) {
        if (reference)
            *reference = nullptr;
        owner.discard(form);
        throw;
    }
    return form;
}

TForm1::TForm1(TApplication &owner)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      owner(owner)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowTitle(QStringLiteral("Crunchlet Simulator"));
    setFixedSize(designWidth, designHeight);

    Image1 = new TImage(this);
    Image1->setGeometry(rect());
    connect(Image1, &TImage::OnMouseDown, this, &TForm1::Image1MouseDown);
    connect(Image1, &TImage::OnMouseUp, this, &TForm1::Image1MouseUp);
    connect(Image1, &TImage::OnDblClick, this, &TForm1::NewCrunchlet);

    Timer1 = new TTimer(tickMs, this);
    connect(Timer1, &TTimer::OnTimer, this, &TForm1::Timer1Timer);
    // Armed now; ticks come through the event loop, so none arrives before whoever created
    // this window has returned to it.
    Timer1->setEnabled(true);

    // The native window exists from here on, so the window states can be set before showing.
    winId();
    showPicture();
}

TForm1::~TForm1()
{
    MoveEchoFilter::forget(this);
}

void TForm1::showPicture()
{
    ChipPicture &picture = ChipPicture::instance();
    setMask(picture.shape(size(), devicePixelRatio()));
    // On X11 the server draws the picture from one shared copy: no backing store per chip and
    // no repaint when a chip comes out from under another. Elsewhere the picture paints itself.
    const bool serverDraws =
        x11::setBackgroundPicture(this, picture.fittedImage(size(), devicePixelRatio()));
    setUpdatesEnabled(!serverDraws);
}

void TForm1::FormCreate(QObject *)
{
    dirX = +1;
    dirY = +1;

    // The command line is read once, by the first chip window; the chips it asks for are
    // spawned through that window.
    if (!juststart || owner.ParamCount() == 0)
        return;
    juststart = false;
    QElapsedTimer sinceEvents;
    sinceEvents.start();
    // The chips set off together once all are out: chips travelling meanwhile would keep the
    // X server busy with their moves and slow every later chip's arrival.
    const TTimer::Hold hold;
    const auto error = core::countOptionPass(owner.Params(), [&](long long extra) {
        for (long long k = 0; k < extra; ++k) {
            Form1->NewCrunchlet(Form1->Image1);
            // Thousands of chips take a while: keep the desktop answered, the chips already out
            // there able to be dragged, and the program able to quit.
            if (sinceEvents.elapsed() >= tickMs) {
                QCoreApplication::processEvents();
                sinceEvents.restart();
            }
            if (owner.Terminated())
                return false;
        }
        return true;
    });
    if (error)
        raiseConvertError(error->message);
}

void TForm1::NewCrunchlet(QObject *)
{
    TForm1 *w = Create(owner);
    w->dirX = core::RandomDirection(owner.Random());
    w->dirY = core::RandomDirection(owner.Random());
    w->show();
    // Placed by this window's size: all chips share one, and so the new one lands wholly on
    // the desktop whenever the desktop is larger than a chip. One move for both axes.
    QPoint at;
    core::DesktopRect d = desktopRect();
    at.setX(core::RandomRange(owner.Random(), d.Left, d.Right - width()));
    d = desktopRect();
    at.setY(core::RandomRange(owner.Random(), d.Top, d.Bottom - height()));
    MoveEchoFilter::move(w, at);
}

void TForm1::Timer1Timer(QObject *)
{
    Placement w{pos(), size()};
    core::travelTick(w, dirX, dirY);
    MoveEchoFilter::move(this, w.pos);
}

void TForm1::Image1MouseDown(QObject *, core::TMouseButton Button, Qt::KeyboardModifiers, float,
                             float)
{
    // A press that arrives while a drag is running belongs to that drag.
    if (DragMove::active())
        return;
    Timer1->setEnabled(false);
    core::pressDirection(Button, dirX, dirY);
    DragMove::run(this, Image1->pressedButton(), Image1->pressedAt());
    // The release ended the drag inside it and never reaches the picture: resume here.
    Image1MouseUp(Image1, core::TMouseButton::mbLeft, {}, 0, 0);
}

void TForm1::Image1MouseUp(QObject *, core::TMouseButton, Qt::KeyboardModifiers, float, float)
{
    Timer1->setEnabled(true);
}

void TForm1::closeEvent(QCloseEvent *event)
{
    if (owner.MainForm() == this) {
        event->accept();
        owner.Terminate();
        return;
    }
    // Any other chip just hides and travels on unseen. Refusing the close keeps its native
    // window (Qt would destroy it) and with it the window states set before the first show.
    event->ignore();
    hide();
}

void TForm1::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    Image1->setGeometry(rect());
    showPicture();
}

bool TForm1::event(QEvent *event)
{
    // A new native window starts without the picture; a screen of another scale needs the
    // picture at that scale.
    if (event->type() == QEvent::WinIdChange) {
        MoveEchoFilter::forget(this);
        if (internalWinId())
            showPicture();
    } else if (event->type() == QEvent::ScreenChangeInternal && internalWinId()) {
        showPicture();
    }
    return QWidget::event(event);
}
