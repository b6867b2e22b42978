/*
 * Defines the feed table's fixed column list and computes the table's content from the settings.
 * Startup helpers clean up stored values: the visible columns, the sort column, the pane fraction
 * and the column widths. Two helpers reduce category and language filter strings to one canonical
 * form. build_feed_rows turns each configured feed, its status and its recent headlines into one
 * FeedRow holding display texts, numeric sort keys and case-folded text keys. feed_display_order
 * then filters and stable-sorts indices into those rows. Rows are indexed by the COL_ constants
 * and feed_columns() by the same numbers, so both must list the columns in the same order.
 */
#include "ui/main_window/feed_columns.h"

#include "feed_health/feed_health.h"
#include "rss_service/dates.h"
#include "rss_service/identity.h"
#include "tts_service/voices.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace merevane::ui {

namespace {

// Missing or unreadable times get this key, so they sort before every real time in ascending
// order.
constexpr double EARLIEST = std::numeric_limits<double>::lowest();
constexpr qint64 RECENT_SECONDS = 24 * 3600;

// Blank strings give an invalid time without reaching the parser; other strings are parsed as UTC.
QDateTime read_time(const QString& iso) {
    if (iso.trimmed().isEmpty()) {
        return {};
    }
    return parse_iso_datetime(iso, Qt::UTC);
}

double time_value(const QString& iso) {
    const QDateTime time = read_time(iso);
    // Milliseconds since the epoch, stored as a double to fit the rows' numeric keys.
    return time.isValid() ? static_cast<double>(time.toMSecsSinceEpoch()) : EARLIEST;
}

QString count_text(int value) {
    // Zero is shown as an empty cell, while the numeric key stays 0 for sorting.
    return value == 0 ? QString() : QString::number(value);
}

} // namespace

// The delete column has no heading and nr has only "#", so both get words for menus; every other
// column uses its heading.
QString feed_column_menu_name(const FeedColumn& column) {
    if (column.key == QLatin1String("delete")) {
        return QStringLiteral("Löschen");
    }
    if (column.key == QLatin1String("nr")) {
        return QStringLiteral("# (Reihenfolge)");
    }
    return column.heading;
}

const std::array<FeedColumn, FEED_COLUMN_COUNT>& feed_columns() {
    // The array is static, so the returned reference stays valid. The last field marks a column
    // that feed_display_order sorts by number instead of by folded text.
    static const std::array<FeedColumn, FEED_COLUMN_COUNT> columns{{
        {QStringLiteral("delete"), QString(), 34, 24, QStringLiteral("Feed löschen"), true},
        {QStringLiteral("nr"), QStringLiteral("#"), 36, 28, QStringLiteral("Ursprüngliche Reihenfolge"),
         true},
        {QStringLiteral("active"), QStringLiteral("Aktiv"), 58, 42, QStringLiteral("Aktiv/Inaktiv"), true},
        {QStringLiteral("speech"), QStringLiteral("Vorlesen"), 78, 54,
         QStringLiteral("Vorlesen oder Stumm für diesen Feed"), true},
        {QStringLiteral("name"), QStringLiteral("Name"), 190, 70, QStringLiteral("Name des RSS-Feeds"),
         false},
        {QStringLiteral("category"), QStringLiteral("Kategorie"), 110, 68,
         QStringLiteral("Kategorie des RSS-Feeds"), false},
        {QStringLiteral("language"), QStringLiteral("Sprache"), 72, 54,
         QStringLiteral("Sprache für Vorlesen und Filter"), false},
        {QStringLiteral("latest"), QStringLiteral("Letzte Meldung"), 120, 82,
         QStringLiteral("Neueste gespeicherte Meldung dieses Feeds"), true},
        {QStringLiteral("headline"), QStringLiteral("Schlagzeile"), 320, 90,
         QStringLiteral("Neueste Schlagzeile dieses Feeds"), false},
        {QStringLiteral("checked"), QStringLiteral("Letzter Abruf"), 120, 82,
         QStringLiteral("Letzter Abruf dieses Feeds"), true},
        {QStringLiteral("count"), QStringLiteral("Anzahl"), 60, 48,
         QStringLiteral("Anzahl gelesener Meldungen beim letzten Abruf"), true},
        {QStringLiteral("duration"), QStringLiteral("Dauer"), 78, 54,
         QStringLiteral("Dauer des letzten Abrufs in Sekunden"), true},
        {QStringLiteral("average_duration"), QStringLiteral("Ø Dauer"), 78, 54,
         QStringLiteral("Durchschnittliche Abrufdauer dieser Quelle"), true},
        {QStringLiteral("errors"), QStringLiteral("Fehler"), 58, 42,
         QStringLiteral("Gesamtzahl der Abruffehler dieser Quelle"), true},
        {QStringLiteral("consecutive_errors"), QStringLiteral("In Folge"), 72, 48,
         QStringLiteral("Fehler in Folge; ab drei Fehlern wird die Quelle vorübergehend übersprungen"), true},
        {QStringLiteral("status"), QStringLiteral("Status"), 170, 70, QStringLiteral("Letzter Abrufstatus"),
         false},
        {QStringLiteral("url"), QStringLiteral("URL"), 360, 90, QStringLiteral("RSS-Adresse"), false},
    }};
    return columns;
}

