#include "merevane_tray/opml_exchange.h"

#include "app_logging/app_logging.h"
#include "app_metadata/app_metadata.h"
#include "merevane_tray/console_output.h"
#include "settings_store/settings_file.h"

#include <QDir>
#include <QSet>
#include <cstdio>

namespace merevane {

namespace {

void print_error_line(const QString& line) {
    const QByteArray bytes = (line + u'\n').toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    std::fflush(stderr);
}

} // namespace

OpmlImportPlan plan_opml_import(const OpmlReadResult& read, const QList<FeedConfig>& configured) {
    OpmlImportPlan plan;
    if (!read.ok()) {
        plan.error = read.error;
        return plan;
    }
    plan.unreadable = read.unreadable;
    QSet<QString> known;
    known.reserve(configured.size() + read.feeds.size());
    for (const FeedConfig& feed : configured) {
        known.insert(opml_address_key(feed.url));
    }
    for (const OpmlFeed& entry : read.feeds) {
        const QString key = opml_address_key(entry.url);
        if (known.contains(key)) {
            ++plan.skipped;
            continue;
        }
        known.insert(key);
        plan.added.append(FeedConfig{entry.name, entry.url, entry.category, entry.language, true, false});
    }
    return plan;
}

QString opml_import_summary_text(const OpmlImportPlan& plan) {
    if (!plan.error.isEmpty()) {
        return QStringLiteral("OPML-Import nicht möglich.\n\n%1\n\nEs wurde nichts geändert.")
            .arg(plan.error);
    }
    QString text =
        QStringLiteral("OPML-Import abgeschlossen.\n\nHinzugefügt: %1\nÜbersprungen (schon vorhanden): %2\n"
                       "Nicht lesbar: %3")
            .arg(plan.added.size())
            .arg(plan.skipped)
            .arg(plan.unreadable);
    if (!plan.added.isEmpty()) {
        text += QStringLiteral(
            "\n\nDie neuen Feeds sind aktiv, werden nicht vorgelesen und jetzt einmal geprüft.");
    }
    return text;
}

QString opml_export_summary_text(const QString& path, int feeds) {
    return QStringLiteral("OPML-Datei gespeichert: %1\nExportierte RSS-Feeds: %2")
        .arg(QDir::toNativeSeparators(path))
        .arg(feeds);
}

int run_export_opml(const QString& path, const ExportOpmlOptions& options) {
    const auto print = options.print ? options.print : std::function<void(const QString&)>(print_line);
    const auto print_error =
        options.print_error ? options.print_error : std::function<void(const QString&)>(print_error_line);
    JsonSettingsStore store(options.data_dir);
    const AppSettings settings = store.load();
    if (store.read_failed()) {
        print_error(QStringLiteral("FEHLER Einstellungen nicht lesbar: %1").arg(store.read_error()));
        return 1;
    }
    QList<FeedConfig> feeds = settings.feeds;
    if (feeds.isEmpty()) {
        const QString defaults = options.default_feeds_path.isEmpty()
                                     ? resource_path(QStringLiteral("feeds.json"))
                                     : options.default_feeds_path;
        feeds = load_feeds(defaults, false);
    }
    QString error;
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

} // namespace merevane
