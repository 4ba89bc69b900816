#include "tapplication.h"

#include "chippicture.h"
#include "econverterror.h"
#include "quitsignals.h"
#include "startfailure.h"
#include "tform1.h"
#include "ttimer.h"
#include "x11.h"

#include <QIcon>

#include <chrono>

namespace {

std::mt19937::result_type clockSeed()
{
    const auto ticks = std::chrono::high_resolution_clock::now().time_since_epoch().count();
    return static_cast<std::mt19937::result_type>(ticks ^ (ticks >> 32));
}

QIcon programIcon()
{
    QIcon icon;
    for (int size : {16, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/crunchlet/icons/crunchlet-%1.png").arg(size),
                     QSize(size, size));
    return icon;
}

} // namespace

TApplication::TApplication(int &argc, char **argv)
    : args(argv, argv + argc), qt(argc, argv), random(clockSeed())
{
}

// The chip windows go first, while the connection to the window system is still open.
TApplication::~TApplication()
{
    forms.clear();
}

void TApplication::Initialize()
{
    QApplication::setApplicationName(QStringLiteral("crunchlet"));
    QApplication::setDesktopFileName(QStringLiteral("crunchlet"));
    QApplication::setWindowIcon(programIcon());
    // Closing a chip other than the first hides it; only the first one ends the program.
    QApplication::setQuitOnLastWindowClosed(false);
    quitOnSignals([this] { Terminate(); });
    ChipPicture::instance().setEdge(x11::compositorRunning() ? ChipPicture::Edge::Soft
                                                             : ChipPicture::Edge::Hard);
    // The chips move no faster than the X server carries out their moves: a busy server (a
    // great many chips, say) is never more than a batch of moves behind, and the program never
    // blocks writing to it.
    TTimer::setPacer({x11::movesAllowed, x11::markSent});
}

void TApplication::CreateForm(TForm1 **reference)
{
    registered = reference;
}

int TApplication::Run()
{
    if (registered) {
        TForm1 *form = nullptr;
        try {
            form = TForm1::Create(*this, registered);
        } catch (const EConvertError &error) {
            // The half-built first chip is gone already; chips spawned before the failure stay
            // on the screen until the report is dismissed, then go with the program.
            showStartFailure(startFailureReport(error));
            forms.clear();
            return 1;
        }
        if (terminated)
            return 0;
        mainForm = form;
        form->show();
    }
    return QApplication::exec();
}

void TApplication::Terminate()
{
    terminated = true;
    // Not quit(): in Qt 6 that first asks every window to close, and a spawned chip answers a
    // close by hiding, which would cancel the quit.
    QCoreApplication::exit(0);
}

void TApplication::adopt(TForm1 *form)
{
    forms.emplace_back(form);
}

void TApplication::discard(TForm1 *form)
{
    std::erase_if(forms, [form](const std::unique_ptr<TForm1> &f) { return f.get() == form; });
}
