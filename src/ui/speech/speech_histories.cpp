/*
 * Keeps two JSON history files of headlines handed to speech output, one for hand-overs still
 * unconfirmed and one for delivered ones, rewrites a sortable HTML page beside each after every
 * save, and writes the speech queue as an HTML page. Both lists share templated code: ListTraits
 * gives each item type its key names, cap and defect file name. item_from_dict and item_as_dict
 * map fields by their position in the key arrays, load_list reads and caps a file, and save_list
 * moves a damaged file aside before writing atomically. New entries go first; stored times are UTC
 * ISO text, shown in local time.
 */
#include "ui/speech/speech_histories.h"

#include "app_logging/app_logging.h"
#include "app_metadata/app_metadata.h"
#include "json_io/atomic_file.h"
#include "json_io/json_io.h"
#include "rss_service/dates.h"
#include "rss_service/identity.h"
#include "settings_store/archive_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace merevane {

namespace {

// Each key array lists the JSON names in the same order as the matching field() overload, since
// the index links a key to its member; a new field has to go into both at the same place.
const char* const UNCONFIRMED_KEYS[] = {"recorded_iso", "reason",   "backend",  "error",         "source",
                                        "title",        "feed_url", "language", "published_iso", "uid"};
const char* const DELIVERED_KEYS[] = {"delivered_iso", "reason",   "batch_id",      "source", "title",
                                      "feed_url",      "language", "published_iso", "uid"};

// Valid indexes are 0 to 9, the length of UNCONFIRMED_KEYS; the callers never go past KEY_COUNT.
QString* field(UnconfirmedSpeechItem& item, int index) {
    QString* fields[] = {&item.recorded_iso,  &item.reason, &item.backend,  &item.error,
                         &item.source,        &item.title,  &item.feed_url, &item.language,
                         &item.published_iso, &item.uid};
    return fields[index];
}

// Nine fields, in DELIVERED_KEYS order.
QString* field(DeliveredSpeechItem& item, int index) {
    QString* fields[] = {&item.delivered_iso, &item.reason,   &item.batch_id,      &item.source, &item.title,
                         &item.feed_url,      &item.language, &item.published_iso, &item.uid};
    return fields[index];
}

template <typename Item> struct ListTraits;

template <> struct ListTraits<UnconfirmedSpeechItem> {
    static constexpr int MAX_ITEMS = MAX_UNCONFIRMED_SPEECH_ITEMS;
    static constexpr const char* const* KEYS = UNCONFIRMED_KEYS;
    static constexpr int KEY_COUNT = std::size(UNCONFIRMED_KEYS);
    static constexpr const char* DEFECT_FILENAME = UNCONFIRMED_SPEECH_DEFECT_FILENAME;
};

template <> struct ListTraits<DeliveredSpeechItem> {
    static constexpr int MAX_ITEMS = MAX_DELIVERED_SPEECH_ITEMS;
    static constexpr const char* const* KEYS = DELIVERED_KEYS;
    static constexpr int KEY_COUNT = std::size(DELIVERED_KEYS);
    static constexpr const char* DEFECT_FILENAME = DELIVERED_SPEECH_DEFECT_FILENAME;
};

// Missing keys leave their field empty and unknown keys are ignored, so a file written with fewer
// or more fields still loads; json::to_text turns each found value into text.
template <typename Item> Item item_from_dict(const json::Value& value) {
    Item item;
    for (int i = 0; i < ListTraits<Item>::KEY_COUNT; ++i) {
        if (const json::Value* found = json::member(value, ListTraits<Item>::KEYS[i])) {
            *field(item, i) = json::to_text(*found);
        }
    }
    return item;
}

template <typename Item> json::Value item_as_dict(const Item& item, json::Allocator& allocator) {
    json::Value object(rapidjson::kObjectType);
    // field() hands out non-const pointers, so a copy is read instead of the const argument.
    Item copy = item;
    for (int i = 0; i < ListTraits<Item>::KEY_COUNT; ++i) {
        json::add_member(object, ListTraits<Item>::KEYS[i], json::string_value(*field(copy, i), allocator),
                         allocator);
    }
    return object;
}

template <typename Item> struct LoadedList {
    QList<Item> items;
    // The file exists and was read, but its content is no list we can use.
    bool damaged = false;
};

template <typename Item> LoadedList<Item> load_list(const QString& path) {
    LoadedList<Item> loaded;
    // A missing file is no damage: the list is empty and the first save simply creates it.
    if (!QFileInfo::exists(path)) {
        return loaded;
    }
    const FileReadResult read = read_whole_file(path, SPEECH_LIST_MAX_FILE_BYTES);
    if (!read.ok) {
        // Too large, or not readable at all (permissions, an I/O error): either way its entries are not
        // known, so the next save must not write over it.
        get_logger().warning(QStringLiteral("Vorleseliste nicht lesbar | datei=%1").arg(path));
        loaded.damaged = true;
        return loaded;
    }
    const json::ParseResult parsed = json::parse(read.data);
    if (!parsed.ok()) {
        loaded.damaged = true;
        return loaded;
    }
    const json::Value* items = nullptr;
    // Two shapes are read: a bare array, or an object with an "items" array. An object without
    // "items" counts as an empty list rather than damage; any other top-level value, or an "items"
    // that is no array, is damage.
    if (parsed.document.IsArray()) {
        items = &parsed.document;
    } else if (parsed.document.IsObject()) {
        items = json::member(parsed.document, "items");
        if (items == nullptr) {
            return loaded;
        }
    }
    if (items == nullptr || !items->IsArray()) {
        loaded.damaged = true;
        return loaded;
    }
    for (const json::Value& entry : items->GetArray()) {
        // Entries that are not objects are skipped without marking the file damaged, and reading
        // stops at the cap, keeping the first entries, which are the newest since saves put new
        // ones first.
        if (!entry.IsObject()) {
            continue;
        }
        loaded.items.append(item_from_dict<Item>(entry));
        if (loaded.items.size() >= ListTraits<Item>::MAX_ITEMS) {
            break;
        }
    }
    return loaded;
}

// A damaged list file is moved aside before it is replaced, so whatever it held can still be looked at.
// `damaged`: what the caller's own load found, so the file is not read twice; unknown: read it here.
template <typename Item> void keep_damaged_list(const QString& path, std::optional<bool> damaged) {
    if (!damaged) {
        damaged = load_list<Item>(path).damaged;
    }
    // Not damaged: nothing needs keeping and the save goes ahead.
    if (!*damaged) {
        return;
    }
    // The defect copy sits beside the list under a fixed name; an earlier copy is removed first
    // because QFile::rename does not replace an existing file, so only the latest damaged file is
    // kept.
    const QString defect = QFileInfo(path).dir().filePath(QLatin1String(ListTraits<Item>::DEFECT_FILENAME));
    QFile::remove(defect);
    if (QFile::rename(path, defect)) {
        get_logger().warning(
            QStringLiteral("Beschädigte Vorleseliste gesichert | datei=%1 | kopie=%2").arg(path, defect));
        return;
    }
    get_logger().warning(
        QStringLiteral("Beschädigte Vorleseliste konnte nicht gesichert werden | datei=%1").arg(path));
    // Writing now would destroy entries that could not be read; the file stays as it is.
    throw SpeechListError(QStringLiteral("Vorleseliste nicht lesbar und nicht gesichert: %1")
                              .arg(QDir::toNativeSeparators(path)));
}

// Throws SpeechListError with the writer's error text; the record and save methods then stop
// before writing HTML or logging.
void write_file(const QString& path, const QByteArray& data) {
    QString error;
    if (!atomic_write_file(path, data, &error)) {
        throw SpeechListError(QStringLiteral("Datei konnte nicht geschrieben werden: %1 (%2)")
                                  .arg(QDir::toNativeSeparators(path), error));
    }
}

template <typename Item>
void save_list(const QString& path, const QList<Item>& items, std::optional<bool> damaged = std::nullopt) {
    // Runs before anything is built, so a damaged file is moved aside, or the save aborts by
    // exception, before it could be replaced; a `damaged` value from the caller's own load spares
    // a second read.
    keep_damaged_list<Item>(path, damaged);
    json::Document document(rapidjson::kObjectType);
    auto& allocator = document.GetAllocator();
    json::add_member(document, "schema", json::Value(SPEECH_LIST_SCHEMA), allocator);
    json::add_member(document, "saved_iso", json::string_value(utc_now_iso(), allocator), allocator);
    json::Value array(rapidjson::kArrayType);
    // Items past the cap are left out of the file; callers put the newest first, so the oldest go.
    const qsizetype count = std::min<qsizetype>(items.size(), ListTraits<Item>::MAX_ITEMS);
    array.Reserve(static_cast<rapidjson::SizeType>(count), allocator);
    for (qsizetype i = 0; i < count; ++i) {
        array.PushBack(item_as_dict(items[i], allocator), allocator);
    }
    json::add_member(document, "items", std::move(array), allocator);
    write_file(path, json::to_pretty_bytes(document));
}

QString escape(const QString& text) {
    return _archive_html_escape(text);
}

// "%d.%m.%Y %H:%M" in local time, or "" when the text is no readable time.
QString local_minutes(const QString& iso) {
    // Callers pick their own fallback for an unreadable time: time_cell shows the raw text,
    // report_text writes "unbekannt", queue_table leaves the cell empty.
    const QDateTime time = parse_iso_datetime(iso);
    return time.isValid() ? time.toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm")) : QString();
}

// Under 760 pixels every cell becomes a labelled line, the label coming from the data-label
// attribute cell_html writes; at wider sizes the header row stays visible while scrolling.
const char* const LIST_PAGE_STYLE =
    R"(body { margin: 0; font-family: "Segoe UI", Arial, sans-serif; color: #142033; background: #fff; line-height: 1.45; }
main { width: min(1500px, calc(100% - 20px)); margin: 24px auto 36px; }
h1 { margin: 0 0 8px; font-weight: 700; font-size: 28px; line-height: 1.15; font-family: "Bahnschrift", "Segoe UI", sans-serif; }
.meta { color: #526070; margin: 0 0 16px; }
table { width: 100%; border-collapse: collapse; table-layout: auto; }
th, td { border: 1px solid #d8e0ea; padding: 6px 8px; text-align: left; vertical-align: top; overflow-wrap: anywhere; word-break: normal; }
th { background: #eaf0f7; position: sticky; top: 0; z-index: 1; }
th button { border: 0; background: transparent; font-weight: 700; cursor: pointer; text-align: left; font: inherit; font-weight: 700; padding: 0; }
tr:nth-child(even) td { background: #f8fafc; }
a { color: #145bd6; }
.empty { padding: 16px; border: 1px solid #d8e0ea; background: #f5f8fb; }
@media (max-width: 760px) {
  table, thead, tbody, tr, th, td { display: block; }
  thead { position: absolute; width: 1px; height: 1px; overflow: hidden; clip: rect(0 0 0 0); }
  tr { border: 1px solid #d8e0ea; margin-bottom: 12px; }
  td { display: grid; grid-template-columns: minmax(120px, 34%) minmax(0, 1fr); gap: 8px; border-width: 0 0 1px; }
  td::before { content: attr(data-label); font-weight: 700; color: #526070; }
}
)";

// The queue page has no sort buttons and no narrow-screen layout, so it needs only these rules.
const char* const QUEUE_PAGE_STYLE =
    R"(body { margin: 0; font-family: "Segoe UI", Arial, sans-serif; color: #142033; background: #fff; line-height: 1.45; }
main { width: min(1500px, calc(100% - 20px)); margin: 24px auto 36px; }
h1 { margin: 0 0 8px; font-weight: 700; font-size: 28px; line-height: 1.15; font-family: "Bahnschrift", "Segoe UI", sans-serif; }
h2 { margin-top: 24px; }
table { width: 100%; border-collapse: collapse; table-layout: auto; }
th, td { border: 1px solid #d8e0ea; padding: 6px 8px; text-align: left; vertical-align: top; overflow-wrap: anywhere; }
th { background: #eaf0f7; }
tr:nth-child(even) td { background: #f8fafc; }
.meta, .empty { color: #526070; }
)";

// Sorts the body rows of each table marked data-sort-table by the clicked header's column: the
// first click sorts descending and each further click flips the direction, so "#" gives 3, 2, 1,
// then 1, 2, 3. It compares data-sort when set, else the cell text; "number" columns compare with
// parseFloat and unreadable values as 0, the others with a German collator that ignores case and
// compares digit runs as numbers.
const char* const SORT_SCRIPT = R"(<script>
(function () {
  var collator = new Intl.Collator("de", { numeric: true, sensitivity: "base" });
  document.querySelectorAll("table[data-sort-table]").forEach(function (table) {
    var buttons = Array.prototype.slice.call(table.querySelectorAll("thead th button"));
    buttons.forEach(function (button, column) {
      button.addEventListener("click", function () {
        var descending = !button.classList.contains("sort-desc");
        buttons.forEach(function (other) { other.classList.remove("sort-asc", "sort-desc"); });
        button.classList.add(descending ? "sort-desc" : "sort-asc");
        var numeric = button.getAttribute("data-type") === "number";
        var body = table.tBodies[0];
        var rows = Array.prototype.slice.call(body.rows);
        var value = function (row) {
          var cell = row.cells[column];
          if (!cell) { return ""; }
          var sort = cell.getAttribute("data-sort");
          return sort ? sort : cell.textContent.trim();
        };
        rows.sort(function (a, b) {
          if (numeric) {
            var x = parseFloat(value(a)), y = parseFloat(value(b));
            return (isNaN(x) ? 0 : x) - (isNaN(y) ? 0 : y);
          }
          return collator.compare(value(a), value(b));
        });
        if (descending) { rows.reverse(); }
        rows.forEach(function (row) { body.appendChild(row); });
      });
    });
  });
})();
</script>
)";

// The title is escaped and the style inserted as it stands; the result leaves the body open for
// the caller to fill and close.
QString page_head(const QString& title, const char* style) {
    return QStringLiteral("<!doctype html>\n<html lang=\"de\">\n<head>\n<meta charset=\"utf-8\">\n"
                          "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                          "<title>%1</title>\n<style>\n%2</style>\n</head>\n<body>\n")
        .arg(escape(title), QString::fromUtf8(style));
}

// shown is the visible text, sort the data-sort value the page script prefers, and link asks for
// an anchor.
struct Cell {
    QString shown;
    QString sort;
    bool link = false;
};

QString cell_html(const QString& label, const Cell& cell) {
    QString html =
        QStringLiteral("<td data-label=\"%1\" data-sort=\"%2\">").arg(escape(label), escape(cell.sort));
    // An anchor only for web links; the href uses the trimmed text while the visible text stays as
    // stored, both escaped.
    if (cell.link && _is_web_link(cell.shown)) {
        html += QStringLiteral("<a href=\"%1\">%2</a>").arg(escape(cell.shown.trimmed()), escape(cell.shown));
    } else {
        html += escape(cell.shown);
    }
    return html + QStringLiteral("</td>");
}

// The shared frame of both list pages; `row_cells` gives the cells of one entry.
template <typename Item>
QByteArray list_page(const QString& heading, const QString& empty_text, const QStringList& columns,
                     const QList<Item>& items, const QDateTime& written_local,
                     const std::function<QList<Cell>(const Item&, int)>& row_cells) {
    QString html = page_head(heading + QStringLiteral(" - ") + QLatin1String(APP_NAME), LIST_PAGE_STYLE);
    html += QStringLiteral("<main>\n<h1>%1</h1>\n").arg(escape(heading));
    html += QStringLiteral("<p class=\"meta\">%1 Einträge. Zuletzt geschrieben: %2</p>\n")
                .arg(items.size())
                .arg(escape(written_local.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"))));
    // An empty list writes the empty_text paragraph instead of a table; the sort script is added
    // either way and then finds nothing to sort. Only the first column is marked numeric for the
    // script.
    if (items.isEmpty()) {
        html += QStringLiteral("<p class=\"empty\">%1</p>\n").arg(escape(empty_text));
    } else {
        html += QStringLiteral("<table data-sort-table>\n<thead><tr>");
        for (int i = 0; i < columns.size(); ++i) {
            html +=
                i == 0
                    ? QStringLiteral("<th><button type=\"button\" data-type=\"number\">%1</button></th>")
                          .arg(escape(columns[i]))
                    : QStringLiteral("<th><button type=\"button\">%1</button></th>").arg(escape(columns[i]));
        }
        html += QStringLiteral("</tr></thead>\n<tbody>\n");
        for (int row = 0; row < items.size(); ++row) {
            // Rows are numbered from 1 for the "#" column; cells beyond the column count are
            // dropped.
            const QList<Cell> cells = row_cells(items[row], row + 1);
            html += QStringLiteral("<tr>");
            for (int i = 0; i < cells.size() && i < columns.size(); ++i) {
                html += cell_html(columns[i], cells[i]);
            }
            html += QStringLiteral("</tr>\n");
        }
        html += QStringLiteral("</tbody>\n</table>\n");
    }
    html +=
        QStringLiteral("</main>\n") + QString::fromUtf8(SORT_SCRIPT) + QStringLiteral("</body>\n</html>\n");
    return html.toUtf8();
}

Cell number_cell(int row) {
    // The sort key is padded to six digits, so row 7 sorts as "000007" and text order matches
    // number order up to 999999.
    return {QString::number(row), QStringLiteral("%1").arg(row, 6, 10, QLatin1Char('0'))};
}

Cell time_cell(const QString& iso) {
    const QString shown = local_minutes(iso);
    // Sorted by the stored ISO text; when it cannot be read it is also shown as stored.
    return {shown.isEmpty() ? iso : shown, iso};
}

Cell source_cell(const QString& source) {
    // A blank source shows as "unbekannt"; the case-folded key makes the sort ignore case.
    const QString shown = source.isEmpty() ? QStringLiteral("unbekannt") : source;
    return {shown, case_fold(shown)};
}

Cell plain_cell(const QString& text) {
    return {text, text};
}

// Builds the plain-text report: empty_text alone for no items, else the heading, both file paths,
// a blank line and one line "- time | source | reason | title" per item up to
// SPEECH_REPORT_MAX_LINES, with "unbekannt" for an unreadable time; items past the limit are left
// out without note.
template <typename Item>
QString report_text(const QList<Item>& items, const QString& empty_text, const QString& heading,
                    const QString& html_path, const QString& json_path,
                    const std::function<QString(const Item&)>& time_of) {
    if (items.isEmpty()) {
        return empty_text + QLatin1Char('\n');
    }
    QStringList lines{heading, QStringLiteral("Lokale HTML-Liste: %1").arg(html_path),
                      QStringLiteral("Lokale JSON-Liste: %1").arg(json_path), QString()};
    for (qsizetype i = 0; i < items.size() && i < SPEECH_REPORT_MAX_LINES; ++i) {
        const Item& item = items[i];
        QString when = local_minutes(time_of(item));
        if (when.isEmpty()) {
            when = QStringLiteral("unbekannt");
        }
        lines.append(QStringLiteral("- %1 | %2 | %3 | %4").arg(when, item.source, item.reason, item.title));
    }
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

// A plain numbered table without sort data or labels; the time is the publish time, else the fetch
// time.
QString queue_table(const QList<Headline>& headlines) {
    if (headlines.isEmpty()) {
        return QStringLiteral("<p class=\"empty\">Keine Einträge.</p>\n");
    }
    QString html = QStringLiteral("<table>\n<thead><tr><th>#</th><th>Zeit</th><th>Feed</th><th>Kategorie</"
                                  "th><th>Titel</th></tr></thead>\n"
                                  "<tbody>\n");
    for (qsizetype i = 0; i < headlines.size(); ++i) {
        const Headline& headline = headlines[i];
        html += QStringLiteral("<tr><td>%1</td><td>%2</td><td>%3</td><td>%4</td><td>%5</td></tr>\n")
                    .arg(QString::number(i + 1), escape(local_minutes(_speech_headline_time_iso(headline))),
                         escape(headline.source), escape(headline.category), escape(headline.title));
    }
    return html + QStringLiteral("</tbody>\n</table>\n");
}

// Empty uids are left out, so a headline without uid matches no stored entry.
QSet<QString> uids_of(const QList<Headline>& headlines) {
    QSet<QString> uids;
    for (const Headline& headline : headlines) {
        if (!headline.uid.isEmpty()) {
            uids.insert(headline.uid);
        }
    }
    return uids;
}

} // namespace

// Keeps the QString message as well, since what() holds only the std::string form.
SpeechListError::SpeechListError(const QString& message)
    : std::runtime_error(message.toStdString()), message_(message) {}

SpeechHistories::SpeechHistories(QString base_dir, Clock clock)
    : base_dir_(std::move(base_dir)), clock_(std::move(clock)) {}

QDateTime SpeechHistories::now_utc() const {
    // An injected clock, when set, gives the entry stamps and page times; its value is converted
    // to UTC first.
    return clock_ ? clock_().toUTC() : QDateTime::currentDateTimeUtc();
}

QString SpeechHistories::unconfirmed_json_path() const {
    // All files lie directly in base_dir_ under fixed names.
    return QDir(base_dir_).filePath(QLatin1String(UNCONFIRMED_SPEECH_FILENAME));
}

QString SpeechHistories::unconfirmed_html_path() const {
    return QDir(base_dir_).filePath(QLatin1String(UNCONFIRMED_SPEECH_HTML_FILENAME));
}

QString SpeechHistories::delivered_json_path() const {
    return QDir(base_dir_).filePath(QLatin1String(DELIVERED_SPEECH_FILENAME));
}

QString SpeechHistories::delivered_html_path() const {
    return QDir(base_dir_).filePath(QLatin1String(DELIVERED_SPEECH_HTML_FILENAME));
}

QString SpeechHistories::queue_export_path() const {
    return QDir(base_dir_).filePath(QLatin1String(SPEECH_QUEUE_EXPORT_FILENAME));
}

QList<UnconfirmedSpeechItem> SpeechHistories::_load_unconfirmed_speech_items() const {
    // The damaged flag is dropped here: an unreadable file loads as an empty list.
    return load_list<UnconfirmedSpeechItem>(unconfirmed_json_path()).items;
}

void SpeechHistories::_save_unconfirmed_speech_items(const QList<UnconfirmedSpeechItem>& items) {
    // damaged stays unknown, so save_list reads the file again to decide whether to move it aside;
    // the HTML shows the same first MAX_UNCONFIRMED_SPEECH_ITEMS the JSON keeps.
    save_list(unconfirmed_json_path(), items);
    _write_unconfirmed_speech_html(items.mid(0, MAX_UNCONFIRMED_SPEECH_ITEMS));
}

void SpeechHistories::_record_unconfirmed_speech_headlines(const QList<Headline>& headlines,
                                                           const QString& status, const QString& backend,
                                                           const QString& error) {
    // Empty input writes nothing, not even the HTML page.
    if (headlines.isEmpty()) {
        return;
    }
    // Every new entry shares one recording time; an empty status is stored as "nicht bestätigt".
    const QString now = to_utc_iso(now_utc());
    QList<UnconfirmedSpeechItem> items;
    items.reserve(headlines.size());
    QSet<QString> new_uids;
    for (const Headline& headline : headlines) {
        items.append({now, status.isEmpty() ? QStringLiteral("nicht bestätigt") : status, backend, error,
                      headline.source, headline.title, headline.feed_url, headline.language,
                      _speech_headline_time_iso(headline), headline.uid});
        new_uids.insert(headline.uid);
    }
    const LoadedList<UnconfirmedSpeechItem> old_list =
        load_list<UnconfirmedSpeechItem>(unconfirmed_json_path());
    // A headline recorded again replaces its older entry: with old [A, B] and new [B, C] the list
    // becomes [B, C, A], then the cap applies.
    for (const UnconfirmedSpeechItem& old : old_list.items) {
        if (!new_uids.contains(old.uid)) {
            items.append(old);
        }
    }
    // The damaged flag of the load above is passed on, so the file is read only once per record.
    save_list(unconfirmed_json_path(), items, old_list.damaged);
    _write_unconfirmed_speech_html(items.mid(0, MAX_UNCONFIRMED_SPEECH_ITEMS));
    get_logger().warning(
        QStringLiteral("Nicht bestätigte Vorlesungen lokal protokolliert | anzahl=%1").arg(headlines.size()));
}

void SpeechHistories::_clear_confirmed_unconfirmed_speech(const QList<Headline>& headlines) {
    if (headlines.isEmpty() || !QFileInfo::exists(unconfirmed_json_path())) {
        return;
    }
    const QSet<QString> uids = uids_of(headlines);
    if (uids.isEmpty()) {
        return;
    }
    // Only entries whose uid is among the confirmed headlines go; when none match, neither the
    // JSON nor the HTML is rewritten. A damaged file loads as empty and so is left untouched here.
    const QList<UnconfirmedSpeechItem> items = _load_unconfirmed_speech_items();
    QList<UnconfirmedSpeechItem> kept;
    kept.reserve(items.size());
    for (const UnconfirmedSpeechItem& item : items) {
        if (!uids.contains(item.uid)) {
            kept.append(item);
        }
    }
    if (kept.size() != items.size()) {
        _save_unconfirmed_speech_items(kept);
    }
}

QString
SpeechHistories::_write_unconfirmed_speech_html(const std::optional<QList<UnconfirmedSpeechItem>>& items) {
    const QString path = unconfirmed_html_path();
    // With no items given, the page is built from the JSON file as it stands; the page's time is
    // the clock's, in local time. Returns the path so callers can open or show it.
    write_file(path, _unconfirmed_speech_page(items ? *items : _load_unconfirmed_speech_items(),
                                              now_utc().toLocalTime()));
    return path;
}

// Times in this report are the recording times.
QString SpeechHistories::_unconfirmed_speech_report_text() const {
    return report_text<UnconfirmedSpeechItem>(
        _load_unconfirmed_speech_items(),
        QStringLiteral("Keine nicht bestätigten Vorlesungen protokolliert."),
        QStringLiteral("Nicht bestätigte Vorlesungen"), unconfirmed_html_path(), unconfirmed_json_path(),
        [](const UnconfirmedSpeechItem& item) { return item.recorded_iso; });
}

QList<DeliveredSpeechItem> SpeechHistories::_load_delivered_speech_items() const {
    return load_list<DeliveredSpeechItem>(delivered_json_path()).items;
}

void SpeechHistories::_save_delivered_speech_items(const QList<DeliveredSpeechItem>& items) {
    save_list(delivered_json_path(), items);
    _write_delivered_speech_html(items.mid(0, MAX_DELIVERED_SPEECH_ITEMS));
}

void SpeechHistories::_record_delivered_speech_headlines(const QList<Headline>& headlines,
                                                         const QString& reason, const QString& batch_id) {
    // Empty input writes nothing, not even the HTML page.
    if (headlines.isEmpty()) {
        return;
    }
    const QString now = to_utc_iso(now_utc());
    QList<DeliveredSpeechItem> items;
    items.reserve(headlines.size() + MAX_DELIVERED_SPEECH_ITEMS);
    for (const Headline& headline : headlines) {
        items.append({now, reason, batch_id, headline.source, headline.title, headline.feed_url,
                      headline.language, _speech_headline_time_iso(headline), headline.uid});
    }
    const LoadedList<DeliveredSpeechItem> old_list = load_list<DeliveredSpeechItem>(delivered_json_path());
    // Nothing is replaced here: old [A, B] and new [A] give [A, A, B] before the cap.
    items.append(old_list.items);
    save_list(delivered_json_path(), items, old_list.damaged);
    _write_delivered_speech_html(items.mid(0, MAX_DELIVERED_SPEECH_ITEMS));
    get_logger().info(
        QStringLiteral("An Sprachausgabe übergebene Meldungen protokolliert | anzahl=%1 | grund=%2")
            .arg(headlines.size())
            .arg(reason));
}

QString
SpeechHistories::_write_delivered_speech_html(const std::optional<QList<DeliveredSpeechItem>>& items) {
    const QString path = delivered_html_path();
    write_file(path, _delivered_speech_page(items ? *items : _load_delivered_speech_items(),
                                            now_utc().toLocalTime()));
    return path;
}

QString SpeechHistories::_delivered_speech_report_text() const {
    return report_text<DeliveredSpeechItem>(
        _load_delivered_speech_items(),
        QStringLiteral("Keine an die Sprachausgabe übergebenen Meldungen protokolliert."),
        QStringLiteral("An die Sprachausgabe übergebene Meldungen"), delivered_html_path(),
        delivered_json_path(), [](const DeliveredSpeechItem& item) { return item.delivered_iso; });
}

QString SpeechHistories::_write_speech_queue_html(const QList<Headline>& deferred,
                                                  const QList<Headline>& pending, bool speech_deferred) {
    const QString path = queue_export_path();
    // Written even when both queues are empty; each section then shows "Keine Einträge.".
    write_file(path, _speech_queue_page(deferred, pending, speech_deferred, now_utc().toLocalTime()));
    return path;
}

QString _speech_headline_time_iso(const Headline& headline) {
    // An empty publish time falls back to the fetch time, which may itself be empty.
    return headline.published_iso.isEmpty() ? headline.fetched_iso : headline.published_iso;
}

// Works on the in-memory history only: new entries first, no duplicate check, cut to
// MAX_SPEECH_HISTORY; no file is written.
void _record_spoken_headlines(QList<SpeechHistoryEntry>& history, const QList<Headline>& headlines,
                              const QString& now_iso) {
    if (headlines.isEmpty()) {
        return;
    }
    QList<SpeechHistoryEntry> entries;
    entries.reserve(headlines.size() + history.size());
    for (const Headline& headline : headlines) {
        entries.append({now_iso, headline.source, headline.title, headline.feed_url, headline.language,
                        _speech_headline_time_iso(headline), headline.uid});
    }
    entries.append(history);
    history = entries.mid(0, MAX_SPEECH_HISTORY);
    get_logger().info(QStringLiteral("Vorlese-Historie aktualisiert | anzahl=%1").arg(headlines.size()));
}

QList<Headline> _headlines_from_delivered_speech_items(const QList<DeliveredSpeechItem>& items,
                                                       const QString& now_iso) {
    QList<Headline> headlines;
    for (const DeliveredSpeechItem& item : items) {
        const QString uid = item.uid.trimmed();
        const QString title = item.title.trimmed();
        // Entries with neither uid nor title after trimming are skipped; the rest have their texts
        // trimmed except language and publish time.
        if (uid.isEmpty() && title.isEmpty()) {
            continue;
        }
        Headline headline;
        headline.uid = uid;
        headline.title = title;
        headline.source = item.source.trimmed();
        headline.feed_url = item.feed_url.trimmed();
        headline.language = item.language;
        headline.published_iso = item.published_iso;
        // The delivery time serves as fetch time, or now_iso when it is missing, so
        // _speech_headline_time_iso still finds a time for an entry without publish date.
        headline.fetched_iso = item.delivered_iso.isEmpty() ? now_iso : item.delivered_iso;
        headlines.append(headline);
    }
    return headlines;
}

QByteArray _unconfirmed_speech_page(const QList<UnconfirmedSpeechItem>& items,
                                    const QDateTime& written_local) {
    const QStringList columns{QStringLiteral("#"),       QStringLiteral("Erfasst"), QStringLiteral("Feed"),
                              QStringLiteral("Titel"),   QStringLiteral("Sprache"), QStringLiteral("Grund"),
                              QStringLiteral("Backend"), QStringLiteral("RSS-URL")};
    return list_page<UnconfirmedSpeechItem>(
        QStringLiteral("Nicht bestätigte Vorlesungen"),
        QStringLiteral("Derzeit sind keine nicht bestätigten Vorlesungen protokolliert."), columns, items,
        written_local, [](const UnconfirmedSpeechItem& item, int row) {
            // Eight cells in column order; the title sorts case-folded and only the RSS-URL cell
            // may become a link.
            return QList<Cell>{number_cell(row),          time_cell(item.recorded_iso),
                               source_cell(item.source),  {item.title, case_fold(item.title)},
                               plain_cell(item.language), plain_cell(item.reason),
                               plain_cell(item.backend),  {item.feed_url, item.feed_url, true}};
        });
}

QByteArray _delivered_speech_page(const QList<DeliveredSpeechItem>& items, const QDateTime& written_local) {
    const QStringList columns{QStringLiteral("#"),     QStringLiteral("Übergeben"), QStringLiteral("Feed"),
                              QStringLiteral("Titel"), QStringLiteral("Sprache"),   QStringLiteral("Grund"),
                              QStringLiteral("UID"),   QStringLiteral("RSS-URL")};
    return list_page<DeliveredSpeechItem>(
        QStringLiteral("Übergebene Vorlesungen"),
        QStringLiteral("Derzeit sind keine an die Sprachausgabe übergebenen Meldungen protokolliert."),
        columns, items, written_local, [](const DeliveredSpeechItem& item, int row) {
            // Same layout as the unconfirmed page, with the uid where that page shows the backend.
            return QList<Cell>{number_cell(row),          time_cell(item.delivered_iso),
                               source_cell(item.source),  {item.title, case_fold(item.title)},
                               plain_cell(item.language), plain_cell(item.reason),
                               plain_cell(item.uid),      {item.feed_url, item.feed_url, true}};
        });
}

QByteArray _speech_queue_page(const QList<Headline>& deferred, const QList<Headline>& pending,
                              bool speech_deferred, const QDateTime& written_local) {
    // Built without the sort script, and its tables carry no sort data.
    QString html =
        page_head(QStringLiteral("Vorlese-Warteschlange - ") + QLatin1String(APP_NAME), QUEUE_PAGE_STYLE);
    html += QStringLiteral("<main>\n<h1>Vorlese-Warteschlange</h1>\n");
    html += QStringLiteral("<p class=\"meta\">Geschrieben: %1. Vorlesen verschieben: %2.</p>\n")
                .arg(escape(written_local.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"))),
                     speech_deferred ? QStringLiteral("Ein") : QStringLiteral("Aus"));
    html += QStringLiteral("<h2>Aufgeschoben (%1)</h2>\n").arg(deferred.size()) + queue_table(deferred);
    html +=
        QStringLiteral("<h2>Noch ohne Rückmeldung (%1)</h2>\n").arg(pending.size()) + queue_table(pending);
    html += QStringLiteral("</main>\n</body>\n</html>\n");
    return html.toUtf8();
}

bool _is_web_link(const QString& link) {
    const QString trimmed = link.trimmed();
    return (trimmed.size() > 7 && trimmed.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)) ||
           (trimmed.size() > 8 && trimmed.startsWith(QLatin1String("https://"), Qt::CaseInsensitive));
}

} // namespace merevane