QStringList feed_all_columns() {
    QStringList keys;
    for (const FeedColumn& column : feed_columns()) {
        keys.append(column.key);
    }
    return keys;
}

// A linear search that returns -1 for unknown keys; the startup helpers use this to drop stale
// keys.
int feed_column_index(const QString& key) {
    const auto& columns = feed_columns();
    for (int i = 0; i < FEED_COLUMN_COUNT; ++i) {
        if (columns[static_cast<size_t>(i)].key == key) {
            return i;
        }
    }
    return -1;
}

// This order is the preferred order of canonical category filters.
const QStringList& feed_categories() {
    static const QStringList categories{
        QStringLiteral("Politik"),        QStringLiteral("International"), QStringLiteral("Wissenschaft"),
        QStringLiteral("Klima & Umwelt"), QStringLiteral("Raumfahrt"),     QStringLiteral("Astronomie"),
        QStringLiteral("Vulkane"),        QStringLiteral("Erdbeben"),      QStringLiteral("Technik"),
        QStringLiteral("Gesellschaft"),   QStringLiteral("Wirtschaft"),    QStringLiteral("Sport"),
        QStringLiteral("Kultur"),         QStringLiteral("Gesundheit"),    QStringLiteral("Bildung"),
        QStringLiteral("Medien")};
    return categories;
}

const QStringList& _language_filter_order() {
    // Language codes in LANGUAGE_CHOICES order, built once on the first call.
    static const QStringList order = [] {
        QStringList codes;
        for (const LanguageChoice& choice : LANGUAGE_CHOICES) {
            codes.append(QString::fromUtf8(choice.code));
        }
        return codes;
    }();
    return order;
}

QSet<QString> _split_filter_values(const QString& raw, bool normalise_languages) {
    const QString text = raw.trimmed();
    QSet<QString> values;
    if (text.isEmpty()) {
        return values;
    }
    QStringList parts;
    // '|' takes precedence: a text containing both separators is split only at '|', and any
    // QChar(31) stays inside the parts.
    if (text.contains(QLatin1Char('|'))) {
        parts = text.split(QLatin1Char('|'));
    } else if (text.contains(QChar(31))) {
        parts = text.split(QChar(31));
    } else {
        parts = {text};
    }
    // Languages pass through normalize_language while other values are only trimmed; empty values
    // are dropped and the set removes duplicates. For example, " Sport | Politik |Sport" gives
    // {Sport, Politik}.
    for (const QString& part : parts) {
        const QString value = normalise_languages ? normalize_language(part) : part.trimmed();
        if (!value.isEmpty()) {
            values.insert(value);
        }
    }
    return values;
}

