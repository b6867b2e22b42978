#include "app_logging/app_logging.h"
#include "app_metadata/app_metadata.h"
#include "merevane_tray/merevane_tray_app.h"
#include "merevane_tray/quiet_speech.h"
#include "merevane_tray/system_area.h"
#include "merevane_tray/tray_area.h"
#include "support/test_files.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QFile>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>

namespace merevane {
namespace {

using test::read_log;

void send_mouse(QMenu& menu, QEvent::Type type, const QPoint& global, Qt::MouseButton button) {
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent event(type, QPointF(menu.mapFromGlobal(global)), QPointF(global),
                      type == QEvent::MouseMove ? Qt::NoButton : button, held, Qt::NoModifier);
    QApplication::sendEvent(&menu, &event);
}

// An application that never checks (inactive, a silent feed on the loopback) with a stand-in tray.
class TrayWaitingTest : public ::testing::Test {
protected:
    std::unique_ptr<MerevaneTrayApp> make_app() {
        {
            JsonSettingsStore store(data_.path());
            AppSettings settings;
            settings.active = false;
            settings.feeds = {FeedConfig{QStringLiteral("Still"), QStringLiteral("http://127.0.0.1:9/feed"),
                                         QStringLiteral("Politik"), QStringLiteral("de"), true, false}};
            store.save(settings);
        }
        auto app = std::make_unique<MerevaneTrayApp>(data_.path(), test::quiet_timings(2, 3));
        TrayArea::TrayWaiting waiting;
        waiting.available = [this] { return tray_there_; };
        waiting.notice = [this](const QString& text) { notices_.append(text); };
        waiting.wait_ms = 1500;
        waiting.retry_ms = 50;
        app->tray_area().set_tray_waiting(waiting);
        return app;
    }

    QTemporaryDir data_;
    bool tray_there_ = false;
    QStringList notices_;
};

TEST_F(TrayWaitingTest, AnIconWithoutATrayIsShownOnceATrayAppears) {
    auto app = make_app();
    const qsizetype log_before = read_log().size();
    app->start(false);
    EXPECT_TRUE(app->tray_area().waiting_for_tray());
    QTest::qWait(200);
    EXPECT_TRUE(app->tray_area().waiting_for_tray()) << "still looking";
    tray_there_ = true;
    EXPECT_TRUE(QTest::qWaitFor([&] { return !app->tray_area().waiting_for_tray(); }, 10000));
    EXPECT_TRUE(app->tray_area().tray_icon()->isVisible());
    const QString log = read_log().mid(log_before);
    EXPECT_TRUE(log.contains(QStringLiteral("Kein System-Tray verfügbar"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("System-Tray verfügbar; Symbol angezeigt")));
    QTest::qWait(1700);
    EXPECT_TRUE(notices_.isEmpty()) << "a tray came in time";
}

TEST_F(TrayWaitingTest, WithoutATrayTheUserIsToldOnceHowToQuitAndWhereTheLogIs) {
    auto app = make_app();
    app->start(false);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !notices_.isEmpty(); }, 10000));
    EXPECT_FALSE(app->tray_area().waiting_for_tray());
    QTest::qWait(300);
    ASSERT_EQ(notices_.size(), 1);
    const QString text = notices_.first();
#ifndef Q_OS_WIN
    EXPECT_TRUE(text.contains(QStringLiteral("kill %1").arg(QCoreApplication::applicationPid())))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("pkill -x merevane-tray")));
#endif
    EXPECT_TRUE(text.contains(QStringLiteral("Protokoll: ") + get_logger().file_path())) << text.toStdString();
    EXPECT_TRUE(read_log().contains(QStringLiteral("Kein System-Tray erschienen")));
    // The program goes on: the event loop kept running while the user was told.
    EXPECT_FALSE(app->quitting());
}

// The box itself: titled like every box of the program, and not modal, so checks, popups and speech go
// on while it is open.
TEST_F(TrayWaitingTest, TheNoticeIsABoxThatDoesNotBlock) {
    const QByteArray no_dialogs = qgetenv("MEREVANE_NO_DIALOGS");
    qunsetenv("MEREVANE_NO_DIALOGS");
    auto app = make_app();
    TrayArea::TrayWaiting waiting;
    waiting.available = [] { return false; };
    waiting.wait_ms = 100;
    waiting.retry_ms = 20;
    app->tray_area().set_tray_waiting(waiting);
    app->start(false);
    QPointer<QMessageBox> box;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (auto* found = qobject_cast<QMessageBox*>(widget); found != nullptr && found->isVisible()) {
                    box = found;
                }
            }
            return !box.isNull();
        },
        10000));
    ASSERT_TRUE(box);
    EXPECT_EQ(box->windowTitle(), QLatin1String(APP_NAME));
    EXPECT_FALSE(box->isModal());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(box->text().contains(QStringLiteral("Protokoll: ")));
    app.reset();
    EXPECT_TRUE(box.isNull()) << "the box goes with the application";
    if (!no_dialogs.isNull()) {
        qputenv("MEREVANE_NO_DIALOGS", no_dialogs);
    }
}

// Opens `menu` at `where` with the pointer over its first item, as a tray that opens its menu on the
// press of a click does.
QPoint open_under_pointer(QMenu& menu, const QPoint& where) {
    menu.popup(where);
    const QPoint first = menu.mapToGlobal(menu.actionGeometry(menu.actions().first()).center());
    menu.hide();
    QCursor::setPos(first);
    menu.popup(where);
    return first;
}

