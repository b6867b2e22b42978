/*
 * Drives OverlayWindow with synthetic mouse events to check that it is a frameless tool window
 * that stays on top without taking focus. A left-button drag on a bound widget moves it, and bound
 * resize handles change only their own directions, down to the minimum size. Each fixture window
 * has a 260x90 minimum and starts at 400x200+300+100. Changes are observed through
 * geometry_changed, which carries the new text once per finished gesture. A second group checks
 * place_on and place against stored text and lists of screens, including a screen that is no
 * longer attached.
 */
#include "ui/overlays/overlay_window.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace merevane::ui {
namespace {

// A header that counts the presses it receives itself, to show that dragging leaves them alone.
class CountingLabel : public QLabel {
public:
    using QLabel::QLabel;
    // Counts presses delivered to the label itself; the drag test expects exactly 1, so the
    // window's drag handling must let the event through.
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent* event) override {
        ++presses;
        QLabel::mousePressEvent(event);
    }
};

// Delivers the event synchronously, so the window's handlers have run when the call returns. Moves
// carry no button of their own, and a left release reports no held buttons. Any button other than
// left is reported as the only held one, even on release, so a right-button gesture never looks
// like a left-button one.
void send_mouse(QWidget* widget, QEvent::Type type, QPoint global, Qt::MouseButton button = Qt::LeftButton) {
    const Qt::MouseButtons held =
        type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
    QMouseEvent event(type, QPointF(widget->mapFromGlobal(global)), QPointF(global),
                      type == QEvent::MouseMove ? Qt::NoButton : button,
                      button == Qt::LeftButton ? held : Qt::MouseButtons(button), Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// Two moves, the midpoint and then the end point, so the gesture passes through intermediate
// motion before the release.
void drag(QWidget* widget, QPoint from, QPoint to, Qt::MouseButton button = Qt::LeftButton) {
    send_mouse(widget, QEvent::MouseButtonPress, from, button);
    send_mouse(widget, QEvent::MouseMove, (from + to) / 2, button);
    send_mouse(widget, QEvent::MouseMove, to, button);
    send_mouse(widget, QEvent::MouseButtonRelease, to, button);
}

class OverlayWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // 260 and 90 are the minimum width and height; the resize cases stop exactly there.
        window = std::make_unique<OverlayWindow>(260, 90);
        auto* layout = new QVBoxLayout(window.get());
        header = new CountingLabel(QStringLiteral("Kopf"), window.get());
        body = new QLabel(QStringLiteral("Inhalt"), window.get());
        corner = new QLabel(QStringLiteral("◢"), window.get());
        right = new QLabel(QStringLiteral("|"), window.get());
        bottom = new QLabel(QStringLiteral("_"), window.get());
        for (QWidget* widget : QList<QWidget*>{header, body, corner, right, bottom}) {
            layout->addWidget(widget);
        }
        // Only the header is a drag area; the body stays unbound so a test can show that presses
        // there do nothing.
        window->bind_drag({header});
        // The corner resizes both ways; the flags on the two strips restrict them to width only or
        // height only.
        window->bind_resize(corner);
        window->bind_resize(right, true, false);
        window->bind_resize(bottom, false, true);
        // Width 400 and height 200 at x 300 and y 100, shown by geometry_string as
        // 400x200+300+100.
        window->set_overlay_geometry({400, 200, 300, 100});
    }

    std::unique_ptr<OverlayWindow> window;
    CountingLabel* header = nullptr;
    QLabel* body = nullptr;
    QLabel* corner = nullptr;
    QLabel* right = nullptr;
    QLabel* bottom = nullptr;
};

TEST_F(OverlayWindowTest, IsAFramelessToolWindowOnTopThatIsShownWithoutActivation) {
    const Qt::WindowFlags flags = window->windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Tool);
    EXPECT_TRUE(window->testAttribute(Qt::WA_ShowWithoutActivating));
}

