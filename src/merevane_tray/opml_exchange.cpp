/*
 * Turns a parsed OPML file into an import plan against the configured feeds, builds the German
 * summary texts, and runs the two console modes. plan_opml_import works only on values: it
 * collects every address by opml_address_key, so a file entry is skipped when its key matches a
 * configured feed or an earlier entry of the same file. run_export_opml only reads the settings
 * through settings_for_console. run_import_opml first takes the tray program's lock file, then
 * reads, plans, appends and saves once. Both modes print through the option callbacks, falling
 * back to standard output and stderr, and return 0 or 1.
 */
#include "merevane_tray/opml_exchange.h"

#include "app_logging/app_logging.h"
#include "app_metadata/app_metadata.h"
#include "merevane_tray/console_output.h"
#include "settings_store/settings_file.h"

#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QSet>
#include <cstdio>
#include <optional>

namespace merevane {

namespace {

// Writes the line as UTF-8 straight to stderr and flushes at once, so it is out even when the
// process ends right after.
void print_error_line(const QString& line) {
    const QByteArray bytes = (line + u'\n').toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    std::fflush(stderr);
}

// The longest name a summary shows.
constexpr qsizetype MAX_SUMMARY_NAME_CHARS = 60;

// Collapses whitespace runs first; a longer name keeps its first 59 characters, trimmed, plus an
// ellipsis, so the result is at most 60 characters. A 75-character name becomes 59 characters and
// "…".
QString summary_name(const QString& name) {
    const QString text = name.simplified();
    return text.size() <= MAX_SUMMARY_NAME_CHARS
               ? text
               : text.left(MAX_SUMMARY_NAME_CHARS - 1).trimmed() + u'\u2026';
}

// " – „A“, „B“ und 3 weitere" after a count; "" when no name is known.
QString named_entries(const QStringList& names, int count) {
    // With no names there is no suffix at all, even when count is above zero.
    if (names.isEmpty()) {
        return {};
    }
    QStringList quoted;
    for (const QString& name : names) {
        quoted.append(QStringLiteral("\u201E%1\u201C").arg(summary_name(name)));
    }
    QString text = QStringLiteral(" \u2013 ") + quoted.join(QStringLiteral(", "));
    // names holds only the first few entries, while count is the full total: 2 names and a count
    // of 5 add " und 3 weitere".
    if (count > names.size()) {
        text += QStringLiteral(" und %1 weitere").arg(count - names.size());
    }
    return text;
}

using PrintFunction = std::function<void(const QString&)>;

// The feeds as the tray program works on them: the stored ones, or before its first start the delivered
// list. Empty with `error` set when the settings cannot be read or are damaged.
std::optional<AppSettings> settings_for_console(JsonSettingsStore& store, const ExportOpmlOptions& options,
                                                QString* error) {
    AppSettings settings = store.load();
    // A read failure and a damaged file both stop here, before the delivered list is considered,
    // so a broken settings file is never exported or extended as if it held no feeds.
    if (store.read_failed()) {
        *error = QStringLiteral("Einstellungen nicht lesbar: %1").arg(store.read_error());
        return std::nullopt;
    }
    if (!store.damaged_error().isEmpty()) {
        *error = QStringLiteral("Einstellungen nicht lesbar: %1 (%2 ist beschädigt; eine Kopie liegt in %3)")
                     .arg(store.damaged_error(), QDir::toNativeSeparators(store.path()),
                          QLatin1String(SETTINGS_DEFECT_FILE_NAME));
        return std::nullopt;
    }
    // An empty feed list is taken as the state before the first start: the delivered list from
    // default_feeds_path, or the resources' "feeds.json", stands in.
    if (settings.feeds.isEmpty()) {
        const QString defaults = options.default_feeds_path.isEmpty()
                                     ? resource_path(QStringLiteral("feeds.json"))
                                     : options.default_feeds_path;
        settings.feeds = load_feeds(defaults, false);
    }
    return settings;
}

} // namespace

OpmlImportPlan plan_opml_import(const OpmlReadResult& read, const QList<FeedConfig>& configured) {
    OpmlImportPlan plan;
    // An unusable file gives a plan with only error set; added stays empty, and callers test error
    // first.
    if (!read.ok()) {
        plan.error = read.error;
        return plan;
    }
    plan.unreadable = read.unreadable;
    plan.unreadable_names = read.unreadable_names;
    QSet<QString> known;
    // Every configured key and every newly added key from the file ends up in this one set.
    known.reserve(configured.size() + read.feeds.size());
    for (const FeedConfig& feed : configured) {
        known.insert(opml_address_key(feed.url));
    }
    for (const OpmlFeed& entry : read.feeds) {
        const QString key = opml_address_key(entry.url);
        // Compares by opml_address_key, not by the raw url, for configured feeds and file entries
        // alike.
        if (known.contains(key)) {
            ++plan.skipped;
            // Only the first MAX_OPML_LISTED_NAMES skipped names are kept, while skipped counts
            // all of them.
            if (plan.skipped_names.size() < MAX_OPML_LISTED_NAMES) {
                plan.skipped_names.append(entry.name);
            }
            continue;
        }
        // A second entry with the same key in the same file is counted as skipped.
        known.insert(key);
        // Stays true once any added entry carries either flag; skipped entries never set it.
        plan.switches_from_file =
            plan.switches_from_file || entry.enabled.has_value() || entry.speech_enabled.has_value();
        // A flag missing in the file means switched on and speech off.
        plan.added.append(FeedConfig{entry.name, entry.url, entry.category, entry.language,
                                     entry.enabled.value_or(true), entry.speech_enabled.value_or(false)});
    }
    return plan;
}

QString opml_import_summary_text(const OpmlImportPlan& plan, bool check_follows) {
    if (!plan.error.isEmpty()) {
        return QStringLiteral("OPML-Import nicht möglich.\n\n%1\n\nEs wurde nichts geändert.")
            .arg(plan.error);
    }
    // %3 and %5 are named_entries suffixes, empty when no names were collected.
    QString text =
        QStringLiteral("OPML-Import abgeschlossen.\n\nHinzugefügt: %1\nÜbersprungen (schon vorhanden): %2%3\n"
                       "Nicht lesbar: %4%5")
            .arg(QString::number(plan.added.size()), QString::number(plan.skipped),
                 named_entries(plan.skipped_names, plan.skipped), QString::number(plan.unreadable),
                 named_entries(plan.unreadable_names, plan.unreadable));
    // With nothing added, the text ends after the counts, with no sentence about activation or
    // checking.
    if (plan.added.isEmpty()) {
        return text;
    }
    const QString when =
        check_follows
            ? QStringLiteral("jetzt einmal geprüft")
            : QStringLiteral("bei der nächsten Prüfung von %1 abgerufen").arg(QLatin1String(APP_NAME));
    // Which sentence follows depends on switches_from_file; `when` says whether the check is
    // immediate or waits for the tray program.
    text += !plan.switches_from_file
                ? QStringLiteral("\n\nDie neuen Feeds sind aktiv, werden nicht vorgelesen und %1.").arg(when)
                : QStringLiteral("\n\nDie neuen Feeds übernehmen \u201EAktiv\u201C und \u201EVorlesen\u201C "
                                 "aus der Datei und werden %1.")
                      .arg(when);
    return text;
}

QString opml_export_summary_text(const QString& path, int feeds) {
    return QStringLiteral("OPML-Datei gespeichert: %1\nExportierte RSS-Feeds: %2")
        .arg(QDir::toNativeSeparators(path))
        .arg(feeds);
}

int run_export_opml(const QString& path, const ExportOpmlOptions& options) {
    // Empty callbacks fall back to print_line and print_error_line.
    const auto print = options.print ? options.print : PrintFunction(print_line);
    const auto print_error = options.print_error ? options.print_error : PrintFunction(print_error_line);
    JsonSettingsStore store(options.data_dir);
    QString settings_error;
    const std::optional<AppSettings> settings = settings_for_console(store, options, &settings_error);
    if (!settings) {
        print_error(QStringLiteral("FEHLER ") + settings_error);
        print_error(QStringLiteral("Es wurde keine OPML-Datei geschrieben."));
        return 1;
    }
    const QList<FeedConfig>& feeds = settings->feeds;
    QString error;
    // write_opml_file fills error when it fails; nothing was changed in the settings either way.
    if (!write_opml_file(path, feeds, &error)) {
        print_error(QStringLiteral("FEHLER ") + error);
        get_logger().warning(
            QStringLiteral("OPML-Export fehlgeschlagen | datei=%1 | fehler=%2").arg(path, error));
        return 1;
    }
    get_logger().info(QStringLiteral("OPML exportiert | feeds=%1 | datei=%2").arg(feeds.size()).arg(path));
    print(opml_export_summary_text(path, static_cast<int>(feeds.size())));
    return 0;
}

int run_import_opml(const QString& path, const ExportOpmlOptions& options) {
    const auto print = options.print ? options.print : PrintFunction(print_line);
    const auto print_error = options.print_error ? options.print_error : PrintFunction(print_error_line);
    const QString file_name = QFileInfo(path).fileName();
    JsonSettingsStore store(options.data_dir);
    // Held while the settings are read and written: the tray program writes them whenever it likes, and
    // one started meanwhile must not read them half-way.
    QDir().mkpath(store.primary_dir());
    // The same lock file the tray program holds; mkpath comes first so the lock can be created in
    // a fresh data folder.
    QLockFile lock(QDir(store.primary_dir()).filePath(QLatin1String(SINGLE_INSTANCE_LOCK_FILE_NAME)));
    // A stale time of zero turns off Qt's age-based staleness, so a long-running tray program's
    // lock is not treated as stale because of its age.
    lock.setStaleLockTime(0);
    // Only LockFailedError, meaning another process holds the lock, stops the import; other lock
    // errors let it continue without the lock. A lock that is held is released when `lock` goes
    // out of scope on return.
    if (!lock.tryLock(0) && lock.error() == QLockFile::LockFailedError) {
        print_error(
            QStringLiteral("FEHLER %1 läuft gerade und hält die Einstellungen. Bitte die OPML-Datei im "
                           "Hauptfenster importieren oder %1 vorher beenden. Es wurde nichts geändert.")
                .arg(QLatin1String(APP_NAME)));
        get_logger().info(
            QStringLiteral("OPML-Import abgelehnt, Merevane Tray läuft | datei=%1").arg(file_name));
        return 1;
    }
    QString settings_error;
    std::optional<AppSettings> settings = settings_for_console(store, options, &settings_error);
    if (!settings) {
        print_error(QStringLiteral("FEHLER ") + settings_error);
        print_error(QStringLiteral("Es wurde nichts geändert."));
        return 1;
    }
    const OpmlImportPlan plan = plan_opml_import(read_opml_file(path), settings->feeds);
    if (!plan.error.isEmpty()) {
        get_logger().warning(
            QStringLiteral("OPML-Import abgelehnt | datei=%1 | fehler=%2").arg(file_name, plan.error));
        // For an error plan the summary text is the "nicht möglich" box, so the reason goes to
        // stderr with it.
        print_error(QStringLiteral("FEHLER ") + opml_import_summary_text(plan, false));
        return 1;
    }
    // Settings are saved only when something was added; a file holding only duplicates still
    // prints its summary and returns 0.
    if (!plan.added.isEmpty()) {
        settings->feeds.append(plan.added);
        try {
            // save throws SettingsError on failure; the in-memory append is then lost with the
            // process.
            store.save(*settings);
        } catch (const SettingsError& error) {
            print_error(QStringLiteral("FEHLER Einstellungen nicht gespeichert: %1").arg(error.message()));
            return 1;
        }
    }
    get_logger().info(
        QStringLiteral("OPML importiert | hinzugefuegt=%1 | uebersprungen=%2 | nicht_lesbar=%3 | "
                       "datei=%4")
            .arg(plan.added.size())
            .arg(plan.skipped)
            .arg(plan.unreadable)
            .arg(file_name));
    // false because the console import does not check the new feeds; the tray program picks them
    // up at its next check.
    print(opml_import_summary_text(plan, false));
    return 0;
}

} // namespace merevane
