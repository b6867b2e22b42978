// Settings backups of the application object: saving the settings file under a name of the user's
// choice, loading one back, and the backup manager with the daily copies.

#include "merevane_tray/backups.h"

#include "app_logging/app_logging.h"
#include "app_metadata/app_metadata.h"
#include "merevane_tray/app_areas.h"
#include "merevane_tray/archive_area.h"
#include "merevane_tray/backup_area.h"
#include "merevane_tray/feeds_area.h"
#include "merevane_tray/main_window_area.h"
#include "merevane_tray/suggestion_area.h"
#include "merevane_tray/system_area.h"
#include "merevane_tray/tray_area.h"
#include "ui/main_window/feeds_tab.h"
#include "ui/main_window/tooltips.h"
#include "ui/system/backup_manager_window.h"
#include "ui/system/plain_text.h"
#include "ui/system/window_fit.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QUrl>
#include <algorithm>

namespace merevane {

namespace {

// SettingsError carries its own message text, so it is shown as is; any other exception falls back
// to what(), read as UTF-8.
QString error_text(const std::exception& error) {
    if (const auto* settings_error = dynamic_cast<const SettingsError*>(&error)) {
        return settings_error->message();
    }
    return QString::fromUtf8(error.what());
}

// A box whose text is shown as it is: paths and parser messages are no markup.
int plain_box(QMessageBox::Icon icon, const QString& text, QMessageBox::StandardButtons buttons) {
    // Returns the button the user pressed, which the question hook compares with Yes; the box is
    // parented to whatever window is active, if any.
    return ui::plain_message_box(icon, QLatin1String(APP_NAME), text, buttons, QApplication::activeWindow());
}

// File dialogs return an empty string on cancel, so an empty path means no choice was made.
std::optional<QString> chosen(const QString& path) {
    if (path.isEmpty()) {
        return std::nullopt;
    }
    return path;
}

} // namespace

// The day is written as eight digits, year, month and day, zero-padded, so names sort in day order
// and only one proposed name exists per day.
QString settings_backup_proposed_name(const QDate& day) {
    return QStringLiteral("merevane-tray-einstellungen-%1.json")
        .arg(day.toString(QStringLiteral("yyyyMMdd")));
}

// Only names matching "settings-*.json" are listed. A folder that is missing or cannot be read
// gives an empty list, and the backup manager then shows no rows.
QStringList settings_backup_files(const QString& folder) {
    const QFileInfoList entries = QDir(folder).entryInfoList(
        {QStringLiteral("settings-*.json")}, QDir::Files | QDir::NoDotAndDotDot, QDir::NoSort);
    std::vector<QFileInfo> files;
    files.reserve(static_cast<std::size_t>(entries.size()));
    for (const QFileInfo& entry : entries) {
        if (entry.isFile()) {
            files.push_back(entry);
        }
    }
    // The pairs are keyed on the modification time so the sort below compares a stored value
    // instead of asking the file system again for each comparison.
    std::vector<std::pair<QDateTime, QString>> keyed;
    keyed.reserve(files.size());
    for (const QFileInfo& file : files) {
        keyed.emplace_back(file.lastModified(), file.absoluteFilePath());
    }
    // The newer file comes first; at equal times the larger path comes first. For example,
    // settings-a.json and settings-b.json with the same time list b before a, which keeps the
    // order stable from one refresh to the next.
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second > b.second;
    });
    QStringList paths;
    paths.reserve(static_cast<qsizetype>(keyed.size()));
    for (const auto& [modified, path] : keyed) {
        paths.append(path);
    }
    return paths;
}

QString backup_load_question(const QString& path) {
    return QStringLiteral("Einstellungen und RSS-Feedliste aus diesem Backup laden?\n\n%1\n\n"
                          "Die aktuelle Konfiguration wird ersetzt.")
        .arg(path);
}

QString backup_load_error_text(const QString& error) {
    return QStringLiteral("Backup konnte nicht geladen werden:\n\n%1").arg(error);
}

