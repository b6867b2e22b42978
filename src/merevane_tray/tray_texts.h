#pragma once

// The texts that describe the tray state: the status line, the last-check line and the hover text
// of the tray icon.

#include <QString>

namespace merevane {

// The Windows notification area shows at most this many characters of a hover text.
inline constexpr int TRAY_TITLE_MAX_CHARS = 127;

// The state's text; a name that is not a tray state is returned as it is.
QString _status_text(const QString& state);
// "Noch keine Prüfung", "Zuletzt geprüft: {local time}" or "Zuletzt geprüft: unbekannt".
QString _last_check_text(const QString& last_check_iso);
// Program name and version, the state (with the first 90 characters of the error) and the last-check
// line; cut to TRAY_TITLE_MAX_CHARS with "..." when longer.
QString _hover_text(const QString& state, const QString& last_error, const QString& last_check_iso);

} // namespace merevane
