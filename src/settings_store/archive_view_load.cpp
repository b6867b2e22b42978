// Loading the archive tab's payload. The full archive is read in small chunks and parsed event by event;
// each feed entry is held as a parsed object only until its rows are in the payload, so the payload itself
// is the peak of memory, not the file, its parsed nodes and copies of them.
//
// With a journal beside the archive the rows are those of the archive with the journal applied, as every
// reader sees it: a first read takes only the entries' fields, the journal's records are applied to those
// to learn the entries' final order, fields and merges, and a second read builds each entry's rows with
// its merges.

#include "app_logging/app_logging.h"
#include "app_metadata/app_metadata.h"
#include "settings_store/archive_internal.h"
#include "settings_store/archive_store.h"
#include "settings_store/archive_view_build.h"

#include <QFile>
#include <QFileInfo>
#include <cstring>
#include <optional>
#include <rapidjson/reader.h>

namespace merevane {

using namespace archive_detail;

namespace {

constexpr qint64 CHUNK_BYTES = qint64(1) << 18;

// The archive file as a stream of characters for the parser, a chunk at a time. A leading byte-order mark
// is skipped; positions count from after it.
class ChunkStream {
public:
    using Ch = char;

    explicit ChunkStream(QFile& file) : file_(file), buffer_(static_cast<std::size_t>(CHUNK_BYTES)) {
        fill();
        if (size_ >= 3 && std::memcmp(buffer_.data(), "\xEF\xBB\xBF", 3) == 0) {
            position_ = 3;
        }
    }

    Ch Peek() const { return position_ < size_ ? buffer_[position_] : '\0'; }
    Ch Take() {
        const Ch c = Peek();
        if (position_ < size_) {
            ++position_;
            ++count_;
            if (position_ == size_) {
                fill();
            }
        }
        return c;
    }
    std::size_t Tell() const { return count_; }
    Ch* PutBegin() { return nullptr; }
    void Put(Ch) {}
    void Flush() {}
    std::size_t PutEnd(Ch*) { return 0; }

    bool failed() const { return failed_; }

private:
    void fill() {
        const qint64 got = file_.read(buffer_.data(), CHUNK_BYTES);
        if (got < 0) {
            failed_ = true;
        }
        size_ = got > 0 ? static_cast<std::size_t>(got) : 0;
        position_ = 0;
    }

    QFile& file_;
    std::vector<char> buffer_;
    std::size_t size_ = 0;
    std::size_t position_ = 0;
    std::size_t count_ = 0;
    bool failed_ = false;
};

// Parser events of a whole archive file. The elements of the (first) "feeds" list that are objects are
// collected one at a time into a document of their own and handed on; everything else is only checked.
class EntryScanner {
public:
    using Ch = char;
    using OnEntry = std::function<void(const json::Value& entry)>;

    // `without_headlines`: the entries' "headlines" are left out (only the fields are wanted).
    EntryScanner(OnEntry on_entry, bool without_headlines)
        : on_entry_(std::move(on_entry)), without_headlines_(without_headlines) {}

    bool Null() {
        return value([](json::Document& d) { return d.Null(); });
    }
    bool Bool(bool b) {
        return value([b](json::Document& d) { return d.Bool(b); });
    }
    bool Int(int i) {
        return value([i](json::Document& d) { return d.Int(i); });
    }
    bool Uint(unsigned u) {
        return value([u](json::Document& d) { return d.Uint(u); });
    }
    bool Int64(int64_t i) {
        return value([i](json::Document& d) { return d.Int64(i); });
    }
    bool Uint64(uint64_t u) {
        return value([u](json::Document& d) { return d.Uint64(u); });
    }
    bool Double(double x) {
        return value([x](json::Document& d) { return d.Double(x); });
    }
    bool RawNumber(const Ch* text, rapidjson::SizeType length, bool copy) {
        return value([&](json::Document& d) { return d.RawNumber(text, length, copy); });
    }
    bool String(const Ch* text, rapidjson::SizeType length, bool) {
        return value([&](json::Document& d) { return d.String(text, length, true); });
    }
    bool StartObject() { return open(true); }
    bool StartArray() { return open(false); }
    bool Key(const Ch* text, rapidjson::SizeType length, bool) {
        if (entry_) {
            if (skip_depth_ >= 0) {
                return true;
            }
            if (depth_ == entry_depth_) {
                if (without_headlines_ && length == 9 && std::memcmp(text, "headlines", 9) == 0) {
                    skip_next_ = true;
                    return true;
                }
                ++entry_members_;
            }
            return entry_->Key(text, length, true);
        }
        if (depth_ == 1 && !feeds_seen_ && length == 5 && std::memcmp(text, "feeds", 5) == 0) {
            feeds_seen_ = true;
            feeds_value_next_ = true;
        }
        return true;
    }
    bool EndObject(rapidjson::SizeType members) { return close(true, members); }
    bool EndArray(rapidjson::SizeType elements) { return close(false, elements); }

