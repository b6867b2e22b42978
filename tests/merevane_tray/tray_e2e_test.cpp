// The real program under a virtual X display with a tray host, against feeds served on 127.0.0.1.
// The test command starts the display and the tray host and names the display in MEREVANE_E2E_DISPLAY.

#include "merevane_tray/feed_server.h"
#include "settings_store/settings_file.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <gtest/gtest.h>

namespace merevane {
namespace {

using test::CannedResponse;
using test::FeedServer;
using test::fresh_feed;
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
        // The settings mirror of this run stays in its own folder.
        environment_.insert(QStringLiteral("XDG_CONFIG_HOME"), QDir(data_.path()).filePath(QStringLiteral("config")));
    }

    void TearDown() override {
        if (program_.state() != QProcess::NotRunning) {
            program_.kill();
            program_.waitForFinished();
        }
    }

    void write_settings(const QList<FeedConfig>& feeds, AppSettings settings = {}) {
        JsonSettingsStore store(QDir(data_.path()).filePath(QStringLiteral("merevane-tray")));
        settings.feeds = feeds;
        store.save(settings);
    }

    // A field of the program's settings file as written (a store's load would lay this process's own
    // settings mirror over it).
    QString saved_field(const QString& key) const {
        QFile file(QDir(data_.path()).filePath(QStringLiteral("merevane-tray/settings.json")));
        if (!file.open(QIODevice::ReadOnly)) {
            return {};
        }
        return QJsonDocument::fromJson(file.readAll()).object().value(key).toString();
    }

    void start(const QStringList& arguments = {}) {
        program_.setProcessEnvironment(environment_);
        program_.start(QStringLiteral(MEREVANE_TRAY_EXE), arguments);
        ASSERT_TRUE(program_.waitForStarted());
    }

    void quit() {
        ::kill(static_cast<pid_t>(program_.processId()), SIGTERM);
        ASSERT_TRUE(program_.waitForFinished(15000));
        EXPECT_EQ(program_.exitCode(), 0);
    }

    // Output of an X tool run on the test display; empty when it is not installed or fails.
    QString x_tool(const QString& tool, const QStringList& arguments) const {
        QProcess process;
        process.setProcessEnvironment(environment_);
        process.start(tool, arguments);
        if (!process.waitForFinished(20000) || process.exitCode() != 0) {
            return {};
        }
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    }

    QJsonObject saved_settings_object() const {
        QFile file(QDir(data_.path()).filePath(QStringLiteral("merevane-tray/settings.json")));
        return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
    }

    // The main window's X id, waiting until it is mapped.
    QString main_window_id() const {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 20000) {
            const QString ids = x_tool(QStringLiteral("xdotool"),
                                       {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                        QStringLiteral("--name"), QStringLiteral("^Merevane Tray [0-9]")});
            if (!ids.isEmpty()) {
                return ids.split(u'\n').first();
            }
            QThread::msleep(200);
        }
        return {};
    }

    // "x,y" of a window's top-left corner on the screen.
    QString window_position(const QString& id) const {
        const QString text = x_tool(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), id});
        const qsizetype at = text.indexOf(QStringLiteral("Position: "));
        return at < 0 ? QString() : text.mid(at + 10).section(u' ', 0, 0);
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
    // The icon turns red: the body colour of the "new" state comes on the screen (the tray host may take a
    // while to repaint on a loaded machine).
    int red_pixels = 0;
    QElapsedTimer red_timer;
    red_timer.start();
    while ((red_pixels = pixels_of_colour(qRgb(0xFF, 0x1A, 0x1A))) <= 50 && red_timer.elapsed() < 15000) {
        QThread::msleep(300);
    }
    EXPECT_GT(red_pixels, 50);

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
    // The quit folded the check's journal into the archive file.
    EXPECT_FALSE(
        QFile::exists(QDir(data_.path()).filePath(QStringLiteral("merevane-tray/headline-archive.journal"))));
}

