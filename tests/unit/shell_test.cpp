// The Qt side of a chip window, in-process on Qt's offscreen platform.

#include "chippicture.h"
#include "coretypes.h"
#include "startfailure.h"
#include "tapplication.h"
#include "tform1.h"
#include "timage.h"
#include "ttimer.h"

#include <QMessageBox>

#include <QElapsedTimer>
#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

TApplication *app = nullptr;

// Runs the event loop until cond holds or the deadline passes.
bool processUntil(const std::function<bool()> &cond, int timeoutMs = 2000)
{
    QElapsedTimer clock;
    clock.start();
    while (!cond()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

struct ConversionCase
{
    std::string name;
    QRect qt;
    core::DesktopRect want;
};

class QtRectToDesktop : public testing::TestWithParam<ConversionCase>
{
};

TEST_P(QtRectToDesktop, RightAndBottomArePastTheLastPixel)
{
    const core::ScreenArea area = toCore(GetParam().qt);
    const core::ScreenArea one[] = {area};
    EXPECT_EQ(core::boundingRect(one), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Conversions, QtRectToDesktop,
    testing::Values(
        ConversionCase{"origin", QRect(0, 0, 1920, 1080), {0, 0, 1920, 1080}},
        ConversionCase{"negative_origin", QRect(-1280, -200, 1280, 1024), {-1280, -200, 0, 824}},
        ConversionCase{
            "from_corners", QRect(QPoint(10, 20), QPoint(809, 619)), {10, 20, 810, 620}}),
    [](const testing::TestParamInfo<ConversionCase> &info) { return info.param.name; });

TEST(DesktopRect, IsTheOffscreenScreen)
{
    const QRect g = QGuiApplication::primaryScreen()->geometry();
    EXPECT_EQ(desktopRect(),
              (core::DesktopRect{g.x(), g.y(), g.x() + g.width(), g.y() + g.height()}));
}

TEST(TTimer, EnablingARunningTimerKeepsItsPeriod)
{
    TTimer timer(200);
    int ticks = 0;
    QObject::connect(&timer, &TTimer::OnTimer, [&] { ++ticks; });
    QElapsedTimer clock;
    clock.start();
    timer.setEnabled(true);
    ASSERT_TRUE(processUntil([&] { return clock.elapsed() >= 120; }));
    timer.setEnabled(true); // a restart here would push the first tick out to about 320 ms
    ASSERT_TRUE(processUntil([&] { return ticks > 0; }, 2000));
    EXPECT_LT(clock.elapsed(), 300);
}

TEST(TTimer, DisabledTimerDoesNotTickAndResumes)
{
    TTimer timer(10);
    int ticks = 0;
    QObject::connect(&timer, &TTimer::OnTimer, [&] { ++ticks; });
    timer.setEnabled(true);
    timer.setEnabled(false);
    QElapsedTimer clock;
    clock.start();
    processUntil([&] { return clock.elapsed() >= 50; }); // five periods in which nothing may tick
    EXPECT_EQ(ticks, 0);
    EXPECT_FALSE(timer.Enabled());
    timer.setEnabled(true);
    EXPECT_TRUE(processUntil([&] { return ticks >= 2; }));
}

TEST(TTimer, NothingTicksWhileHeldAndTicksResumeAfter)
{
    TTimer timer(10);
    int ticks = 0;
    QObject::connect(&timer, &TTimer::OnTimer, [&] { ++ticks; });
    {
        const TTimer::Hold hold;
        timer.setEnabled(true); // switched on during the hold: waits as well
        QElapsedTimer clock;
        clock.start();
        processUntil([&] { return clock.elapsed() >= 50; });
        EXPECT_EQ(ticks, 0);
        EXPECT_TRUE(timer.Enabled());
    }
    EXPECT_TRUE(processUntil([&] { return ticks >= 2; }));
}

TEST(TTimer, RoundsWaitWhileThePacerIsNotReady)
{
    bool ready = false;
    int rounds = 0;
    TTimer::setPacer({[&] { return std::size_t(ready ? 256 : 0); }, [&] { ++rounds; }});
    TTimer timer(10);
    int ticks = 0;
    QObject::connect(&timer, &TTimer::OnTimer, [&] { ++ticks; });
    timer.setEnabled(true);
    QElapsedTimer clock;
    clock.start();
    processUntil([&] { return clock.elapsed() >= 50; });
    EXPECT_EQ(ticks, 0);
    EXPECT_EQ(rounds, 0);
    ready = true;
    EXPECT_TRUE(processUntil([&] { return ticks >= 2; }));
    EXPECT_EQ(rounds, ticks) << "one round per tick of the only timer";
    TTimer::setPacer({});
}

// A round goes out in batches of what the pacer allows; one it holds back is finished on later
// ticks, each timer ticking once, none twice and none left out.
TEST(TTimer, RoundHeldBackByThePacerResumesWhereItStopped)
{
    int budget = 1; // batches of 100 the pacer lets through
    TTimer::setPacer({[&] { return std::size_t(budget > 0 && budget-- > 0 ? 100 : 0); }, [] {}});
    std::vector<std::unique_ptr<TTimer>> timers;
    std::vector<int> ticks(600, 0);
    for (std::size_t i = 0; i < ticks.size(); ++i) {
        timers.push_back(std::make_unique<TTimer>(11));
        QObject::connect(timers.back().get(), &TTimer::OnTimer, [&ticks, i] { ++ticks[i]; });
        timers.back()->setEnabled(true);
    }
    auto count = [&](int n) { return std::count(ticks.begin(), ticks.end(), n); };
    QElapsedTimer clock;
    clock.start();
    processUntil([&] { return clock.elapsed() >= 60; });
    EXPECT_EQ(count(1), 100) << "one batch let through";
    EXPECT_EQ(count(0), 500);

    budget = 5; // the rest of the round
    EXPECT_TRUE(processUntil([&] { return count(0) == 0; }));
    clock.restart();
    processUntil([&] { return clock.elapsed() >= 40; });
    EXPECT_EQ(count(1), 600) << "each timer once: none twice, none left out";
    TTimer::setPacer({});
}

// Timers of one interval tick in one round. A tick that switches off or destroys another timer
// of the same round must keep that one from ticking (a destroyed one would be a dangling call).
struct RoundCase
{
    const char *name;
    bool destroy;
};

class TTimerRound : public testing::TestWithParam<RoundCase>
{
};

TEST_P(TTimerRound, TimerStoppedByAnotherTickOfTheSameRoundDoesNotTick)
{
    const int interval = 7; // a clock of its own, shared with no other test
    auto *a = new TTimer(interval);
    auto *b = new TTimer(interval);
    int ticksA = 0, ticksB = 0;
    // Whichever ticks first stops the other.
    auto stop = [&](TTimer *&other) {
        if (!other)
            return;
        if (GetParam().destroy) {
            delete other;
            other = nullptr;
        } else {
            other->setEnabled(false);
        }
    };
    QObject::connect(a, &TTimer::OnTimer, [&] {
        ++ticksA;
        stop(b);
    });
    QObject::connect(b, &TTimer::OnTimer, [&] {
        ++ticksB;
        stop(a);
    });
    a->setEnabled(true);
    b->setEnabled(true);
    ASSERT_TRUE(processUntil([&] { return ticksA + ticksB >= 3; }));
    EXPECT_TRUE((ticksA == 0) != (ticksB == 0)) << ticksA << " and " << ticksB;
    delete a;
    delete b;
}

INSTANTIATE_TEST_SUITE_P(Stops, TTimerRound,
                         testing::Values(RoundCase{"switched_off", false},
                                         RoundCase{"destroyed", true}),
                         [](const testing::TestParamInfo<RoundCase> &info) {
                             return info.param.name;
                         });

TEST(ChipPicture, FitsCentredWithTransparentBands)
{
    ChipPicture &picture = ChipPicture::instance();
    for (auto edge : {ChipPicture::Edge::Soft, ChipPicture::Edge::Hard}) {
        picture.setEdge(edge);
        const QImage img = picture.fitted(QSize(150, 137), 1.0).toImage();
        ASSERT_EQ(img.size(), QSize(150, 137));
        // 2074 x 1737 fitted into 150 wide is 126 high: bands of 5 or 6 rows above and below.
        for (int x : {0, 75, 149}) {
            EXPECT_EQ(qAlpha(img.pixel(x, 0)), 0);
            EXPECT_EQ(qAlpha(img.pixel(x, 4)), 0);
            EXPECT_EQ(qAlpha(img.pixel(x, 136)), 0);
            EXPECT_EQ(qAlpha(img.pixel(x, 132)), 0);
        }
        EXPECT_EQ(qAlpha(img.pixel(75, 50)), 255) << "the chip's middle is solid";
        const QRegion &shape = picture.shape(QSize(150, 137), 1.0);
        EXPECT_TRUE(shape.contains(QPoint(75, 50)));
        EXPECT_FALSE(shape.contains(QPoint(0, 0)));
        EXPECT_FALSE(shape.contains(QPoint(149, 136)));
    }
}

TEST(ChipPicture, HardEdgeIsOpaqueOrClearInTheSoftEdgesOwnColours)
{
    auto image = [](ChipPicture::Edge edge) {
        ChipPicture::instance().setEdge(edge);
        return ChipPicture::instance()
            .fitted(QSize(150, 137), 1.0)
            .toImage()
            .convertToFormat(QImage::Format_ARGB32); // straight colour
    };
    const QImage soft = image(ChipPicture::Edge::Soft);
    const QImage hard = image(ChipPicture::Edge::Hard);
    int softPartial = 0;
    for (int y = 0; y < hard.height(); ++y) {
        for (int x = 0; x < hard.width(); ++x) {
            const QRgb h = hard.pixel(x, y), s = soft.pixel(x, y);
            softPartial += qAlpha(s) % 255 != 0;
            ASSERT_EQ(qAlpha(h) % 255, 0) << "half-transparent at " << x << "," << y;
            if (qAlpha(h) == 0)
                continue;
            // Premultiplied rounding allows a little; a wrong edge colour is far off.
            ASSERT_NEAR(qRed(h), qRed(s), 8) << "at " << x << "," << y;
            ASSERT_NEAR(qGreen(h), qGreen(s), 8) << "at " << x << "," << y;
            ASSERT_NEAR(qBlue(h), qBlue(s), 8) << "at " << x << "," << y;
        }
    }
    EXPECT_GT(softPartial, 0) << "the soft edge lost its anti-aliasing";
}

TEST(ChipPicture, IsSharedNotCopiedPerWindow)
{
    const qint64 a = ChipPicture::instance().fitted(QSize(150, 137), 1.0).cacheKey();
    const qint64 b = ChipPicture::instance().fitted(QSize(150, 137), 1.0).cacheKey();
    EXPECT_EQ(a, b);
}

TEST(TForm1, FirstWindowIsStoredBeforeItsCreationHandlerAndTravelsRightAndDown)
{
    TForm1 *first = nullptr;
    TForm1 *form = TForm1::Create(*app, &first);
    EXPECT_EQ(first, form);
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Crunchlet Simulator"));
    EXPECT_TRUE(form->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(form->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(form->testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_EQ(form->size(), QSize(150, 137));
    EXPECT_TRUE(form->Timer1->Enabled());

    form->move(100, 200);
    form->Timer1Timer(form->Timer1);
    EXPECT_EQ(form->pos(), QPoint(105, 205));
}

TEST(TForm1, ClosedSpawnedWindowHidesAndKeepsTravelling)
{
    TForm1 *form = TForm1::Create(*app);
    form->show();
    form->move(100, 100);
    form->close();
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(form->Timer1->Enabled());
    EXPECT_TRUE(processUntil([&] { return form->x() >= 110; }));
}

TEST(StartFailureBox, ShowsTheReportAsPlainTextWithTheErrorIconAndOk)
{
    const std::string report = "Exception EConvertError in module crunchlet at 00001234.\n"
                               "'<b>x</b><img src=y>' is not a valid integer value.\n";
    const auto box = startFailureBox(report);
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Application Error"));
    EXPECT_EQ(box->text().toStdString(), report);
    EXPECT_EQ(box->textFormat(), Qt::PlainText) << "command-line text must never be markup";
    EXPECT_EQ(box->icon(), QMessageBox::Critical);
    EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
    EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(box->parentWidget(), nullptr);
}

TEST(TForm1, NewCrunchletShowsExactlyOneChipWhollyInsideTheDesktop)
{
    TForm1 *first = TForm1::Create(*app);
    const core::DesktopRect d = desktopRect();
    for (int i = 0; i < 50; ++i) {
        const QWidgetList before = QApplication::topLevelWidgets();
        first->NewCrunchlet(first->Image1);
        QWidgetList added = QApplication::topLevelWidgets();
        added.removeIf([&](QWidget *w) { return before.contains(w); });
        ASSERT_EQ(added.size(), 1);
        const QWidget *w = added.front();
        EXPECT_TRUE(w->isVisible());
        EXPECT_GE(w->x(), d.Left);
        EXPECT_LE(w->x() + w->width(), d.Right);
        EXPECT_GE(w->y(), d.Top);
        EXPECT_LE(w->y() + w->height(), d.Bottom);
    }
}

} // namespace

int main(int argc, char **argv)
{
    // In-process and display-free, also when the test runner lists the tests at build time.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    testing::InitGoogleTest(&argc, argv);
    TApplication application(argc, argv);
    application.Initialize();
    app = &application;
    return RUN_ALL_TESTS();
}
