#pragma once

// The built-in list of suggested public feeds and the feed-directory pages searched for more.
// Pure data plus one filter; no Widgets, no network.

#include "rss_service/records.h"

#include <QList>
#include <QSet>
#include <QString>

namespace merevane::feed_suggestions {

// The built-in suggestions in their fixed order (the order of the refresh and of the table).
const QList<FeedConfig>& FEED_SUGGESTIONS();

// One feed-directory page: every feed found on it gets this category and language.
struct DiscoveryPage {
    QString name;
    QString url;
    QString category;
    QString language;

    bool operator==(const DiscoveryPage&) const = default;
};

// The directory pages in their fixed order.
const QList<DiscoveryPage>& FEED_DISCOVERY_PAGES();

// The built-in suggestions whose address is not exactly one of `configured_urls`, in list order.
QList<FeedConfig> available_suggestions(const QSet<QString>& configured_urls);

} // namespace merevane::feed_suggestions