// The tray menu opens with "Schlagzeilen anzeigen" under the pointer where the tray shows it on the press
// of a click: the release of that click, also after a session that Escape ended while a press was held, must
// not choose it; a click on an item and the keyboard choose as always.
TEST_F(TrayWaitingTest, TheReleaseThatOpenedTheTrayMenuChoosesNothing) {
    struct Case {
        const char* name;
        bool press_held_in_last_session;
        std::function<void(QMenu&, const QPoint& first)> act;
        bool chosen;
    };
    const Case cases[] = {
        {"a tap's release where the menu opened", false,
         [](QMenu& m, const QPoint& first) {
             send_mouse(m, QEvent::MouseMove, first + QPoint(1, 0), Qt::NoButton);
             send_mouse(m, QEvent::MouseButtonRelease, first + QPoint(2, 1), Qt::RightButton);
         },
         false},
        {"a tap after a session that Escape ended with a press held", true,
         [](QMenu& m, const QPoint& first) {
             send_mouse(m, QEvent::MouseMove, first + QPoint(1, 0), Qt::NoButton);
             send_mouse(m, QEvent::MouseButtonRelease, first + QPoint(1, 1), Qt::RightButton);
         },
         false},
        {"a click on the item", false,
         [](QMenu& m, const QPoint& first) {
             send_mouse(m, QEvent::MouseMove, first, Qt::NoButton);
             send_mouse(m, QEvent::MouseButtonPress, first, Qt::LeftButton);
             send_mouse(m, QEvent::MouseButtonRelease, first, Qt::LeftButton);
         },
         true},
        {"the keyboard", false,
         [](QMenu& m, const QPoint&) {
             QTest::keyClick(&m, Qt::Key_Down);
             QTest::keyClick(&m, Qt::Key_Return);
         },
         true},
    };
    tray_there_ = true;
    for (const Case& c : cases) {
        auto app = make_app();
        app->start(false);
        QMenu* menu = app->tray_area().tray_menu();
        ASSERT_NE(menu, nullptr);
        ASSERT_EQ(menu->actions().first()->text(), QStringLiteral("Schlagzeilen anzeigen"));
        if (c.press_held_in_last_session) {
            const QPoint at = open_under_pointer(*menu, QPoint(300, 10));
            send_mouse(*menu, QEvent::MouseMove, at + QPoint(8, 0), Qt::NoButton);
            send_mouse(*menu, QEvent::MouseButtonPress, at, Qt::RightButton);
            QTest::keyClick(menu, Qt::Key_Escape);
        }
        const qsizetype log_before = read_log().size();
        const QPoint at = open_under_pointer(*menu, QPoint(300, 10));
        ASSERT_TRUE(menu->isVisible()) << c.name;
        c.act(*menu, at);
        app->_drain_ui_queue();
        EXPECT_EQ(read_log().mid(log_before).contains(QStringLiteral("Hauptfenster geöffnet")), c.chosen)
            << c.name;
        menu->hide();
    }
}

// Records what the desktop was asked to open instead of starting a browser.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    UrlRecorder() { QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open"); }
    ~UrlRecorder() override { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); }
    QStringList opened;

public slots:
    void open(const QUrl& url) { opened.append(url.toString()); }
};

// "Webseite öffnen" takes the road of every link: a worker that logs a browser that cannot be started. It
// opens the configured product address; without one it opens nothing, and "Update prüfen" is not offered.
TEST_F(TrayWaitingTest, WebseiteOeffnenOpensTheConfiguredAddressAndNothingWithoutOne) {
    for (const bool configured : {true, false}) {
        SCOPED_TRACE(configured ? "configured" : "none");
        UrlRecorder recorder;
        tray_there_ = true;
        auto app = make_app();
        // Nothing answers there, so the update check at start fails at once.
        const QString address = QStringLiteral("https://127.0.0.1:9/tray/");
        app->system_area().set_update_base_url(configured ? address : QString());
        app->start(false);
        ASSERT_NE(app->tray_area().tray_menu(), nullptr);
        QAction* website = nullptr;
        bool update_offered = false;
        for (QAction* action : app->tray_area().tray_menu()->actions()) {
            if (action->text() == QStringLiteral("Webseite öffnen")) {
                website = action;
            }
            update_offered = update_offered || action->text() == QStringLiteral("Update prüfen");
        }
        EXPECT_EQ(update_offered, configured);
        ASSERT_NE(website, nullptr);
        const qsizetype log_before = read_log().size();
        website->trigger();
        app->_drain_ui_queue();
        ASSERT_TRUE(app->wait_for_workers(10000));
        QCoreApplication::processEvents();
        EXPECT_EQ(recorder.opened, configured ? QStringList{address} : QStringList{});
        EXPECT_FALSE(recorder.opened.contains(QLatin1String(APP_WEBSITE)));
        if (!configured) {
            EXPECT_TRUE(read_log().mid(log_before).contains(
                QStringLiteral("Webseite nicht geöffnet: keine Produktadresse eingerichtet")));
        }
        app->quit_app();
    }
}

} // namespace
} // namespace merevane

#include "tray_icon_test.moc"
