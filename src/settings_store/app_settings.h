#pragma once

// The record of everything the program remembers between runs, the per-feed check status and the
// sanitisers that keep numbers and choices in range. Reading is tolerant: a missing key takes its
// default, a value of the wrong kind falls back or is clamped, and no file content stops the program.

#include "json_io/json_io.h"
#include "rss_service/records.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <rapidjson/stringbuffer.h>
#include <utility>

namespace merevane {

inline constexpr int MAX_PERSISTED_NEWSTICKER_HEADLINES = 3000;
inline constexpr int MAX_DEFERRED_SPEECH_HEADLINES = 300;
inline constexpr const char* FILTER_VALUE_SEPARATOR = "|";

inline constexpr int MIN_NEWSTICKER_SOURCE_LIMIT = 0;
inline constexpr int MAX_NEWSTICKER_SOURCE_LIMIT = 500;
inline constexpr double MIN_FEED_PANED_FRACTION = 0.24;
inline constexpr double MAX_FEED_PANED_FRACTION = 0.74;
inline constexpr double DEFAULT_FEED_PANED_FRACTION = 0.42;

// A map that keeps insertion order, as the file does: a new key goes to the end, a new value for an
// existing key leaves it in place. The order decides ties when the seen maps are trimmed.
template <typename V> class OrderedMap {
public:
    using Entry = std::pair<QString, V>;
    using const_iterator = typename QList<Entry>::const_iterator;

    bool contains(const QString& key) const { return index_.contains(key); }
    const V* find(const QString& key) const {
        const auto it = index_.constFind(key);
        return it == index_.cend() ? nullptr : &entries_[*it].second;
    }
    V value(const QString& key, const V& fallback = V()) const {
        const V* found = find(key);
        return found == nullptr ? fallback : *found;
    }
    void insert(const QString& key, V value) {
        const auto it = index_.constFind(key);
        if (it != index_.cend()) {
            entries_[*it].second = std::move(value);
            return;
        }
        index_.insert(key, entries_.size());
        entries_.append(Entry(key, std::move(value)));
    }
    bool remove(const QString& key) {
        const auto it = index_.constFind(key);
        if (it == index_.cend()) {
            return false;
        }
        entries_.removeAt(*it);
        rebuild_index();
        return true;
    }
    void clear() {
        entries_.clear();
        index_.clear();
    }
    void reserve(qsizetype size) {
        entries_.reserve(size);
        index_.reserve(size);
    }
    qsizetype size() const { return entries_.size(); }
    bool isEmpty() const { return entries_.isEmpty(); }
    const QList<Entry>& entries() const { return entries_; }
    const_iterator begin() const { return entries_.cbegin(); }
    const_iterator end() const { return entries_.cend(); }
    QStringList keys() const {
        QStringList result;
        result.reserve(entries_.size());
        for (const Entry& entry : entries_) {
            result.append(entry.first);
        }
        return result;
    }
    // Equal when the same entries are in the same order.
    bool operator==(const OrderedMap& other) const { return entries_ == other.entries_; }

private:
    void rebuild_index() {
        index_.clear();
        index_.reserve(entries_.size());
        for (qsizetype i = 0; i < entries_.size(); ++i) {
            index_.insert(entries_[i].first, i);
        }
    }

    QList<Entry> entries_;
    QHash<QString, qsizetype> index_;
};

// Check status of one feed, keyed by the feed's address in `AppSettings::feed_statuses`.
struct FeedStatus {
    QString last_checked_iso;
    QString latest_item_iso;
    QString latest_title;
    int headline_count = 0;
    QString last_error;
    double duration_seconds = 0.0;
    double average_duration_seconds = 0.0;
    int check_count = 0;
    int error_count = 0;
    int consecutive_error_count = 0;
    QString last_success_iso;
    QString quarantined_until_iso;
    QString quarantine_reason;

    bool operator==(const FeedStatus&) const = default;

    json::Value as_dict(json::Allocator& allocator) const;
    static FeedStatus from_dict(const json::Value& value);
};

// One headline confirmed as spoken; the seven keys in field order.
struct SpeechHistoryEntry {
    QString spoken_iso;
    QString source;
    QString title;
    QString feed_url;
    QString language;
    QString published_iso;
    QString uid;

    bool operator==(const SpeechHistoryEntry&) const = default;