    bool root_is_object() const { return root_object_; }
    bool feeds_is_list() const { return feeds_list_; }
    bool too_deep() const { return too_deep_; }

private:
    // A scalar value wherever it stands.
    template <typename Forward> bool value(Forward forward) {
        if (entry_) {
            if (skip_depth_ >= 0) {
                return true;
            }
            if (skip_next_) {
                skip_next_ = false;
                return true;
            }
            return forward(*entry_);
        }
        feeds_value_next_ = false;
        return true;
    }

    bool open(bool object) {
        ++depth_;
        if (depth_ > json::MAX_NESTING_DEPTH) {
            too_deep_ = true;
            return false;
        }
        if (entry_) {
            if (skip_depth_ >= 0) {
                return true;
            }
            if (skip_next_) {
                skip_next_ = false;
                skip_depth_ = depth_;
                return true;
            }
            return object ? entry_->StartObject() : entry_->StartArray();
        }
        if (depth_ == 1) {
            root_object_ = object;
        } else if (depth_ == 2 && feeds_value_next_) {
            feeds_list_ = !object;
            in_feeds_ = !object;
        } else if (depth_ == 3 && in_feeds_ && object) {
            entry_.emplace();
            entry_depth_ = depth_;
            entry_members_ = 0;
            return entry_->StartObject();
        }
        feeds_value_next_ = false;
        return true;
    }

    bool close(bool object, rapidjson::SizeType count) {
        const int closing = depth_--;
        if (!entry_) {
            if (closing == 2 && in_feeds_) {
                in_feeds_ = false;
            }
            return true;
        }
        if (skip_depth_ >= 0) {
            if (closing == skip_depth_) {
                skip_depth_ = -1;
            }
            return true;
        }
        if (closing != entry_depth_) {
            return object ? entry_->EndObject(count) : entry_->EndArray(count);
        }
        if (!entry_->EndObject(entry_members_)) {
            return false;
        }
        entry_->Populate(take_pushed_value);
        on_entry_(*entry_);
        entry_.reset();
        return true;
    }

    // The entry's events have already put its object on the document's stack; this takes it from there.
    static bool take_pushed_value(json::Document&) { return true; }

