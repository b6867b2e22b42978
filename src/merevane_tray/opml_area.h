#pragma once

// OPML import and export, with the one check of the imported feeds.

#include "merevane_tray/app_context.h"
#include "merevane_tray/fetch_pass.h"

#include <QObject>
#include <QSet>
#include <atomic>

namespace merevane {

struct AppAreas;

// What the one check of the feeds an OPML import added brings back.
struct OpmlImportCheckPayload {
    FeedFetchPassResult pass;
    // The addresses the check was started for.
    QStringList urls;
};

class OpmlArea : public QObject {
    Q_OBJECT

public:
    OpmlArea(AppContext& ctx, const AppAreas& areas);
    ~OpmlArea() override;

    // OPML import and export.
    struct OpmlImportSummary {
        int added = 0;
        int skipped = 0;
        int unreadable = 0;
        // Why nothing was imported (German); empty when the file could be read.
        QString error;
        // The text of the summary box (German, plain text).
        QString text;
    };
    struct OpmlExportResult {
        bool ok = false;
        int feeds = 0;
        // The text of the box: where the file went, or why it could not be written (German).
        QString text;
    };
    // Reads the file, skips addresses that are configured already, appends the new feeds (switched on,
    // speech off), saves once and checks the new feeds once in the background: their headlines are
    // marked seen and archived without popup or speech. A file that cannot be used changes nothing.
    OpmlImportSummary import_opml_file(const QString& path);
    // Writes the feed list as OPML 2.0 through a temporary file beside the target.
    OpmlExportResult export_opml_file(const QString& path);
    // Feeds whose first check after an import runs; the periodic check leaves them to it.
    const QSet<QString>& opml_check_urls() const { return opml_check_urls_; }
    // Quitting: aborts the requests of every import check still running.
    void _cancel_opml_import_checks();

signals:
    // The check of imported feeds has been applied.
    void opml_import_check_finished();

private:
    AppContext& ctx_;
    const AppAreas& areas_;

    void _handle_opml_import_check_finished(const OpmlImportCheckPayload& payload);

    void _start_opml_import_check(const QList<FeedConfig>& feeds);
    QSet<QString> opml_check_urls_;
    QList<std::shared_ptr<std::atomic<bool>>> opml_check_cancels_;
};

} // namespace merevane
