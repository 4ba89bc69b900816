#pragma once

#include "press.h"

#include <QWidget>

class TApplication;
class TImage;
class TTimer;

// A chip window: a frameless, transparent, always-on-top window that shows the chip picture
// and travels across the desktop on its own timer.
class TForm1 : public QWidget
{
    Q_OBJECT

public:
    // Builds a chip window owned by the application, stores it into *reference if given, then
    // runs FormCreate. The window is not shown yet. Only the first chip window is created with
    // a reference; every other one stays out of the task list and pager.
    static TForm1 *Create(TApplication &owner, TForm1 **reference = nullptr);
    ~TForm1() override;

    TImage *Image1 = nullptr;
    TTimer *Timer1 = nullptr;

    void Timer1Timer(QObject *Sender);
    void NewCrunchlet(QObject *Sender);
    void FormCreate(QObject *Sender);
    void Image1MouseDown(QObject *Sender, core::TMouseButton Button, Qt::KeyboardModifiers Shift,
                         float X, float Y);
    void Image1MouseUp(QObject *Sender, core::TMouseButton Button, Qt::KeyboardModifiers Shift,
                       float X, float Y);

protected:
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool event(QEvent *event) override;

private:
    explicit TForm1(TApplication &owner);
    void showPicture();

    TApplication &owner;
    int dirX = 0;
    int dirY = 0;
};

// The first chip window: the application's main window.
extern TForm1 *Form1;

// True until the first chip window has looked at the command line.
extern bool juststart;