TEST_F(OverlayWindowTest, OnX11ItAsksTheWindowManagerNotToFocusIt) {
    // The offscreen platform activates every window it shows; what counts is what X11 is told.
    const QString xprop = QStandardPaths::findExecutable(QStringLiteral("xprop"));
    const QString display = qEnvironmentVariable("MEREVANE_E2E_DISPLAY");
    // Runs only if xprop exists and either this process already uses xcb or a display is given for
    // a child run.
    if (xprop.isEmpty() || (QGuiApplication::platformName() != QLatin1String("xcb") && display.isEmpty())) {
        GTEST_SKIP() << "needs xprop and an X display (MEREVANE_E2E_DISPLAY)";
    }
    // The child's exit code and its gtest summary decide the result, and the child gets up to 60
    // seconds.
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        // This process runs offscreen: run this test again on the test command's X display.
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("DISPLAY"), display);
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(
            QCoreApplication::applicationFilePath(),
            {QStringLiteral("--gtest_filter=OverlayWindowTest.OnX11ItAsksTheWindowManagerNotToFocusIt")});
        ASSERT_TRUE(child.waitForFinished(60000));
        const QString output = QString::fromUtf8(child.readAll());
        EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
        EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
        return;
    }
    // Another window is made active first, so the check after showing the overlay proves that the
    // focus stayed there.
    QWidget work;
    work.setWindowTitle(QStringLiteral("Arbeit"));
    work.show();
    work.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&work));
    window->show_overlay();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    EXPECT_EQ(QApplication::activeWindow(), &work);

    QProcess process;
    process.start(xprop, {QStringLiteral("-id"), QString::number(window->winId())});
    ASSERT_TRUE(process.waitForFinished(10000));
    const QString properties = QString::fromUtf8(process.readAllStandardOutput());
    // A user time of 0 tells the window manager not to give the new window the focus.
    EXPECT_TRUE(properties.contains(QStringLiteral("_NET_WM_USER_TIME(CARDINAL) = 0")))
        << properties.toStdString();
    EXPECT_TRUE(properties.contains(QStringLiteral("_NET_WM_STATE_ABOVE"))) << properties.toStdString();
    EXPECT_TRUE(
        properties.contains(QStringLiteral("_NET_WM_WINDOW_TYPE(ATOM) = _NET_WM_WINDOW_TYPE_UTILITY")))
        << properties.toStdString();
}

// The pointer travels (10, 5) between press and release, moving the window from 300+100 to 310+105
// with its size unchanged.
TEST_F(OverlayWindowTest, DraggingTheHeaderMovesTheWindowAndReportsOnceOnRelease) {
    QSignalSpy changed(window.get(), &OverlayWindow::geometry_changed);
    send_mouse(header, QEvent::MouseButtonPress, {500, 120});
    send_mouse(header, QEvent::MouseMove, {505, 122});
    EXPECT_TRUE(window->dragging());
    EXPECT_EQ(changed.count(), 0); // nothing is stored during the motion
    send_mouse(header, QEvent::MouseMove, {510, 125});
    send_mouse(header, QEvent::MouseButtonRelease, {510, 125});

    EXPECT_EQ(window->geometry_string(), QStringLiteral("400x200+310+105"));
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toString(), QStringLiteral("400x200+310+105"));
    EXPECT_FALSE(window->dragging());
    EXPECT_EQ(header->presses, 1); // the header's own handling still ran
}

// Each of these three gestures must leave the geometry at its start and emit nothing.
TEST_F(OverlayWindowTest, OnlyALeftButtonDragOnABoundWidgetMoves) {
    QSignalSpy changed(window.get(), &OverlayWindow::geometry_changed);
    drag(body, {400, 200}, {450, 260});                     // not a drag area
    drag(header, {400, 200}, {450, 260}, Qt::RightButton);  // wrong button
    send_mouse(header, QEvent::MouseButtonRelease, {0, 0}); // release without press
    EXPECT_EQ(window->geometry_string(), QStringLiteral("400x200+300+100"));
    EXPECT_EQ(changed.count(), 0);
}

TEST_F(OverlayWindowTest, DraggingPastTheTopLeftStoresANegativeOffsetThatReadsBack) {
    QSignalSpy changed(window.get(), &OverlayWindow::geometry_changed);
    // A pointer travel of (-350, -110) takes the window from 300+100 to -50+-10, and the stored
    // text keeps a plus before each negative offset.
    drag(header, {320, 110}, {-30, 0});
    ASSERT_EQ(changed.count(), 1);
    const QString stored = changed.at(0).at(0).toString();
    EXPECT_EQ(stored, QStringLiteral("400x200+-50+-10"));
    const std::optional<OverlayGeometry> read = _parse_overlay_geometry(stored);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, (OverlayGeometry{400, 200, -50, -10}));
    // Shown again, it comes back inside the screen with its size kept.
    window->place_on(
        stored, [](const QRect& s) { return _default_newsticker_geometry(s); }, {QRect(0, 0, 1920, 1080)},
        QRect(0, 0, 1920, 1080));
    // The 8 pixel margin turns both -50 and -10 into 8.
    EXPECT_EQ(window->geometry_string(), QStringLiteral("400x200+8+8"));
}

