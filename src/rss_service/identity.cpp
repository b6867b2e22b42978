#include "rss_service/identity.h"

namespace merevane {
// Placeholder bodies until the identity rules land.
QString case_fold(const QString& text) { return text.toCaseFolded(); }
QString _normalize_identity_text(const QString& text) { return text; }
QString _normalize_feed_identity(const QString& source, const QString&) { return source; }
QString headline_identity_key(const Headline&) { return {}; }
QList<Headline> _dedupe(const QList<Headline>& headlines) { return headlines; }
QList<Headline> sort_headlines(const QList<Headline>& headlines) { return headlines; }
QString latest_headline_iso(const QList<Headline>&) { return {}; }
QString latest_headline_title(const QList<Headline>&) { return {}; }
QString format_headline_time(const Headline&) { return {}; }
QString format_iso_for_display(const QString&) { return {}; }
} // namespace merevane
