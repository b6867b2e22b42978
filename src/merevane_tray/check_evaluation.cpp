/*
 * Turns a check's headlines into what the UI thread needs. prepare_check_evaluation computes each
 * headline's identity key and speech text in input order, plus the recent-list input.
 * split_check_headlines then uses those index-aligned lists to divide the headlines by the seen
 * maps, reusing the speech texts when the input was already sorted.
 */
#include "merevane_tray/check_evaluation.h"

#include "rss_service/identity.h"
#include "rss_service/parse.h"

#include <numeric>
#include <vector>

namespace merevane {

QString headline_speech_text(const Headline& headline) {
    const QString title = _strip_json_references(headline.title);
    const QString summary = _strip_json_references(headline.summary);
    // The title is preferred and the summary stands in when it is missing. A headline with neither
    // gets no speech text.
    const QString subject = title.isEmpty() ? summary : title;
    if (subject.isEmpty()) {
        return {};
    }
    QString text = QStringLiteral("Neue Schlagzeile von %1: %2").arg(headline.source, subject);
    // The summary is added only beside a title and only when it differs ignoring case. Title
    // "Storm" with summary "storm" yields just the title.
    if (!title.isEmpty() && !summary.isEmpty() && case_fold(summary) != case_fold(title)) {
        text += QStringLiteral(". ") + summary;
    }
    return text;
}

std::shared_ptr<const CheckPreparation> prepare_check_evaluation(const QList<Headline>& headlines,
                                                                 bool sorted) {
    auto preparation = std::make_shared<CheckPreparation>();
    preparation->sorted = sorted;
    preparation->identity_keys.reserve(headlines.size());
    preparation->speech_texts.reserve(headlines.size());
    for (const Headline& headline : headlines) {
        preparation->identity_keys.append(headline_identity_key(headline));
        preparation->speech_texts.append(headline_speech_text(headline));
    }
    preparation->recent = prepare_recent_merge(headlines, preparation->identity_keys);
    return preparation;
}

CheckSplit split_check_headlines(const QList<Headline>& headlines, const CheckPreparation& preparation,
                                 const OrderedMap<QString>& seen_uids,
                                 const OrderedMap<QString>& seen_content_keys) {
    CheckSplit split;
    QList<qsizetype> fresh_positions;
    QList<qsizetype> seen_positions;
    for (qsizetype i = 0; i < headlines.size(); ++i) {
        const QString& key = preparation.identity_keys[i];
        // A headline counts as seen by its uid or by its content key. An empty key never matches
        // the content map.
        const bool seen =
            seen_uids.contains(headlines[i].uid) || (!key.isEmpty() && seen_content_keys.contains(key));
        (seen ? seen_positions : fresh_positions).append(i);
    }
    // A first check brings only new headlines, a quiet one only known ones: the list is then shared,
    // not copied.
    const auto pick = [&](const QList<qsizetype>& positions) {
        // When every headline lands on one side, the input list is returned as it is.
        if (positions.size() == headlines.size()) {
            return headlines;
        }
        QList<Headline> picked;
        picked.reserve(positions.size());
        for (const qsizetype position : positions) {
            picked.append(headlines[position]);
        }
        return picked;
    };
    split.fresh = pick(fresh_positions);
    split.already_seen = pick(seen_positions);
    // Positions in the sorted fresh list no longer match the prepared texts, so the texts are
    // rebuilt in the new order.
    if (!preparation.sorted) {
        // Only headlines handed in by hand may come unsorted; their order is worked out here.
        split.fresh = sort_headlines(split.fresh);
        for (const Headline& headline : split.fresh) {
            split.fresh_speech_texts.append(headline_speech_text(headline));
        }
        return split;
    }
    split.fresh_speech_texts.reserve(fresh_positions.size());
    // In the sorted case the fresh positions are ascending, so reusing the prepared texts keeps
    // them beside their headlines.
    for (const qsizetype position : fresh_positions) {
        split.fresh_speech_texts.append(preparation.speech_texts[position]);
    }
    return split;
}

} // namespace merevane
