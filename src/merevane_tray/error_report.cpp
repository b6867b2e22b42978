// "Fehler melden": the texts of the report are taken on the UI thread, the files are read and packed on
// the worker "MerevaneErrorReport" (the archive under its lock), and the draft is opened in the mail program.

#include "app_logging/app_logging.h"
#include "app_metadata/app_metadata.h"
#include "feed_health/feed_health.h"
#include "merevane_tray/merevane_tray_app.h"
#include "merevane_tray/tray_texts.h"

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
    return ReportSource{QLatin1String(member), text.toUtf8(), {}, {}};
}

ReportSource file_source(const QString& member, const QString& path,
                         std::function<void(const std::function<void()>&)> under_lock = {}) {
    return ReportSource{member, std::nullopt, path, std::move(under_lock)};
}

} // namespace

QString MerevaneTrayApp::_support_system_text() const {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    int active = 0;
    int quarantined = 0;
    for (const FeedConfig& feed : settings_.feeds) {
        const bool in_quarantine = _is_feed_quarantined(feed, settings_.feed_statuses, now);
        quarantined += in_quarantine ? 1 : 0;
        active += feed.enabled && !feed.url.trimmed().isEmpty() && !in_quarantine ? 1 : 0;
    }
    const AutostartStatus autostart = autostart_status(settings_.autostart_enabled);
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
        QStringLiteral("Datenordner: ") + QDir::toNativeSeparators(store_.base_dir()),
        QStringLiteral("Logdatei: ") + QDir::toNativeSeparators(get_logger().file_path()),
        QStringLiteral("Feeds: %1").arg(settings_.feeds.size()),
        QStringLiteral("Aktive Feeds: %1").arg(active),
        QStringLiteral("Autostart laut Einstellung: ") + yes_no(settings_.autostart_enabled),
        QStringLiteral("Autostart technisch in Ordnung: ") +
            yes_no(!settings_.autostart_enabled || autostart.enabled_ok()),
#ifdef Q_OS_WIN
        QStringLiteral("Autostart Benutzer-SID: ") +
#else
        QStringLiteral("Autostart Benutzer-ID: ") +
#endif
            (autostart.current_user_sid.isEmpty() ? QStringLiteral("(unbekannt)")
                                                  : autostart.current_user_sid),
        QStringLiteral("Feeds in Quarantäne: %1").arg(quarantined),
        QStringLiteral("Letzte Prüfung: ") + _last_check_text(settings_.last_check_iso),
    };
    return lines.join(u'\n') + u'\n';
}

