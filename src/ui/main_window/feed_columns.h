#pragma once

// The feeds table's data without widgets: the seventeen columns, the filter value strings, the rows with
// their cell texts and sort values, which feeds pass the filters and in which order, and the rules for
// column widths and the divider. Everything works on values, so it is tested and measured on its own.

#include "rss_service/records.h"
#include "settings_store/app_settings.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <array>
#include <vector>

namespace merevane::ui {

inline constexpr int FEED_COLUMN_COUNT = 17;
inline constexpr int FEED_COLUMN_MAX_WIDTH = 900;
inline constexpr double FEED_PANED_MIN_FRACTION = 0.24;
inline constexpr double FEED_PANED_MAX_FRACTION = 0.74;
inline constexpr int FEED_TABLE_PANE_MIN_HEIGHT = 150;
inline constexpr int FEED_LOWER_PANE_MIN_HEIGHT = 260;
inline constexpr int FEED_CELL_TOOLTIP_CHARS = 220;

// Column positions in the fixed order.
enum FeedColumnId {
    COL_DELETE,
    COL_NR,
    COL_ACTIVE,
    COL_SPEECH,
    COL_NAME,
    COL_CATEGORY,
    COL_LANGUAGE,
    COL_LATEST,
    COL_HEADLINE,
    COL_CHECKED,
    COL_COUNT,
    COL_DURATION,
    COL_AVERAGE_DURATION,
    COL_ERRORS,
    COL_CONSECUTIVE_ERRORS,
    COL_STATUS,
    COL_URL,
};

struct FeedColumn {
    QString key;
    QString heading;
    int default_width;
    int minimum_width;
    QString tooltip;
    bool numeric_sort;
};

// The column's name in the column menu: its heading; the two columns whose heading says little get a word.
QString feed_column_menu_name(const FeedColumn& column);

const std::array<FeedColumn, FEED_COLUMN_COUNT>& feed_columns();
QStringList feed_all_columns();
// Position in the fixed order, or -1 for an unknown key.
int feed_column_index(const QString& key);

// The sixteen categories in their order.
const QStringList& feed_categories();
// de, en, fr, es, it.
const QStringList& _language_filter_order();

// Stored filter strings.
QSet<QString> _split_filter_values(const QString& raw, bool normalise_languages = false);
QString _join_filter_values(const QSet<QString>& values, const QStringList& preferred_order);
QString canonical_category_filter(const QString& raw);
QString canonical_language_filter(const QString& raw);

// Start-up values from what the settings hold.
QStringList startup_visible_columns(const QStringList& stored);
QString startup_sort_column(const QString& stored);
double startup_paned_fraction(double stored);
// Where a hidden column goes when shown again: after the shown columns that precede it in the fixed order.
int insertion_place(const QStringList& shown, const QString& key);

// A stored or measured width within the column's minimum and the cap; a missing width is the default.
int clamp_column_width(int column, std::optional<int> width);

// Divider position for a pane of `height` pixels; -1 when the pane is not laid out yet.
int feed_paned_sash_position(int height, double fraction);
// Fraction stored after a drag; `fallback` when the pane has no height.
double feed_paned_fraction_from(int position, int height, double fallback);

// One table row: the feed's position in the list, the cell texts and the sort values of all columns.
struct FeedRow {
    int position = -1;
    QString url;
    std::array<QString, FEED_COLUMN_COUNT> texts;
    std::array<double, FEED_COLUMN_COUNT> numbers{};
    std::array<QString, FEED_COLUMN_COUNT> folded;
    bool recent = false;
};

// Per feed address: the newest recent headline's title and time (for the headline column and the
// current-only filter), computed once per refill.
struct RecentByUrl {
    QString title;
    QString iso;
    QDateTime newest_utc;
};
QHash<QString, RecentByUrl> recent_headlines_by_url(const QList<Headline>& recent);

std::vector<FeedRow> build_feed_rows(const AppSettings& settings,
                                     const QDateTime& now_utc = QDateTime::currentDateTimeUtc());

struct FeedFilters {
    QSet<QString> categories;
    QSet<QString> languages;
    bool current_only = false;
};

// Row indexes (into `rows`) that pass the filters, stably sorted by the column's sort value.
QList<int> feed_display_order(const std::vector<FeedRow>& rows, const QList<FeedConfig>& feeds,
                              const FeedFilters& filters, int sort_column, bool reverse);

} // namespace merevane::ui