TEST_F(OverlayWindowTest, ResizeHandlesChangeOnlyTheirDirectionsAndStopAtTheMinimum) {
    struct Case {
        const char* name;
        QLabel* handle;
        QPoint travel;
        const char* expected;
    };
    // Every case drags from (600, 250) on a window at 400x200+300+100. A travel of (40, 30) gives
    // 440x230 at the corner, while each strip changes only its own axis. A travel of -2000 stops
    // at the 260x90 minimum, and +5000/+3000 gives 5400x3200 because growth has no cap. The
    // position never changes.
    const Case cases[] = {
        {"corner grows", corner, {40, 30}, "440x230+300+100"},
        {"right strip keeps the height", right, {40, 30}, "440x200+300+100"},
        {"bottom strip keeps the width", bottom, {40, 30}, "400x230+300+100"},
        {"corner far up-left", corner, {-2000, -2000}, "260x90+300+100"},
        {"right strip far left", right, {-2000, -2000}, "260x200+300+100"},
        {"bottom strip far up", bottom, {-2000, -2000}, "400x90+300+100"},
        {"no upper bound", corner, {5000, 3000}, "5400x3200+300+100"},
    };
    for (const Case& c : cases) {
        // Reset before each case so no result builds on the previous drag.
        window->set_overlay_geometry({400, 200, 300, 100});
        QSignalSpy changed(window.get(), &OverlayWindow::geometry_changed);
        QSignalSpy finished(window.get(), &OverlayWindow::resize_finished);
        drag(c.handle, {600, 250}, QPoint(600, 250) + c.travel);
        EXPECT_EQ(window->geometry_string(), QString::fromLatin1(c.expected)) << c.name;
        ASSERT_EQ(changed.count(), 1) << c.name;
        EXPECT_EQ(changed.at(0).at(0).toString(), QString::fromLatin1(c.expected)) << c.name;
        // The after-resize work waits until the event loop is idle.
        EXPECT_EQ(finished.count(), 0) << c.name;
        // wait runs the event loop for up to a second until resize_finished arrives, after which
        // resizing() must be false.
        EXPECT_TRUE(finished.wait(1000)) << c.name;
        EXPECT_FALSE(window->resizing()) << c.name;
    }
}

TEST(OverlayWindowPlacement, UnusableStoredGeometryGoesToTheDefaultOnAVisibleScreen) {
    const QRect primary(0, 0, 1920, 1080);
    const QRect left_screen(-1280, 0, 1280, 1024);
    const QList<QRect> screens{primary, left_screen};
    const OverlayDefault popup_default = [](const QRect& s) { return _default_popup_geometry(s, 3); };
    struct Case {
        const char* stored;
        QList<QRect> screens;
        const char* expected;
    };
    // Text that cannot be parsed, lacks offsets, has a negative or oversized size, or lies far
    // outside every screen falls back to the three-row default on the primary screen. So does a
    // place on a screen missing from the list. A place on a listed screen is kept, and one on the
    // primary screen is clamped: 5000 wide becomes 1904 at x 8, and 100x50 grows to the 360x160
    // minimum.
    const Case cases[] = {
        {"", screens, "434x322+1468+18"},
        {"Müll", screens, "434x322+1468+18"},
        {"500x300", screens, "434x322+1468+18"},
        {"-500x300+10+10", screens, "434x322+1468+18"},
        {"99999999x99999999+5+5", screens, "434x322+1468+18"},
        // Far outside every screen, or on the left monitor that has been unplugged since.
        {"500x300+-90000+-90000", screens, "434x322+1468+18"},
        {"500x300+-1000+200", {primary}, "434x322+1468+18"},
        // Still plugged in: it stays there.
        {"500x300+-1000+200", screens, "500x300+-1000+200"},
        {"5000x300+100+200", {primary}, "1904x300+8+200"},
        {"100x50+100+200", {primary}, "360x160+100+200"},
    };
    // One window serves every case; each expectation follows from that case's stored text and
    // screens alone.
    OverlayWindow window(POPUP_MIN_WIDTH, POPUP_MIN_HEIGHT);
    for (const Case& c : cases) {
        window.place_on(QString::fromUtf8(c.stored), popup_default, c.screens, primary);
        EXPECT_EQ(window.geometry_string(), QString::fromLatin1(c.expected)) << c.stored;
    }
}

TEST(OverlayWindowPlacement, RealScreensGiveAPlaceInsideTheAvailableArea) {
    OverlayWindow window(POPUP_MIN_WIDTH, POPUP_MIN_HEIGHT);
    // place uses the screens the application really has, so only containment in the area
    // effective_screen gives for the primary overlay screen can be checked.
    window.place(QStringLiteral("garbage"), [](const QRect& s) { return _default_popup_geometry(s, 3); });
    const QRect area = effective_screen(primary_overlay_screen());
    EXPECT_TRUE(area.contains(window.geometry().topLeft())) << window.geometry_string().toStdString();
    EXPECT_FALSE(overlay_screens().isEmpty());
    EXPECT_EQ(overlay_screens().first(), primary_overlay_screen());
}

} // namespace
} // namespace merevane::ui