// Known values come first in the preferred order, then the rest, sorted case-insensitively with a
// case-sensitive tie-break so the output does not depend on QSet's iteration order. For example,
// {Zoo, Sport, apple, Politik} against the categories gives "Politik|Sport|apple|Zoo".
QString _join_filter_values(const QSet<QString>& values, const QStringList& preferred_order) {
    QStringList out;
    for (const QString& value : preferred_order) {
        if (values.contains(value)) {
            out.append(value);
        }
    }
    QStringList others;
    for (const QString& value : values) {
        if (!preferred_order.contains(value)) {
            others.append(value);
        }
    }
    std::sort(others.begin(), others.end(), [](const QString& a, const QString& b) {
        const int folded = a.compare(b, Qt::CaseInsensitive);
        return folded != 0 ? folded < 0 : a < b;
    });
    out.append(others);
    return out.join(QLatin1Char('|'));
}

QString canonical_category_filter(const QString& raw) {
    return _join_filter_values(_split_filter_values(raw), feed_categories());
}

QString canonical_language_filter(const QString& raw) {
    return _join_filter_values(_split_filter_values(raw, true), _language_filter_order());
}

// Counts the shown columns whose fixed index lies before the key's, which is the spot that keeps
// shown in fixed order. For example, shown [name, url] with key category (index 5) counts name (4)
// but not url (16), giving 1. An unknown key gives 0.
int insertion_place(const QStringList& shown, const QString& key) {
    const int own = feed_column_index(key);
    int place = 0;
    for (const QString& other : shown) {
        const int index = feed_column_index(other);
        if (index >= 0 && index < own) {
            ++place;
        }
    }
    return place;
}

QStringList startup_visible_columns(const QStringList& stored) {
    QStringList shown;
    // Unknown and repeated keys are dropped, keeping the first occurrence; when nothing valid
    // remains, every column is shown.
    for (const QString& key : stored) {
        if (feed_column_index(key) >= 0 && !shown.contains(key)) {
            shown.append(key);
        }
    }
    if (shown.isEmpty()) {
        return feed_all_columns();
    }
    // Lists from before the duration and error columns existed get them as a block before the status.
    const int status = COL_STATUS;
    // place counts the kept columns that come before status in the fixed order. For example,
    // [name, status, url] gives place 1, so the result is name, duration, average_duration,
    // errors, consecutive_errors, status, url.
    int place = 0;
    for (const QString& key : shown) {
        if (feed_column_index(key) < status) {
            ++place;
        }
    }
    for (const char* added : {"duration", "average_duration", "errors", "consecutive_errors"}) {
        const QString key = QString::fromLatin1(added);
        if (!shown.contains(key)) {
            shown.insert(std::min(place, static_cast<int>(shown.size())), key);
            ++place;
        }
    }
    return shown;
}

QString startup_sort_column(const QString& stored) {
    // An unknown or empty stored key falls back to nr.
    return feed_column_index(stored) >= 0 ? stored : QStringLiteral("nr");
}

double startup_paned_fraction(double stored) {
    // 0, NaN and infinity count as unset and take the default; the result is then kept inside the
    // allowed range.
    const double value = (stored == 0.0 || !std::isfinite(stored)) ? DEFAULT_FEED_PANED_FRACTION : stored;
    return std::clamp(value, FEED_PANED_MIN_FRACTION, FEED_PANED_MAX_FRACTION);
}

int clamp_column_width(int column, std::optional<int> width) {
    // at() throws for an out-of-range column. A missing width takes the column default, and the
    // result is clamped between the column's minimum and FEED_COLUMN_MAX_WIDTH.
    const FeedColumn& info = feed_columns().at(static_cast<size_t>(column));
    return std::clamp(width.value_or(info.default_width), info.minimum_width, FEED_COLUMN_MAX_WIDTH);
}

int feed_paned_sash_position(int height, double fraction) {
    // A height of 2 or less gives -1.
    if (height <= 2) {
        return -1;
    }
    // From a height of 430 up, the position follows the fraction, for example 600 at 0.5 gives
    // 300. Below 430 it is the height minus 270, but at least the table minimum.
    const int position = height >= 430 ? static_cast<int>(std::floor(height * fraction))
                                       : std::max(FEED_TABLE_PANE_MIN_HEIGHT, height - 270);
    // The position is capped so the lower pane keeps its minimum height, but the cap never drops
    // below the table minimum.
    return std::max(
        FEED_TABLE_PANE_MIN_HEIGHT,
        std::min(position, std::max(FEED_TABLE_PANE_MIN_HEIGHT, height - FEED_LOWER_PANE_MIN_HEIGHT)));
}

