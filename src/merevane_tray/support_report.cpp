/*
 * Builds the error report in a fixed order. The members come from texts made in advance or from
 * files, each read under its source's optional lock. They are written into a ZIP with libzip. The
 * ZIP is then read back and attached as base64 to an .eml draft. Finally, when the job asks for
 * it, the default mailto handler is queried through xdg-mime and mapped to a mail program's
 * compose command. build_error_report drives these steps; any exception stops the chain and is
 * returned as the result's error text. The mailto link and the compose helpers give other ways to
 * send the ZIP.
 */
#include "merevane_tray/support_report.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>
#include <list>
#include <stdexcept>
#include <zip.h>

namespace merevane {

namespace {

// Each base64 line holds 76 characters, so a full line is 78 bytes with CR LF. One line carries 57
// bytes of ZIP.
constexpr int MAIL_LINE_LENGTH = 76;
// "=_" cannot occur in base64 or in the plain text part's lines.
constexpr const char* MIME_BOUNDARY_PREFIX = "=_merevane_";

// Appends libzip's message for the archive's last error.
std::runtime_error zip_failure(const char* what, zip_t* archive) {
    return std::runtime_error(std::string(what) + ": " + zip_strerror(archive));
}

QByteArray percent_encode(const QString& text) {
    // Everything except unreserved characters and "/" is encoded, so a space becomes %20 and a
    // line break becomes %0A.
    return QUrl::toPercentEncoding(text, "/");
}

// Reads the file, holding its lock when it has one; nothing when it does not exist.
std::optional<QByteArray> read_source_file(const ReportSource& source) {
    std::optional<QByteArray> data;
    // The read is wrapped in a lambda so that under_lock can run it while holding the lock. A
    // missing file leaves data empty, and the member is skipped. An existing file that cannot be
    // opened throws.
    const auto read = [&] {
        QFile file(source.file_path);
        if (!file.exists()) {
            return;
        }
        if (!file.open(QIODevice::ReadOnly)) {
            throw std::runtime_error(
                QStringLiteral("%1: %2").arg(source.file_path, file.errorString()).toStdString());
        }
        data = file.readAll();
    };
    if (source.under_lock) {
        source.under_lock(read);
    } else {
        read();
    }
    return data;
}

void write_file(const QString& path, const QByteArray& data) {
    // QSaveFile writes to a temporary file and replaces the path only on commit, so a failed or
    // short write leaves any earlier file at that path as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit()) {
        throw std::runtime_error(QStringLiteral("%1: %2").arg(path, file.errorString()).toStdString());
    }
}

} // namespace

void write_report_zip(const QString& path, const QList<std::pair<QString, QByteArray>>& members) {
    int error_code = 0;
    // ZIP_TRUNCATE empties an existing file of the same name.
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error_code);
    if (archive == nullptr) {
        // There is no archive to ask for the error, so the error code is turned into text through
        // a zip_error_t.
        zip_error_t error;
        zip_error_init_with_code(&error, error_code);
        const std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        throw std::runtime_error(QStringLiteral("%1: ").arg(path).toStdString() + text);
    }
    try {
        for (const auto& [name, data] : members) {
            // The library reads the buffers when the archive is closed; `members` outlives that.
            zip_source_t* source =
                zip_source_buffer(archive, data.constData(), static_cast<zip_uint64_t>(data.size()), 0);
            if (source == nullptr) {
                throw zip_failure("zip_source_buffer", archive);
            }
            const zip_int64_t index =
                zip_file_add(archive, name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8);
            if (index < 0) {
                // After a failed zip_file_add the source is still ours and must be freed here;
                // after a successful add the archive owns it.
                zip_source_free(source);
                throw std::runtime_error(name.toStdString() + ": " + zip_strerror(archive));
            }
            if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0) != 0) {
                throw zip_failure("zip_set_file_compression", archive);
            }
        }
        // zip_close writes the whole archive. If it fails, the archive is still open and the catch
        // discards it.
        if (zip_close(archive) != 0) {
            throw zip_failure("zip_close", archive);
        }
    } catch (...) {
        // zip_discard frees the archive without writing it, then the exception is rethrown.
        zip_discard(archive);
        throw;
    }
}

QString support_mail_body_text() {
    return QStringLiteral(
        "Guten Tag,\n\n"
        "im Anhang befindet sich der automatisch erstellte Fehlerbericht zu Merevane Tray.\n"
        "Bitte kurz ergänzen, was passiert ist.\n\n"
        "Hinweis: Der Anhang kann lokale Einstellungen, Feedliste, Archiv und Protokoll enthalten.\n");
}