    json::Value as_dict(json::Allocator& allocator) const;
    static SpeechHistoryEntry from_dict(const json::Value& value);
};

struct AppSettings {
    bool active = true;
    bool autostart_enabled = false;
    bool sound_enabled = true;
    bool speech_deferred = false;
    bool newsticker_enabled = false;
    int newsticker_source_limit = 0;
    bool newsticker_limit_prompted = false;
    QString speech_voice_id;
    OrderedMap<QString> language_voice_ids;
    int check_interval_minutes = 30;
    int max_spoken_new_headlines = 5;
    int speech_rate_percent = 100;
    int speech_batch_seconds = 90;
    bool first_run_completed = false;
    QString last_check_iso;
    QString last_update_check_iso;
    QString last_update_notice_version;
    QString update_deadline_version;
    QString update_deadline_first_notice_iso;
    QString update_deadline_protected;
    QString last_settings_backup_date;
    QString last_suggestion_catalog_refresh_iso;
    QString main_window_geometry;
    QString main_window_state = QStringLiteral("normal");
    QString main_window_selected_tab = QStringLiteral("feeds");
    QString headline_popup_geometry;
    QString newsticker_geometry;
    double feed_paned_fraction = DEFAULT_FEED_PANED_FRACTION;
    QString feed_category_filter;
    QString feed_language_filter;
    bool feed_current_only = false;
    QString feed_sort_column = QStringLiteral("nr");
    bool feed_sort_reverse = false;
    QString suggestion_sort_column = QStringLiteral("name");
    bool suggestion_sort_reverse = false;
    QString archive_search;
    QString archive_feed_filter;
    QString archive_category_filter;
    bool archive_today_only = false;
    bool archive_full_search = false;
    QString archive_sort_column = QStringLiteral("date");
    bool archive_sort_reverse = true;
    QStringList feed_visible_columns;
    OrderedMap<int> feed_column_widths;
    QList<FeedConfig> feeds;
    OrderedMap<FeedStatus> feed_statuses;
    QList<Headline> recent_headlines;
    QList<Headline> newsticker_headlines;
    QList<Headline> deferred_speech_headlines;
    OrderedMap<QString> seen_uids;
    OrderedMap<QString> seen_content_keys;
    QList<SpeechHistoryEntry> speech_history;

    bool operator==(const AppSettings&) const = default;

    // The 52 fields in field order with the write rules (sanitised numbers, capped lists).
    json::Value as_dict(json::Allocator& allocator) const;
    // Reads every field on its own; unreadable values and items of the wrong kind fall back, the rest
    // is still read. A value that is not an object gives the defaults.
    static AppSettings from_dict(const json::Value& value);
};

// The text of a save into `buffer` (cleared first): "schema", "saved_iso", then the 52 fields as
// `as_dict` gives them, two-space indented, non-ASCII as itself, no final line break.
void write_settings_payload(const AppSettings& settings, const QString& saved_iso,
                            rapidjson::StringBuffer& buffer);

// The public sanitisers take a stored value or a value typed into the user interface.
int sanitize_interval(const json::Value& value);
int sanitize_interval(const QString& text);
int sanitize_interval(double number);
int sanitize_spoken_headline_limit(const json::Value& value);
int sanitize_spoken_headline_limit(const QString& text);
int sanitize_spoken_headline_limit(double number);
int sanitize_speech_rate_percent(const json::Value& value);
int sanitize_speech_rate_percent(const QString& text);
int sanitize_speech_rate_percent(double number);
int sanitize_speech_batch_seconds(const json::Value& value);
int sanitize_speech_batch_seconds(const QString& text);
int sanitize_speech_batch_seconds(double number);
int sanitize_newsticker_source_limit(const json::Value& value);
int sanitize_newsticker_source_limit(const QString& text);
int sanitize_newsticker_source_limit(double number);

double _sanitize_fraction(const json::Value& value, double minimum, double maximum, double fallback);
double _sanitize_fraction(double number, double minimum, double maximum, double fallback);
QString _sanitize_window_state(const json::Value& value);
QString _sanitize_window_state(const QString& text);
QString _coerce_filter_text(const json::Value& value);
OrderedMap<int> _load_int_dict(const json::Value& value);
double _safe_float(const json::Value& value);
int _safe_int(const json::Value& value);
QList<SpeechHistoryEntry> _load_speech_history(const json::Value& value);

} // namespace merevane