TEST_F(TrayProgram, TheMainWindowKeepsItsPlaceAndTabAcrossRestartsAlsoLeftOfTheScreen) {
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) {
        GTEST_SKIP() << "xdotool is needed to find and move the window";
    }
    const QString url = server_.url(QStringLiteral("/neu.xml"));
    server_.serve(QStringLiteral("/neu.xml"),
                  {200, fresh_feed({QStringLiteral("Erste Meldung"), QStringLiteral("Zweite Meldung")})});
    AppSettings settings;
    // The test display may be low (the test command's is 1024x300): a window of the minimum height 560 is
    // higher than the screen and is kept at its top, so the stored place is at the top too.
    settings.main_window_geometry = QStringLiteral("900x560+-20+0");
    settings.main_window_selected_tab = QStringLiteral("headlines");
    write_settings({FeedConfig{QStringLiteral("Quelle"), url, QStringLiteral("Politik")}}, settings);

    start({QStringLiteral("--show-window")});
    ASSERT_TRUE(wait_for_log(QStringLiteral("Hauptfenster geöffnet | tab=headlines"), 1, 30000)) << log().toStdString();
    QString id = main_window_id();
    ASSERT_FALSE(id.isEmpty());
    EXPECT_EQ(window_position(id), QStringLiteral("-20,0"));
    ASSERT_TRUE(wait_for_log(QStringLiteral("RSS-Prüfung beendet | meldungen=2 | neu=2"), 1, 30000))
        << log().toStdString();
    // The dark title band is drawn.
    EXPECT_GT(pixels_of_colour(qRgb(0x0F, 0x17, 0x2A)), 5000);

    // Moved by the user (no window manager here, so the position is exactly what is asked for).
    x_tool(QStringLiteral("xdotool"), {QStringLiteral("windowmove"), id, QStringLiteral("-8"), QStringLiteral("0")});
    QElapsedTimer timer;
    timer.start();
    while (saved_field(QStringLiteral("main_window_geometry")) != QStringLiteral("900x560+-8+0") && timer.elapsed() < 10000) {
        QThread::msleep(200);
    }
    EXPECT_EQ(saved_field(QStringLiteral("main_window_geometry")), QStringLiteral("900x560+-8+0"));
    quit();
    EXPECT_EQ(saved_field(QStringLiteral("main_window_selected_tab")), QStringLiteral("headlines"));

    start({QStringLiteral("--show-window")});
    ASSERT_TRUE(wait_for_log(QStringLiteral("Hauptfenster geöffnet | tab=headlines"), 2, 30000)) << log().toStdString();
    id = main_window_id();
    ASSERT_FALSE(id.isEmpty());
    EXPECT_EQ(window_position(id), QStringLiteral("-8,0"));
    quit();
    EXPECT_EQ(saved_field(QStringLiteral("main_window_geometry")), QStringLiteral("900x560+-8+0"));
}

TEST_F(TrayProgram, TheFeedTablesColumnsAndWidthsSurviveRestarts) {
    AppSettings settings;
    settings.main_window_selected_tab = QStringLiteral("feeds");
    settings.feed_visible_columns = {QStringLiteral("delete"), QStringLiteral("name"), QStringLiteral("category"),
                                     QStringLiteral("checked")};
    settings.feed_column_widths.insert(QStringLiteral("name"), 250);
    settings.feed_column_widths.insert(QStringLiteral("category"), 140);
    settings.active = false;
    write_settings({FeedConfig{QStringLiteral("Quelle"), server_.url(QStringLiteral("/a.xml")),
                               QStringLiteral("Politik")}},
                   settings);
    for (int run = 1; run <= 2; ++run) {
        start({QStringLiteral("--show-window")});
        ASSERT_TRUE(wait_for_log(QStringLiteral("Hauptfenster geöffnet | tab=feeds"), run, 30000))
            << log().toStdString();
        // Long enough for the tabs to be built and the state saved after loading, even on a loaded machine.
        QThread::msleep(3000);
        quit();
        const QJsonObject saved = saved_settings_object();
        QStringList columns;
        for (const QJsonValue& column : saved.value(QStringLiteral("feed_visible_columns")).toArray()) {
            columns.append(column.toString());
        }
        for (const char* shown : {"name", "category", "checked"}) {
            EXPECT_TRUE(columns.contains(QLatin1String(shown))) << shown << " in run " << run;
        }
        EXPECT_FALSE(columns.contains(QStringLiteral("headline"))) << "run " << run;
        const QJsonObject widths = saved.value(QStringLiteral("feed_column_widths")).toObject();
        EXPECT_EQ(widths.value(QStringLiteral("name")).toInt(), 250) << "run " << run;
        EXPECT_EQ(widths.value(QStringLiteral("category")).toInt(), 140) << "run " << run;
        EXPECT_EQ(saved.value(QStringLiteral("main_window_selected_tab")).toString(), QStringLiteral("feeds"));
    }
}

} // namespace
} // namespace merevane