double feed_paned_fraction_from(int position, int height, double fallback) {
    // A height of 0 or less returns the fallback instead of dividing by zero; otherwise, for
    // example, 300 of 600 gives 0.5 before clamping.
    if (height <= 0) {
        return fallback;
    }
    return std::clamp(static_cast<double>(position) / height, FEED_PANED_MIN_FRACTION,
                      FEED_PANED_MAX_FRACTION);
}

QHash<QString, RecentByUrl> recent_headlines_by_url(const QList<Headline>& recent) {
    QHash<QString, RecentByUrl> by_url;
    // Headlines without a feed URL are skipped. The time is the published time, or the fetched
    // time when no published time is given.
    for (const Headline& headline : recent) {
        if (headline.feed_url.isEmpty()) {
            continue;
        }
        const QString iso = headline.published_iso.isEmpty() ? headline.fetched_iso : headline.published_iso;
        const QDateTime time = read_time(iso);
        auto it = by_url.find(headline.feed_url);
        // The first headline for a URL is kept even if its time is invalid; it is replaced only by
        // a valid and strictly later one, so equal times keep the earlier entry.
        if (it == by_url.end()) {
            by_url.insert(headline.feed_url, RecentByUrl{headline.title, iso, time});
        } else if (time.isValid() && (!it->newest_utc.isValid() || time > it->newest_utc)) {
            *it = RecentByUrl{headline.title, iso, time};
        }
    }
    return by_url;
}

std::vector<FeedRow> build_feed_rows(const AppSettings& settings, const QDateTime& now_utc) {
    const QHash<QString, RecentByUrl> recent = recent_headlines_by_url(settings.recent_headlines);
    // Feeds without a stored status use this default status, so their cells show its defaults.
    const FeedStatus empty;
    std::vector<FeedRow> rows;
    rows.reserve(static_cast<size_t>(settings.feeds.size()));
    for (int position = 0; position < settings.feeds.size(); ++position) {
        const FeedConfig& feed = settings.feeds.at(position);
        const FeedStatus* found = settings.feed_statuses.find(feed.url);
        const FeedStatus& status = found ? *found : empty;
        const auto recent_it = recent.constFind(feed.url);
        FeedRow row;
        row.position = position;
        row.url = feed.url;
        auto& t = row.texts;
        auto& n = row.numbers;
        const QString language = normalize_language(feed.language);
        // The status's latest title wins, and the newest recent headline is only the fallback.
        const QString headline = !status.latest_title.isEmpty()
                                     ? status.latest_title
                                     : (recent_it != recent.constEnd() ? recent_it->title : QString());
        // The yes/no columns use 0 for on and 1 for off, so ascending order lists enabled feeds
        // first.
        t[COL_DELETE] = feed.enabled ? QStringLiteral("❌") : QStringLiteral("✖");
        n[COL_DELETE] = feed.enabled ? 0 : 1;
        // The shown number is 1-based and the key is 0-based, so sorting by nr restores the
        // settings order.
        t[COL_NR] = QString::number(position + 1);
        n[COL_NR] = position;
        t[COL_ACTIVE] = feed.enabled ? QStringLiteral("Ja") : QStringLiteral("Nein");
        n[COL_ACTIVE] = feed.enabled ? 0 : 1;
        t[COL_SPEECH] = feed.speech_enabled ? QStringLiteral("Ja") : QStringLiteral("Stumm");
        n[COL_SPEECH] = feed.speech_enabled ? 0 : 1;
        t[COL_NAME] = feed.name;
        t[COL_CATEGORY] = feed.category;
        t[COL_LANGUAGE] = language;
        t[COL_LATEST] = format_iso_for_display(status.latest_item_iso);
        n[COL_LATEST] = time_value(status.latest_item_iso);
        t[COL_HEADLINE] = headline;
        t[COL_CHECKED] = format_iso_for_display(status.last_checked_iso);
        n[COL_CHECKED] = time_value(status.last_checked_iso);
        t[COL_COUNT] = count_text(status.headline_count);
        n[COL_COUNT] = status.headline_count;
        t[COL_DURATION] = _format_seconds_short(status.duration_seconds);
        n[COL_DURATION] = status.duration_seconds;
        t[COL_AVERAGE_DURATION] = _format_seconds_short(status.average_duration_seconds);
        n[COL_AVERAGE_DURATION] = status.average_duration_seconds;
        t[COL_ERRORS] = count_text(status.error_count);
        n[COL_ERRORS] = status.error_count;
        t[COL_CONSECUTIVE_ERRORS] = count_text(status.consecutive_error_count);
        n[COL_CONSECUTIVE_ERRORS] = status.consecutive_error_count;
        t[COL_STATUS] = _feed_status_label(status, now_utc);
        t[COL_URL] = feed.url;
        // Text columns get case-folded sort keys, while the language key is the normalised code
        // unchanged.
        for (int column : {COL_NAME, COL_CATEGORY, COL_HEADLINE, COL_STATUS, COL_URL}) {
            row.folded[static_cast<size_t>(column)] = case_fold(t[static_cast<size_t>(column)]);
        }
        row.folded[COL_LANGUAGE] = language;

        // A feed is recent when either its latest stored item or its newest recent headline lies
        // within 24 hours of now_utc; a time exactly at the limit counts.
        const qint64 limit = now_utc.toSecsSinceEpoch() - RECENT_SECONDS;
        const QDateTime latest = read_time(status.latest_item_iso);
        row.recent = (latest.isValid() && latest.toSecsSinceEpoch() >= limit) ||
                     (recent_it != recent.constEnd() && recent_it->newest_utc.isValid() &&
                      recent_it->newest_utc.toSecsSinceEpoch() >= limit);
        rows.push_back(std::move(row));
    }
    return rows;
}