QByteArray support_mail_draft(const QString& to, const QString& zip_file_name, const QByteArray& zip_bytes) {
    // The boundary is the prefix followed by the current time in milliseconds, written in hex.
    const QByteArray boundary =
        QByteArray(MIME_BOUNDARY_PREFIX) + QByteArray::number(QDateTime::currentMSecsSinceEpoch(), 16);
    // The file name is generated ("merevane-tray-fehlerbericht-…zip"); quotes and line breaks never occur.
    QByteArray name = zip_file_name.toUtf8();
    name.replace('"', "").replace('\r', "").replace('\n', "");
    QByteArray body = support_mail_body_text().toUtf8();
    // The body is converted to CR LF to match the draft's line ends. The text ends with a line
    // break, so the following boundary starts on its own line.
    body.replace("\n", "\r\n");

    QByteArray mail;
    // The reserve allows for base64's 4/3 growth, the line breaks and the headers, so appending
    // rarely reallocates.
    mail.reserve(zip_bytes.size() * 4 / 3 + zip_bytes.size() / 38 + 4096);
    mail += "To: " + to.toLatin1() + "\r\n";
    mail += "Subject: " + QByteArray(SUPPORT_MAIL_SUBJECT) + "\r\n";
    // Mail programs that honor this header open the file as an unsent message.
    mail += "X-Unsent: 1\r\n";
    mail += "MIME-Version: 1.0\r\n";
    mail += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n";
    mail += "\r\n";
    mail += "--" + boundary + "\r\n";
    mail += "Content-Type: text/plain; charset=utf-8\r\n";
    mail += "Content-Transfer-Encoding: 8bit\r\n\r\n";
    mail += body;
    mail += "--" + boundary + "\r\n";
    mail += "Content-Type: application/zip; name=\"" + name + "\"\r\n";
    mail += "Content-Transfer-Encoding: base64\r\n";
    mail += "Content-Disposition: attachment; filename=\"" + name + "\"\r\n\r\n";
    const QByteArray encoded = zip_bytes.toBase64();
    // 200 base64 characters, for example, become lines of 76, 76 and 48 characters.
    for (qsizetype at = 0; at < encoded.size(); at += MAIL_LINE_LENGTH) {
        mail += QByteArrayView(encoded).sliced(at, qMin<qsizetype>(MAIL_LINE_LENGTH, encoded.size() - at));
        mail += "\r\n";
    }
    mail += "--" + boundary + "--\r\n";
    return mail;
}

QByteArray support_mailto_link(const QString& to, const QString& zip_path) {
    const QString body =
        QStringLiteral("Bitte die erzeugte ZIP-Datei anhängen:\n%1\n\nKurze Fehlerbeschreibung:\n\n")
            .arg(QDir::toNativeSeparators(zip_path));
    // The recipient is inserted as UTF-8 without percent-encoding; only the subject and the body
    // are encoded.
    return "mailto:" + to.toUtf8() + "?subject=" + percent_encode(QLatin1String(SUPPORT_MAIL_SUBJECT)) +
           "&body=" + percent_encode(body);
}

QString compose_attachment_url(const QString& zip_path) {
    // The path is made absolute first, so a relative path still gives a complete file URL.
    QString url = QUrl::fromLocalFile(QFileInfo(zip_path).absoluteFilePath()).toString(QUrl::FullyEncoded);
    // A file URL keeps "'" and "," as they are; either would end a field of the compose string.
    url.replace(u'\'', QLatin1String("%27"));
    url.replace(u',', QLatin1String("%2C"));
    return url;
}

std::optional<QString> thunderbird_compose_fields(const QString& to, const QString& subject, const QString& body,
                                                  const QString& zip_path) {
    const QString attachment = compose_attachment_url(zip_path);
    // A quoted field runs to the next "'"; there is no way to write one inside it.
    for (const QString* value : {&to, &subject, &body, &attachment}) {
        if (value->contains(u'\'')) {
            return std::nullopt;
        }
    }
    return QStringLiteral("to='%1',subject='%2',body='%3',attachment='%4'").arg(to, subject, body, attachment);
}

