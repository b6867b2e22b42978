// The real program's main window worked like a screen reader user would: a driver script finds the feed
// form's controls in the accessibility tree by their names, adds a feed served on 127.0.0.1, waits for its
// headlines as cards, switches it off and on, and deletes it, answering the question box. The test command
// starts the virtual display with its tray host; the script gets a private D-Bus session of its own.

#include "merevane_tray/feed_server.h"
#include "settings_store/settings_file.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace merevane {
namespace {

using test::CannedResponse;
using test::FeedServer;

// Exit code of the driver when the accessibility pieces are not installed.
constexpr int DRIVER_MISSING_PIECES = 77;

// An RSS document whose items were published in the last hour, so they count as current headlines.
QByteArray current_rss(const QStringList& titles) {
    QByteArray body = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Lokal</title>";
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (qsizetype i = 0; i < titles.size(); ++i) {
        const QString date =
            QLocale::c().toString(now.addSecs(-60 * (i + 1)), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss")) +
            QStringLiteral(" GMT");
        const QByteArray guid = "lokal-" + QByteArray::number(i);
        body += "<item><guid>" + guid + "</guid><title>" + titles.at(i).toHtmlEscaped().toUtf8() +
                "</title><link>https://example.org/" + guid + "</link><pubDate>" + date.toUtf8() +
                "</pubDate></item>";
    }
    return body + "</channel></rss>";
}

QString python_with_system_modules() {
    // The system interpreter carries the distribution's GObject bindings; a user's own python3 may not.
    const QString system =
        QStandardPaths::findExecutable(QStringLiteral("python3"), {QStringLiteral("/usr/bin")});
    return system.isEmpty() ? QStandardPaths::findExecutable(QStringLiteral("python3")) : system;
}

TEST(FeedFormThroughAccessibility, AddsChecksTogglesAndDeletesAFeed) {
    const QString display = qEnvironmentVariable("MEREVANE_E2E_DISPLAY");
    if (display.isEmpty()) {
        GTEST_SKIP() << "no display with a tray host (the test command starts one)";
    }
    const QString session = QStandardPaths::findExecutable(QStringLiteral("dbus-run-session"));
    const QString python = python_with_system_modules();
    if (session.isEmpty() || python.isEmpty()) {
        GTEST_SKIP() << "dbus-run-session (dbus) or python3 is not installed";
    }

    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    FeedServer server;
    // One feed is configured already (an empty list would get the built-in feeds from the internet).
    const QString existing_path = QStringLiteral("/vorhanden.xml");
    server.serve(existing_path, {200, current_rss({QStringLiteral("Wetter: Sonne satt")})});
    const FeedConfig existing{QStringLiteral("Vorhanden"), server.url(existing_path),
                              QStringLiteral("Technik")};
    const QString settings_folder = QDir(data.path()).filePath(QStringLiteral("merevane-tray"));
    {
        AppSettings settings;
        settings.feeds = {existing};
        JsonSettingsStore(settings_folder).save(settings);
    }
    const QString path = QStringLiteral("/lokal.xml");
    const QStringList headlines{QStringLiteral("Hochwasser am Rhein: Pegel & Deiche"),
                                QStringLiteral("Neue Brücke in Köln eröffnet")};
    server.serve(path, {200, current_rss(headlines)});
    const QString feed_name = QStringLiteral("Lokale Nachrichten");

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("APPDATA"), data.path());
    environment.insert(QStringLiteral("DISPLAY"), display);
    environment.insert(QStringLiteral("MEREVANE_NO_DIALOGS"), QStringLiteral("1"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"),
                       QDir(data.path()).filePath(QStringLiteral("config")));
    // No session bus of the caller leaks into the private one.
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    environment.remove(QStringLiteral("AT_SPI_BUS_ADDRESS"));

    QProcess driver;
    driver.setProcessEnvironment(environment);
    driver.setProcessChannelMode(QProcess::MergedChannels);
    QStringList arguments{QStringLiteral("--"),
                          python,
                          QStringLiteral(MEREVANE_FEED_FORM_DRIVER),
                          QStringLiteral(MEREVANE_TRAY_EXE),
                          data.path(),
                          feed_name,
                          server.url(path)};
    arguments += headlines;
    driver.start(session, arguments);
    ASSERT_TRUE(driver.waitForStarted());
    // The driver waits for each step itself with generous limits; this only bounds a hung run, inside the
    // test runner's own limit so the driver's output is still shown.
    if (!driver.waitForFinished(280 * 1000)) {
        driver.kill();
        driver.waitForFinished();
        FAIL() << "the driver did not finish:\n" << driver.readAll().toStdString();
    }
    const std::string output = driver.readAll().toStdString();
    if (driver.exitStatus() == QProcess::NormalExit && driver.exitCode() == DRIVER_MISSING_PIECES) {
        GTEST_SKIP() << output;
    }
    ASSERT_EQ(driver.exitStatus(), QProcess::NormalExit) << output;
    ASSERT_EQ(driver.exitCode(), 0) << output;

    // Adding the feed checked it exactly once; switching it off and on and deleting it fetched nothing.
    EXPECT_EQ(server.hits(path), 1);
    QFile log(QDir(data.path()).filePath(QStringLiteral("merevane-tray/logs/merevane-tray.log")));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral("RSS-Feed hinzugefügt | name=%1").arg(feed_name))) << output;
    EXPECT_TRUE(text.contains(QStringLiteral("RSS-Feeds gelöscht | anzahl=1 | namen=%1").arg(feed_name)))
        << output;
    EXPECT_TRUE(text.contains(QStringLiteral("App beendet")));
    // The feed that was there before is untouched by the added feed's switches and deletion.
    QFile saved(QDir(settings_folder).filePath(QStringLiteral("settings.json")));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QJsonArray feeds =
        QJsonDocument::fromJson(saved.readAll()).object().value(QStringLiteral("feeds")).toArray();
    ASSERT_EQ(feeds.size(), 1);
    EXPECT_EQ(feeds.at(0).toObject().value(QStringLiteral("url")).toString(), existing.url);
    EXPECT_TRUE(feeds.at(0).toObject().value(QStringLiteral("enabled")).toBool());
}

} // namespace
} // namespace merevane
