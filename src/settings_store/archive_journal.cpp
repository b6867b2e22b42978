// The journal of the archive: each check's headlines as one record appended to
// "headline-archive.journal", and the folds that write them into the archive file.
//
// A record is one line: sixteen hex digits of a 64-bit FNV-1a checksum of the JSON text, a blank, the
// JSON text (compact, so it holds no line break) and a line break. Records are read from the start up to
// the first one that is incomplete or whose checksum does not match: a crash or power cut can only tear
// the last record, which was then never reported as kept. The next append cuts such an end off first.
//
// Applying a journal is a merge by storage key, so applying records again that a fold already wrote
// (a crash between writing the archive and removing the journal) changes nothing.

#include "settings_store/archive_store.h"

#include "app_logging/app_logging.h"
#include "app_metadata/app_metadata.h"
#include "json_io/atomic_file.h"
#include "settings_store/archive_internal.h"
#include "settings_store/archive_times.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

namespace merevane {

using namespace archive_detail;

namespace {

constexpr int CHECKSUM_DIGITS = 16;

QByteArray checksum_of(const char* data, qsizetype size) {
    quint64 hash = 0xcbf29ce484222325ULL;
    for (qsizetype i = 0; i < size; ++i) {
        hash ^= static_cast<unsigned char>(data[i]);
        hash *= 0x100000001b3ULL;
    }
    return QByteArray::number(hash, 16).rightJustified(CHECKSUM_DIGITS, '0');
}

QByteArray journal_record(const QByteArray& saved_iso, const QList<FeedConfig>& feeds,
                          const QHash<QString, QList<Headline>>& headlines) {
    json::Document record;
    record.SetObject();
    auto& allocator = record.GetAllocator();
    json::add_member(record, "saved_iso",
                     json::Value(saved_iso.constData(), static_cast<rapidjson::SizeType>(saved_iso.size()),
                                 allocator),
                     allocator);
    json::Value feed_list(rapidjson::kArrayType);
    QSet<QString> configured;
    for (const FeedConfig& feed : feeds) {
        feed_list.PushBack(feed.as_dict(allocator), allocator);
        configured.insert(feed.url);
    }
    json::add_member(record, "feeds", std::move(feed_list), allocator);
    json::Value by_url(rapidjson::kObjectType);
    for (auto it = headlines.cbegin(); it != headlines.cend(); ++it) {
        // Headlines of feeds that are not configured are never stored.
        if (it.value().isEmpty() || !configured.contains(it.key())) {
            continue;
        }
        json::Value list(rapidjson::kArrayType);
        for (const Headline& headline : it.value()) {
            list.PushBack(headline.as_dict(allocator), allocator);
        }
        by_url.AddMember(json::string_value(it.key(), allocator), std::move(list), allocator);
    }
    json::add_member(record, "headlines", std::move(by_url), allocator);
    const QByteArray text = json::to_compact_bytes(record);
    return checksum_of(text.constData(), text.size()) + ' ' + text + '\n';
}

// A parsed record of ours: an object with a "feeds" list and a "headlines" object.
bool is_record(const json::ParseResult& parsed) {
    if (!parsed.ok() || !parsed.document.IsObject()) {
        return false;
    }
    const json::Value* feed_list = json::member(parsed.document, "feeds");
    const json::Value* by_url = json::member(parsed.document, "headlines");
    return feed_list != nullptr && feed_list->IsArray() && by_url != nullptr && by_url->IsObject();
}

// The record's feed list, its entries that are objects.
QList<FeedConfig> record_feeds(const json::Value& record) {
    QList<FeedConfig> feeds;
    for (const auto& feed : json::member(record, "feeds")->GetArray()) {
        if (feed.IsObject()) {
            feeds.append(FeedConfig::from_dict(feed));
        }
    }
    return feeds;
}

// One record's JSON text as a check; false when it is not one of ours.
bool parse_record(const QByteArray& text, QByteArray& saved_iso, QList<FeedConfig>& feeds,
                  QHash<QString, QList<Headline>>& headlines) {
    const json::ParseResult parsed = json::parse(text);
    if (!is_record(parsed)) {
        return false;
    }
    saved_iso = text_of(json::member(parsed.document, "saved_iso"));
    feeds.append(record_feeds(parsed.document));
    const json::Value* by_url = json::member(parsed.document, "headlines");
    for (auto it = by_url->MemberBegin(); it != by_url->MemberEnd(); ++it) {
        if (!it->value.IsArray()) {
            continue;
        }
        QList<Headline>& list = headlines[QString::fromUtf8(it->name.GetString(), it->name.GetStringLength())];
        for (const auto& headline : it->value.GetArray()) {
            if (headline.IsObject()) {
                list.append(Headline::from_dict(headline));
            }
        }
    }
    return true;
}

} // namespace

void LocalArchiveStore::set_fold_policy(const FoldPolicy& policy) {
    std::lock_guard guard(lock_);
    fold_policy_ = policy;
}

// `tolerant`: a journal that cannot be read counts as empty (for readers); otherwise that stops the
// caller, which would else write an archive without it or append behind a file it cannot check.
qint64 LocalArchiveStore::for_each_journal_record(bool tolerant,
                                                  const std::function<bool(const QByteArray&)>& take) const {
    const QString file_path = journal_path();
    if (!QFileInfo::exists(file_path)) {
        return 0;
    }
    const FileReadResult read = read_whole_file(file_path, MAX_ARCHIVE_FILE_BYTES);
    if (!read.ok) {
        get_logger().warning(QStringLiteral("Archivjournal kann nicht gelesen werden | ") +
                             key_text(file_path, read.error));
        if (tolerant) {
            return 0;
        }
        throw ArchiveFileError(QStringLiteral("Archivjournal kann nicht gelesen werden: %1").arg(read.error));
    }
    const QByteArray& data = read.data;
    qsizetype position = 0;
    while (position < data.size()) {
        const qsizetype end = data.indexOf('\n', position);
        if (end < 0 || end - position < CHECKSUM_DIGITS + 1 || data[position + CHECKSUM_DIGITS] != ' ') {
            break;
        }
        const char* text = data.constData() + position + CHECKSUM_DIGITS + 1;
        const qsizetype text_size = end - position - CHECKSUM_DIGITS - 1;
        if (checksum_of(text, text_size) != data.mid(position, CHECKSUM_DIGITS)) {
            break;
        }
        if (!take(QByteArray::fromRawData(text, text_size))) {
            break;
        }
        position = end + 1;
    }
    if (position < data.size()) {
        get_logger().warning(
            QStringLiteral("Archivjournal endet mit einem unvollständigen Eintrag; er wird übergangen | "
                           "datei=%1 | bytes=%2")
                .arg(QDir::toNativeSeparators(file_path))
                .arg(data.size() - position));
    }
    return position;
}

// `tolerant`: a journal that cannot be read counts as empty (for readers); otherwise that stops the
// caller, which would else write an archive without it or append behind a file it cannot check.
LocalArchiveStore::JournalRead LocalArchiveStore::read_journal(bool tolerant) const {
    JournalRead result;
    result.valid_bytes = for_each_journal_record(tolerant, [&](const QByteArray& text) {
        JournalOp op;
        if (!parse_record(text, op.saved_iso, op.feeds, op.headlines)) {
            return false;
        }
        result.ops.push_back(std::move(op));
        return true;
    });
    return result;
}

// The journal for a reader that only looks: the records' headlines stay parsed JSON, a fraction of the
// memory of records. Each op's lists hold one stand-in headline where the record has any; `fresh` says
// which headlines they stand for.
LocalArchiveStore::JournalView LocalArchiveStore::read_journal_view() {
    JournalView view;
    view.valid_bytes = for_each_journal_record(true, [&](const QByteArray& text) {
        json::ParseResult parsed = json::parse(text);
        if (!is_record(parsed)) {
            return false;
        }
        view.documents.push_back(std::move(parsed.document));
        const json::Document& document = view.documents.back();
        JournalOp op;
        op.saved_iso = text_of(json::member(document, "saved_iso"));
        op.feeds = record_feeds(document);
        QHash<QString, std::vector<HeadlineRef>> refs;
        const json::Value& lists = *json::member(document, "headlines");
        for (auto it = lists.MemberBegin(); it != lists.MemberEnd(); ++it) {
            if (!it->value.IsArray()) {
                continue;
            }
            std::vector<HeadlineRef>& list =
                refs[QString::fromUtf8(it->name.GetString(), it->name.GetStringLength())];
            for (const auto& headline : it->value.GetArray()) {
                if (headline.IsObject()) {
                    list.push_back(is_canonical_headline(headline)
                                       ? HeadlineRef{&headline, nullptr}
                                       : HeadlineRef{nullptr, view.keep(Headline::from_dict(headline))});
                }
            }
        }
        for (auto it = refs.cbegin(); it != refs.cend(); ++it) {
            op.headlines.insert(it.key(), it.value().empty() ? QList<Headline>() : QList<Headline>(1));
        }
        view.ops.push_back(std::move(op));
        view.refs.push_back(std::move(refs));
        return true;
    });
    for (std::size_t i = 0; i < view.ops.size(); ++i) {
        const JournalOp& op = view.ops[i];
        for (auto it = op.headlines.cbegin(); it != op.headlines.cend(); ++it) {
            view.fresh.insert(&it.value(), &view.refs[i][it.key()]);
        }
    }
    return view;
}

void LocalArchiveStore::ensure_journal_state() {
    if (journal_) {
        return;
    }
    const JournalRead journal = read_journal(false);
    LoadedArchive loaded;
    read_archive(loaded, true);
    Model model;
    model.add_entries_of(*loaded.document);
    for (const JournalOp& op : journal.ops) {
        apply_op(model, op);
    }
    bound_key_cache(model.headline_count());
    auto state = std::make_unique<JournalState>();
    state->newest =
        model.newest_part(now_utc().toSecsSinceEpoch() - ARCHIVE_RECENT_DAYS * SECONDS_PER_DAY);
    state->journal_bytes = journal.valid_bytes;
    state->archive_unusable = loaded.unusable;
    if (!journal.ops.empty()) {
        state->oldest_record_secs = parse_iso_seconds(journal.ops.front().saved_iso).value_or(-1);
    }
    journal_ = std::move(state);
}

LocalArchiveStore::MemoryFigures LocalArchiveStore::memory_figures() const {
    std::lock_guard guard(lock_);
    MemoryFigures figures;
    figures.cached_keys = storage_key_cache_.size();
    if (journal_) {
        figures.newest_headlines = journal_->newest.headline_count();
        figures.newest_objects = journal_->newest.objects.size();
    }
    return figures;
}

bool LocalArchiveStore::fold_due() const {
    if (!journal_ || journal_->journal_bytes == 0) {
        return false;
    }
    const qint64 archive_bytes = QFileInfo(effective_archive_path()).size();
    const qint64 share = fold_policy_.share_divisor > 0 ? archive_bytes / fold_policy_.share_divisor : 0;
    if (journal_->journal_bytes > std::max(fold_policy_.min_bytes, share)) {
        return true;
    }
    return journal_->oldest_record_secs >= 0 &&
           now_utc().toSecsSinceEpoch() - journal_->oldest_record_secs >= fold_policy_.max_age_seconds;
}

// Writes the archive with the journal (and `extra`) applied, removes the journal and writes the index from
// the same data. The page is written only when it is asked for. Returns the index.
json::Document LocalArchiveStore::fold_locked(const JournalOp* extra) {
    const QString journal_file = journal_path();
    const JournalRead journal = read_journal(false);
    LoadedArchive loaded;
    read_archive(loaded, true);
    Model model;
    model.add_entries_of(*loaded.document);
    qsizetype fresh_count = 0;
    auto apply = [&](const JournalOp& op) {
        apply_op(model, op);
        for (const auto& list : op.headlines) {
            fresh_count += list.size();
        }
    };
    for (const JournalOp& op : journal.ops) {
        apply(op);
    }
    if (extra != nullptr) {
        apply(*extra);
    }
    bound_key_cache(model.headline_count());
    {
        LargeOutput out(static_cast<std::size_t>(loaded.size) + static_cast<std::size_t>(fresh_count) * 4096 +
                        (1 << 20));
        model.write(out);
        write_with_fallback(&LocalArchiveStore::path, out.bytes());
    }
    // The archive holds every record now; a crash before the journal is gone only applies them again.
    if (QFileInfo::exists(journal_file) && !QFile::remove(journal_file)) {
        QFile file(journal_file);
        if (!file.resize(0)) {
            get_logger().warning(QStringLiteral("Archivjournal konnte nach dem Einarbeiten nicht geleert werden | ") +
                                 key_text(journal_file, file.errorString()));
        }
    }
    const qint64 now = now_utc().toSecsSinceEpoch();
    auto state = std::make_unique<JournalState>();
    state->newest = model.newest_part(now - ARCHIVE_RECENT_DAYS * SECONDS_PER_DAY);
    state->journal_bytes = QFileInfo(journal_path()).size();
    journal_ = std::move(state);

    MergedArchive merged;
    model.fill(merged);
    json::Document index = recent_index_of(merged, merged.saved_iso);
    write_index_logged(index);
    return index;
}

void LocalArchiveStore::fold_journal() {
    std::lock_guard guard(lock_);
    if (QFileInfo(journal_path()).size() <= 0) {
        return;
    }
    fold_locked(nullptr);
}

json::Document LocalArchiveStore::add_headlines(const QList<FeedConfig>& feeds,
                                                const QHash<QString, QList<Headline>>& headlines) {
    std::lock_guard guard(lock_);
    ensure_journal_state();
    JournalOp op;
    op.saved_iso = utc_iso_text(now_utc().toSecsSinceEpoch());
    op.feeds = feeds;
    op.headlines = headlines;
    const QByteArray record = journal_record(op.saved_iso, feeds, headlines);
    QString error;
    if (!append_file_synced(journal_path(), journal_->journal_bytes, record, &error)) {
        // The journal cannot take it: the archive file itself is written, with its fallback folder.
        get_logger().warning(QStringLiteral("Archivjournal nicht beschreibbar; Archiv wird ganz geschrieben | ") +
                             key_text(journal_path(), error));
        return fold_locked(&op);
    }
    journal_->journal_bytes += record.size();
    if (journal_->oldest_record_secs < 0) {
        journal_->oldest_record_secs = parse_iso_seconds(op.saved_iso).value_or(-1);
    }
    const qint64 cutoff = now_utc().toSecsSinceEpoch() - ARCHIVE_RECENT_DAYS * SECONDS_PER_DAY;
    apply_op(journal_->newest, op);
    journal_->newest.cut_to_newest_part(cutoff, headlines);
    if (journal_->archive_unusable || fold_due()) {
        try {
            return fold_locked(nullptr);
        } catch (const ArchiveFileError& fold_error) {
            // The headlines are safe in the journal; the next check tries again.
            get_logger().warning(
                QStringLiteral("Archivjournal konnte nicht eingearbeitet werden | fehler=%1")
                    .arg(fold_error.message()));
        }
    }
    MergedArchive merged;
    journal_->newest.fill(merged);
    json::Document index = recent_index_of(merged, merged.saved_iso);
    write_index_logged(index);
    return index;
}

std::pair<json::Document, QString>
LocalArchiveStore::add_headlines_and_write_html(const QList<FeedConfig>& feeds,
                                                const QHash<QString, QList<Headline>>& headlines) {
    std::lock_guard guard(lock_);
    json::Document index = add_headlines(feeds, headlines);
    QString page = write_html_archive();
    return {std::move(index), std::move(page)};
}

json::Document LocalArchiveStore::merged_document(const LoadedArchive& loaded, const JournalRead& journal) {
    Model model;
    model.add_entries_of(*loaded.document);
    for (const JournalOp& op : journal.ops) {
        apply_op(model, op);
    }
    LargeOutput out(static_cast<std::size_t>(loaded.size) + (1 << 20));
    model.write(out);
    json::Document document;
    const QByteArray text = out.bytes();
    document.Parse<rapidjson::kParseIterativeFlag>(text.constData(), static_cast<size_t>(text.size()));
    if (document.HasParseError() || !document.IsObject()) {
        document.SetObject();
        make_empty_archive(document);
    }
    return document;
}

json::Document LocalArchiveStore::load() {
    std::lock_guard guard(lock_);
    const JournalRead journal = read_journal(true);
    LoadedArchive loaded;
    read_archive(loaded, false);
    if (journal.ops.empty()) {
        return std::move(*loaded.document);
    }
    return merged_document(loaded, journal);
}

} // namespace merevane
