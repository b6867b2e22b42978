#pragma once

// The records of what was handed to speech: the delivered list (every headline at hand-over), the
// unconfirmed list (handed over but not confirmed as spoken) and the spoken history in the settings. Both
// lists live in JSON files in the data folder, each mirrored into a sortable local HTML page; the speech
// queue can be exported as a page of its own.

#include "rss_service/records.h"
#include "settings_store/app_settings.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <functional>
#include <optional>
#include <stdexcept>

namespace merevane {

inline constexpr const char* UNCONFIRMED_SPEECH_FILENAME = "nicht-bestaetigte-vorlesungen.json";
inline constexpr const char* UNCONFIRMED_SPEECH_HTML_FILENAME = "nicht-bestaetigte-vorlesungen.html";
inline constexpr const char* DELIVERED_SPEECH_FILENAME = "uebergebene-vorlesungen.json";
inline constexpr const char* DELIVERED_SPEECH_HTML_FILENAME = "uebergebene-vorlesungen.html";
inline constexpr const char* SPEECH_QUEUE_EXPORT_FILENAME = "vorlese-warteschlange.html";
// A list file that cannot be read is moved here before the next save replaces it, so nothing is lost.
inline constexpr const char* UNCONFIRMED_SPEECH_DEFECT_FILENAME = "nicht-bestaetigte-vorlesungen.defekt.json";
inline constexpr const char* DELIVERED_SPEECH_DEFECT_FILENAME = "uebergebene-vorlesungen.defekt.json";

inline constexpr int MAX_UNCONFIRMED_SPEECH_ITEMS = 300;
inline constexpr int MAX_DELIVERED_SPEECH_ITEMS = 500;
inline constexpr int SPEECH_LIST_SCHEMA = 1;
inline constexpr int SPEECH_REPORT_MAX_LINES = 100;
// Larger list files are treated as unreadable instead of exhausting memory.
inline constexpr qint64 SPEECH_LIST_MAX_FILE_BYTES = 32LL * 1024 * 1024;

// One entry of the unconfirmed list; every value is text.
struct UnconfirmedSpeechItem {
    QString recorded_iso;
    QString reason;
    QString backend;
    QString error;
    QString source;
    QString title;
    QString feed_url;
    QString language;
    QString published_iso;
    QString uid;

    bool operator==(const UnconfirmedSpeechItem&) const = default;
};

// One entry of the delivered list; every value is text.
struct DeliveredSpeechItem {
    QString delivered_iso;
    QString reason;
    QString batch_id;
    QString source;
    QString title;
    QString feed_url;
    QString language;
    QString published_iso;
    QString uid;

    bool operator==(const DeliveredSpeechItem&) const = default;
};

// A list file or page that could not be written.
class SpeechListError : public std::runtime_error {
public:
    explicit SpeechListError(const QString& message);
    QString message() const { return message_; }

private:
    QString message_;
};

// The two list files, their pages and the queue export in one data folder. Not synchronised: a caller that
// uses it from more than one thread (the application writes the delivered list on a job) serialises the
// calls on each list itself. Reading is tolerant (a missing or damaged file reads as an empty list),
// writing throws SpeechListError.
class SpeechHistories {
public:
    using Clock = std::function<QDateTime()>;

    // `clock` gives the current time (UTC); empty: the system clock.
    explicit SpeechHistories(QString base_dir, Clock clock = {});

    QString base_dir() const { return base_dir_; }
    QString unconfirmed_json_path() const;
    QString unconfirmed_html_path() const;
    QString delivered_json_path() const;
    QString delivered_html_path() const;
    QString queue_export_path() const;

    QList<UnconfirmedSpeechItem> _load_unconfirmed_speech_items() const;
    // Writes the JSON file (first 300 entries) and then its page.
    void _save_unconfirmed_speech_items(const QList<UnconfirmedSpeechItem>& items);
    // One entry per headline with the result's status (reason), back-end and error, in front of the old
    // entries; an old entry with the uid of a new one is dropped.
    void _record_unconfirmed_speech_headlines(const QList<Headline>& headlines, const QString& status,
                                              const QString& backend, const QString& error);
    // Removes the entries of these headlines' uids; saves only when something was removed.
    void _clear_confirmed_unconfirmed_speech(const QList<Headline>& headlines);
    // Returns the page's path.
    QString _write_unconfirmed_speech_html(const std::optional<QList<UnconfirmedSpeechItem>>& items = {});
    QString _unconfirmed_speech_report_text() const;

    QList<DeliveredSpeechItem> _load_delivered_speech_items() const;
    void _save_delivered_speech_items(const QList<DeliveredSpeechItem>& items);
    // One entry per headline in front of the old ones, duplicates kept; at most 500 are saved.
    void _record_delivered_speech_headlines(const QList<Headline>& headlines, const QString& reason,
                                            const QString& batch_id);
    QString _write_delivered_speech_html(const std::optional<QList<DeliveredSpeechItem>>& items = {});
    QString _delivered_speech_report_text() const;

    // `deferred` newest first, `pending` batch after batch. Returns the page's path.
    QString _write_speech_queue_html(const QList<Headline>& deferred, const QList<Headline>& pending,
                                     bool speech_deferred);

private:
    QDateTime now_utc() const;

    QString base_dir_;
    Clock clock_;
};

// The headline's published time, else its fetched time.
QString _speech_headline_time_iso(const Headline& headline);

// Puts one entry per headline (all stamped `now_iso`) in front of the history and cuts it to 80.
void _record_spoken_headlines(QList<SpeechHistoryEntry>& history, const QList<Headline>& headlines,
                              const QString& now_iso);

// The headlines the delivered entries stand for, for marking them seen at start: entries without uid and
// title are skipped; the fetched time is the hand-over time, else `now_iso`.
QList<Headline> _headlines_from_delivered_speech_items(const QList<DeliveredSpeechItem>& items,
                                                       const QString& now_iso);

// The pages, built from their entries; `written_local` is the time of writing shown in the page.
QByteArray _unconfirmed_speech_page(const QList<UnconfirmedSpeechItem>& items,
                                    const QDateTime& written_local);
QByteArray _delivered_speech_page(const QList<DeliveredSpeechItem>& items, const QDateTime& written_local);
QByteArray _speech_queue_page(const QList<Headline>& deferred, const QList<Headline>& pending,
                              bool speech_deferred, const QDateTime& written_local);

// True for a link that may appear as a link on a local page: http and https only.
bool _is_web_link(const QString& link);

} // namespace merevane
