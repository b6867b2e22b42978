/*
 * Builds the tray's status line, last-check line and hover text. The hover text joins program name
 * and version, the status with a shortened error, and the last-check line. It is then cut to
 * TRAY_TITLE_MAX_CHARS with an ellipsis, and its length is counted in code points so that a
 * surrogate pair counts once.
 */
#include "merevane_tray/tray_texts.h"

#include "app_metadata/app_metadata.h"
#include "rss_service/identity.h"
#include "rss_service/text_clean.h"

namespace merevane {

namespace {

constexpr int HOVER_ERROR_MAX_CHARS = 90;
constexpr const char* ELLIPSIS = "...";

// Skips the high half of each well-formed surrogate pair so the pair counts once, while a lone
// surrogate still counts as one; e.g. "a😀" has size 3 but gives 2.
qsizetype code_point_count(const QString& text) {
    qsizetype count = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!(text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())) {
            ++count;
        }
    }
    return count;
}

} // namespace

QString _status_text(const QString& state) {
    return tray_state_text(state);
}

QString _last_check_text(const QString& last_check_iso) {
    if (last_check_iso.isEmpty()) {
        return QStringLiteral("Noch keine Prüfung");
    }
    const QString shown = format_iso_for_display(last_check_iso);
    // An ISO text that format_iso_for_display turns into nothing is shown as "unbekannt" rather
    // than as an empty time.
    return QStringLiteral("Zuletzt geprüft: ") + (shown.isEmpty() ? QStringLiteral("unbekannt") : shown);
}

QString _hover_text(const QString& state, const QString& last_error, const QString& last_check_iso) {
    QString status = _status_text(state);
    if (!last_error.isEmpty()) {
        status += QStringLiteral(": ") + _first_chars(last_error, HOVER_ERROR_MAX_CHARS);
    }
    const QString text = QLatin1String(APP_NAME) + u' ' + QLatin1String(APP_VERSION) + u'\n' + status +
                         u'\n' + _last_check_text(last_check_iso);
    if (code_point_count(text) <= TRAY_TITLE_MAX_CHARS) {
        return text;
    }
    // keep is 127 - 3 = 124, leaving room for the three-character ellipsis; _strip_trailing_space
    // runs before the ellipsis is added.
    const int keep = TRAY_TITLE_MAX_CHARS - static_cast<int>(qstrlen(ELLIPSIS));
    return _strip_trailing_space(_first_chars(text, keep)) + QLatin1String(ELLIPSIS);
}

} // namespace merevane
