#pragma once

// The error report's files: the ZIP of texts and data files, the e-mail draft with the ZIP attached, the
// mailto fallback, and the compose command of the user's mail program. Everything here runs on a worker
// except where noted.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace merevane {

inline constexpr const char* SUPPORT_MAIL_SUBJECT = "Fehlerbericht Merevane Tray";

// One member of the ZIP: a text made on the UI thread, or a file copied when it exists. A file that
// other threads replace is read inside `under_lock`, which runs its argument while holding that lock.
struct ReportSource {
    QString member;
    std::optional<QByteArray> text;
    QString file_path;
    std::function<void(const std::function<void()>&)> under_lock;
};

struct ErrorReportJob {
    QString report_dir;
    QList<ReportSource> sources;
    QString support_address;
    // Ask the desktop for the mail program (the worker does it; it starts a process).
    bool find_mail_program = true;
};

// A mail program's command line that opens a new mail with the attachment.
struct ComposeCommand {
    QString program;
    QStringList arguments;
};

struct ErrorReportResult {
    QString zip_path;
    QString draft_path;
    std::optional<ComposeCommand> compose;
    QString error;
};

// Writes the ZIP and the draft into the report folder. Failures are in `error` (a ZIP written before a
// failure stays).
ErrorReportResult build_error_report(const ErrorReportJob& job);

// The ZIP of `members` (name, bytes) in order, Deflate, UTF-8 names, written atomically. Throws
// std::runtime_error with the library's text.
void write_report_zip(const QString& path, const QList<std::pair<QString, QByteArray>>& members);

QString support_mail_body_text();
// The RFC 5322 draft with the text part and the ZIP as base64 attachment; CR LF line ends.
QByteArray support_mail_draft(const QString& to, const QString& zip_file_name, const QByteArray& zip_bytes);
// "mailto:" with subject and body percent-encoded (everything but RFC 3986's unreserved characters and "/").
QByteArray support_mailto_link(const QString& to, const QString& zip_path);

// The ZIP as a file URL for a compose command: percent-encoded, "'" and "," included.
QString compose_attachment_url(const QString& zip_path);
// Thunderbird's -compose argument (to, subject, body and attachment, each in single quotes), or nothing
// when a value cannot be written in it (the caller then uses the mailto link).
std::optional<QString> thunderbird_compose_fields(const QString& to, const QString& subject, const QString& body,
                                                  const QString& zip_path);
// The compose command for a mail program known by its desktop id ("thunderbird.desktop", ...), or
// nothing when that program cannot take an attachment on its command line.
std::optional<ComposeCommand> compose_command_for(const QString& desktop_id, const QString& to,
                                                  const QString& zip_path);
// The desktop id of the default mailto handler, "" when none is set (runs xdg-mime).
QString default_mail_handler();

// "merevane-tray-fehlerbericht-{timestamp}.{extension}" with the local time now.
QString report_file_name(const QString& extension);

} // namespace merevane