std::optional<ComposeCommand> compose_command_for(const QString& desktop_id, const QString& to,
                                                  const QString& zip_path) {
    // The desktop id is lowercased and matched by substring, so any id containing the program name
    // matches.
    const QString id = desktop_id.toLower();
    const QString attachment = compose_attachment_url(zip_path);
    const auto found = [](const QString& program) {
        return !QStandardPaths::findExecutable(program).isEmpty();
    };
    // This branch returns in every case, so the later branches are never tried for such an id.
    if (id.contains(QLatin1String("thunderbird")) || id.contains(QLatin1String("icedove"))) {
        if (!found(QStringLiteral("thunderbird"))) {
            return std::nullopt;
        }
        // The body has no quotes that would end its field.
        const std::optional<QString> fields =
            thunderbird_compose_fields(to, QLatin1String(SUPPORT_MAIL_SUBJECT),
                                       support_mail_body_text().replace(u'\'', u' '), zip_path);
        if (!fields) {
            return std::nullopt;
        }
        return ComposeCommand{QStringLiteral("thunderbird"), {QStringLiteral("-compose"), *fields}};
    }
    if (id.contains(QLatin1String("kmail")) && found(QStringLiteral("kmail"))) {
        // The attachment is passed as a file URL, and the recipient is the last positional
        // argument.
        return ComposeCommand{QStringLiteral("kmail"),
                              {QStringLiteral("--subject"), QLatin1String(SUPPORT_MAIL_SUBJECT),
                               QStringLiteral("--body"), support_mail_body_text(), QStringLiteral("--attach"),
                               attachment, to}};
    }
    if (id.contains(QLatin1String("evolution")) && found(QStringLiteral("evolution"))) {
        // Here the attach field carries the plain path, percent-encoded, rather than the file URL.
        const QByteArray link =
            "mailto:" + to.toUtf8() + "?subject=" + percent_encode(QLatin1String(SUPPORT_MAIL_SUBJECT)) +
            "&body=" + percent_encode(support_mail_body_text()) + "&attach=" + percent_encode(zip_path);
        return ComposeCommand{QStringLiteral("evolution"), {QString::fromLatin1(link)}};
    }
    return std::nullopt;
}

QString default_mail_handler() {
    // Returns "" when xdg-mime is not on PATH or does not finish within 5 s. A hung process is
    // killed and given 1 s more to end.
    if (QStandardPaths::findExecutable(QStringLiteral("xdg-mime")).isEmpty()) {
        return {};
    }
    QProcess process;
    process.start(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"),
                                               QStringLiteral("x-scheme-handler/mailto")});
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(1000);
        return {};
    }
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

QString report_file_name(const QString& extension) {
    // The time has a resolution of seconds, so two reports made in the same second get the same
    // name, and the later one replaces the earlier one.
    return QStringLiteral("merevane-tray-fehlerbericht-%1.%2")
        .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")), extension);
}

ErrorReportResult build_error_report(const ErrorReportJob& job) {
    ErrorReportResult result;
    try {
        // If the folder cannot be made, the failure shows up when the ZIP is opened.
        QDir().mkpath(job.report_dir);
        QList<std::pair<QString, QByteArray>> members;
        for (const ReportSource& source : job.sources) {
            // A text takes precedence over file_path.
            if (source.text) {
                members.append({source.member, *source.text});
            } else if (std::optional<QByteArray> data = read_source_file(source)) {
                members.append({source.member, std::move(*data)});
            }
        }
        result.zip_path = QDir(job.report_dir).filePath(report_file_name(QStringLiteral("zip")));
        write_report_zip(result.zip_path, members);
        // Clearing the list releases the copied data before the ZIP is read back for the draft.
        members.clear();

        QFile zip(result.zip_path);
        if (!zip.open(QIODevice::ReadOnly)) {
            throw std::runtime_error(
                QStringLiteral("%1: %2").arg(result.zip_path, zip.errorString()).toStdString());
        }
        const QString draft_path = QDir(job.report_dir).filePath(report_file_name(QStringLiteral("eml")));
        write_file(draft_path, support_mail_draft(job.support_address, QFileInfo(result.zip_path).fileName(),
                                                  zip.readAll()));
        result.draft_path = draft_path;
        // The mail program lookup comes last because it starts a process. When no program is
        // found, compose stays empty; this does not count as an error.
        if (job.find_mail_program) {
            result.compose =
                compose_command_for(default_mail_handler(), job.support_address, result.zip_path);
        }
    } catch (const std::exception& error) {
        // An error set here can follow a successful ZIP write, so zip_path may name a file that
        // exists while draft_path is still empty.
        result.error = QString::fromStdString(error.what());
    }
    return result;
}

} // namespace merevane
