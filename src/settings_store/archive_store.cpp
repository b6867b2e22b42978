/*
 * Implements the file side of LocalArchiveStore: path lookup, the choice between the primary and
 * fallback folders, reading and checking the archive, copying damaged files aside, writing with a
 * move to the fallback folder, and rebuilding index and page. read_archive resolves the file
 * through effective_archive_path. It parses either in place over a large buffer when the file will
 * be replaced, or into an owning document. On an unusable file it substitutes an empty archive and
 * calls set_aside_unusable, which relies on keep_defect_copy. write_with_fallback switches
 * base_dir_ through use_folder and sets on_fallback_, which effective_archive_path then follows.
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
#include <QRandomGenerator>

#include <cstring>

namespace merevane {

using namespace archive_detail;

// ---- public helpers ----------------------------------------------------------------------------------

ArchiveFileError::ArchiveFileError(const QString& message)
    : std::runtime_error(message.toStdString()), message_(message) {}

// Goes through UTF-8 so the parser used for archive timestamps applies; unparseable text yields a
// null QDateTime.
QDateTime _parse_archive_iso(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    const auto seconds = parse_iso_seconds(utf8);
    return seconds ? QDateTime::fromSecsSinceEpoch(*seconds, Qt::UTC) : QDateTime();
}

// high is multiplied before the XOR, so a key with equal halves does not collapse to zero; Qt's
// qHash then mixes in the seed.
size_t qHash(const LocalArchiveStore::KeyHash& key, size_t seed) noexcept {
    return ::qHash(key.low ^ (key.high * 0x9E3779B97F4A7C15ULL), seed);
}

// ---- the store ---------------------------------------------------------------------------------------

LocalArchiveStore::LocalArchiveStore(const QString& base_dir, const QString& fallback_dir)
    : primary_dir_(base_dir.isEmpty() ? app_data_dir() : base_dir),
      fallback_dir_(fallback_dir.isEmpty() ? fallback_app_data_dir() : fallback_dir),
      key_seed_high_(QRandomGenerator::global()->generate64()),
      key_seed_low_(QRandomGenerator::global()->generate64()) {
    // The store starts on the primary folder; primary_dir_ keeps it, while base_dir_ may later
    // move to the fallback folder.
    base_dir_ = primary_dir_;
}

LocalArchiveStore::~LocalArchiveStore() = default;

QString LocalArchiveStore::base_dir() const {
    std::lock_guard guard(paths_mutex_);
    return base_dir_;
}

// Each path accessor reads base_dir_ under paths_mutex_ only, so it shows a fallback switch at
// once without waiting on lock_.
QString LocalArchiveStore::path() const {
    std::lock_guard guard(paths_mutex_);
    return QDir(base_dir_).filePath(QString::fromLatin1(ARCHIVE_FILENAME));
}

QString LocalArchiveStore::recent_index_path() const {
    std::lock_guard guard(paths_mutex_);
    return QDir(base_dir_).filePath(QString::fromLatin1(ARCHIVE_RECENT_FILENAME));
}

QString LocalArchiveStore::html_path() const {
    std::lock_guard guard(paths_mutex_);
    return QDir(base_dir_).filePath(QString::fromLatin1(ARCHIVE_HTML_FILENAME));
}

QString LocalArchiveStore::journal_path() const {
    std::lock_guard guard(paths_mutex_);
    return QDir(base_dir_).filePath(QString::fromLatin1(ARCHIVE_JOURNAL_FILENAME));
}

QString LocalArchiveStore::defect_path() const {
    std::lock_guard guard(paths_mutex_);
    return QDir(base_dir_).filePath(QString::fromLatin1(ARCHIVE_DEFECT_FILENAME));
}

void LocalArchiveStore::set_clock(std::function<QDateTime()> clock) {
    std::lock_guard guard(lock_);
    clock_ = std::move(clock);
}

// The injected clock's result is converted to UTC too, so a test clock in local time still gives
// UTC stamps.
QDateTime LocalArchiveStore::now_utc() const {
    return (clock_ ? clock_() : QDateTime::currentDateTimeUtc()).toUTC();
}

// Changes only the folder; on_fallback_ is set separately by write_with_fallback.
void LocalArchiveStore::use_folder(const QString& folder) {
    std::lock_guard guard(paths_mutex_);
    base_dir_ = folder;
}

QString LocalArchiveStore::effective_archive_path() const {
    // After a write fell back to the fallback folder, a later start is on the primary folder again; the
    // newer archive in the fallback folder is read then, so nothing written in between is lost.
    const QFileInfo current(path());
    // Once on the fallback folder, or when both folders resolve to the same place, the current
    // path is the only candidate.
    if (on_fallback_ || QDir(fallback_dir_).absolutePath() == QDir(base_dir_).absolutePath()) {
        return current.filePath();
    }
    const QFileInfo fallback(QDir(fallback_dir_).filePath(QString::fromLatin1(ARCHIVE_FILENAME)));
    // The fallback file wins only when it is strictly newer than the primary file or no primary
    // file exists.
    if (fallback.isFile() && (!current.exists() || fallback.lastModified() > current.lastModified())) {
        return fallback.filePath();
    }
    return current.filePath();
}

// Copies to a temp file and renames last, so a failed copy never leaves a partial file under the
// defect name. A false return always sets *error.
bool LocalArchiveStore::keep_defect_copy(const QString& source, QString* error) {
    const QFileInfo info(source);
    const QString target = info.dir().filePath(QString::fromLatin1(ARCHIVE_DEFECT_FILENAME));
    const QString temp = atomic_temp_path(target);
    QFile::remove(temp);
    QFile in(source);
    if (!in.copy(temp)) {
        *error = in.errorString();
        QFile::remove(temp);
        return false;
    }
    QFile copy(temp);
    // The copy keeps the source's modification time; that time later becomes the stamp in the name
    // when this copy is itself moved aside.
    if (copy.open(QIODevice::ReadWrite)) {
        copy.setFileTime(info.lastModified(), QFileDevice::FileModificationTime);
        copy.close();
    }
    // A copy from an earlier damage stays, under the time it was made: a second damaged archive must
    // not destroy the first one.
    if (QFileInfo::exists(target)) {
        const QString stamp =
            QFileInfo(target).lastModified().toUTC().toString(QStringLiteral("yyyyMMdd-HHmmss"));
        QString kept;
        // Finds a free name: for stamp S, first defekt-S, then defekt-S-2, defekt-S-3 and so on
        // until none exists.
        for (int attempt = 1; kept.isEmpty() || QFileInfo::exists(kept); ++attempt) {
            kept = info.dir().filePath(QStringLiteral("headline-archive.defekt-%1%2.json")
                                           .arg(stamp, attempt > 1 ? QStringLiteral("-%1").arg(attempt)
                                                                   : QString()));
        }
        // On failure the temp copy is removed and the existing defect copy stays in place.
        if (!QFile::rename(target, kept)) {
            *error = QStringLiteral("Ältere Kopie kann nicht umbenannt werden");
            QFile::remove(temp);
            return false;
        }
    }
    if (!QFile::rename(temp, target)) {
        *error = QStringLiteral("Kopie kann nicht umbenannt werden");
        return false;
    }
    get_logger().warning(QStringLiteral("Archivdatei unlesbar; Kopie angelegt | datei=%1 | kopie=%2")
                             .arg(QDir::toNativeSeparators(source), QDir::toNativeSeparators(target)));
    return true;
}

// `for_replacement`: the caller is about to write a new archive over the file. The file is then parsed in
// place in large buffers, and a file that exists but cannot be read at all (locked, no permission) stops the
// update instead of being replaced by an archive that lacks everything it held; an unusable file that cannot
// be copied aside stops it too. Otherwise the document owns its strings.
void LocalArchiveStore::read_archive(LoadedArchive& loaded, bool for_replacement) {
    const QString file_path = effective_archive_path();
    const QFileInfo info(file_path);
    // Every early return and the unusable path go through this, so loaded.document always ends up
    // holding an archive object.
    auto use_empty = [&] {
        loaded.document.emplace();
        make_empty_archive(*loaded.document);
    };
    // A missing file is a normal first start: empty archive, no warning, not marked unusable.
    if (!info.exists()) {
        use_empty();
        return;
    }
    QString problem;
    if (info.size() > MAX_ARCHIVE_FILE_BYTES) {
        problem = QStringLiteral("Datei ist zu groß (%1 Bytes)").arg(info.size());
    } else {
        QFile file(file_path);
        bool read_ok = file.open(QIODevice::ReadOnly);
        qint64 size = read_ok ? file.size() : 0;
        if (read_ok) {
            // One spare byte for the terminating zero that the in-place parse needs.
            loaded.text = LargeBuffer(static_cast<std::size_t>(size) + 1);
            qint64 done = 0;
            // Reads in a loop because QFile::read may return fewer bytes than asked. A zero return
            // with no error ends the loop, and the bytes read so far are used.
            while (done < size) {
                const qint64 got = file.read(loaded.text.data() + done, size - done);
                if (got <= 0) {
                    read_ok = got == 0 && file.error() == QFileDevice::NoError;
                    break;
                }
                done += got;
            }
            size = done;
            loaded.text.data()[size] = '\0';
        }
        if (!read_ok) {
            const QString error = file.errorString();
            get_logger().warning(QStringLiteral("Archivdatei kann nicht gelesen werden | ") +
                                 key_text(file_path, error));
            // Only the replacement path fails hard. A plain read gives an empty archive, which,
            // unlike a parse problem, is neither marked unusable nor copied aside.
            if (for_replacement) {
                throw ArchiveFileError(
                    QStringLiteral("Archivdatei kann nicht gelesen werden: %1").arg(error));
            }
            loaded.text = LargeBuffer();
            use_empty();
            return;
        }
        loaded.size = static_cast<qsizetype>(size);
        char* text = loaded.text.data();
        // A three-byte marker at the very start, when present, is skipped before parsing.
        const qsizetype start = size >= 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
        if (for_replacement) {
            // Nodes in one large chunk sized for the file; untouched pages of it cost nothing.
            loaded.nodes = LargeBuffer(static_cast<std::size_t>(size) + (1 << 20));
            loaded.pool.emplace(loaded.nodes.data(), loaded.nodes.capacity());
            loaded.document.emplace(&*loaded.pool);
            // ParseInsitu leaves the strings inside loaded.text, so that buffer must outlive the
            // document; here it is kept.
            loaded.document->ParseInsitu<rapidjson::kParseIterativeFlag>(text + start);
        } else {
            loaded.document.emplace();
            loaded.document->Parse<rapidjson::kParseIterativeFlag>(text + start,
                                                                   static_cast<size_t>(size - start));
        }
        const json::Document& document = *loaded.document;
        // The checks stop at the first problem; nesting depth is tested only after the top level
        // is known to be an object with a "feeds" list.
        if (document.HasParseError()) {
            problem = QStringLiteral("kein gültiges JSON (Position %1)").arg(document.GetErrorOffset());
        } else if (!document.IsObject()) {
            problem = QStringLiteral("oberste Ebene ist kein Objekt");
        } else if (const json::Value* feeds = json::member(document, "feeds");
                   feeds == nullptr || !feeds->IsArray()) {
            problem = QStringLiteral("\"feeds\" ist keine Liste");
        } else if (nesting_exceeds(document, json::MAX_NESTING_DEPTH)) {
            problem = QStringLiteral("JSON ist zu tief verschachtelt");
        }
        if (!for_replacement) {
            loaded.text = LargeBuffer(); // the document owns its strings
        }
    }
    if (problem.isEmpty()) {
        return;
    }
    // The empty archive replaces the parsed one before the copy aside. If that copy fails on the
    // replacement path, the throw stops the update before anything is written over the file.
    use_empty();
    loaded.unusable = true;
    set_aside_unusable(file_path, problem, for_replacement);
}

// An archive file that cannot be used is copied aside before anything could replace it.
void LocalArchiveStore::set_aside_unusable(const QString& file_path, const QString& problem,
                                           bool for_replacement) {
    QString copy_error;
    if (!keep_defect_copy(file_path, &copy_error)) {
        get_logger().warning(QStringLiteral("Unlesbare Archivdatei konnte nicht gesichert werden | ") +
                             key_text(file_path, copy_error));
        if (for_replacement) {
            throw ArchiveFileError(
                QStringLiteral("Unlesbare Archivdatei konnte nicht gesichert werden: %1").arg(copy_error));
        }
    }
    get_logger().warning(QStringLiteral("Archivdatei unbrauchbar; leeres Archiv | ") +
                         key_text(file_path, problem));
}

// target is a member-function pointer, so the path is recomputed after use_folder and the second
// attempt lands in the fallback folder.
void LocalArchiveStore::write_with_fallback(QString (LocalArchiveStore::*target)() const,
                                            const QByteArray& data) {
    QString error;
    if (atomic_write_file((this->*target)(), data, &error)) {
        return;
    }
    // There is no second attempt when the store is already on the fallback folder or that folder
    // is the current one.
    if (on_fallback_ || QDir(fallback_dir_).absolutePath() == QDir(base_dir_).absolutePath()) {
        throw ArchiveFileError(
            QStringLiteral("%1: %2").arg(QDir::toNativeSeparators((this->*target)()), error));
    }
    get_logger().warning(
        QStringLiteral("Archivordner nicht beschreibbar; Ersatzordner wird verwendet | ordner=%1 | "
                       "ersatz=%2 | fehler=%3")
            .arg(QDir::toNativeSeparators(base_dir_), QDir::toNativeSeparators(fallback_dir_), error));
    use_folder(fallback_dir_);
    // From now on effective_archive_path reads only the current folder, and later failed writes
    // throw directly.
    on_fallback_ = true;
    if (!atomic_write_file((this->*target)(), data, &error)) {
        throw ArchiveFileError(
            QStringLiteral("%1: %2").arg(QDir::toNativeSeparators((this->*target)()), error));
    }
}

// Unlike load_recent_index, a failed index write throws here, and the page is written only after
// the index write succeeded.
std::pair<json::Document, QString> LocalArchiveStore::rebuild_indexes() {
    std::lock_guard guard(lock_);
    const json::Document archive = load();
    MergedArchive merged;
    merged.add_entries_of(archive);
    const QString saved_iso = QString::fromUtf8(text_of(json::member(archive, "saved_iso")));
    json::Document index = recent_index_of(merged, saved_iso);
    write_with_fallback(&LocalArchiveStore::recent_index_path, json::to_pretty_bytes(index));
    QString page = write_html_of(merged, saved_iso);
    return {std::move(index), std::move(page)};
}

} // namespace merevane
