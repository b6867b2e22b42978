#pragma once

// Thirty-three UI fields of the settings record mirrored into the user's native settings store (the
// registry on Windows, an INI file under the configuration folder elsewhere), so switches, window
// placement, filters and sort orders survive a lost or reset settings file.

#include "settings_store/app_settings.h"

#include <QString>
#include <QStringList>

namespace merevane {

inline constexpr const char* REGISTRY_ORGANISATION = "TovrikSoftware";
inline constexpr const char* REGISTRY_APPLICATION = "Merevane Tray";
inline constexpr const char* REGISTRY_APP_KEY = "Software\\TovrikSoftware\\Merevane Tray";
inline constexpr const char* WINDOW_UI_STATE_VALUE = "WindowUiState";
inline constexpr const char* WINDOW_GEOMETRY_VALUE = "WindowGeometry";
inline constexpr const char* WINDOW_STATE_VALUE = "WindowState";

// The mirrored field names in mirror order.
const QStringList& window_ui_state_fields();

// The mirror as one compact JSON object ("," and ":" without blanks, non-ASCII as itself).
QByteArray window_ui_state_json(const AppSettings& settings);

// Writes "WindowUiState", "WindowGeometry" (only when not empty) and "WindowState"; errors are ignored.
void write_window_ui_state_registry(const AppSettings& settings);

// Overwrites the mirrored fields that the stored mirror holds; a missing or damaged mirror changes nothing.
void restore_window_ui_state(AppSettings& settings);

// Applies a mirror text to the record (what `restore_window_ui_state` does with the stored text).
void apply_window_ui_state(AppSettings& settings, const QByteArray& mirror_json);

// The stored "WindowUiState" text, empty when missing or unreadable.
QString _read_window_ui_state_registry();

} // namespace merevane
