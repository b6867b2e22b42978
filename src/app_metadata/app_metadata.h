#pragma once

#include <QString>
#include <QStringList>
#include <array>

namespace merevane {

inline constexpr const char* APP_NAME = "Merevane Tray";
inline constexpr const char* APP_VERSION = "2026.05.21.1";
inline constexpr const char* APP_SLUG = "merevane-tray";
inline constexpr const char* APP_AUTHOR = "Tovrik Software";
inline constexpr const char* APP_ORGANISATION = "TovrikSoftware";
inline constexpr const char* APP_WEBSITE = "https://merevane.example.org/tray/";
inline constexpr const char* SUPPORT_EMAIL = "support@merevane.example.org";

inline constexpr int DEFAULT_CHECK_INTERVAL_MINUTES = 30;
inline constexpr int MIN_CHECK_INTERVAL_MINUTES = 5;
inline constexpr int MAX_CHECK_INTERVAL_MINUTES = 360;

inline constexpr int DEFAULT_MAX_SPOKEN_NEW_HEADLINES = 5;
inline constexpr int MIN_SPOKEN_NEW_HEADLINES = 1;
inline constexpr int MAX_SPOKEN_NEW_HEADLINES = 50;

inline constexpr int DEFAULT_SPEECH_RATE_PERCENT = 100;
inline constexpr int MIN_SPEECH_RATE_PERCENT = 50;
inline constexpr int MAX_SPEECH_RATE_PERCENT = 200;

inline constexpr int DEFAULT_SPEECH_BATCH_SECONDS = 90;
inline constexpr int MIN_SPEECH_BATCH_SECONDS = 10;
inline constexpr int MAX_SPEECH_BATCH_SECONDS = 600;

inline constexpr int MAX_RECENT_HEADLINES = 120;
inline constexpr int MAX_SEEN_HEADLINES = 2500;
inline constexpr int MAX_SPEECH_HISTORY = 80;

inline constexpr int ARCHIVE_MAX_PER_FEED = 1000;
inline constexpr int ARCHIVE_RECENT_DAYS = 2;
inline constexpr int ARCHIVE_RECENT_MAX_ROWS = 300;

inline constexpr int POPUP_AUTO_HIDE_SECONDS = 60;

inline constexpr int UPDATE_CHECK_INTERVAL_HOURS = 24;
inline constexpr int UPDATE_CHECK_TIMEOUT_SECONDS = 8;
inline constexpr int UPDATE_MANDATORY_AFTER_DAYS = 30;

inline constexpr const char* LOG_DIRNAME = "logs";
inline constexpr const char* LOG_FILENAME = "merevane-tray.log";
inline constexpr qint64 LOG_MAX_BYTES = 1000000;
inline constexpr int LOG_BACKUP_COUNT = 5;

inline constexpr const char* REPORT_DIRNAME = "fehlerberichte";

// Categories in the order the program offers them.
QStringList feed_categories();

struct TrayStateInfo {
    const char* name;
    const char* color;
    const char* text;
};

// The five tray states with colour and text, in the order "active", "new", "inactive", "offline", "warning".
const std::array<TrayStateInfo, 5>& tray_states();
QString tray_state_color(const QString& state);
// The state's text; a name that is not a tray state is returned as it is.
QString tray_state_text(const QString& state);

} // namespace merevane

namespace merevane {

// The folder of the read-only files delivered with the program ("feeds.json", "versions.txt", ...):
// "resources" beside the executable, or "../share/merevane-tray" from it when installed on Linux, else the
// source tree's "resources" folder.
QString resource_dir();
QString resource_path(const QString& file_name);

// The base URL of "update.json" and "versions.txt" (a product setting, https only, fixed when the program
// is configured). Empty: there is no update check and no update duty.
QString update_base_url();

// The folder that holds the executable (the fallback data folder "user-data" lives there).
QString executable_dir();

// Numbers as the user reads them: German decimal comma, no thousands separator ("0,0", "5067,6").
QString format_decimal(double value, int decimals);
// A count with its noun: `one` for exactly one, else `many` ("1 Meldung", "3 Meldungen").
QString count_text(qint64 count, const QString& one, const QString& many);

} // namespace merevane
