/*
 * Renders the archive as one HTML page and writes it atomically to html_path. Every headline of
 * every entry becomes a row. Rows are sorted newest first and show the local date, the feed name
 * linked to its URL, the category, the title linked to its headline link, and the feed URL as
 * plain text. write_html_archive takes the store lock and loads the file when given no document;
 * write_html_of does the rendering. All archive text passes through the HTML escaper, and only
 * http and https targets become links.
 */
#include "settings_store/archive_store.h"

#include "app_logging/app_logging.h"
#include "app_metadata/app_metadata.h"
#include "json_io/atomic_file.h"
#include "settings_store/archive_internal.h"
#include "settings_store/archive_times.h"
#include "settings_store/settings_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace merevane {

using namespace archive_detail;

namespace {

// Replaces the five HTML-special characters and copies the runs between them in single appends,
// e.g. a<b gives a&lt;b. Working byte by byte is enough because none of these bytes occur inside a
// multibyte UTF-8 sequence.
template <typename Out> void append_html_escaped(Out& out, const char* text, qsizetype size) {
    const char* run = text;
    const char* end = text + size;
    for (const char* p = text; p != end; ++p) {
        const char* replacement = nullptr;
        switch (*p) {
        case '&':
            replacement = "&amp;";
            break;
        case '<':
            replacement = "&lt;";
            break;
        case '>':
            replacement = "&gt;";
            break;
        case '"':
            replacement = "&quot;";
            break;
        case '\'':
            replacement = "&#x27;";
            break;
        default:
            continue;
        }
        out.append(run, static_cast<qsizetype>(p - run));
        out.append(replacement);
        run = p + 1;
    }
    out.append(run, static_cast<qsizetype>(end - run));
}

template <typename Out> void append_html_escaped(Out& out, const QByteArray& text) {
    append_html_escaped(out, text.constData(), text.size());
}

// Only web links become links; anything else (javascript:, file:, data:) is shown as text.
bool is_web_link(const QByteArray& link) {
    qsizetype start = 0;
    // Leading spaces, tabs and line breaks are skipped only for the test; the href keeps them,
    // escaped.
    while (start < link.size() &&
           (link[start] == ' ' || link[start] == '\t' || link[start] == '\n' || link[start] == '\r')) {
        ++start;
    }
    const char* text = link.constData() + start;
    const qsizetype rest = link.size() - start;
    return (rest > 7 && qstrnicmp(text, "http://", 7) == 0) ||
           (rest > 8 && qstrnicmp(text, "https://", 8) == 0);
}

void append_cell_with_link(LargeOutput& out, const QByteArray& text, const QByteArray& target) {
    out.append("<td>");
    // An empty or non-web target leaves the text as a plain escaped cell.
    if (!target.isEmpty() && is_web_link(target)) {
        out.append("<a href=\"");
        append_html_escaped(out, target);
        out.append("\">");
        append_html_escaped(out, text);
        out.append("</a>");
    } else {
        append_html_escaped(out, text);
    }
    out.append("</td>");
}

} // namespace

// e.g. Tom & 'Jerry' gives Tom &amp; &#x27;Jerry&#x27;.
QString _archive_html_escape(const QString& text) {
    QByteArray out;
    append_html_escaped(out, text.toUtf8());
    return QString::fromUtf8(out);
}

