// The error box, with Qt: loaded by the program only when a box must be shown.
#include "boxmodule.h"

#include <QApplication>
#include <QMessageBox>
#include <QSocketNotifier>

#include <memory>
#include <string>
#include <vector>

namespace {

QMessageBox *shown = nullptr;

} // namespace

extern "C" __attribute__((visibility("default"))) int
crunchlet_box_show(const crunchlet_box_request *request)
{
    // Qt's own event dispatcher rather than glib's: the box needs nothing of glib. The user's
    // choice stands.
    if (qEnvironmentVariableIsEmpty("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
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
                    QString::fromUtf8(request->text), QMessageBox::Ok);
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
