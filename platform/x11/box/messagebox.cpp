// The error box, with Qt: loaded by the program only when a box must be shown.
#include "boxmodule.h"

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QSocketNotifier>

#include <memory>
#include <string>
#include <vector>

namespace {

QMessageBox *shown = nullptr;
void (*unusable)(const char *why) = nullptr;

// What Qt says goes nowhere (the program quiets stderr while the box is up). Where Qt cannot
// go on (a fatal message, or a thread it could not start, which it would then wait for
// forever), the box is given up, with what Qt said.
void heed(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    const bool noThread =
        message.startsWith(QLatin1String("QThread::start: Thread creation error"));
    if ((type != QtFatalMsg && !noThread) || !unusable)
        return;
    QString why = message.section(QLatin1Char('\n'), 0, 0);
    // "... could not be initialized. Reinstalling the application may fix this problem."
    if (const qsizetype stop = why.indexOf(QLatin1String(". ")); stop > 0)
        why.truncate(stop);
    unusable(("Qt: " + why.toUtf8()).constData());
}

// Without a session bus of its own (from a console, over ssh, from cron), the user has none
// that a screen reader listens on, and D-Bus would start one for the box (autolaunch) that
// outlives the program: the box then asks none.
void keepOffAutolaunchedBus()
{
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime + QStringLiteral("/bus")).exists())
        return; // the user's bus, which D-Bus finds there by itself
    // A path that no bus can listen on: connecting fails at once.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/dev/null");
}

// A value with no space in it (a long count typed by mistake) would run past the box's edge and
// hide the rest of the text: long unbroken runs may break anywhere (zero-width spaces).
QString breakable(const QString &text)
{
    constexpr int longRun = 24;
    QString out;
    out.reserve(text.size() * 2);
    int run = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isSpace()) {
            run = 0;
        } else if (++run > longRun && !c.isMark() && !c.isLowSurrogate() &&
                   c.category() != QChar::Other_Format) {
            out += QChar(0x200B);
        }
        out += c;
    }
    return out;
}

} // namespace

extern "C" __attribute__((visibility("default"))) int
crunchlet_box_show(const crunchlet_box_request *request)
{
    unusable = request->unusable;
    qInstallMessageHandler(heed);
    keepOffAutolaunchedBus();
    // Qt's own event dispatcher rather than glib's: the box needs nothing of glib. The user's
    // choice stands.
    if (qEnvironmentVariableIsEmpty("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    // Nor shared-memory images, which a box this small does not need: the X server hands their
    // memory over as a descriptor, and where the program has none left to take it, xcb waits
    // for it forever (a box shown and never drawn, deaf to its keys).
    if (qEnvironmentVariableIsEmpty("QT_XCB_NO_MITSHM"))
        qputenv("QT_XCB_NO_MITSHM", "1");
    // Qt gets the program's name and nothing else: no argument may change what Qt does (its
    // platform, the title, the window class, a style sheet to read).
    std::string program = request->program ? request->program : "crunchlet";
    int argc = 1;
    char *argv[] = {program.data(), nullptr};
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("crunchlet"));
    // The menu entry the desktop matches the program's windows to, named as its AppStream id.
    QApplication::setDesktopFileName(QStringLiteral("io.github.crunchlet.simulator"));
    QApplication::setQuitOnLastWindowClosed(false);

    std::vector<std::unique_ptr<QSocketNotifier>> notifiers;
    for (int i = 0; i < request->watchCount; ++i) {
        const crunchlet_box_watch watch = request->watches[i];
        auto n = std::make_unique<QSocketNotifier>(watch.fd, QSocketNotifier::Read);
        QObject::connect(n.get(), &QSocketNotifier::activated,
                         [watch] { watch.ready(watch.context); });
        notifiers.push_back(std::move(n));
    }

    // Owned by no window; modal for the whole program. The text may come from the command
    // line: plain text, never markup.
    QMessageBox box(QMessageBox::Critical, QString::fromUtf8(request->title),
                    breakable(QString::fromUtf8(request->text)), QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    box.setDefaultButton(QMessageBox::Ok);
    // In the chips' own layer, and mapped after them: not hidden behind a chip.
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    shown = &box;
    box.exec();
    shown = nullptr;
    return 0;
}

extern "C" __attribute__((visibility("default"))) void crunchlet_box_raise(void)
{
    if (shown) {
        shown->raise();
        shown->activateWindow();
    }
}

extern "C" __attribute__((visibility("default"))) void crunchlet_box_close(void)
{
    if (shown)
        shown->done(QMessageBox::Ok);
}