QList<int> feed_display_order(const std::vector<FeedRow>& rows, const QList<FeedConfig>& feeds,
                              const FeedFilters& filters, int sort_column, bool reverse) {
    QList<int> order;
    order.reserve(static_cast<qsizetype>(rows.size()));
    // Rows beyond the shorter of rows and feeds are skipped. The category filter tests the feed
    // config's category, and the language filter tests the normalised language text.
    for (int i = 0; i < static_cast<int>(rows.size()) && i < feeds.size(); ++i) {
        const FeedRow& row = rows[static_cast<size_t>(i)];
        if (!filters.categories.isEmpty() && !filters.categories.contains(feeds.at(i).category)) {
            continue;
        }
        if (!filters.languages.isEmpty() && !filters.languages.contains(row.texts[COL_LANGUAGE])) {
            continue;
        }
        if (filters.current_only && !row.recent) {
            continue;
        }
        order.append(i);
    }
    // An out-of-range sort column falls back to nr.
    if (sort_column < 0 || sort_column >= FEED_COLUMN_COUNT) {
        sort_column = COL_NR;
    }
    const auto column = static_cast<size_t>(sort_column);
    const bool numeric = feed_columns().at(column).numeric_sort;
    // Equal values keep the list order in both directions, so descending is not a reversed ascending.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        const FeedRow& ra = rows[static_cast<size_t>(a)];
        const FeedRow& rb = rows[static_cast<size_t>(b)];
        if (numeric) {
            // For example, keys 3, 1, 3 on rows a, b, c sort to b, a, c ascending and to a, c, b
            // descending.
            return reverse ? rb.numbers[column] < ra.numbers[column]
                           : ra.numbers[column] < rb.numbers[column];
        }
        // The compare is case-sensitive, but both keys are already case-folded.
        const int compared = ra.folded[column].compare(rb.folded[column]);
        return reverse ? compared > 0 : compared < 0;
    });
    return order;
}

} // namespace merevane::ui