QString backup_save_error_text(const QString& error) {
    return QStringLiteral("Backup konnte nicht gespeichert werden:\n\n%1").arg(error);
}

// Only hooks left empty are filled with the real boxes and dialogs; hooks put in by tests stay as
// they were. Each call builds a fresh copy, so later set_backup_dialogs calls take effect.
BackupArea::BackupDialogs BackupArea::_backup_dialogs() const {
    BackupDialogs dialogs = backup_dialogs_;
    if (!dialogs.information) {
        dialogs.information = [](const QString& text) {
            plain_box(QMessageBox::Information, text, QMessageBox::Ok);
        };
    }
    if (!dialogs.error) {
        dialogs.error = [](const QString& text) { plain_box(QMessageBox::Critical, text, QMessageBox::Ok); };
    }
    if (!dialogs.question) {
        dialogs.question = [](const QString& text) {
            return plain_box(QMessageBox::Question, text, QMessageBox::Yes | QMessageBox::No) ==
                   QMessageBox::Yes;
        };
    }
    if (!dialogs.save_file) {
        // The default suffix adds ".json" when the user types a name without one, and the proposed
        // path preselects both folder and name.
        dialogs.save_file = [](const QString& title, const QString& proposed_path) {
            QFileDialog dialog(QApplication::activeWindow(), title);
            dialog.setAcceptMode(QFileDialog::AcceptSave);
            dialog.setFileMode(QFileDialog::AnyFile);
            dialog.setDefaultSuffix(QStringLiteral("json"));
            dialog.setNameFilter(QString::fromUtf8(BACKUP_FILE_FILTER));
            dialog.selectFile(proposed_path);
            // Cancelling, or accepting with nothing selected, both end as nothing chosen, and the
            // caller then stops quietly.
            if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
                return std::optional<QString>();
            }
            return chosen(dialog.selectedFiles().first());
        };
    }
    if (!dialogs.open_file) {
        dialogs.open_file = [](const QString& title) {
            return chosen(QFileDialog::getOpenFileName(QApplication::activeWindow(), title, {},
                                                       QString::fromUtf8(BACKUP_FILE_FILTER)));
        };
    }
    return dialogs;
}

// The folder is only named here, not created; open_backup_folder creates it on demand.
QString BackupArea::backup_folder() const {
    return QDir(ctx_.store.base_dir()).filePath(QLatin1String(SETTINGS_BACKUP_DIRNAME));
}

QStringList BackupArea::_settings_backup_files() const {
    return settings_backup_files(backup_folder());
}

// ---- saving ----

void BackupArea::save_settings_backup_as() {
    // The file on disk must be the current state, column settings of the feeds table included.
    if (ui::FeedsTab* page = areas_.feeds->feeds_page()) {
        // The feeds table keeps its column settings in the page until asked, so they are written
        // into the record before it is saved below.
        page->_remember_feed_column_settings(false);
    }
    const BackupDialogs dialogs = _backup_dialogs();
    // save_settings reports failure by returning false and leaves its reason in
    // last_settings_save_error, which is both logged and shown.
    if (!ctx_.save_settings()) {
        // The file on disk is older than what the window shows: exporting it would report a success that
        // is none.
        get_logger().warning(
            QStringLiteral("Backup nicht gespeichert, weil die Einstellungen nicht gespeichert "
                           "werden konnten | fehler=%1")
                .arg(ctx_.last_settings_save_error));
        dialogs.error(backup_save_error_text(
            QStringLiteral("Die aktuellen Einstellungen konnten nicht gespeichert werden.\n%1")
                .arg(ctx_.last_settings_save_error)));
        return;
    }
    // The proposal lies in the home folder; the user may pick any other place in the dialog.
    const QString proposed = QDir::home().filePath(settings_backup_proposed_name(QDate::currentDate()));
    const std::optional<QString> target =
        dialogs.save_file(QString::fromUtf8(BACKUP_SAVE_DIALOG_TITLE), proposed);
    if (!target) {
        return;
    }
    try {
        // Export failures arrive as exceptions and are reported with the same text in the log and
        // in the box; no success text is shown then.
        ctx_.store.export_settings(*target);
    } catch (const std::exception& error) {
        get_logger().warning(QStringLiteral("Backup konnte nicht gespeichert werden | ziel=%1 | fehler=%2")
                                 .arg(*target, error_text(error)));
        dialogs.error(backup_save_error_text(error_text(error)));
        return;
    }
    dialogs.information(QString::fromUtf8(BACKUP_SAVED_TEXT));
    get_logger().info(QStringLiteral("Einstellungen manuell gesichert | ziel=%1").arg(*target));
}

