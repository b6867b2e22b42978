#pragma once

// Small texts the speech reports share: the speech diagnostics and the last speech plan.

#include "rss_service/identity.h"

#include <QString>

namespace merevane {

inline QString on_off_text(bool value) {
    return value ? QStringLiteral("Ein") : QStringLiteral("Aus");
}

// The local time of an ISO time stamp, or "unbekannt".
inline QString time_or_unknown_text(const QString& iso) {
    const QString shown = format_iso_for_display(iso);
    return shown.isEmpty() ? QStringLiteral("unbekannt") : shown;
}

} // namespace merevane
