#include "merevane_tray/check_once.h"

#include "app_metadata/app_metadata.h"
#include "merevane_tray/console_output.h"
#include "rss_service/fetch.h"
#include "rss_service/identity.h"
#include "settings_store/settings_file.h"

#include <QNetworkAccessManager>
#include <algorithm>

namespace merevane {

namespace {

// The settings' enabled feeds in list order (an empty address is attempted and reported); only a
// settings record without any feed falls back to the delivered default list.
QList<FeedConfig> feeds_to_check() {
    JsonSettingsStore store;
    const AppSettings settings = store.load();
    if (settings.feeds.isEmpty()) {
        return load_feeds(resource_path(QStringLiteral("feeds.json")), true);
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

int run_check_once(int limit) {
    limit = std::max(limit, 1);
    const QList<FeedConfig> feeds = feeds_to_check();
    QNetworkAccessManager client;
    QList<Headline> all;
    bool any_failed = false;
    for (const FeedConfig& feed : feeds) {
        try {
            const auto [headlines, effective] = fetch_feed_with_https_upgrade(feed, &client);
            QString line = QStringLiteral("OK   %1: %2 Schlagzeilen").arg(feed.name).arg(headlines.size());
            if (effective.url != feed.url) {
                line += QStringLiteral(" -> ") + effective.url;
            }
            print_line(line);
            all.append(headlines);
        } catch (const FeedError& error) {
            print_line(QStringLiteral("FEHLER ") + error.message());
            any_failed = true;
        }
    }
    const QList<Headline> newest = sort_headlines(all).mid(0, limit);
    print_line(QString());
    print_line(QStringLiteral("Neueste %1 Schlagzeilen:").arg(newest.size()));
    for (const Headline& headline : newest) {
        print_line(QStringLiteral("- [%1] %2: %3").arg(headline.category, headline.source, headline.title));
    }
    return any_failed && all.isEmpty() ? 1 : 0;
}

} // namespace merevane
