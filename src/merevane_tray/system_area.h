#pragma once

// The system: autostart, the update check and its duty, and the error report.

#include "merevane_tray/app_context.h"
#include "merevane_tray/support_report.h"
#include "settings_store/autostart.h"
#include "update_service/update_service.h"

#include <QObject>
#include <QTimer>
#include <QUrl>
#include <atomic>

namespace merevane {

struct AppAreas;

class SystemArea : public QObject {
    Q_OBJECT

public:
    SystemArea(AppContext& ctx, const AppAreas& areas);
    ~SystemArea() override;
    // Start: the offline test of an overdue mandatory update and the first update check.
    void arm_startup_update_check();
    // The application goes away: a running update check is told to end.
    void cancel_background_work();
    // Quitting: no update check starts and a running one ends.
    void stop_for_quit();

    // Autostart, the update check and the error report.
    // Message boxes, opening links and files, and the clipboard; tests replace them.
    struct SystemDialogs {
        std::function<void(const QString& text)> information;
        std::function<bool(const QString& text)> question;
        std::function<void(const QString& text)> error;
        std::function<bool(const QUrl& url)> open_url;
        std::function<bool(const QString& program, const QStringList& arguments)> start_program;
        std::function<void(const QString& text)> set_clipboard;
    };
    void set_system_dialogs(SystemDialogs dialogs) { system_dialogs_ = std::move(dialogs); }
    // The base URL of the update files; the product setting by default, tests serve their own.
    void set_update_base_url(const QString& url) { update_base_url_ = url; }
    const QString& product_base_url() const { return update_base_url_; }
    AutostartStatus _sync_autostart_if_needed();
    // The "Autostart" action. `wanted`: the state of a check box the user just clicked; empty (tray menu):
    // the opposite of the setting.
    void toggle_autostart(std::optional<bool> wanted = {});
    QString _autostart_diagnostics_text() const;
    const std::optional<AutostartStatus>& autostart_startup_status() const {
        return autostart_startup_status_;
    }
    void _queue_startup_update_check();
    void queue_update_check(bool force = false);
    bool update_running() const { return update_running_; }
    // "Fehler melden": asks, then builds the ZIP and the draft on a worker and opens the draft.
    void report_issue();
    SystemDialogs _dialogs() const;

signals:
    // The setting `autostart_enabled` changed (or was switched back after a failed write): a check box
    // showing it takes the new state.
    void autostart_setting_changed(bool enabled);
    // An update check ended (finished or failed) and its result was applied.
    void update_check_done();
    // The error report flow ended; `zip_path` empty when nothing was created.
    void error_report_done(const QString& zip_path, const QString& error);

private:
    AppContext& ctx_;
    const AppAreas& areas_;

    void _handle_update_finished(const std::optional<UpdateInfo>& info);
    void _handle_update_failed(const QString& error);
    void _show_mandatory_update_exit(const QString& version, const std::optional<UpdateDecision>& decision);
    QString _support_system_text() const;
    bool _open_email_draft(const QString& draft_path);
    bool _open_support_mail_fallback(const QString& zip_path);
    void _open_path_in_explorer(const QString& path);
    bool error_report_running() const { return error_report_running_; }
    void _handle_error_report_built(const ErrorReportResult& result);

    // A tray box that must not be dropped: it opens once the box that is open now has been closed.
    void _open_modal_dialog_when_free(const std::function<void()>& dialog);
    QList<ReportSource> _error_report_sources();
    SystemDialogs system_dialogs_;
    std::optional<AutostartStatus> autostart_startup_status_;
    QString update_base_url_ = update_base_url();
    bool update_running_ = false;
    std::shared_ptr<std::atomic<bool>> update_cancel_;
    // The mail program's compose command found by the report worker.
    std::optional<ComposeCommand> mail_compose_;
    bool mandatory_exit_shown_ = false;
    bool error_report_running_ = false;
    QTimer startup_update_timer_;
};

} // namespace merevane