    OnEntry on_entry_;
    bool without_headlines_ = false;
    int depth_ = 0;
    bool root_object_ = false;
    bool feeds_seen_ = false;
    bool feeds_value_next_ = false;
    bool feeds_list_ = false;
    bool in_feeds_ = false;
    bool too_deep_ = false;
    std::optional<json::Document> entry_;
    int entry_depth_ = 0;
    rapidjson::SizeType entry_members_ = 0;
    bool skip_next_ = false;
    int skip_depth_ = -1;
};

enum class ScanResult { Complete, Missing, Unreadable, Unusable };

} // namespace

ArchiveViewPayload LocalArchiveStore::load_view(ArchiveViewMode mode,
                                                const std::function<bool()>& abandoned) {
    auto gone = [&] { return abandoned && abandoned(); };
    if (gone()) {
        return empty_archive_view(mode);
    }
    if (mode == ArchiveViewMode::Recent) {
        json::Document index;
        {
            std::lock_guard guard(lock_);
            index = load_recent_index();
        }
        return gone() ? empty_archive_view(mode) : archive_view_from_recent_index(index);
    }
    ArchiveViewPayload payload;
    {
        std::lock_guard guard(lock_);
        payload = load_full_view(now_utc().toSecsSinceEpoch(), abandoned);
    }
    if (gone()) {
        return empty_archive_view(mode);
    }
    return payload; // moved: a copy would double the peak
}

ArchiveViewPayload LocalArchiveStore::load_full_view(qint64 now, const std::function<bool()>&) {
    const QString file_path = effective_archive_path();
    const qint64 file_size = QFileInfo(file_path).size();
    const JournalView journal = read_journal_view();

    // One read of the archive file, entry by entry. Problems are reported as a reader of the whole file
    // reports them; the entries handed on before a problem showed must then be dropped.
    auto scan = [&](const EntryScanner::OnEntry& on_entry, bool without_headlines, bool report) {
        if (!QFileInfo::exists(file_path)) {
            return ScanResult::Missing;
        }
        QString problem;
        if (QFileInfo(file_path).size() > MAX_ARCHIVE_FILE_BYTES) {
            problem = QStringLiteral("Datei ist zu groß (%1 Bytes)").arg(QFileInfo(file_path).size());
        } else {
            QFile file(file_path);
            bool read_ok = file.open(QIODevice::ReadOnly);
            EntryScanner scanner(on_entry, without_headlines);
            rapidjson::Reader reader;
            std::optional<rapidjson::ParseResult> parsed;
            if (read_ok) {
                ChunkStream stream(file);
                parsed = reader.Parse<rapidjson::kParseIterativeFlag>(stream, scanner);
                read_ok = !stream.failed();
            }
            if (!read_ok) {
                if (report) {
                    get_logger().warning(QStringLiteral("Archivdatei kann nicht gelesen werden | ") +
                                         key_text(file_path, file.errorString()));
                }
                return ScanResult::Unreadable;
            }
            if (scanner.too_deep()) {
                problem = QStringLiteral("JSON ist zu tief verschachtelt");
            } else if (parsed->IsError()) {
                problem = QStringLiteral("kein gültiges JSON (Position %1)").arg(parsed->Offset());
            } else if (!scanner.root_is_object()) {
                problem = QStringLiteral("oberste Ebene ist kein Objekt");
            } else if (!scanner.feeds_is_list()) {
                problem = QStringLiteral("\"feeds\" ist keine Liste");
            }
        }
        if (problem.isEmpty()) {
            return ScanResult::Complete;
        }
        if (report) {
            set_aside_unusable(file_path, problem, false);
        }
        return ScanResult::Unusable;
    };

    auto fresh_payload = [&] {
        ArchiveViewPayload payload = empty_archive_view(ArchiveViewMode::Full);
        // Generous capacity costs nothing while untouched, and growing would copy the texts.
        const auto bytes = static_cast<std::size_t>(std::max<qint64>(file_size, 0) + journal.valid_bytes);
        payload.search.reserve(bytes + bytes / 4 + 4096);
        payload.texts.reserve(bytes / 2 + 4096);
        payload.items.reserve(bytes / 512 + 16);
        return payload;
    };

    if (journal.ops.empty()) {
        ArchiveViewPayload payload = fresh_payload();
        FullViewBuilder builder(payload, now);
        const ScanResult result =
            scan([&](const json::Value& entry) { builder.add_stored_entry(entry); }, false, true);
        if (result != ScanResult::Complete) {
            return empty_archive_view(ArchiveViewMode::Full);
        }
        builder.finish(nullptr, false);
        return payload;
    }

    // The entries' fields alone, then the journal applied to them: which entries remain, in which order,
    // under which fields, and which fresh headlines each one merges.
    Model skeleton;
    static const json::Value AS_READ;
    int archive_entries = 0;
    const ScanResult first = scan(
        [&](const json::Value& stored) {
            Model::Entry entry{text_of(json::member(stored, "name")),
                               text_of(json::member(stored, "url")),
                               text_of(json::member(stored, "category")),
                               text_of(json::member(stored, "language")),
                               false,
                               &AS_READ,
                               {},
                               archive_entries++};
            const json::Value* active = json::member(stored, "active");
            entry.active = active != nullptr && json::truthy(*active);
            skeleton.entries.push_back(std::move(entry));
        },
        true, true);
    if (first != ScanResult::Complete) {
        skeleton.entries.clear();
        archive_entries = 0;
    }
    int next_source = archive_entries;
    std::vector<std::vector<const std::vector<HeadlineRef>*>> merges(
        static_cast<std::size_t>(archive_entries));
    MergeHook hook{[&](Model::Entry& entry, const QList<Headline>& fresh) {
        if (entry.source < 0) {
            entry.source = next_source++;
            merges.emplace_back();
        }
        merges[static_cast<std::size_t>(entry.source)].push_back(journal.fresh.value(&fresh));
    }};
    for (const JournalOp& op : journal.ops) {
        apply_op(skeleton, op, &hook);
    }
    // Where each entry of the file (and each new one) ends up.
    std::vector<int> final_position(static_cast<std::size_t>(next_source), -1);
    for (std::size_t i = 0; i < skeleton.entries.size(); ++i) {
        const int source = skeleton.entries[i].source;
        if (source >= 0) {
            final_position[static_cast<std::size_t>(source)] = static_cast<int>(i);
        }
    }

    ArchiveViewPayload payload = fresh_payload();
    FullViewBuilder builder(payload, now);
    // Groups by final position; an entry without a group (an unchanged one without a "headlines" list) has
    // -1.
    std::vector<int> group_of(skeleton.entries.size(), -1);
    auto add_written = [&](std::size_t position, std::vector<HeadlineRef> headlines) {
        const Model::Entry& entry = skeleton.entries[position];
        if (entry.source >= 0) {
            for (const std::vector<HeadlineRef>* fresh : merges[static_cast<std::size_t>(entry.source)]) {
                merge_entry_refs(headlines, *fresh);
            }
        }
        group_of[position] = builder.group_count();
        builder.add_written_entry(entry.name, entry.category, entry.language, headlines);
    };
    int source = 0;
    const ScanResult second =
        first != ScanResult::Complete
            ? first
            : scan(
                  [&](const json::Value& stored) {
                      const int position = final_position[static_cast<std::size_t>(source++)];
                      if (position < 0) {
                          return; // dropped by the journal (no address, or another entry with it)
                      }
                      const auto at = static_cast<std::size_t>(position);
                      if (skeleton.entries[at].original != nullptr) {
                          // Not configured since: the entry as it is stored.
                          const int before = builder.group_count();
                          builder.add_stored_entry(stored);
                          if (builder.group_count() > before) {
                              group_of[at] = before;
                          }
                          return;
                      }
                      // The headlines as the journal's reader takes them from the stored entry.
                      Model holder;
                      std::vector<HeadlineRef> headlines;
                      const json::Value* list = json::member(stored, "headlines");
                      if (list != nullptr && list->IsArray()) {
                          for (const auto& headline : list->GetArray()) {
                              if (!headline.IsObject()) {
                                  continue;
                              }
                              headlines.push_back(
                                  is_canonical_headline(headline)
                                      ? HeadlineRef{&headline, nullptr}
                                      : HeadlineRef{nullptr, holder.keep(Headline::from_dict(headline))});
                          }
                      }
                      add_written(at, std::move(headlines));
                  },
                  false, false);
    if (second != ScanResult::Complete && first == ScanResult::Complete) {
        // The lock keeps the file as it was at the first read; should it still fail, the rows read so far
        // stay.
        get_logger().warning(QStringLiteral("Archivdatei beim zweiten Lesen nicht lesbar | ") +
                             key_text(file_path, QStringLiteral("Ansicht unvollständig")));
    }
    // Entries the journal added: feeds configured after the file was written.
    for (std::size_t i = 0; i < skeleton.entries.size(); ++i) {
        const int entry_source = skeleton.entries[i].source;
        if (entry_source < 0 || entry_source >= archive_entries) {
            add_written(i, {});
        }
    }
    std::vector<int> order;
    order.reserve(group_of.size());
    for (const int group : group_of) {
        if (group >= 0) {
            order.push_back(group);
        }
    }
    builder.finish(&order, false);
    return payload;
}

} // namespace merevane
