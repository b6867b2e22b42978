// The real program under a virtual X display with a tray host, against feeds served on 127.0.0.1.
// The test command starts the display and the tray host and names the display in MEREVANE_E2E_DISPLAY.

#include "merevane_tray/feed_server.h"
#include "settings_store/settings_file.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <gtest/gtest.h>

namespace merevane {
namespace {

using test::CannedResponse;
using test::FeedServer;
using test::rss_document;

class TrayProgram : public ::testing::Test {
protected:
    void SetUp() override {
        display_ = qEnvironmentVariable("MEREVANE_E2E_DISPLAY");
        if (display_.isEmpty()) {
            GTEST_SKIP() << "no display with a tray host (the test command starts one)";
        }
        environment_ = QProcessEnvironment::systemEnvironment();
        environment_.insert(QStringLiteral("APPDATA"), data_.path());
        environment_.insert(QStringLiteral("DISPLAY"), display_);
        environment_.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment_.insert(QStringLiteral("MEREVANE_NO_DIALOGS"), QStringLiteral("1"));
    }

    void TearDown() override {
        if (program_.state() != QProcess::NotRunning) {
            program_.kill();
            program_.waitForFinished();
        }
    }

    void write_settings(const QList<FeedConfig>& feeds) {
        JsonSettingsStore store(QDir(data_.path()).filePath(QStringLiteral("merevane-tray")));
        AppSettings settings;
        settings.feeds = feeds;
        store.save(settings);
    }

    void start() {
        program_.setProcessEnvironment(environment_);
        program_.start(QStringLiteral(MEREVANE_TRAY_EXE), {});
        ASSERT_TRUE(program_.waitForStarted());
    }

    QString log() const {
        QFile file(QDir(data_.path()).filePath(QStringLiteral("merevane-tray/logs/merevane-tray.log")));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // Waits until the log holds `count` lines containing `text`.
    bool wait_for_log(const QString& text, int count, int timeout_ms) const {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeout_ms) {
            if (log().count(text) >= count) {
                return true;
            }
            QThread::msleep(100);
        }
        return false;
    }

    // How many pixels of the screen have the colour `rgb` (the tray host sits at the top right).
    int pixels_of_colour(QRgb rgb) const {
        QProcess grab;
        QProcessEnvironment environment = environment_;
        grab.setProcessEnvironment(environment);
        grab.start(QStringLiteral("import"),
                   {QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("png:-")});
        if (!grab.waitForFinished(20000)) {
            return -1;
        }
        const QImage screen = QImage::fromData(grab.readAllStandardOutput(), "PNG");
        int count = 0;
        for (int y = 0; y < screen.height(); ++y) {
            for (int x = 0; x < screen.width(); ++x) {
                count += (screen.pixel(x, y) & 0xFFFFFF) == (rgb & 0xFFFFFF) ? 1 : 0;
            }
        }
        return count;
    }

    QString display_;
    QProcessEnvironment environment_;
    QTemporaryDir data_;
    FeedServer server_;
    QProcess program_;
};

TEST_F(TrayProgram, ChecksSignalsQuarantinesAndQuitsCleanly) {
    const QString neo = server_.url(QStringLiteral("/neo.xml"));
    const QString broken = server_.url(QStringLiteral("/kaputt.xml"));
    server_.serve(QStringLiteral("/neo.xml"),
                  {200, rss_document({{QStringLiteral("a1"), QStringLiteral("ZTF10Du (NEOCP): V 19.2")},
                                      {QStringLiteral("b1"), QStringLiteral("Komet über Köln")}})});
    server_.serve(QStringLiteral("/kaputt.xml"), {500, "nein"});
    write_settings({FeedConfig{QStringLiteral("NEOCP"), neo, QStringLiteral("Astronomie")},
                    FeedConfig{QStringLiteral("Kaputt"), broken, QStringLiteral("Technik")}});
    start();

    ASSERT_TRUE(
        wait_for_log(QStringLiteral("RSS-Prüfung beendet | meldungen=2 | neu=2 | fehler=1"), 1, 30000))
        << log().toStdString();
    // The icon is red: the body colour of the "new" state is on the screen.
    QThread::msleep(500);
    EXPECT_GT(pixels_of_colour(qRgb(0xFF, 0x1A, 0x1A)), 50);

    // A second instance leaves the first one alone.
    QProcess second;
    second.setProcessEnvironment(environment_);
    second.start(QStringLiteral(MEREVANE_TRAY_EXE), {});
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(QString::fromUtf8(second.readAllStandardOutput())
                    .contains(QStringLiteral("Merevane Tray läuft bereits.")));
    EXPECT_EQ(program_.state(), QProcess::Running);

    // SIGTERM quits through the regular path, which saves.
    ::kill(static_cast<pid_t>(program_.processId()), SIGTERM);
    ASSERT_TRUE(program_.waitForFinished(15000));
    EXPECT_EQ(program_.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program_.exitCode(), 0);
    EXPECT_TRUE(log().contains(QStringLiteral("App beendet")));

    JsonSettingsStore store(QDir(data_.path()).filePath(QStringLiteral("merevane-tray")));
    const AppSettings saved = store.load();
    EXPECT_EQ(saved.seen_uids.size(), 2);
    EXPECT_TRUE(saved.first_run_completed);
    EXPECT_EQ(saved.feed_statuses.value(broken).consecutive_error_count, 1);
    EXPECT_TRUE(
        QFile::exists(QDir(data_.path()).filePath(QStringLiteral("merevane-tray/headline-archive.json"))));
    EXPECT_TRUE(
        QFile::exists(QDir(data_.path()).filePath(QStringLiteral("merevane-tray/headline-archive.html"))));
}

} // namespace
} // namespace merevane
