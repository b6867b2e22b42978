#include "app_logging/app_logging.h"
#include "merevane_tray/app_areas.h"
#include "merevane_tray/archive_area.h"
#include "merevane_tray/speech_area.h"
#include "rss_service/dates.h"
#include "rss_service/identity.h"
#include "settings_store/seen_bookkeeping.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>
#include <chrono>
#include <exception>

// The speech lists of the application: the delivered and unconfirmed lists, the spoken history, and the
// local pages made from them.

namespace merevane {

namespace {

// The jobs that write the delivered-speech list.
constexpr char SPEECH_LISTS_THREAD_NAME[] = "MerevaneSpeechLists";

// A speech list that cannot be written is logged; speech and the check cycle go on.
bool guard_speech_list(const char* what, const std::function<void()>& write) {
    try {
        write();
        return true;
    } catch (const std::exception& error) {
        get_logger().error(
            QStringLiteral("Vorleseliste konnte nicht geschrieben werden | liste=%1 | fehler=%2")
                .arg(QLatin1String(what), QString::fromUtf8(error.what())));
    } catch (...) {
        get_logger().error(
            QStringLiteral("Vorleseliste konnte nicht geschrieben werden | liste=%1 | fehler=unbekannt")
                .arg(QLatin1String(what)));
    }
    return false;
}

} // namespace

void SpeechArea::_seed_seen_from_delivered_speech_history() {
    const QList<DeliveredSpeechItem> items = speech_histories_->_load_delivered_speech_items();
    if (items.isEmpty()) {
        return;
    }
    const QList<Headline> headlines = _headlines_from_delivered_speech_items(items, utc_now_iso());
    if (headlines.isEmpty()) {
        return;
    }
    mark_seen(ctx_.settings, headlines);
    try {
        ctx_.store.save(ctx_.settings);
    } catch (...) {
        get_logger().exception(
            QStringLiteral("Gelesen-Status aus Vorlesehistorie konnte nicht gespeichert werden"));
        return;
    }
    get_logger().info(
        QStringLiteral("Gelesen-Status aus Vorlesehistorie aufgefrischt | anzahl=%1").arg(headlines.size()));
}

bool SpeechArea::_guard_speech_list(const char* what, const std::function<void()>& write) {
    return guard_speech_list(what, write);
}

void SpeechArea::_record_delivered_speech_headlines(const QList<Headline>& headlines, const QString& reason,
                                                    const QString& batch_id) {
    // Rewriting the list and its page (with fsync) takes tens of milliseconds; the hand-over to speech
    // must not wait for it. One job at a time holds the list's lock, so none loses another's entries.
    ctx_.workers.start(
        QString::fromLatin1(SPEECH_LISTS_THREAD_NAME),
        [histories = speech_histories_, lock = delivered_list_lock_, headlines, reason, batch_id] {
            const std::lock_guard guard(*lock);
            guard_speech_list("uebergeben", [&] {
                histories->_record_delivered_speech_headlines(headlines, reason, batch_id);
            });
        });
}

void SpeechArea::_wait_for_speech_list_jobs(int timeout_ms) {
    if (!ctx_.workers.wait_for(QString::fromLatin1(SPEECH_LISTS_THREAD_NAME),
                               std::chrono::milliseconds(timeout_ms))) {
        get_logger().warning(QStringLiteral("Vorleseliste wird beim Beenden noch geschrieben"));
    }
}

void SpeechArea::_record_unconfirmed_speech_headlines(const QList<Headline>& headlines,
                                                      const SpeechResult& result) {
    _guard_speech_list("nicht_bestaetigt", [&] {
        speech_histories_->_record_unconfirmed_speech_headlines(headlines, result.status, result.backend,
                                                                result.error);
    });
}

void SpeechArea::_clear_confirmed_unconfirmed_speech(const QList<Headline>& headlines) {
    _guard_speech_list("nicht_bestaetigt",
                       [&] { speech_histories_->_clear_confirmed_unconfirmed_speech(headlines); });
}

void SpeechArea::_record_spoken_headlines(const QList<Headline>& headlines) {
    merevane::_record_spoken_headlines(ctx_.settings.speech_history, headlines, utc_now_iso());
}

QString SpeechArea::_write_speech_queue_html() {
    QString path;
    _guard_speech_list("warteschlange", [&] {
        path = speech_histories_->_write_speech_queue_html(
            sort_headlines(ctx_.settings.deferred_speech_headlines), _pending_speech_headlines(),
            ctx_.settings.speech_deferred);
    });
    return path;
}

void SpeechArea::open_speech_queue_export() {
    const QString path = _write_speech_queue_html();
    if (!path.isEmpty()) {
        _open_local_page(path);
    }
}

void SpeechArea::open_unconfirmed_speech_list() {
    QString path;
    _guard_speech_list("nicht_bestaetigt",
                       [&] { path = speech_histories_->_write_unconfirmed_speech_html(); });
    if (!path.isEmpty()) {
        _open_local_page(path);
    }
}

void SpeechArea::open_delivered_speech_list() {
    QString path;
    _guard_speech_list("uebergeben", [&] {
        const std::lock_guard guard(*delivered_list_lock_);
        path = speech_histories_->_write_delivered_speech_html();
    });
    if (!path.isEmpty()) {
        _open_local_page(path);
    }
}

QString SpeechArea::_unconfirmed_speech_report_text() const {
    return speech_histories_->_unconfirmed_speech_report_text();
}

QString SpeechArea::_delivered_speech_report_text() const {
    const std::lock_guard guard(*delivered_list_lock_);
    return speech_histories_->_delivered_speech_report_text();
}

void SpeechArea::_open_local_page(const QString& path) {
    if (speech_dialogs_.open_local_page) {
        speech_dialogs_.open_local_page(path);
        return;
    }
    // A page this program wrote itself, so a file address. Opened on the UI thread like every link
    // (see _open_url_async).
    const QUrl url = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
    if (!QDesktopServices::openUrl(url)) {
        get_logger().warning(QStringLiteral("Seite konnte nicht geöffnet werden | datei=%1").arg(url.toLocalFile()));
    }
}

} // namespace merevane
