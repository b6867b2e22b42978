#pragma once

// Reading one feed document with libxml2: the items of the document as headlines, in document order,
// before duplicates are removed.

#include "rss_service/records.h"

#include <QList>
#include <QString>

namespace merevane {

struct FeedDocumentResult {
    QList<Headline> headlines;
    QString error; // the parser's message when the document is not well-formed
    bool ok = false;
};

// `utf8_text`: the bytes are UTF-8 whatever the XML declaration says (text that was decoded already).
// Never reads anything but `data`: no external entity, no external subset, no network.
FeedDocumentResult read_feed_document(const char* data, qsizetype size, bool utf8_text,
                                      const FeedConfig& feed, const QString& fetched_iso);

} // namespace merevane
