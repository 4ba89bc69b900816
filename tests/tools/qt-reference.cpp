// qt-reference: an ordinary Qt 6 window of 150 x 137, the chip's size, titled "qt-reference",
// shown until the program is ended. What size the desktop's scale gives it is what Qt gives
// every window there.

#include <QApplication>
#include <QWidget>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle("qt-reference");
    window.setFixedSize(150, 137);
    window.show();
    return app.exec();
}
