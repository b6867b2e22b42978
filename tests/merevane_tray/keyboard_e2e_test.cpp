// The real program worked with the keyboard alone, and opened on a small screen: a driver script types
// with xdotool on a 1024 x 768 virtual display of its own and reads the focus and the places of the
// controls from the accessibility tree. It adds a feed served on 127.0.0.1 by typing and Return, counts
// the Tab presses from "Name" to "Hinzufügen / speichern", leaves the feeds table with Tab and switches
// tabs with Ctrl+Tab; on a fresh start the window and its main controls lie inside the screen.

#include "merevane_tray/feed_server.h"
#include "settings_store/settings_file.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace merevane {
namespace {

using test::FeedServer;
using test::rss_document;

// Exit code of the driver when a piece (Xvfb, xdotool, the accessibility bus) is not installed.
constexpr int DRIVER_MISSING_PIECES = 77;

struct DriverRun {
    bool skipped = false;
    int exit_code = -1;
    std::string output;
};

class KeyboardEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (qEnvironmentVariable("MEREVANE_E2E_DISPLAY").isEmpty()) {
            GTEST_SKIP() << "end-to-end tests run under the test command (scripts/test.sh)";
        }
        session_ = QStandardPaths::findExecutable(QStringLiteral("dbus-run-session"));
        // The system interpreter carries the distribution's GObject bindings; a user's own python3 may not.
        python_ = QStandardPaths::findExecutable(QStringLiteral("python3"), {QStringLiteral("/usr/bin")});
        if (python_.isEmpty()) {
            python_ = QStandardPaths::findExecutable(QStringLiteral("python3"));
        }
        if (session_.isEmpty() || python_.isEmpty()) {
            GTEST_SKIP() << "dbus-run-session (dbus) or python3 is not installed";
        }
        ASSERT_TRUE(data_.isValid());
    }

    // Writes settings with `feeds` into the data folder.
    void configure(const QList<FeedConfig>& feeds) {
        AppSettings settings;
        settings.feeds = feeds;
        JsonSettingsStore(QDir(data_.path()).filePath(QStringLiteral("merevane-tray"))).save(settings);
    }

    DriverRun drive(const QStringList& mode_arguments) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("APPDATA"), data_.path());
        environment.insert(QStringLiteral("MEREVANE_NO_DIALOGS"), QStringLiteral("1"));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), QDir(data_.path()).filePath(QStringLiteral("config")));
        environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        environment.remove(QStringLiteral("AT_SPI_BUS_ADDRESS"));
        QProcess driver;
        driver.setProcessEnvironment(environment);
        driver.setProcessChannelMode(QProcess::MergedChannels);
        QStringList arguments{QStringLiteral("--"), python_, QStringLiteral(MEREVANE_KEYBOARD_DRIVER)};
        arguments += mode_arguments;
        driver.start(session_, arguments);
        DriverRun run;
        if (!driver.waitForStarted()) {
            run.output = "the driver did not start";
            return run;
        }
        // The driver bounds each step itself; this only ends a hung run inside the test runner's limit.
        if (!driver.waitForFinished(280 * 1000)) {
            driver.kill();
            driver.waitForFinished();
            run.output = "the driver did not finish:\n" + driver.readAll().toStdString();
            return run;
        }
        run.output = driver.readAll().toStdString();
        run.skipped = driver.exitStatus() == QProcess::NormalExit && driver.exitCode() == DRIVER_MISSING_PIECES;
        run.exit_code = driver.exitStatus() == QProcess::NormalExit ? driver.exitCode() : -1;
        return run;
    }

    QString session_;
    QString python_;
    QTemporaryDir data_;
    FeedServer server_;
};

TEST_F(KeyboardEndToEnd, AFeedIsAddedAndTheWindowWorkedWithTheKeyboardAlone) {
    // One feed is configured already (an empty list would get the built-in feeds from the internet).
    server_.serve(QStringLiteral("/vorhanden.xml"), {200, rss_document({{"v1", "Wetter: Sonne satt"}})});
    configure({FeedConfig{QStringLiteral("Vorhanden"), server_.url(QStringLiteral("/vorhanden.xml")),
                          QStringLiteral("Technik")}});
    server_.serve(QStringLiteral("/tasten.xml"), {200, rss_document({{"t1", "Mit der Tastatur gefunden"}})});
    const QString name = QStringLiteral("Tastatur Nachrichten");
    const DriverRun run = drive({QStringLiteral("keyboard"), QStringLiteral(MEREVANE_TRAY_EXE), data_.path(), name,
                                 server_.url(QStringLiteral("/tasten.xml"))});
    if (run.skipped) {
        GTEST_SKIP() << run.output;
    }
    ASSERT_EQ(run.exit_code, 0) << run.output;
    // Saving with Return added the feed and checked it once.
    EXPECT_EQ(server_.hits(QStringLiteral("/tasten.xml")), 1) << run.output;
}

TEST_F(KeyboardEndToEnd, AFreshStartOnA1024By768ScreenFitsTheWindowAndItsControls) {
    server_.serve(QStringLiteral("/klein.xml"), {200, rss_document({{"k1", "Kleiner Bildschirm"}})});
    configure({FeedConfig{QStringLiteral("Klein"), server_.url(QStringLiteral("/klein.xml")),
                          QStringLiteral("Technik")}});
    const DriverRun run =
        drive({QStringLiteral("small-screen"), QStringLiteral(MEREVANE_TRAY_EXE), data_.path()});
    if (run.skipped) {
        GTEST_SKIP() << run.output;
    }
    ASSERT_EQ(run.exit_code, 0) << run.output;
}

} // namespace
} // namespace merevane
