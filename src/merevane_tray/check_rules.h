#pragma once

#include "rss_service/identity.h"
#include "rss_service/records.h"

namespace merevane {

// True when the headline's uid was seen, or its content identity (when it has one) was seen.
// Works with any set or map keyed by text (QSet, QHash of uid -> time).
template <typename UidSet, typename KeySet>
bool _headline_seen_before(const Headline& headline, const UidSet& seen_uids,
                           const KeySet& seen_content_keys) {
    if (seen_uids.contains(headline.uid)) {
        return true;
    }
    const QString key = headline_identity_key(headline);
    return !key.isEmpty() && seen_content_keys.contains(key);
}

} // namespace merevane
