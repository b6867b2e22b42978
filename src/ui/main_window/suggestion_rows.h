#pragma once

// The suggestions table's data without widgets: the catalog entries as read from the catalog file, which
// suggestions are offered and which pass the feeds tab's filters, the eight columns, and the rows with
// their cell texts and sort values. Everything works on values, so it is tested and measured on its own.

#include "rss_service/records.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <array>
#include <optional>
#include <vector>

namespace merevane::ui {

inline constexpr int SUGGESTION_COLUMN_COUNT = 8;
inline constexpr int SUGGESTION_COLUMN_MIN_WIDTH = 50;
inline constexpr int SUGGESTION_TABLE_ROWS = 9;
// Sorting by age puts suggestions without an age after every real one.
inline constexpr double SUGGESTION_MISSING_AGE = 999999.0;

enum SuggestionColumnId {
    SUG_NAME,
    SUG_CATEGORY,
    SUG_LANGUAGE,
    SUG_COUNT,
    SUG_PER_DAY,
    SUG_LATEST,
    SUG_AGE,
    SUG_STATUS,
};

struct SuggestionColumn {
    QString key;
    QString heading;
    int width;
    QString tooltip;
    bool numeric_sort;
};

const std::array<SuggestionColumn, SUGGESTION_COLUMN_COUNT>& suggestion_columns();
// Position in the fixed order, or -1 for an unknown key.
int suggestion_column_index(const QString& key);
// The stored sort column when it is a column key, else "name".
QString startup_suggestion_sort_column(const QString& stored);

// One entry of the catalog file, with the fields the table reads. Texts are kept as the file has them
// (third-party text: shown as plain text only).
struct SuggestionCatalogEntry {
    QString url;
    QString name;
    QString category;
    QString language;
    bool enabled = true;
    bool speech_enabled = true;
    // Absent: never checked by the catalog, which counts as "OK".
    std::optional<QString> status;
    // The stored values as text; empty when absent or null.
    QString headline_count;
    QString items_last_24h;
    QString latest_item_iso;
    // Only when the file holds a number.
    std::optional<double> latest_age_hours;
    // One of the user's own feeds, merged into the catalog from the feed list.
    bool user_feed = false;

    bool operator==(const SuggestionCatalogEntry&) const = default;
    // A non-empty status other than "OK".
    bool failed() const;
};

// The catalog's entries by address, in the file's order; a later entry of the same address replaces
// the earlier one in its place.
class SuggestionCatalog {
public:
    void insert(SuggestionCatalogEntry entry);
    const SuggestionCatalogEntry* find(const QString& url) const;
    const QList<SuggestionCatalogEntry>& entries() const { return entries_; }
    bool empty() const { return entries_.isEmpty(); }
    qsizetype size() const { return entries_.size(); }

private:
    QList<SuggestionCatalogEntry> entries_;
    QHash<QString, qsizetype> index_;
};

// The entries of one catalog file's text: every object of its "feeds" list with a non-empty "url".
// Nothing when the text is no JSON object or yields no entry.
std::optional<SuggestionCatalog> parse_suggestion_catalog(const QByteArray& text);

// The built-in suggestions not configured (exact address), then the catalog's entries whose trimmed
// address is neither a built-in suggestion nor configured and whose status is fine, in catalog order.
// A catalog entry of the user's own feeds that carries the name of a configured feed (`configured_names`,
// case-folded) is the old address of an edited feed and is left out.
QList<FeedConfig> available_feed_suggestions(const QList<FeedConfig>& built_in,
                                             const SuggestionCatalog& catalog,
                                             const QSet<QString>& configured_urls,
                                             const QSet<QString>& configured_names = {});

// The suggestions that pass the status and the category and language filters (empty sets: all), in
// their order.
QList<FeedConfig> filtered_suggestions(const QList<FeedConfig>& suggestions, const SuggestionCatalog& catalog,
                                       const QSet<QString>& categories, const QSet<QString>& languages);

// One table row: the suggestion, and the cell texts and sort values of its catalog entry.
struct SuggestionRow {
    FeedConfig feed;
    std::array<QString, SUGGESTION_COLUMN_COUNT> texts;
    // Case-folded text for the text columns.
    std::array<QString, SUGGESTION_COLUMN_COUNT> folded;
    // The value of the numeric columns (time columns in milliseconds since the epoch).
    std::array<double, SUGGESTION_COLUMN_COUNT> numbers{};
};

SuggestionRow suggestion_row(const FeedConfig& feed, const SuggestionCatalogEntry* entry);
std::vector<SuggestionRow> build_suggestion_rows(const QList<FeedConfig>& suggestions,
                                                 const SuggestionCatalog& catalog);
// Indexes into `rows`, stably sorted by the column's sort value (descending when `reverse`; equal values
// keep their order either way).
QList<int> suggestion_display_order(const std::vector<SuggestionRow>& rows, int column, bool reverse);

// What one refill of the table shows: how many suggestions there were before filtering, and the rows of
// those that passed, in filter order.
struct SuggestionsContent {
    int available = 0;
    std::vector<SuggestionRow> rows;
};

// The texts above the table.
QString suggestion_count_text(int shown);
QString suggestion_filtered_out_text(int available);
QString no_more_suggestions_text();

} // namespace merevane::ui