QString LocalArchiveStore::write_html_of(const MergedArchive& merged, const QString& saved_iso) {
    // The entry pointer points into merged.entries, which must stay unchanged while the rows are
    // in use.
    struct Row {
        const EntryView* entry;
        HeadlineRef ref;
        QByteArray sort_time;
    };
    std::vector<Row> rows;
    qsizetype text_bytes = 0;
    for (const EntryView& entry : merged.entries) {
        for (const HeadlineRef& ref : entry.headlines) {
            rows.push_back({&entry, ref, ref.sort_time()});
            // The URL counts twice because it appears in the link and in the last cell; 200 bytes
            // cover that row's markup.
            text_bytes += 2 * entry.url.size() + entry.name.size() + entry.category.size() + 200;
        }
    }
    // Rows with equal times are ordered by case-folded title, also descending.
    sort_newest_first(
        rows, [](const Row& row) -> const QByteArray& { return row.sort_time; },
        [](const Row& row) { return row.ref.field(TITLE); });

    // The estimate only spares regrowth; LargeOutput grows past it when titles are longer than
    // expected.
    LargeOutput out(static_cast<std::size_t>(text_bytes) + rows.size() * 640 + (1 << 20));
    out.append(
        "<!doctype html>\n"
        "<html lang=\"de\">\n"
        "<head>\n"
        "  <meta charset=\"utf-8\">\n"
        "  <meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        "  <title>Merevane Tray - Lokales Archiv</title>\n"
        "  <style>\n"
        "    body {margin: 0; font-family: \"Segoe UI\", Arial, sans-serif; color: #142033; background: "
        "#fff; line-height: 1.45;}\n"
        "    main {width: min(1600px, calc(100% - 24px)); margin: 24px auto 40px;}\n"
        "    h1 {font: 700 30px/1.15 \"Bahnschrift\", \"Segoe UI\", sans-serif; margin: 0 0 8px;}\n"
        "    .meta {color: #526070; margin: 0 0 18px;}\n"
        "    table {width: 100%; border-collapse: collapse; table-layout: auto;}\n"
        "    th, td {border: 1px solid #d8e0ea; padding: 6px 8px; text-align: left; vertical-align: top; "
        "overflow-wrap: anywhere; word-break: normal;}\n"
        "    th {background: #eaf0f7; position: sticky; top: 0; z-index: 1;}\n"
        "    tr:nth-child(even) td {background: #f8fafc;}\n"
        "    a {color: #145bd6;}\n"
        "    .empty {padding: 18px; border: 1px solid #d8e0ea; background: #f5f8fb;}\n"
        "  </style>\n"
        "</head>\n"
        "<body>\n"
        "  <main>\n"
        "    <h1>Lokales Archiv</h1>\n"
        "    <p class=\"meta\">");
    out.append(QByteArray::number(static_cast<qint64>(rows.size())));
    out.append(" gespeicherte Meldungen. Zuletzt gespeichert: ");
    // The saved time is shown as stored, not converted to local time.
    append_html_escaped(out, saved_iso.toUtf8());
    out.append("</p>\n");
    if (rows.empty()) {
        out.append("    <p class=\"empty\">Noch keine archivierten Meldungen vorhanden.</p>\n");
    } else {
        out.append("    <table><thead><tr><th>Datum</th><th>Feed</th><th>Kategorie</th><th>Schlagzeile</th>"
                   "<th>RSS-Feed</th></tr></thead><tbody>");
        LocalTimeFormatter local_time;
        bool first = true;
        for (const Row& row : rows) {
            if (!first) {
                // A line break between rows and none after the last, so </tbody> follows directly.
                out.append('\n');
            }
            first = false;
            out.append("<tr><td>");
            // A time that parses is shown in local time; any other text is shown escaped as it is.
            if (const auto seconds = parse_iso_seconds(row.sort_time)) {
                out.append(local_time.format(*seconds));
            } else {
                append_html_escaped(out, row.sort_time);
            }
            out.append("</td>");
            append_cell_with_link(out, row.entry->name, row.entry->url);
            out.append("<td>");
            append_html_escaped(out, row.entry->category);
            out.append("</td>");
            append_cell_with_link(out, row.ref.field(TITLE), row.ref.field(LINK));
            out.append("<td>");
            append_html_escaped(out, row.entry->url);
            out.append("</td></tr>");
        }
        out.append("</tbody></table>\n");
    }
    out.append("  </main>\n</body>\n</html>\n");
    const QString target = html_path();
    QString error;
    // out.bytes() is a view into out, which lives until after the write.
    if (!atomic_write_file(target, out.bytes(), &error)) {
        // The error names the target with native separators and carries the writer's error text.
        throw ArchiveFileError(QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(target), error));
    }
    return target;
}

QString LocalArchiveStore::write_html_archive(const json::Value* archive) {
    // The lock is held through the load, the rendering and the write.
    std::lock_guard guard(lock_);
    json::Document loaded;
    if (archive == nullptr) {
        // loaded keeps the document alive while archive points into it.
        loaded = load();
        archive = &loaded;
    }
    MergedArchive merged;
    merged.add_entries_of(*archive);
    // A missing "saved_iso" gives empty text, and a non-string value gives its JSON text.
    return write_html_of(merged, QString::fromUtf8(text_of(json::member(*archive, "saved_iso"))));
}

} // namespace merevane
