#pragma once

// OPML subscription lists (1.0 and 2.0) as other feed readers write them, and our feed list as one.
// Reading never touches the network or any file but the one given: no external entities, no DTD
// loading, libxml2's own limits on nesting and entity expansion, and a cap on the file size.

#include "rss_service/records.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

namespace merevane {

// Larger files are refused before they are read.
inline constexpr qint64 MAX_OPML_FILE_BYTES = 16LL * 1024 * 1024;

// One subscription of an OPML file: name, address, category and language as the program stores them.
struct OpmlFeed {
    QString name;
    QString url;
    QString category;
    QString language = QStringLiteral("de");

    bool operator==(const OpmlFeed&) const = default;
};

struct OpmlReadResult {
    // In document order; the same address may come more than once.
    QList<OpmlFeed> feeds;
    // Subscription entries whose address is missing or no http(s) address.
    int unreadable = 0;
    // Why the file as a whole cannot be used (German, for the user); empty when it could be read.
    QString error;

    bool ok() const { return error.isEmpty(); }
};

// Nested outlines are folders: the innermost folder whose title is one of the program's categories
// gives the category; otherwise the entry's own "category" attribute, else the first category.
// Attribute names are matched in any letter case; "htmlUrl" and everything else is ignored.
OpmlReadResult read_opml(const QByteArray& data);
// The same for a file; a file over MAX_OPML_FILE_BYTES or one that cannot be read gives an error.
OpmlReadResult read_opml_file(const QString& path);

// An OPML 2.0 document (UTF-8): one outline per category, in the program's category order and then in
// order of first use, holding that category's feeds in list order, each with type "rss", text, title,
// xmlUrl and language (and the category itself when it is not one of the program's categories).
QByteArray opml_document(const QList<FeedConfig>& feeds, const QDateTime& created);

// Writes opml_document to `path` through a temporary file beside it that replaces the target only when
// complete. False with `error` (German) on failure; an existing file is then left as it was.
bool write_opml_file(const QString& path, const QList<FeedConfig>& feeds, QString* error = nullptr,
                     const QDateTime& created = QDateTime::currentDateTimeUtc());

// The address as it is compared when importing: trimmed, without "http://" or "https://" (any case),
// so a feed the program has since moved to https is not imported a second time.
QString opml_address_key(const QString& url);

} // namespace merevane