QList<ReportSource> MerevaneTrayApp::_error_report_sources() {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QList<ReportSource> sources{
        text_source("system.txt", _support_system_text()),
        text_source("autostart-diagnose.txt", _autostart_diagnostics_text()),
        text_source("vorlese-diagnose.txt", _speech_diagnostics_text()),
        text_source("feed-gesundheit.txt",
                    _feed_health_report_text(settings_.feeds, settings_.feed_statuses, now)),
        text_source("vorlese-warteschlange.txt", _speech_queue_text()),
        text_source("nicht-bestaetigte-vorlesungen.txt", _unconfirmed_speech_report_text()),
        text_source("uebergebene-vorlesungen.txt", _delivered_speech_report_text()),
        text_source("gui-latenz.txt", latency_->_gui_latency_report_text()),
        text_source("gui-haengerberichte.txt", latency_->_gui_hang_report_text()),
    };
    const QString queue_page = _write_speech_queue_html();
    if (queue_page.isEmpty()) {
        get_logger().warning(
            QStringLiteral("Vorlese-Warteschlange konnte nicht in den Fehlerbericht geschrieben werden"));
    } else {
        sources.append(file_source(QStringLiteral("vorlese-warteschlange.html"), queue_page));
    }
    // The delivered list is written by jobs that hold this lock.
    const auto list_lock = [lock = delivered_list_lock_](const std::function<void()>& read) {
        const std::lock_guard guard(*lock);
        read();
    };
    const SpeechHistories& histories = *speech_histories_;
    sources.append(
        file_source(QStringLiteral("nicht-bestaetigte-vorlesungen.json"), histories.unconfirmed_json_path()));
    sources.append(
        file_source(QStringLiteral("nicht-bestaetigte-vorlesungen.html"), histories.unconfirmed_html_path()));
    sources.append(file_source(QStringLiteral("uebergebene-vorlesungen.json"),
                               histories.delivered_json_path(), list_lock));
    sources.append(file_source(QStringLiteral("uebergebene-vorlesungen.html"),
                               histories.delivered_html_path(), list_lock));
    // The file has its own member name: a ZIP holds one member per name.
    sources.append(file_source(QStringLiteral("gui-haengerberichte-datei.txt"), hang_report_path_));
    sources.append(file_source(QStringLiteral("settings.json"), store_.path()));
    sources.append(file_source(QStringLiteral("headline-archive.json"), archive_->path(),
                               [archive = archive_](const std::function<void()>& read) {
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
    const QString data_catalog = QDir(store_.base_dir()).filePath(QLatin1String(CATALOG_FILE_NAME));
    sources.append(file_source(
        QLatin1String(CATALOG_FILE_NAME),
        QFileInfo::exists(data_catalog) ? data_catalog : resource_path(QLatin1String(CATALOG_FILE_NAME))));
    const QString log_path = get_logger().file_path();
    if (!log_path.isEmpty()) {
        sources.append(file_source(QFileInfo(log_path).fileName(), log_path));
    }
    return sources;
}

void MerevaneTrayApp::report_issue() {
    if (error_report_running_) {
        return;
    }
    _open_modal_dialog_when_free([this] {
        const QString question = QStringLiteral(
            "Es wird jetzt ein Fehlerbericht vorbereitet.\n\nDie App sammelt Einstellungen, Feedliste, "
            "Archiv und Protokoll in einer ZIP-Datei. Danach wird ein vorbereiteter E-Mail-Entwurf "
            "geöffnet. Bitte prüfen Sie den Inhalt bei Bedarf vor dem Versenden.\n\nFortfahren?");
        if (error_report_running_ || !_dialogs().question(question) || quitting_) {
            if (!quitting_ && !error_report_running_) {
                get_logger().info(QStringLiteral("Fehlerbericht abgebrochen"));
                emit error_report_done({}, {});
            }
            return;
        }
        ErrorReportJob job;
        try {
            job.report_dir = report_dir_;
            job.sources = _error_report_sources();
            job.support_address = QLatin1String(SUPPORT_EMAIL);
#ifdef Q_OS_WIN
            job.find_mail_program = false;
#endif
        } catch (...) {
            get_logger().exception(QStringLiteral("Fehlerbericht fehlgeschlagen"));
            _handle_error_report_built(
                ErrorReportResult{{}, {}, std::nullopt, QStringLiteral("Unbekannter Fehler")});
            return;
        }
        error_report_running_ = true;
        workers_.start(QStringLiteral("MerevaneErrorReport"), [queue = ui_queue_, job = std::move(job)] {
            queue->post(QStringLiteral("error_report_finished"), build_error_report(job));
        });
    });
}

void MerevaneTrayApp::_handle_error_report_built(const ErrorReportResult& result) {
    error_report_running_ = false;
    if (!result.error.isEmpty()) {
        get_logger().error(QStringLiteral("Fehlerbericht fehlgeschlagen | fehler=%1").arg(result.error));
        const QString text =
            QStringLiteral("Der Fehlerbericht konnte nicht erstellt werden.\n") + result.error;
        _open_modal_dialog_when_free([this, text] { _dialogs().error(text); });
        emit error_report_done({}, result.error);
        return;
    }
    mail_compose_ = result.compose;
    _open_modal_dialog_when_free([this, result] {
        const SystemDialogs dialogs = _dialogs();
        const QString zip_path = QDir::toNativeSeparators(result.zip_path);
        dialogs.set_clipboard(zip_path);
        if (!_open_email_draft(result.draft_path)) {
            _open_support_mail_fallback(result.zip_path);
        }
        get_logger().info(QStringLiteral("Fehlerbericht erstellt | pfad=%1").arg(zip_path));
        emit error_report_done(result.zip_path, {});
        dialogs.information(
            QStringLiteral(
                "Der Fehlerbericht wurde erstellt und der Pfad wurde in die Zwischenablage kopiert.\n\n") +
            zip_path);
        if (quitting_) {
            return;
        }
        if (dialogs.question(QStringLiteral("Fehlerbericht-Ordner jetzt öffnen?")) && !quitting_) {
            _open_path_in_explorer(QFileInfo(result.zip_path).absolutePath());
        }
    });
}

bool MerevaneTrayApp::_open_email_draft(const QString& draft_path) {
#ifdef Q_OS_WIN
    // The mail program registered for .eml files opens it as an unsent draft; nothing else counts.
    return _dialogs().open_url(QUrl::fromLocalFile(draft_path));
#else
    // The draft stays in the report folder; a mail program whose command line takes an attachment gets
    // the ZIP directly, every other case is the mailto fallback.
    Q_UNUSED(draft_path);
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

bool MerevaneTrayApp::_open_support_mail_fallback(const QString& zip_path) {
    const QUrl link =
        QUrl::fromEncoded(support_mailto_link(QLatin1String(SUPPORT_EMAIL), zip_path), QUrl::StrictMode);
    const bool opened = _dialogs().open_url(link);
    if (!opened) {
        get_logger().warning(QStringLiteral("Mail-Link konnte nicht geöffnet werden"));
    }
    return opened;
}

void MerevaneTrayApp::_open_path_in_explorer(const QString& path) {
    const QString resolved = QFileInfo(path).absoluteFilePath();
    if (!_dialogs().open_url(QUrl::fromLocalFile(resolved))) {
        _dialogs().error(QStringLiteral("Der Pfad konnte nicht geöffnet werden.\n\n%1")
                             .arg(QDir::toNativeSeparators(resolved)));
    }
}

} // namespace merevane
