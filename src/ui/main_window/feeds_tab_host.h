#pragma once

// What the feeds tab needs from the application: the settings record it shows and edits, the effects of
// a change of the feed list, the single checks and the feed test (both run on workers the application
// owns), and opening a feed's address.

#include "rss_service/records.h"
#include "settings_store/app_settings.h"
#include "ui/main_window/suggestion_rows.h"

#include <QList>
#include <QSet>
#include <QString>
#include <functional>

namespace merevane::ui {

// The outcome of a feed test, handed back on the UI thread.
struct FeedTestResult {
    FeedConfig feed;
    // The record that worked: its address differs when the feed was only readable over HTTPS.
    FeedConfig effective;
    QList<Headline> headlines;
    // Empty on success.
    QString error;
    double seconds = 0.0;
};

// The feeds tab's buttons beside the backup buttons, with their tooltips.
inline constexpr const char* OPML_IMPORT_BUTTON_TEXT = "OPML importieren...";
inline constexpr const char* OPML_IMPORT_TOOLTIP =
    "Übernimmt RSS-Feeds aus einer OPML-Datei anderer Feedreader; vorhandene Adressen werden übersprungen.";
inline constexpr const char* OPML_EXPORT_BUTTON_TEXT = "OPML exportieren...";
inline constexpr const char* OPML_EXPORT_TOOLTIP =
    "Speichert die Feedliste als OPML-Datei für andere Feedreader.";

// Title and file filter for the file dialogs of the feeds tab.
inline constexpr const char* OPML_IMPORT_DIALOG_TITLE = "OPML-Datei importieren";
inline constexpr const char* OPML_EXPORT_DIALOG_TITLE = "RSS-Feeds als OPML exportieren";
inline constexpr const char* OPML_FILE_FILTER = "OPML-Dateien (*.opml *.xml);;Alle Dateien (*)";

// The outcome of an OPML import or export: the text of the box (plain text) and whether it reports an error.
struct OpmlExchangeResult {
    bool ok = false;
    QString text;
};

class FeedsTabHost {
public:
    virtual ~FeedsTabHost() = default;

    virtual AppSettings& settings() = 0;
    virtual void save_settings() = 0;
    // The window state (filters, sort, columns) changed; the application saves it.
    virtual void save_window_state() = 0;
    // The feed list or a feed's flags changed: save, recompute what the checks fetch, refresh the tray,
    // the Newsticker and this tab (selecting `select_url` when given).
    virtual void feed_list_changed(const QString& select_url) = 0;
    // Marks the feeds as being checked (one save, one refill) and checks each once in the background.
    virtual void queue_single_checks(const QList<FeedConfig>& feeds) = 0;
    virtual bool single_check_running(const QString& url) const = 0;
    // Fetches the feed in the background; `done` runs on the UI thread, also when the tab is gone.
    virtual void test_feed(const FeedConfig& feed, std::function<void(const FeedTestResult&)> done) = 0;
    // A saved edit moved a feed from `old_url` to `new_url`; the old address is no suggestion then.
    virtual void feed_url_replaced(const QString& /*old_url*/, const QString& /*new_url*/) {}
    // Shows a short note in the main window's status line ("Prüfe Tagesschau...", "Gespeichert: ...").
    virtual void show_status(const QString& /*text*/) {}
    // Opens an http(s) address in the browser; other schemes are refused and logged.
    virtual void open_url(const QString& url) = 0;
    // Reads the newest stored headlines of the feeds at these positions aloud.
    virtual void speak_feeds(const QList<int>& positions) = 0;
    // Appends the new feeds of an OPML file (which then refreshes this tab) and checks them once.
    virtual OpmlExchangeResult import_opml(const QString& path) = 0;
    // Writes the feed list to an OPML file.
    virtual OpmlExchangeResult export_opml(const QString& path) = 0;

    // Settings backups: "Backup speichern", "Backup laden" (with its file dialog and confirmation) and
    // "Backups anzeigen".
    virtual void save_settings_backup() = 0;
    virtual void load_settings_backup() = 0;
    virtual void show_backup_manager() = 0;

    // ---- suggested feeds ----
    // The suggestions not configured yet, counted before and listed after these filters (empty: all).
    virtual SuggestionsContent feed_suggestions(const QSet<QString>& /*categories*/,
                                                const QSet<QString>& /*languages*/) {
        return {};
    }
    // Adds the suggestion as a feed, shows it and checks it once; false, with nothing done, when a
    // configured feed has its address.
    virtual bool add_suggested_feed(const FeedConfig& /*suggestion*/) { return false; }
};

} // namespace merevane::ui
