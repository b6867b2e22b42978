// "Fehler melden": the texts of the report are taken on the UI thread, the files are read and packed on
// the worker "MerevaneErrorReport" (the archive under its lock), and the draft is opened in the mail program.

#include "app_logging/app_logging.h"
#include "app_metadata/app_metadata.h"
#include "feed_health/feed_health.h"
#include "merevane_tray/app_areas.h"
#include "merevane_tray/archive_area.h"
#include "merevane_tray/speech_area.h"
#include "merevane_tray/system_area.h"
#include "merevane_tray/tray_texts.h"
#include "merevane_tray/voice_area.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QSysInfo>

namespace merevane {

namespace {

inline constexpr const char* CATALOG_FILE_NAME = "rss-feed-vorschlaege.json";

QString yes_no(bool value) {
    return value ? QStringLiteral("Ja") : QStringLiteral("Nein");
}

// Picked at compile time. Clang is tested first because it also defines __GNUC__ and would
// otherwise be reported as GCC.
QString compiler_text() {
#if defined(__clang__)
    return QStringLiteral("Clang %1.%2.%3")
        .arg(__clang_major__)
        .arg(__clang_minor__)
        .arg(__clang_patchlevel__);
#elif defined(__GNUC__)
    return QStringLiteral("GCC %1.%2.%3").arg(__GNUC__).arg(__GNUC_MINOR__).arg(__GNUC_PATCHLEVEL__);
#elif defined(_MSC_VER)
    return QStringLiteral("MSVC %1").arg(_MSC_VER);
#else
    return QStringLiteral("unbekannt");
#endif
}

ReportSource text_source(const char* member, const QString& text) {
    // An in-memory member: the text is carried as UTF-8 bytes, with no path and no lock.
    return ReportSource{QLatin1String(member), text.toUtf8(), {}, {}};
}

ReportSource file_source(const QString& member, const QString& path,
                         std::function<void(const std::function<void()>&)> under_lock = {}) {
    // A member known only by its path, so its content is taken when the report is built, not here.
    // When under_lock is set, it is handed that read and must call it.
    return ReportSource{member, std::nullopt, path, std::move(under_lock)};
}

} // namespace

QString SystemArea::_support_system_text() const {
    // One UTC instant for every feed, so each quarantine check is judged against the same time.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    int active = 0;
    int quarantined = 0;
    for (const FeedConfig& feed : ctx_.settings.feeds) {
        const bool in_quarantine = _is_feed_quarantined(feed, ctx_.settings.feed_statuses, now);
        quarantined += in_quarantine ? 1 : 0;
        // A feed counts as active only when it is enabled, has a non-blank URL and is out of
        // quarantine, while a disabled feed can still count as quarantined. With feed A enabled, B
        // enabled but quarantined and C disabled, this gives active 1 and quarantined 1.
        active += feed.enabled && !feed.url.trimmed().isEmpty() && !in_quarantine ? 1 : 0;
    }
    // The "technisch in Ordnung" line built from this status reads Ja whenever autostart is
    // switched off in the settings, whatever enabled_ok() reports.
    const AutostartStatus autostart = autostart_status(ctx_.settings.autostart_enabled);
    // The time stamp shown is local time, while the quarantine counts above are judged in UTC.
    QStringList lines{
        QStringLiteral("Programm: ") + QLatin1String(APP_NAME),
        QStringLiteral("Version: ") + QLatin1String(APP_VERSION),
        QStringLiteral("Zeitpunkt: ") +
            QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")),
        QStringLiteral("Qt: %1 (gebaut mit %2), Compiler: %3")
            .arg(QLatin1String(qVersion()), QLatin1String(QT_VERSION_STR), compiler_text()),
#ifdef Q_OS_WIN
        QStringLiteral("Windows: ") + QSysInfo::prettyProductName(),
#else
        QStringLiteral("Linux: %1, Kernel %2").arg(QSysInfo::prettyProductName(), QSysInfo::kernelVersion()),
#endif
        QStringLiteral("Datenordner: ") + QDir::toNativeSeparators(ctx_.store.base_dir()),
        QStringLiteral("Logdatei: ") + QDir::toNativeSeparators(get_logger().file_path()),
        QStringLiteral("Feeds: %1").arg(ctx_.settings.feeds.size()),
        QStringLiteral("Aktive Feeds: %1").arg(active),
        QStringLiteral("Autostart laut Einstellung: ") + yes_no(ctx_.settings.autostart_enabled),
        QStringLiteral("Autostart technisch in Ordnung: ") +
            yes_no(!ctx_.settings.autostart_enabled || autostart.enabled_ok()),
#ifdef Q_OS_WIN
        QStringLiteral("Autostart Benutzer-SID: ") +
#else
        QStringLiteral("Autostart Benutzer-ID: ") +
#endif
            (autostart.current_user_sid.isEmpty() ? QStringLiteral("(unbekannt)")
                                                  : autostart.current_user_sid),
        QStringLiteral("Feeds in Quarantäne: %1").arg(quarantined),
        QStringLiteral("Letzte Prüfung: ") + _last_check_text(ctx_.settings.last_check_iso),
    };
    // Each line ends in a newline, the last one included.
    return lines.join(u'\n') + u'\n';
}

// Builds the report's members on the calling thread. Texts are produced now, files are only named
// by their paths, and shared files get a lock wrapper that decides how the later read is guarded.
QList<ReportSource> SystemArea::_error_report_sources() {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QList<ReportSource> sources{
        text_source("system.txt", _support_system_text()),
        text_source("autostart-diagnose.txt", _autostart_diagnostics_text()),
        text_source("vorlese-diagnose.txt", areas_.voice->_speech_diagnostics_text()),
        text_source("feed-gesundheit.txt",
                    _feed_health_report_text(ctx_.settings.feeds, ctx_.settings.feed_statuses, now)),
        text_source("vorlese-warteschlange.txt", areas_.speech->_speech_queue_text()),
        text_source("nicht-bestaetigte-vorlesungen.txt", areas_.speech->_unconfirmed_speech_report_text()),
        text_source("uebergebene-vorlesungen.txt", areas_.speech->_delivered_speech_report_text()),
        text_source("gui-latenz.txt", ctx_.latency->_gui_latency_report_text()),
        text_source("gui-haengerberichte.txt", ctx_.latency->_gui_hang_report_text()),
    };
    // The queue page is written as a file first. An empty path means that failed: it is logged and
    // the member is left out rather than stopping the report.
    const QString queue_page = areas_.speech->_write_speech_queue_html();
    if (queue_page.isEmpty()) {
        get_logger().warning(
            QStringLiteral("Vorlese-Warteschlange konnte nicht in den Fehlerbericht geschrieben werden"));
    } else {
        sources.append(file_source(QStringLiteral("vorlese-warteschlange.html"), queue_page));
    }
    // The delivered list is written by jobs that hold this lock.
    const auto list_lock = [lock = areas_.speech->delivered_list_lock()](const std::function<void()>& read) {
        // Captures only the lock, not the speech area, and holds it for the whole read, so a job
        // writing the delivered list cannot change the files midway.
        const std::lock_guard guard(*lock);
        read();
    };
    const SpeechHistories& histories = areas_.speech->speech_histories();
    // The unconfirmed files are read without a lock; only the delivered JSON and HTML files share
    // list_lock.
    sources.append(
        file_source(QStringLiteral("nicht-bestaetigte-vorlesungen.json"), histories.unconfirmed_json_path()));
    sources.append(
        file_source(QStringLiteral("nicht-bestaetigte-vorlesungen.html"), histories.unconfirmed_html_path()));
    sources.append(file_source(QStringLiteral("uebergebene-vorlesungen.json"),
                               histories.delivered_json_path(), list_lock));
    sources.append(file_source(QStringLiteral("uebergebene-vorlesungen.html"),
                               histories.delivered_html_path(), list_lock));
    // The file has its own member name: a ZIP holds one member per name.
    sources.append(file_source(QStringLiteral("gui-haengerberichte-datei.txt"), ctx_.hang_report_path));
    sources.append(file_source(QStringLiteral("settings.json"), ctx_.store.path()));
    // The archive is read under its write lock after its journal is folded in. A failed fold is
    // only logged and the file is still read as it stands, so the member is not dropped for that.
    sources.append(file_source(QStringLiteral("headline-archive.json"), ctx_.archive->path(),
                               [archive = ctx_.archive](const std::function<void()>& read) {
                                   const std::lock_guard guard(archive->write_lock());
                                   try {
                                       archive->fold_journal(); // the file then holds every check
                                   } catch (const ArchiveFileError& error) {
                                       get_logger().warning(
                                           QStringLiteral("Archivjournal nicht eingearbeitet | fehler=%1")
                                               .arg(error.message()));
                                   }
                                   read();
                               }));
    const QString data_catalog = QDir(ctx_.store.base_dir()).filePath(QLatin1String(CATALOG_FILE_NAME));
    // A catalog in the data folder takes precedence; without one, the delivered resource file is
    // packed under the same member name.
    sources.append(file_source(
        QLatin1String(CATALOG_FILE_NAME),
        QFileInfo::exists(data_catalog) ? data_catalog : resource_path(QLatin1String(CATALOG_FILE_NAME))));
    const QString log_path = get_logger().file_path();
    // The log joins the report under its own file name, and only when the logger has a file path.
    if (!log_path.isEmpty()) {
        sources.append(file_source(QFileInfo(log_path).fileName(), log_path));
    }
    return sources;
}

void SystemArea::report_issue() {
    // A second request while a report is being built is ignored without a dialog.
    if (error_report_running_) {
        return;
    }
    _open_modal_dialog_when_free([this] {
        const QString question = QStringLiteral(
            "Es wird jetzt ein Fehlerbericht vorbereitet.\n\nDie App sammelt Einstellungen, Feedliste, "
            "Archiv und Protokoll in einer ZIP-Datei. Danach wird ein vorbereiteter E-Mail-Entwurf "
            "geöffnet. Bitte prüfen Sie den Inhalt bei Bedarf vor dem Versenden.\n\nFortfahren?");
        // Checked again because the dialog may open later, after another report has started or
        // quitting has begun. A plain cancel logs and emits error_report_done with an empty path
        // and an empty error, while an overlap or a quit ends silently.
        if (error_report_running_ || !_dialogs().question(question) || ctx_.quitting) {
            if (!ctx_.quitting && !error_report_running_) {
                get_logger().info(QStringLiteral("Fehlerbericht abgebrochen"));
                emit error_report_done({}, {});
            }
            return;
        }
        ErrorReportJob job;
        // Gathering the texts runs under a catch-all. A throw ends in the same handler as a failed
        // build, with a generic message, and the running flag has not been set yet.
        try {
            job.report_dir = ctx_.report_dir;
            job.sources = _error_report_sources();
            job.support_address = QLatin1String(SUPPORT_EMAIL);
#ifdef Q_OS_WIN
            // On Windows the draft is opened through the .eml association instead, as
            // _open_email_draft shows.
            job.find_mail_program = false;
#endif
        } catch (...) {
            get_logger().exception(QStringLiteral("Fehlerbericht fehlgeschlagen"));
            _handle_error_report_built(
                ErrorReportResult{{}, {}, std::nullopt, QStringLiteral("Unbekannter Fehler")});
            return;
        }
        // Set only once the job is ready, and cleared first thing in _handle_error_report_built.
        // The worker gets queue and job by value, not this.
        error_report_running_ = true;
        ctx_.workers.start(QStringLiteral("MerevaneErrorReport"),
                           [queue = ctx_.ui_queue, job = std::move(job)] {
                               queue->post(QStringLiteral("error_report_finished"), build_error_report(job));
                           });
    });
}

void SystemArea::_handle_error_report_built(const ErrorReportResult& result) {
    // Cleared before anything else, so a new report can be asked for even while an error or result
    // dialog is still open.
    error_report_running_ = false;
    if (!result.error.isEmpty()) {
        get_logger().error(QStringLiteral("Fehlerbericht fehlgeschlagen | fehler=%1").arg(result.error));
        const QString text =
            QStringLiteral("Der Fehlerbericht konnte nicht erstellt werden.\n") + result.error;
        _open_modal_dialog_when_free([this, text] { _dialogs().error(text); });
        emit error_report_done({}, result.error);
        return;
    }
    // Stored before the dialog because _open_email_draft reads it on systems other than Windows.
    mail_compose_ = result.compose;
    _open_modal_dialog_when_free([this, result] {
        const SystemDialogs dialogs = _dialogs();
        const QString zip_path = QDir::toNativeSeparators(result.zip_path);
        // The ZIP path goes to the clipboard before any mail program opens, so the user can attach
        // it by hand if the fallback link is used.
        dialogs.set_clipboard(zip_path);
        if (!_open_email_draft(result.draft_path)) {
            _open_support_mail_fallback(result.zip_path);
        }
        get_logger().info(QStringLiteral("Fehlerbericht erstellt | pfad=%1").arg(zip_path));
        // Emitted before the information dialog, so listeners get the result without waiting for
        // the user to close it.
        emit error_report_done(result.zip_path, {});
        dialogs.information(
            QStringLiteral(
                "Der Fehlerbericht wurde erstellt und der Pfad wurde in die Zwischenablage kopiert.\n\n") +
            zip_path);
        // Quitting may have begun while the information dialog was open; in that case no further
        // question is asked.
        if (ctx_.quitting) {
            return;
        }
        if (dialogs.question(QStringLiteral("Fehlerbericht-Ordner jetzt öffnen?")) && !ctx_.quitting) {
            _open_path_in_explorer(QFileInfo(result.zip_path).absolutePath());
        }
    });
}

bool SystemArea::_open_email_draft(const QString& draft_path) {
#ifdef Q_OS_WIN
    // The mail program registered for .eml files opens it as an unsent draft; nothing else counts.
    return _dialogs().open_url(QUrl::fromLocalFile(draft_path));
#else
    // The draft stays in the report folder; a mail program whose command line takes an attachment gets
    // the ZIP directly, every other case is the mailto fallback.
    Q_UNUSED(draft_path);
    // No compose command from the last build means false, which makes the caller fall back to the
    // mailto link.
    if (!mail_compose_) {
        return false;
    }
    const bool started = _dialogs().start_program(mail_compose_->program, mail_compose_->arguments);
    if (!started) {
        get_logger().warning(QStringLiteral("Mailprogramm konnte nicht gestartet werden | programm=%1")
                                 .arg(mail_compose_->program));
    }
    return started;
#endif
}

bool SystemArea::_open_support_mail_fallback(const QString& zip_path) {
    // The link bytes are taken as already percent-encoded. StrictMode makes malformed bytes yield
    // an invalid URL instead of a repaired one; open_url then fails on it, and the failure is
    // logged.
    const QUrl link =
        QUrl::fromEncoded(support_mailto_link(QLatin1String(SUPPORT_EMAIL), zip_path), QUrl::StrictMode);
    const bool opened = _dialogs().open_url(link);
    if (!opened) {
        get_logger().warning(QStringLiteral("Mail-Link konnte nicht geöffnet werden"));
    }
    return opened;
}

void SystemArea::_open_path_in_explorer(const QString& path) {
    // Made absolute so the opened URL and the error text both show the full path.
    const QString resolved = QFileInfo(path).absoluteFilePath();
    if (!_dialogs().open_url(QUrl::fromLocalFile(resolved))) {
        _dialogs().error(QStringLiteral("Der Pfad konnte nicht geöffnet werden.\n\n%1")
                             .arg(QDir::toNativeSeparators(resolved)));
    }
}

} // namespace merevane
