#pragma once

// Settings backups: save, load with its checks, and the backup manager.

#include "merevane_tray/app_context.h"

#include <QObject>

namespace merevane::ui {
class BackupManagerWindow;
} // namespace merevane::ui

namespace merevane {

struct AppAreas;

class BackupArea : public QObject {
public:
    BackupArea(AppContext& ctx, const AppAreas& areas);
    ~BackupArea() override;

    // Settings backups and the backup manager.
    // The boxes and file dialogs of the backups; tests put in their own.
    struct BackupDialogs {
        std::function<void(const QString& text)> information;
        std::function<void(const QString& text)> error;
        std::function<bool(const QString& text)> question;
        // The chosen file, or nothing when cancelled.
        std::function<std::optional<QString>(const QString& title, const QString& proposed_path)> save_file;
        std::function<std::optional<QString>(const QString& title)> open_file;
    };
    void set_backup_dialogs(BackupDialogs dialogs) { backup_dialogs_ = std::move(dialogs); }
    void save_settings_backup_as();
    void load_settings_backup_from_file();
    // Asks, imports the file over settings.json and takes it as the settings record. True when loaded; a
    // refused or failed load leaves the record and the file as they were.
    bool load_settings_backup_path(const QString& path);
    QStringList _settings_backup_files() const;
    QString backup_folder() const;
    void show_backup_manager();
    ui::BackupManagerWindow* backup_manager() const;

private:
    AppContext& ctx_;
    const AppAreas& areas_;

    void _refresh_backup_manager_rows();
    void _load_selected_backup_from_manager();
    void open_backup_folder();

    BackupDialogs _backup_dialogs() const;
    // Takes a freshly loaded record into every part of the program that shows or uses it.
    void _apply_loaded_settings_backup();
    // The archive tab after a backup load: drop its loaded data and take search and filters from the record.
    void _reset_archive_tab_after_backup_load();
    // The suggestion catalog's cached map, dropped after a backup load.
    void _forget_suggestion_catalog_cache();
    BackupDialogs backup_dialogs_;
    OwnedWindow backup_manager_;
};

} // namespace merevane
