#pragma once

// The pure part of evaluating a finished check: what can be worked out from the check's headlines alone
// (identity keys, speech texts, the check's share of the recent list) is prepared on the check worker,
// so the UI thread only looks the headlines up in the seen maps and merges.

#include "rss_service/records.h"
#include "settings_store/app_settings.h"
#include "settings_store/seen_bookkeeping.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <memory>

namespace merevane {

struct CheckPreparation {
    // Parallel to the check's headlines: the identity key (may be empty) and the speech text (empty when
    // there is nothing to say).
    QStringList identity_keys;
    QStringList speech_texts;
    RecentMergeInput recent;
    // The headlines are in `sort_headlines` order, so every selection of them keeps that order.
    bool sorted = false;
};

// `sorted`: the caller knows that `headlines` came from `sort_headlines`.
std::shared_ptr<const CheckPreparation> prepare_check_evaluation(const QList<Headline>& headlines,
                                                                 bool sorted);

// The check's headlines split by the seen maps as they are now.
struct CheckSplit {
    // Not seen before, newest first (`sort_headlines` order), with their speech texts beside them.
    QList<Headline> fresh;
    QStringList fresh_speech_texts;
    // Seen before, in the check's order.
    QList<Headline> already_seen;
};

CheckSplit split_check_headlines(const QList<Headline>& headlines, const CheckPreparation& preparation,
                                 const OrderedMap<QString>& seen_uids,
                                 const OrderedMap<QString>& seen_content_keys);

// "Neue Schlagzeile von {source}: {title}" and the summary when it says more; empty without title and
// summary.
QString headline_speech_text(const Headline& headline);

} // namespace merevane
