#pragma once

// Building the archive tab's payload (internal to the archive store): the compact rows with their folded
// search texts, from entries of a parsed archive or from entries the journal wrote anew.

#include "json_io/json_io.h"
#include "settings_store/archive_internal.h"
#include "settings_store/archive_times.h"
#include "settings_store/archive_view.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>
#include <string>
#include <vector>

namespace merevane::archive_detail {

// Collects trimmed, non-empty names once each, in the order met.
class NameSet {
public:
    void add(const QString& name) {
        const QString trimmed = name.trimmed();
        if (!trimmed.isEmpty() && !seen_.contains(trimmed)) {
            seen_.insert(trimmed);
            names_.append(trimmed);
        }
    }
    QStringList take() { return std::move(names_); }

private:
    QSet<QString> seen_;
    QStringList names_;
};

class PayloadBuilder {
public:
    explicit PayloadBuilder(ArchiveViewPayload& payload) : payload_(payload) {}

    void start_group(const QString& name, const QString& category) {
        ArchiveViewPayload::Group group;
        group.name = name;
        group.category = category;
        group.first = static_cast<int>(payload_.items.size());
        group.end = group.first;
        payload_.groups.push_back(std::move(group));
        feeds_.add(name);
        categories_.add(category);
        prefix_.clear();
        const QByteArray name_bytes = name.toUtf8();
        const QByteArray category_bytes = category.toUtf8();
        append_case_folded(prefix_, name_bytes.constData(), static_cast<std::size_t>(name_bytes.size()));
        prefix_.push_back(' ');
        append_case_folded(prefix_, category_bytes.constData(),
                           static_cast<std::size_t>(category_bytes.size()));
        prefix_.push_back(' ');
    }

    // `language` is the item's whole language text.
    void add_item(const QByteArray& time_text, const QByteArray& language, const QByteArray& title,
                  const QByteArray& summary, const QByteArray& link) {
        ArchiveViewPayload::Item item;
        if (const auto seconds = parse_iso_seconds(time_text)) {
            item.has_time = true;
            item.seconds = *seconds;
        }
        item.group = static_cast<int>(payload_.groups.size()) - 1;
        std::string& search = payload_.search;
        item.search_start = static_cast<quint32>(search.size());
        search.append(prefix_);
        append_case_folded(search, language.constData(), static_cast<std::size_t>(language.size()));
        search.push_back(' ');
        item.title_start = static_cast<quint32>(search.size());
        append_case_folded(search, title.constData(), static_cast<std::size_t>(title.size()));
        item.title_size = static_cast<quint32>(search.size()) - item.title_start;
        search.push_back(' ');
        append_case_folded(search, summary.constData(), static_cast<std::size_t>(summary.size()));
        item.search_end = static_cast<quint32>(search.size());
        search.push_back('\0');
        item.text_start = static_cast<quint32>(payload_.texts.size());
        item.title_bytes = static_cast<quint32>(title.size());
        item.link_bytes = static_cast<quint32>(link.size());
        payload_.texts.append(title.constData(), static_cast<std::size_t>(title.size()));
        payload_.texts.append(link.constData(), static_cast<std::size_t>(link.size()));
        payload_.items.push_back(item);
        payload_.groups.back().end = static_cast<int>(payload_.items.size());
    }

    // `shrink`: give back unused capacity (a copy of the texts; a loader that reserved generously leaves
    // the untouched rest, which costs no memory).
    void finish(bool shrink = true) {
        payload_.feed_names = feeds_.take();
        payload_.categories = categories_.take();
        if (shrink) {
            payload_.search.shrink_to_fit();
            payload_.texts.shrink_to_fit();
        }
    }

private:
    ArchiveViewPayload& payload_;
    std::string prefix_;
    NameSet feeds_;
    NameSet categories_;
};

// The payload of a full archive, entry by entry.
class FullViewBuilder {
public:
    FullViewBuilder(ArchiveViewPayload& payload, qint64 now_utc_seconds);

    // An entry as the archive file holds it; one without a "headlines" list adds nothing.
    void add_stored_entry(const json::Value& entry);
    // An entry as the journal writes it: its fields and its headlines.
    void add_written_entry(const QByteArray& name, const QByteArray& category, const QByteArray& language,
                           const std::vector<HeadlineRef>& headlines);
    int group_count() const { return static_cast<int>(payload_.groups.size()); }
    // `order`: the groups as added, by position, in the order they are walked; groups not named are dropped.
    void finish(const std::vector<int>* order = nullptr, bool shrink = true);

private:
    void count_recent();

    ArchiveViewPayload& payload_;
    PayloadBuilder builder_;
    qint64 recent_cutoff_ = 0;
    int recent_ = 0;
};

} // namespace merevane::archive_detail
