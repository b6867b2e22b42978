/*
 * Turns the suggestion catalog's JSON into the rows of the feed suggestion table.
 * parse_suggestion_catalog reads the "feeds" array into a SuggestionCatalog that is indexed by
 * URL. available_feed_suggestions merges the built-in feeds with catalog entries that are not yet
 * configured, and filtered_suggestions narrows the result by category and language.
 * build_suggestion_rows pairs each feed with its catalog entry to make display texts and sort
 * keys, and suggestion_display_order sorts row indexes by one column. Column metadata comes from
 * suggestion_columns, whose order the row texts follow.
 */
#include "ui/main_window/suggestion_rows.h"

#include "app_metadata/app_metadata.h"
#include "json_io/json_io.h"
#include "rss_service/dates.h"
#include "rss_service/identity.h"
#include "tts_service/voices.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace merevane::ui {

namespace {

// Sort key for rows without a valid latest time: they come first in ascending order and last when
// reversed.
constexpr double EARLIEST = std::numeric_limits<double>::lowest();

// A missing member reads as empty text.
QString member_text(const json::Value& object, const char* key) {
    const json::Value* value = json::member(object, key);
    return value ? json::to_text(*value) : QString();
}

// A missing member counts as true, so an entry without "enabled" or "speech_enabled" is switched
// on; present values go through json::truthy.
bool member_flag(const json::Value& object, const char* key) {
    const json::Value* value = json::member(object, key);
    return value ? json::truthy(*value) : true;
}

// "12" and 12.7 count as 12; anything else as 0.
double whole_number(const QString& text) {
    // "12" parses as a whole number straight away. "12.7" fails that, reads as 12.7 and is
    // truncated to 12, and "-3.9" becomes -3. Unparsable or non-finite text gives 0.
    bool ok = false;
    const qlonglong whole = text.toLongLong(&ok);
    if (ok) {
        return static_cast<double>(whole);
    }
    const double real = text.toDouble(&ok);
    if (!ok || !std::isfinite(real)) {
        return 0.0;
    }
    return static_cast<double>(static_cast<qlonglong>(real));
}

// Blank text gives an invalid QDateTime, which suggestion_row shows as "unbekannt" and sorts as
// EARLIEST; other text is read as UTC.
QDateTime catalog_time(const QString& iso) {
    if (iso.trimmed().isEmpty()) {
        return {};
    }
    return parse_iso_datetime(iso.trimmed(), Qt::UTC);
}

} // namespace

// Built once on first call. Each entry holds the key, header text, width, tooltip and whether
// sorting is numeric. The position of an entry is the column index used by
// suggestion_column_index, the row texts and suggestion_display_order.
const std::array<SuggestionColumn, SUGGESTION_COLUMN_COUNT>& suggestion_columns() {
    static const std::array<SuggestionColumn, SUGGESTION_COLUMN_COUNT> columns{{
        {QStringLiteral("name"), QStringLiteral("Name"), 280,
         QStringLiteral("Name der vorgeschlagenen RSS-Quelle."), false},
        {QStringLiteral("category"), QStringLiteral("Kategorie"), 110,
         QStringLiteral("Kategorie, in der der Vorschlag geführt wird."), false},
        {QStringLiteral("language"), QStringLiteral("Sprache"), 70,
         QStringLiteral("Sprache, die für Filter und passende Stimme verwendet wird."), false},
        {QStringLiteral("count"), QStringLiteral("Meldungen"), 80,
         QStringLiteral("Anzahl der zuletzt gefundenen Feed-Meldungen."), true},
        {QStringLiteral("per_day"), QStringLiteral("pro 24h"), 70,
         QStringLiteral("Meldungen aus den letzten 24 Stunden."), true},
        {QStringLiteral("latest"), QStringLiteral("Letzte Meldung"), 130,
         QStringLiteral("Zeitpunkt der neuesten gefundenen Meldung."), true},
        {QStringLiteral("age"), QStringLiteral("Alter (h)"), 80,
         QStringLiteral("Alter der neuesten Meldung in Stunden."), true},
        {QStringLiteral("status"), QStringLiteral("Status"), 90,
         QStringLiteral("Ergebnis der letzten Katalogprüfung."), false},
    }};
    return columns;
}

