#pragma once

// Headline identity: when two headlines count as one, and the newest-first order.

#include "rss_service/records.h"

#include <QList>
#include <QString>

namespace merevane {

// Full Unicode case folding ("ß" -> "ss"), as ICU defines it.
QString case_fold(const QString& text);

QString _normalize_identity_text(const QString& text);
QString _normalize_feed_identity(const QString& source, const QString& feed_url);
// 32 hex digits, or "" when the headline has no usable title, summary or feed identity.
QString headline_identity_key(const Headline& headline);

QList<Headline> _dedupe(const QList<Headline>& headlines);
QList<Headline> sort_headlines(const QList<Headline>& headlines);
// The two steps of the sort_headlines order, for merging lists that are sorted already (negative when
// `a` comes first): the times, and on equal times the case-folded titles.
int compare_headline_times(const Headline& a, const Headline& b);
int compare_folded_titles(const QString& folded_a, const QString& folded_b);

QString latest_headline_iso(const QList<Headline>& headlines);
QString latest_headline_title(const QList<Headline>& headlines);

// "%d.%m.%Y %H:%M" in local time; "" for empty or unreadable times.
QString format_headline_time(const Headline& headline);
QString format_iso_for_display(const QString& iso_text);

} // namespace merevane
