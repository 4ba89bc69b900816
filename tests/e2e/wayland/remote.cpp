// mutter-input: a pointer and keyboard of a remote-desktop session of mutter's
// (org.gnome.Mutter.RemoteDesktop), moved, pressed and typed on as a person's mouse and keyboard
// are: mutter sees the input, and sends it to the surface under the pointer or with the focus
// (to XWayland, for an X window), as it does a mouse's and a keyboard's.
//
//   mutter-input      (DBUS_SESSION_BUS_ADDRESS names mutter's session bus)
//
// Reads commands from descriptor 3, one a line, and answers each on stdout with "ok" once mutter
// has taken it (its reply), or "error: ..." :
//
//   move X Y       the pointer to X, Y of the screen
//   press B        button B (1 left, 2 middle, 3 right) down
//   release B      button B up
//   key NAME D     the key of keysym NAME (as X names it: Alt_L, F4) down (D = 1) or up (0)
//
// The pointer moves by relative motion, which needs no screen-cast stream: first far up and left,
// where the screen's corner stops it, then to the place asked for. Ends at the end of its input.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusObjectPath>
#include <QDBusReply>

#include <linux/input-event-codes.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdio>
#include <sstream>
#include <string>

namespace {

const QString service = "org.gnome.Mutter.RemoteDesktop";

unsigned buttonCode(int b)
{
    switch (b) {
    case 1:
        return BTN_LEFT;
    case 2:
        return BTN_MIDDLE;
    case 3:
        return BTN_RIGHT;
    default:
        return 0;
    }
}

void answer(const std::string &text)
{
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::fprintf(stderr, "mutter-input: no session bus\n");
        return 1;
    }
    QDBusInterface remote(service, "/org/gnome/Mutter/RemoteDesktop", service, bus);
    const QDBusReply<QDBusObjectPath> created = remote.call("CreateSession");
    if (!created.isValid()) {
        std::fprintf(stderr, "mutter-input: CreateSession: %s\n",
                     qPrintable(created.error().message()));
        return 1;
    }
    QDBusInterface session(service, created.value().path(), service + ".Session", bus);
    const QDBusReply<void> started = session.call("Start");
    if (!started.isValid()) {
        std::fprintf(stderr, "mutter-input: Start: %s\n", qPrintable(started.error().message()));
        return 1;
    }
    // Into the screen's top-left corner: from there on the pointer's place is known.
    session.call("NotifyPointerMotionRelative", -100000.0, -100000.0);
    double atX = 0, atY = 0;
    answer("ready");

    FILE *in = fdopen(3, "r");
    if (!in) {
        std::fprintf(stderr, "mutter-input: no commands on descriptor 3\n");
        return 2;
    }
    char buf[256];
    while (std::fgets(buf, sizeof buf, in)) {
        std::istringstream line(buf);
        std::string what;
        line >> what;
        QDBusMessage reply;
        if (what == "move") {
            double x = -1, y = -1;
            line >> x >> y;
            if (!line || x < 0 || y < 0) {
                answer("error: not a place on the screen");
                continue;
            }
            reply = session.call("NotifyPointerMotionRelative", x - atX, y - atY);
            atX = x;
            atY = y;
        } else if (what == "press" || what == "release") {
            int b = 0;
            line >> b;
            const unsigned code = buttonCode(b);
            if (!code) {
                answer("error: no button " + std::to_string(b));
                continue;
            }
            reply = session.call("NotifyPointerButton", int(code), what == "press");
        } else if (what == "key") {
            std::string name;
            int down = -1;
            line >> name >> down;
            const xkb_keysym_t sym = xkb_keysym_from_name(name.c_str(), XKB_KEYSYM_NO_FLAGS);
            if (sym == XKB_KEY_NoSymbol || (down != 0 && down != 1)) {
                answer("error: no key " + name);
                continue;
            }
            reply = session.call("NotifyKeyboardKeysym", unsigned(sym), down == 1);
        } else {
            answer("error: no command " + what);
            continue;
        }
        if (reply.type() == QDBusMessage::ErrorMessage)
            answer("error: " + reply.errorMessage().toStdString());
        else
            answer("ok");
    }
    session.call("Stop");
    return 0;
}