// Linear search over the columns; an unknown key gives -1.
int suggestion_column_index(const QString& key) {
    const auto& columns = suggestion_columns();
    for (size_t i = 0; i < columns.size(); ++i) {
        if (columns[i].key == key) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// An unknown stored key, for example an empty one, falls back to sorting by "name".
QString startup_suggestion_sort_column(const QString& stored) {
    return suggestion_column_index(stored) >= 0 ? stored : QStringLiteral("name");
}

bool SuggestionCatalogEntry::failed() const {
    // An absent status, an empty one or "OK" counts as not failed; any other text counts as
    // failed.
    return status && !status->isEmpty() && *status != QLatin1String("OK");
}

void SuggestionCatalog::insert(SuggestionCatalogEntry entry) {
    // A duplicate URL replaces the earlier entry in place, so that entry keeps its position in
    // entries_ and index_ stays valid.
    const auto it = index_.constFind(entry.url);
    if (it != index_.constEnd()) {
        entries_[*it] = std::move(entry);
        return;
    }
    // entries_.size() taken before the append is the new entry's position.
    index_.insert(entry.url, entries_.size());
    entries_.append(std::move(entry));
}

const SuggestionCatalogEntry* SuggestionCatalog::find(const QString& url) const {
    const auto it = index_.constFind(url);
    return it == index_.constEnd() ? nullptr : &entries_.at(*it);
}

// Returns nullopt for invalid JSON, a root that is not an object, a missing or non-array "feeds",
// or a catalog left empty. Items that are not objects or have no URL are skipped.
std::optional<SuggestionCatalog> parse_suggestion_catalog(const QByteArray& text) {
    const json::ParseResult parsed = json::parse(text);
    if (!parsed.ok() || !parsed.document.IsObject()) {
        return std::nullopt;
    }
    const json::Value* feeds = json::member(parsed.document, "feeds");
    if (!feeds || !feeds->IsArray()) {
        return std::nullopt;
    }
    SuggestionCatalog catalog;
    for (const json::Value& item : feeds->GetArray()) {
        if (!item.IsObject()) {
            continue;
        }
        SuggestionCatalogEntry entry;
        entry.url = member_text(item, "url");
        if (entry.url.isEmpty()) {
            continue;
        }
        entry.name = member_text(item, "name");
        entry.category = member_text(item, "category");
        entry.language = member_text(item, "language");
        entry.enabled = member_flag(item, "enabled");
        entry.speech_enabled = member_flag(item, "speech_enabled");
        // status stays unset when the member is absent, and suggestion_row then shows "OK".
        if (json::member(item, "status")) {
            entry.status = member_text(item, "status");
        }
        entry.headline_count = member_text(item, "headline_count");
        entry.items_last_24h = member_text(item, "items_last_24h");
        entry.latest_item_iso = member_text(item, "latest_item_iso");
        const json::Value* user_feed = json::member(item, "local_user_feed");
        // Unlike member_flag, only a real JSON true counts here; absence or any other value gives
        // false.
        entry.user_feed = user_feed != nullptr && user_feed->IsBool() && user_feed->GetBool();
        const json::Value* age = json::member(item, "latest_age_hours");
        // Non-numeric ages stay unset, and suggestion_row sorts them as SUGGESTION_MISSING_AGE.
        if (age && age->IsNumber()) {
            entry.latest_age_hours = age->GetDouble();
        }
        catalog.insert(std::move(entry));
    }
    if (catalog.empty()) {
        return std::nullopt;
    }
    return catalog;
}

QList<FeedConfig> available_feed_suggestions(const QList<FeedConfig>& built_in,
                                             const SuggestionCatalog& catalog,
                                             const QSet<QString>& configured_urls,
                                             const QSet<QString>& configured_names) {
    // Built-in feeds come first, in their own order, minus any URL already configured. Catalog
    // entries follow in catalog order. `known` makes a URL that is configured, built-in or already
    // taken from the catalog appear only once.
    QList<FeedConfig> result;
    QSet<QString> known = configured_urls;
    for (const FeedConfig& feed : built_in) {
        if (!configured_urls.contains(feed.url)) {
            result.append(feed);
            known.insert(feed.url);
        }
    }
    for (const SuggestionCatalogEntry& entry : catalog.entries()) {
        const QString url = entry.url.trimmed();
        // The catalog URL is trimmed before the comparison; built-in URLs are compared as given.
        if (url.isEmpty() || known.contains(url) || entry.failed()) {
            continue;
        }
        const QString name = entry.name.trimmed();
        // configured_names is compared against case_fold(name), so it must hold case-folded names.
        if (entry.user_feed && !name.isEmpty() && configured_names.contains(case_fold(name))) {
            continue;
        }
        const QString category = entry.category.trimmed();
        const QString language = normalize_language(entry.language);
        // Missing values get defaults: the URL as name, "Politik" as category, "de" as language.
        result.append(FeedConfig{name.isEmpty() ? url : name, url,
                                 category.isEmpty() ? QStringLiteral("Politik") : category,
                                 language.isEmpty() ? QStringLiteral("de") : language, entry.enabled,
                                 entry.speech_enabled});
        known.insert(url);
    }
    return result;
}

QList<FeedConfig> filtered_suggestions(const QList<FeedConfig>& suggestions, const SuggestionCatalog& catalog,
                                       const QSet<QString>& categories, const QSet<QString>& languages) {
    // An empty category or language set means no filter on it. Failed catalog entries also remove
    // built-in feeds with the same URL. Languages are compared after normalize_language,
    // categories as they stand.
    QList<FeedConfig> result;
    for (const FeedConfig& feed : suggestions) {
        const SuggestionCatalogEntry* entry = catalog.find(feed.url);
        if (entry && entry->failed()) {
            continue;
        }
        if (!categories.isEmpty() && !categories.contains(feed.category)) {
            continue;
        }
        if (!languages.isEmpty() && !languages.contains(normalize_language(feed.language))) {
            continue;
        }
        result.append(feed);
    }
    return result;
}

SuggestionRow suggestion_row(const FeedConfig& feed, const SuggestionCatalogEntry* entry) {
    // Without a catalog entry the default entry is used: counts sort as 0, the time shows
    // "unbekannt", the status is "OK" and the age text is empty.
    static const SuggestionCatalogEntry none;
    const SuggestionCatalogEntry& e = entry ? *entry : none;
    SuggestionRow row;
    row.feed = feed;
    const QString language = normalize_language(feed.language);
    const QDateTime latest = catalog_time(e.latest_item_iso);
    const QString status = e.status.value_or(QStringLiteral("OK"));
    row.texts = {feed.name,
                 feed.category,
                 language,
                 e.headline_count,
                 e.items_last_24h,
                 latest.isValid() ? latest.toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm"))
                                  : QStringLiteral("unbekannt"),
                 e.latest_age_hours ? format_decimal(*e.latest_age_hours, 1) : QString(),
                 status};
    // Only the text columns get folded keys. The language is already normalised and is not
    // case-folded.
    row.folded[SUG_NAME] = case_fold(feed.name);
    row.folded[SUG_CATEGORY] = case_fold(feed.category);
    row.folded[SUG_LANGUAGE] = language;
    row.folded[SUG_STATUS] = case_fold(status);
    row.numbers[SUG_COUNT] = whole_number(e.headline_count);
    row.numbers[SUG_PER_DAY] = whole_number(e.items_last_24h);
    // The latest time sorts by milliseconds since the epoch.
    row.numbers[SUG_LATEST] = latest.isValid() ? static_cast<double>(latest.toMSecsSinceEpoch()) : EARLIEST;
    row.numbers[SUG_AGE] = e.latest_age_hours.value_or(SUGGESTION_MISSING_AGE);
    return row;
}

std::vector<SuggestionRow> build_suggestion_rows(const QList<FeedConfig>& suggestions,
                                                 const SuggestionCatalog& catalog) {
    std::vector<SuggestionRow> rows;
    rows.reserve(static_cast<size_t>(suggestions.size()));
    for (const FeedConfig& feed : suggestions) {
        rows.push_back(suggestion_row(feed, catalog.find(feed.url)));
    }
    return rows;
}

QList<int> suggestion_display_order(const std::vector<SuggestionRow>& rows, int column, bool reverse) {
    // An out-of-range column sorts by name.
    if (column < 0 || column >= SUGGESTION_COLUMN_COUNT) {
        column = SUG_NAME;
    }
    const auto c = static_cast<size_t>(column);
    const bool numeric = suggestion_columns()[c].numeric_sort;
    QList<int> order;
    order.reserve(static_cast<qsizetype>(rows.size()));
    for (size_t i = 0; i < rows.size(); ++i) {
        order.append(static_cast<int>(i));
    }
    const auto less = [&](int a, int b) {
        const SuggestionRow& x = rows[static_cast<size_t>(a)];
        const SuggestionRow& y = rows[static_cast<size_t>(b)];
        return numeric ? x.numbers[c] < y.numbers[c] : x.folded[c] < y.folded[c];
    };
    // stable_sort keeps ties in build order. Reversing swaps the comparison's arguments rather
    // than the result, so ties keep their order both ways. For counts [5, 2, 5] the ascending
    // order is [1, 0, 2] and the reversed order is [0, 2, 1].
    if (reverse) {
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return less(b, a); });
    } else {
        std::stable_sort(order.begin(), order.end(), less);
    }
    return order;
}

// `shown` is put into the text as given.
QString suggestion_count_text(int shown) {
    return QStringLiteral("%1 passende Vorschläge. Alle Treffer sind in der Tabelle, die Liste ist scrollbar.")
        .arg(shown);
}

// The text for when the filters leave nothing although `available` suggestions exist.
QString suggestion_filtered_out_text(int available) {
    return QStringLiteral("Mit diesen Auswahlbedingungen können keine Vorschläge angezeigt werden. "
                          "Es gibt aber insgesamt %1 Vorschläge.")
        .arg(available);
}

QString no_more_suggestions_text() {
    return QStringLiteral("Keine weiteren Vorschläge.");
}

} // namespace merevane::ui
