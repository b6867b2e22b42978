#pragma once

// OPML import and export as the program uses them: which feeds of a file are new, the texts the user
// reads afterwards, and the console mode that writes the feed list without the window.

#include "opml_io/opml.h"
#include "rss_service/records.h"

#include <QList>
#include <QString>
#include <functional>

namespace merevane {

// What an import adds: the new feeds (switched on and speech off, unless the file says otherwise) and
// the counts of the summary.
struct OpmlImportPlan {
    QList<FeedConfig> added;
    // Entries whose address is configured already (or came earlier in the same file).
    int skipped = 0;
    // Entries without a usable http(s) address.
    int unreadable = 0;
    // Why the file cannot be used (German); then nothing is added.
    QString error;
    // The names of the first few skipped and unreadable entries, for the summary.
    QStringList skipped_names;
    QStringList unreadable_names;
    // Some new feed took "Aktiv" or "Vorlesen" from the file (our own export carries them).
    bool switches_from_file = false;
};

OpmlImportPlan plan_opml_import(const OpmlReadResult& read, const QList<FeedConfig>& configured);

// The summary box: how many feeds were added, skipped and unreadable (with the first few names of the
// last two, then "und {n} weitere"), or the error. `check_follows`: the new feeds are checked right away
// (the window); otherwise at the tray program's next check (the console import).
QString opml_import_summary_text(const OpmlImportPlan& plan, bool check_follows = true);
QString opml_export_summary_text(const QString& path, int feeds);

struct ExportOpmlOptions {
    // The settings' data folder; empty: the per-user data folder.
    QString data_dir;
    // The delivered feed list used when the settings hold no feed (as the tray program's first start
    // would); empty: "feeds.json" of the resources.
    QString default_feeds_path;
    // Receive the lines of standard output and standard error; empty: the process's streams.
    std::function<void(const QString&)> print;
    std::function<void(const QString&)> print_error;
};

// The console mode "--export-opml FILE": writes the configured feeds as OPML 2.0. Returns 0, or 1 when
// the settings cannot be read (unreadable or damaged: the delivered list is then no rescue of the
// user's feeds) or the file cannot be written. The settings are only read.
int run_export_opml(const QString& path, const ExportOpmlOptions& options = {});

// The tray program's lock file in the data folder; whoever holds it works on the settings.
inline constexpr const char* SINGLE_INSTANCE_LOCK_FILE_NAME = "merevane-tray.lock";

// The console mode "--import-opml FILE": adds the new feeds of the file to the settings as the feeds
// tab's button does, without checking them, and prints the summary. Returns 0, or 1 with the error on
// standard error when the file cannot be used, the settings cannot be read or written, or the tray
// program runs (it holds the settings; nothing is changed then). The options are those of the export.
int run_import_opml(const QString& path, const ExportOpmlOptions& options = {});

} // namespace merevane
