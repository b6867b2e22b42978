#pragma once

// OPML subscription lists (1.0 and 2.0) as other feed readers write them, and our feed list as one.
// Reading never touches the network or any file but the one given: no external entities, no DTD
// loading, libxml2's own limits on nesting and entity expansion, and a cap on the file size.

#include "rss_service/records.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace merevane {

// Larger files are refused before they are read.
inline constexpr qint64 MAX_OPML_FILE_BYTES = 16LL * 1024 * 1024;
// All text that entity references in the read attributes of one document expand to, together: a file
// that needs more is refused (a small entity used in thousands of entries would otherwise grow the feed
// list, and the settings file, to gigabytes).
inline constexpr qint64 MAX_OPML_ENTITY_EXPANSION_BYTES = 4LL * 1024 * 1024;
// Longer names are cut; an entry with a longer address counts as unreadable.
inline constexpr int MAX_OPML_NAME_CHARS = 300;
inline constexpr int MAX_OPML_ADDRESS_CHARS = 2048;
// How many names of unreadable entries a read result keeps for the summary.
inline constexpr int MAX_OPML_LISTED_NAMES = 5;
// The namespace of the attributes only this program reads ("enabled", "speechEnabled"); other feed
// readers ignore them.
inline constexpr const char* OPML_NAMESPACE_URI = "https://merevane.example.org/tray/opml";
inline constexpr const char* OPML_NAMESPACE_PREFIX = "merevane";

// One subscription of an OPML file: name, address, category and language as the program stores them.
struct OpmlFeed {
    QString name;
    QString url;
    QString category;
    QString language = QStringLiteral("de");
    // The switches "Aktiv" and "Vorlesen" when the file carries them (our own export does).
    std::optional<bool> enabled;
    std::optional<bool> speech_enabled;

    bool operator==(const OpmlFeed&) const = default;
};

struct OpmlReadResult {
    // In document order; the same address may come more than once.
    QList<OpmlFeed> feeds;
    // Subscription entries whose address is missing or no http(s) address.
    int unreadable = 0;
    // Why the file as a whole cannot be used (German, for the user); empty when it could be read.
    QString error;
    // Names (or else addresses) of the first MAX_OPML_LISTED_NAMES unreadable entries.
    QStringList unreadable_names;

    bool ok() const { return error.isEmpty(); }
};

// Nested outlines are folders: the innermost folder whose title is one of the program's categories
// gives the category; then a folder that carries the entry's own "category" attribute as its title (our
// export of categories of the user's own); then the innermost folder with a common name of a category
// (folder_category, "Tech" for "Technik"); otherwise the entry's own "category" attribute, else the
// first category. Attribute names are matched in any letter case; "htmlUrl" and everything else is
// ignored. Names are cut to MAX_OPML_NAME_CHARS characters.
OpmlReadResult read_opml(const QByteArray& data);
// The same for a file; a file over MAX_OPML_FILE_BYTES or one that cannot be read gives an error.
OpmlReadResult read_opml_file(const QString& path);

// The program's category for a folder title that is a common name of one in German or English ("News",
// "Tech", "Science", "Space", …), in any letter case and with blanks around it; "" for any other text.
QString folder_category(const QString& title);

// An OPML 2.0 document (UTF-8): one outline per category, in the program's category order and then in
// order of first use, holding that category's feeds in list order, each with type "rss", text, title,
// xmlUrl and language (and the category itself when it is not one of the program's categories), and the
// switches "Aktiv" and "Vorlesen" in the program's own namespace.
QByteArray opml_document(const QList<FeedConfig>& feeds, const QDateTime& created);

// Writes opml_document to `path` through a temporary file beside it that replaces the target only when
// complete. False with `error` (German) on failure; an existing file is then left as it was.
bool write_opml_file(const QString& path, const QList<FeedConfig>& feeds, QString* error = nullptr,
                     const QDateTime& created = QDateTime::currentDateTimeUtc());

// The address as it is compared when importing: trimmed, without "http://" or "https://" (any case),
// so a feed the program has since moved to https is not imported a second time.
QString opml_address_key(const QString& url);

} // namespace merevane
