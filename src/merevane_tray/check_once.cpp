/*
 * Command-line one-shot check. It reads the enabled feeds from the settings in the data directory,
 * or the default list when the settings hold no feed. It fetches them one after another, each with
 * its own deadline, printing an OK or FEHLER line for each. Then it prints the newest `limit`
 * headlines. The result is 1 when the feed list is unavailable, or when a feed failed and no
 * headlines were gathered at all; otherwise 0.
 */
#include "merevane_tray/check_once.h"

#include "app_metadata/app_metadata.h"
#include "merevane_tray/console_output.h"
#include "rss_service/identity.h"
#include "settings_store/settings_file.h"

#include <QDeadlineTimer>
#include <QNetworkAccessManager>
#include <algorithm>
#include <cstdio>
#include <optional>

namespace merevane {

namespace {

void print_error_line(const QString& line) {
    // One UTF-8 line to stderr, flushed at once.
    const QByteArray bytes = (line + u'\n').toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    std::fflush(stderr);
}

// The settings' enabled feeds in list order (an empty address is attempted and reported); only a
// settings record without any feed falls back to the delivered default list. Nothing when that list
// is missing or broken: the error has been printed.
std::optional<QList<FeedConfig>> feeds_to_check(const CheckOnceOptions& options,
                                                const std::function<void(const QString&)>& print_error) {
    JsonSettingsStore store(options.data_dir);
    const AppSettings settings = store.load();
    // A non-empty reason means the store could not use the settings file. The run goes on with
    // whatever load returned, but says so first.
    if (!store.defaults_reason().isEmpty()) {
        // Checking the delivered list instead of the user's feeds must not look like a normal run.
        print_error(QStringLiteral("WARNUNG Einstellungsdatei nicht lesbar, die Standard-Feedliste wird geprüft: ") +
                    store.defaults_reason());
    }
    if (settings.feeds.isEmpty()) {
        // The default list comes from the given path, or from the bundled feeds.json when no path
        // was set.
        const QString path = options.default_feeds_path.isEmpty() ? resource_path(QStringLiteral("feeds.json"))
                                                                  : options.default_feeds_path;
        QString error;
        QList<FeedConfig> feeds = load_feeds(path, true, &error);
        if (!error.isEmpty()) {
            print_error(QStringLiteral("FEHLER Keine Feeds in den Einstellungen und die Standard-Feedliste ") +
                        path + QStringLiteral(" ist nicht lesbar: ") + error);
            return std::nullopt;
        }
        return feeds;
    }
    QList<FeedConfig> feeds;
    for (const FeedConfig& feed : settings.feeds) {
        if (feed.enabled) {
            feeds.append(feed);
        }
    }
    return feeds;
}

} // namespace

int run_check_once(int limit, const CheckOnceOptions& options) {
    // Callers may replace both outputs. Without them, normal lines go through print_line and
    // errors to stderr.
    const auto print = options.print ? options.print : std::function<void(const QString&)>(print_line);
    const auto print_error =
        options.print_error ? options.print_error : std::function<void(const QString&)>(print_error_line);
    // A limit of 0 or below becomes 1.
    limit = std::max(limit, 1);
    const std::optional<QList<FeedConfig>> feeds = feeds_to_check(options, print_error);
    if (!feeds) {
        return 1;
    }
    QNetworkAccessManager client;
    QList<Headline> all;
    bool any_failed = false;
    for (const FeedConfig& feed : *feeds) {
        try {
            FetchControl control;
            // A new deadline is made for each feed, at least 1 second long. A slow feed only uses
            // up its own time.
            control.deadline = QDeadlineTimer(std::chrono::seconds(std::max(1, options.fetch_deadline_seconds)));
            const auto [headlines, effective] =
                fetch_feed_with_https_upgrade(feed, &client, options.fetch_timeout_seconds, control);
            QString line = QStringLiteral("OK   ") + feed.name + QStringLiteral(": ") +
                           QString::number(headlines.size()) + QStringLiteral(" Schlagzeilen");
            // When the fetch ended on another address, such as the https upgrade, that address is
            // shown after the arrow.
            if (effective.url != feed.url) {
                line += QStringLiteral(" -> ") + effective.url;
            }
            print(line);
            all.append(headlines);
        } catch (const FeedError& error) {
            print(QStringLiteral("FEHLER ") + error.message());
            any_failed = true;
        }
    }
    // Up to `limit` headlines from all feeds together, newest first. With a limit of 10 and 4
    // headlines, the heading reads "Neueste 4 Schlagzeilen".
    const QList<Headline> newest = sort_headlines(all).mid(0, limit);
    print(QString());
    print(QStringLiteral("Neueste %1 Schlagzeilen:").arg(newest.size()));
    for (const Headline& headline : newest) {
        print(QStringLiteral("- [%1] %2: %3").arg(headline.category, headline.source, headline.title));
    }
    // A run with some failures but at least one headline returns 0. So does a run with no feeds at
    // all.
    return any_failed && all.isEmpty() ? 1 : 0;
}

} // namespace merevane