// ---- loading ----

void BackupArea::load_settings_backup_from_file() {
    // A cancelled open dialog ends here with no question and no change.
    const std::optional<QString> source =
        _backup_dialogs().open_file(QString::fromUtf8(BACKUP_LOAD_DIALOG_TITLE));
    if (source) {
        load_settings_backup_path(*source);
    }
}

bool BackupArea::load_settings_backup_path(const QString& path) {
    const BackupDialogs dialogs = _backup_dialogs();
    // A No answer returns before the store is touched, so the record and the file stay as they
    // were.
    if (!dialogs.question(backup_load_question(path))) {
        return false;
    }
    // The store refuses anything but a bounded regular file that looks like a settings file, before it
    // writes a byte; the copy over settings.json is atomic.
    try {
        // Any exception from the import leaves the current record in memory untouched, because the
        // reload below is only reached on success.
        ctx_.store.import_settings(path);
    } catch (const std::exception& error) {
        get_logger().warning(QStringLiteral("Backup konnte nicht geladen werden | quelle=%1 | fehler=%2")
                                 .arg(path, error_text(error)));
        dialogs.error(backup_load_error_text(error_text(error)));
        return false;
    }
    // The record in memory is read back from the file just imported, so memory and disk hold the
    // same settings before anything is rebuilt.
    ctx_.settings = ctx_.store.load();
    // A backup saved while a check ran carries its "being checked" markers; as at start, none is true now.
    if (areas_.feeds->_clear_stale_single_check_markers()) {
        ctx_.save_settings();
    }
    _apply_loaded_settings_backup();
    dialogs.information(QString::fromUtf8(BACKUP_LOADED_TEXT));
    get_logger().info(QStringLiteral("Einstellungen aus Backup geladen | quelle=%1").arg(path));
    return true;
}

// The archive data and the suggestion catalog are dropped first, so the window, feeds page and
// suggestions rebuilt after them read the new record rather than cached state from the old one.
void BackupArea::_apply_loaded_settings_backup() {
    // The check cycle reads the active feeds from the record at each check: nothing to recompute there.
    _reset_archive_tab_after_backup_load();
    _forget_suggestion_catalog_cache();
    areas_.window->_populate_main_window();
    if (ui::FeedsTab* page = areas_.feeds->feeds_page()) {
        // A feeds page that already exists does not rebuild itself, so it is told to reload from
        // the new record.
        page->reload_from_settings();
    }
    areas_.suggestions->_populate_feed_suggestions_if_ready();
    // Without a feeds page an open window builds it in its load chain, from the new record.
    areas_.window->_set_main_tab_titles();
    // Titles, window state and tray come last, after every tab has taken the new record.
    areas_.window->_sync_main_window();
    areas_.tray->_refresh_tray();
}

// The archive payload is dropped even when no tab exists, so a tab opened later cannot show data
// from before the load.
void BackupArea::_reset_archive_tab_after_backup_load() {
    // The loaded data may be of the mode the record no longer asks for: the tab is built again from the
    // record's search and filters, and its load is forced so a running one of the old mode cannot stay.
    areas_.archive->drop_archive_payload();
    if (areas_.archive->_archive_tab() != nullptr) {
        // The tab is rebuilt and reloaded only when it exists; otherwise there is nothing on
        // screen to refresh.
        areas_.archive->_populate_archive_tab();
        areas_.archive->_load_archive_async(true);
    }
}

void BackupArea::_forget_suggestion_catalog_cache() {
    areas_.suggestions->_drop_suggestion_catalog();
}

