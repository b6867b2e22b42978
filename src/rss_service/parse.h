#pragma once

// Feed documents (RSS 0.9x/2.0, RSS 1.0/RDF, Atom 0.3/1.0) to headlines.

#include "rss_service/records.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

namespace merevane {

// Parses a fetched document. `fetch_time` is the time all headlines share as `fetched_iso`; an invalid
// time means "now". Raises FeedError "{name}: RSS/XML konnte nicht gelesen werden: {parser error}".
QList<Headline> parse_feed(const QByteArray& payload, const FeedConfig& feed, const QDateTime& fetch_time = {});
QList<Headline> parse_feed(const QString& payload, const FeedConfig& feed, const QDateTime& fetch_time = {});

// Decodes a byte payload (byte-order mark, else declared encoding, else UTF-8), escapes bare "&"
// outside CDATA and drops control characters.
QString _repair_common_feed_xml_errors(const QByteArray& payload);
QString _repair_common_feed_xml_errors(const QString& payload);

bool _is_feed_link_type(const QString& type);
// True when the address (trimmed, case-folded, without query and fragment) ends with ".json".
bool _is_json_reference(const QString& address);
// Removes JSON references ("…/feed.json", "item.json?x=1") from text for speech.
QString _strip_json_references(const QString& text);

} // namespace merevane