// ---- backup manager ----

ui::BackupManagerWindow* BackupArea::backup_manager() const {
    // Gives null when no manager window is held, for example before the first show.
    return qobject_cast<ui::BackupManagerWindow*>(backup_manager_.object.data());
}

void BackupArea::show_backup_manager() {
    // While quitting, no manager window is created or raised.
    if (ctx_.quitting) {
        return;
    }
    // An existing window is reused, and its rows are read again each time it is shown, so copies
    // made meanwhile appear.
    if (ui::BackupManagerWindow* window = backup_manager()) {
        _refresh_backup_manager_rows();
        ui::show_inside_screen(window);
        window->raise();
        window->activateWindow();
        return;
    }
    // The window has no parent; backup_manager_ holds it, and the three signals are wired to this
    // object before the first rows are filled.
    auto* window = new ui::BackupManagerWindow();
    backup_manager_.object = window;
    connect(window, &ui::BackupManagerWindow::load_requested, this,
            &BackupArea::_load_selected_backup_from_manager);
    connect(window, &ui::BackupManagerWindow::open_folder_requested, this, &BackupArea::open_backup_folder);
    connect(window, &ui::BackupManagerWindow::refresh_requested, this,
            &BackupArea::_refresh_backup_manager_rows);
    _refresh_backup_manager_rows();
    areas_.window->tooltips().install_text_tooltips(window);
    ui::show_inside_screen(window);
    window->raise();
    window->activateWindow();
    get_logger().info(QStringLiteral("Backup-Manager geöffnet"));
}

// Called from the refresh signal as well as from show, so a missing window is simply ignored.
void BackupArea::_refresh_backup_manager_rows() {
    ui::BackupManagerWindow* window = backup_manager();
    if (window == nullptr) {
        return;
    }
    const QString folder = backup_folder();
    window->set_folder(QDir::toNativeSeparators(folder));
    std::vector<ui::BackupFileRow> rows;
    for (const QString& path : _settings_backup_files()) {
        const QFileInfo info(path);
        // A file deleted between listing and reading its details is left out instead of showing a
        // row with no size or time.
        if (info.exists()) {
            rows.push_back({path, info.lastModified(), info.size()});
        }
    }
    window->set_rows(std::move(rows));
}

// The manager's load button goes through the same question, import and apply path as a file picked
// in the open dialog.
void BackupArea::_load_selected_backup_from_manager() {
    const ui::BackupManagerWindow* window = backup_manager();
    // With no window or no selected row, the path is empty and the user is asked to select one
    // first.
    const QString path = window != nullptr ? window->selected_path() : QString();
    if (path.isEmpty()) {
        _backup_dialogs().information(QString::fromUtf8(BACKUP_NOTHING_SELECTED_TEXT));
        return;
    }
    load_settings_backup_path(path);
}

void BackupArea::open_backup_folder() {
    const QString folder = backup_folder();
    QString error;
    // mkpath also succeeds when the folder already exists, so only real creation failures give the
    // first error.
    if (!QDir().mkpath(folder)) {
        error =
            QStringLiteral("Ordner konnte nicht angelegt werden: %1").arg(QDir::toNativeSeparators(folder));
    } else if (!areas_.system->_dialogs().open_url(QUrl::fromLocalFile(folder))) {
        // The system's handler for folders is also what a browser would be asked with the file URL.
        error =
            QStringLiteral("Kein Programm hat den Ordner geöffnet: %1").arg(QDir::toNativeSeparators(folder));
    }
    // At most one of the two errors is set; it is logged and then shown in an error box.
    if (!error.isEmpty()) {
        get_logger().warning(QStringLiteral("Backup-Ordner nicht geöffnet | fehler=%1").arg(error));
        _backup_dialogs().error(
            QStringLiteral("Der Backup-Ordner konnte nicht geöffnet werden.\n\n%1").arg(error));
    }
}

BackupArea::BackupArea(AppContext& ctx, const AppAreas& areas) : ctx_(ctx), areas_(areas) {}

BackupArea::~BackupArea() = default;

} // namespace merevane
