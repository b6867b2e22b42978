#include "settings_store/archive_store.h"

#include "app_logging/app_logging.h"
#include "app_metadata/app_metadata.h"
#include "json_io/atomic_file.h"
#include "rss_service/identity.h"
#include "settings_store/seen_bookkeeping.h"
#include "settings_store/settings_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>
#ifdef Q_OS_LINUX
#include <sys/mman.h>
#endif

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>
#include <optional>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <string>
#include <vector>

namespace merevane {

namespace {

// Our own archive of a few hundred feeds stays far below this; anything larger is not one of our files
// and would only exhaust memory.
constexpr qint64 MAX_ARCHIVE_FILE_BYTES = qint64(1) << 30;
constexpr qint64 SECONDS_PER_DAY = 86400;

// Memory for the few big buffers of an update (the file as read, its parsed nodes, the new file, the page).
// On Linux they are mapped with transparent huge pages: touching 200 MB page by page costs more than all
// the JSON work on a virtual machine. Pages never touched cost nothing, so capacities may be generous.
class LargeBuffer {
public:
    LargeBuffer() = default;
    explicit LargeBuffer(std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 1)) {
#ifdef Q_OS_LINUX
        void* mapped = ::mmap(nullptr, capacity_, PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (mapped != MAP_FAILED) {
            ::madvise(mapped, capacity_, MADV_HUGEPAGE);
            data_ = static_cast<char*>(mapped);
            mapped_ = true;
            return;
        }
#endif
        data_ = static_cast<char*>(std::malloc(capacity_));
        if (data_ == nullptr) {
            throw std::bad_alloc();
        }
    }
    LargeBuffer(LargeBuffer&& other) noexcept {
        swap(other);
    }
    LargeBuffer& operator=(LargeBuffer&& other) noexcept {
        LargeBuffer(std::move(other)).swap(*this);
        return *this;
    }
    LargeBuffer(const LargeBuffer&) = delete;
    LargeBuffer& operator=(const LargeBuffer&) = delete;
    ~LargeBuffer() {
#ifdef Q_OS_LINUX
        if (mapped_) {
            ::munmap(data_, capacity_);
            return;
        }
#endif
        std::free(data_);
    }
    char* data() const {
        return data_;
    }
    std::size_t capacity() const {
        return capacity_;
    }

private:
    void swap(LargeBuffer& other) noexcept {
        std::swap(data_, other.data_);
        std::swap(capacity_, other.capacity_);
        std::swap(mapped_, other.mapped_);
    }
    char* data_ = nullptr;
    std::size_t capacity_ = 0;
    bool mapped_ = false;
};

// A growing text in a LargeBuffer; also the output stream of the JSON writer.
class LargeOutput {
public:
    using Ch = char;
    explicit LargeOutput(std::size_t capacity) : buffer_(capacity) {}
    void Put(char c) {
        reserve(1);
        buffer_.data()[size_++] = c;
    }
    void Flush() {}
    void push_back(char c) { Put(c); }
    void append(char c) { Put(c); }
    void append(const char* text, std::size_t size) {
        reserve(size);
        std::memcpy(buffer_.data() + size_, text, size);
        size_ += size;
    }
    void append(const char* text, qsizetype size) { append(text, static_cast<std::size_t>(size)); }
    void append(const char* text) { append(text, std::strlen(text)); }
    void append(const QByteArray& text) { append(text.constData(), static_cast<std::size_t>(text.size())); }
    LargeOutput& operator+=(const char* text) {
        append(text);
        return *this;
    }
    // A view of the text, valid while this object lives and does not grow.
    QByteArray bytes() const {
        return QByteArray::fromRawData(buffer_.data(), static_cast<qsizetype>(size_));
    }

private:
    void reserve(std::size_t more) {
        if (size_ + more <= buffer_.capacity()) {
            return;
        }
        LargeBuffer bigger(std::max(buffer_.capacity() * 3 / 2, size_ + more + 4096));
        std::memcpy(bigger.data(), buffer_.data(), size_);
        buffer_ = std::move(bigger);
    }
    LargeBuffer buffer_;
    std::size_t size_ = 0;
};

using Writer = rapidjson::PrettyWriter<LargeOutput>;

constexpr std::array<const char*, 10> HEADLINE_KEYS = {"uid",      "title",      "link",     "source",
                                                       "feed_url", "category",   "language", "published_iso",
                                                       "summary",  "fetched_iso"};
enum Field { UID, TITLE, LINK, SOURCE, FEED_URL, CATEGORY, LANGUAGE, PUBLISHED, SUMMARY, FETCHED };

// ---- times -------------------------------------------------------------------------------------------

qint64 days_from_civil(qint64 year, unsigned month, unsigned day) {
    year -= month <= 2 ? 1 : 0;
    const qint64 era = (year >= 0 ? year : year - 399) / 400;
    const unsigned year_of_era = static_cast<unsigned>(year - era * 400);
    const unsigned day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + static_cast<qint64>(day_of_era) - 719468;
}

struct CivilTime {
    qint64 year;
    unsigned month, day, hour, minute, second;
};

CivilTime civil_from_seconds(qint64 seconds) {
    qint64 days = seconds / SECONDS_PER_DAY;
    qint64 rest = seconds % SECONDS_PER_DAY;
    if (rest < 0) {
        rest += SECONDS_PER_DAY;
        --days;
    }
    days += 719468;
    const qint64 era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned day_of_era = static_cast<unsigned>(days - era * 146097);
    const unsigned year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const unsigned day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const unsigned mp = (5 * day_of_year + 2) / 153;
    const unsigned day = day_of_year - (153 * mp + 2) / 5 + 1;
    const unsigned month = mp < 10 ? mp + 3 : mp - 9;
    const qint64 year = static_cast<qint64>(year_of_era) + era * 400 + (month <= 2 ? 1 : 0);
    return {year,
            month,
            day,
            static_cast<unsigned>(rest / 3600),
            static_cast<unsigned>(rest % 3600 / 60),
            static_cast<unsigned>(rest % 60)};
}

bool is_leap(qint64 year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

unsigned days_in_month(qint64 year, unsigned month) {
    static constexpr unsigned DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap(year) ? 29 : DAYS[month - 1];
}

class IsoScanner {
public:
    IsoScanner(const char* text, qsizetype size) : pos_(text), end_(text + size) {}
    bool at_end() const { return pos_ == end_; }
    char peek() const { return at_end() ? '\0' : *pos_; }
    void skip() { ++pos_; }
    bool take(char c) {
        if (peek() != c) {
            return false;
        }
        ++pos_;
        return true;
    }
    std::optional<int> digits(int count) {
        int value = 0;
        for (int i = 0; i < count; ++i) {
            const char c = peek();
            if (c < '0' || c > '9') {
                return std::nullopt;
            }
            value = value * 10 + (c - '0');
            ++pos_;
        }
        return value;
    }
    bool next_is_digit() const { return peek() >= '0' && peek() <= '9'; }

private:
    const char* pos_;
    const char* end_;
};

std::optional<int> read_offset_seconds(IsoScanner& scan) {
    if (scan.take('Z') || scan.take('z')) {
        return 0;
    }
    const char sign = scan.peek();
    if (sign != '+' && sign != '-') {
        return std::nullopt;
    }
    scan.skip();
    const auto hours = scan.digits(2);
    if (!hours || *hours > 23) {
        return std::nullopt;
    }
    int minutes = 0;
    int seconds = 0;
    const bool colon = scan.take(':');
    if (colon || scan.next_is_digit()) {
        const auto read = scan.digits(2);
        if (!read || *read > 59) {
            return std::nullopt;
        }
        minutes = *read;
        if (colon && scan.take(':')) {
            const auto secs = scan.digits(2);
            if (!secs || *secs > 59) {
                return std::nullopt;
            }
            seconds = *secs;
        }
    }
    const int total = *hours * 3600 + minutes * 60 + seconds;
    return sign == '-' ? -total : total;
}

// Seconds since the epoch (UTC) of an ISO 8601 date or date-time; a missing offset means UTC.
std::optional<qint64> parse_iso_seconds(const char* text, qsizetype size) {
    while (size > 0 && (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r')) {
        ++text;
        --size;
    }
    while (size > 0 && (text[size - 1] == ' ' || text[size - 1] == '\t' || text[size - 1] == '\n' ||
                        text[size - 1] == '\r')) {
        --size;
    }
    IsoScanner scan(text, size);
    const auto year = scan.digits(4);
    if (!year || !scan.take('-')) {
        return std::nullopt;
    }
    const auto month = scan.digits(2);
    if (!month || !scan.take('-')) {
        return std::nullopt;
    }
    const auto day = scan.digits(2);
    if (!day || *year < 1 || *month < 1 || *month > 12 || *day < 1 ||
        static_cast<unsigned>(*day) > days_in_month(*year, static_cast<unsigned>(*month))) {
        return std::nullopt;
    }
    qint64 seconds =
        days_from_civil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day)) * SECONDS_PER_DAY;
    if (scan.at_end()) {
        return seconds;
    }
    if (!(scan.take('T') || scan.take('t') || scan.take(' '))) {
        return std::nullopt;
    }
    const auto hour = scan.digits(2);
    if (!hour || *hour > 23) {
        return std::nullopt;
    }
    int minute = 0;
    int second = 0;
    if (scan.take(':')) {
        const auto read_minute = scan.digits(2);
        if (!read_minute || *read_minute > 59) {
            return std::nullopt;
        }
        minute = *read_minute;
        if (scan.take(':')) {
            const auto read_second = scan.digits(2);
            if (!read_second || *read_second > 59) {
                return std::nullopt;
            }
            second = *read_second;
            if (scan.take('.') || scan.take(',')) {
                if (!scan.next_is_digit()) {
                    return std::nullopt;
                }
                while (scan.next_is_digit()) {
                    scan.skip(); // whole seconds only; the fraction is dropped
                }
            }
        }
    }
    seconds += *hour * 3600 + minute * 60 + second;
    if (scan.at_end()) {
        return seconds;
    }
    const auto offset = read_offset_seconds(scan);
    if (!offset || !scan.at_end()) {
        return std::nullopt;
    }
    return seconds - *offset;
}

std::optional<qint64> parse_iso_seconds(const QByteArray& text) {
    return parse_iso_seconds(text.constData(), text.size());
}

QByteArray utc_iso_text(qint64 seconds) {
    const CivilTime t = civil_from_seconds(seconds);
    char buffer[48];
    const int length =
        std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02uT%02u:%02u:%02u+00:00",
                      static_cast<long long>(t.year), t.month, t.day, t.hour, t.minute, t.second);
    return QByteArray(buffer, length);
}

// "%d.%m.%Y %H:%M" in local time. The zone offset is looked up once per quarter hour, because zone
// transitions fall on quarter hours and a page of 100,000 rows would otherwise spend most of its time in
// the time-zone database.
class LocalTimeFormatter {
public:
    QByteArray format(qint64 utc_seconds) {
        const qint64 bucket = utc_seconds >= 0 ? utc_seconds / 900 : (utc_seconds - 899) / 900;
        auto found = offsets_.constFind(bucket);
        if (found == offsets_.constEnd()) {
            const int offset = QDateTime::fromSecsSinceEpoch(bucket * 900, Qt::LocalTime).offsetFromUtc();
            found = offsets_.insert(bucket, offset);
        }
        const CivilTime t = civil_from_seconds(utc_seconds + *found);
        char buffer[48];
        const int length = std::snprintf(buffer, sizeof buffer, "%02u.%02u.%04lld %02u:%02u", t.day, t.month,
                                         static_cast<long long>(t.year), t.hour, t.minute);
        return QByteArray(buffer, length);
    }

private:
    QHash<qint64, int> offsets_;
};

// ---- text helpers ------------------------------------------------------------------------------------

template <typename Out> void append_html_escaped(Out& out, const char* text, qsizetype size) {
    const char* run = text;
    const char* end = text + size;
    for (const char* p = text; p != end; ++p) {
        const char* replacement = nullptr;
        switch (*p) {
        case '&':
            replacement = "&amp;";
            break;
        case '<':
            replacement = "&lt;";
            break;
        case '>':
            replacement = "&gt;";
            break;
        case '"':
            replacement = "&quot;";
            break;
        case '\'':
            replacement = "&#x27;";
            break;
        default:
            continue;
        }
        out.append(run, static_cast<qsizetype>(p - run));
        out.append(replacement);
        run = p + 1;
    }
    out.append(run, static_cast<qsizetype>(end - run));
}

template <typename Out> void append_html_escaped(Out& out, const QByteArray& text) {
    append_html_escaped(out, text.constData(), text.size());
}

// Only web links become links; anything else (javascript:, file:, data:) is shown as text.
bool is_web_link(const QByteArray& link) {
    qsizetype start = 0;
    while (start < link.size() &&
           (link[start] == ' ' || link[start] == '\t' || link[start] == '\n' || link[start] == '\r')) {
        ++start;
    }
    const char* text = link.constData() + start;
    const qsizetype rest = link.size() - start;
    return (rest > 7 && qstrnicmp(text, "http://", 7) == 0) ||
           (rest > 8 && qstrnicmp(text, "https://", 8) == 0);
}

void append_cell_with_link(LargeOutput& out, const QByteArray& text, const QByteArray& target) {
    out.append("<td>");
    if (!target.isEmpty() && is_web_link(target)) {
        out.append("<a href=\"");
        append_html_escaped(out, target);
        out.append("\">");
        append_html_escaped(out, text);
        out.append("</a>");
    } else {
        append_html_escaped(out, text);
    }
    out.append("</td>");
}

QByteArray folded_utf8(const QByteArray& title) {
    return case_fold(QString::fromUtf8(title)).toUtf8();
}

QByteArray text_of(const json::Value* value) {
    if (value == nullptr) {
        return {};
    }
    if (value->IsString()) {
        return QByteArray(value->GetString(), static_cast<qsizetype>(value->GetStringLength()));
    }
    return json::to_text(*value).toUtf8();
}

// The deepest nesting of a parsed document, walked without recursion so that a hostile file cannot
// exhaust the stack here; writers and converters recurse, so deep files are refused before they run.
bool nesting_exceeds(const json::Value& root, int limit) {
    std::vector<std::pair<const json::Value*, int>> pending{{&root, 1}};
    while (!pending.empty()) {
        const auto [value, depth] = pending.back();
        pending.pop_back();
        if (depth > limit) {
            return true;
        }
        if (value->IsObject()) {
            for (auto it = value->MemberBegin(); it != value->MemberEnd(); ++it) {
                if (it->value.IsObject() || it->value.IsArray()) {
                    pending.emplace_back(&it->value, depth + 1);
                }
            }
        } else if (value->IsArray()) {
            for (const auto& item : value->GetArray()) {
                if (item.IsObject() || item.IsArray()) {
                    pending.emplace_back(&item, depth + 1);
                }
            }
        }
    }
    return false;
}

bool is_canonical_headline(const json::Value& value) {
    if (!value.IsObject() || value.MemberCount() != HEADLINE_KEYS.size()) {
        return false;
    }
    auto it = value.MemberBegin();
    for (const char* key : HEADLINE_KEYS) {
        if (!it->value.IsString() || std::strlen(key) != it->name.GetStringLength() ||
            std::memcmp(key, it->name.GetString(), it->name.GetStringLength()) != 0) {
            return false;
        }
        ++it;
    }
    return true;
}

QByteArray record_field(const Headline& headline, Field field) {
    switch (field) {
    case UID:
        return headline.uid.toUtf8();
    case TITLE:
        return headline.title.toUtf8();
    case LINK:
        return headline.link.toUtf8();
    case SOURCE:
        return headline.source.toUtf8();
    case FEED_URL:
        return headline.feed_url.toUtf8();
    case CATEGORY:
        return headline.category.toUtf8();
    case LANGUAGE:
        return headline.language.toUtf8();
    case PUBLISHED:
        return headline.published_iso.toUtf8();
    case SUMMARY:
        return headline.summary.toUtf8();
    case FETCHED:
        return headline.fetched_iso.toUtf8();
    }
    return {};
}

// A headline in the archive being written: either an object of the file as read (already in the exact
// JSON form of a Headline, written back as it is) or a record.
struct HeadlineRef {
    const json::Value* value = nullptr;
    const Headline* record = nullptr;

    QByteArray field(Field which) const {
        if (value != nullptr) {
            const json::Value& text = (value->MemberBegin() + which)->value;
            return QByteArray::fromRawData(text.GetString(), static_cast<qsizetype>(text.GetStringLength()));
        }
        return record_field(*record, which);
    }
    QByteArray sort_time() const {
        const QByteArray published = field(PUBLISHED);
        return published.isEmpty() ? field(FETCHED) : published;
    }
};

struct EntryView {
    QByteArray name;
    QByteArray url;
    QByteArray category;
    QByteArray language;
    std::vector<HeadlineRef> headlines;
};

// Rows sorted newest first by (time, case-folded title); the folded titles are only computed for rows whose
// times tie.
// The first 16 bytes of a time text as two numbers in byte order: most comparisons end there, without
// a call to memcmp.
struct TimePrefix {
    quint64 high = 0;
    quint64 low = 0;
    explicit TimePrefix(const QByteArray& text) {
        for (qsizetype i = 0; i < 16; ++i) {
            const quint64 byte = i < text.size() ? static_cast<unsigned char>(text[i]) : 0;
            (i < 8 ? high : low) |= byte << (8 * (7 - (i % 8)));
        }
    }
};

// Rows sorted newest first by (time text, case-folded title); the folded titles are only computed for rows
// whose times tie.
template <typename Row, typename TimeOf, typename TitleOf>
void sort_newest_first(std::vector<Row>& rows, TimeOf time_of, TitleOf title_of) {
    std::vector<std::optional<QByteArray>> folded(rows.size());
    std::vector<TimePrefix> prefixes;
    prefixes.reserve(rows.size());
    std::vector<std::size_t> order(rows.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
        prefixes.emplace_back(time_of(rows[i]));
    }
    auto folded_title = [&](std::size_t index) -> const QByteArray& {
        if (!folded[index]) {
            folded[index] = folded_utf8(title_of(rows[index]));
        }
        return *folded[index];
    };
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const TimePrefix& left = prefixes[a];
        const TimePrefix& right = prefixes[b];
        if (left.high != right.high) {
            return left.high > right.high;
        }
        if (left.low != right.low) {
            return left.low > right.low;
        }
        const int by_time = time_of(rows[a]).compare(time_of(rows[b]));
        if (by_time != 0) {
            return by_time > 0;
        }
        return folded_title(a).compare(folded_title(b)) > 0;
    });
    std::vector<Row> sorted;
    sorted.reserve(rows.size());
    for (const std::size_t index : order) {
        sorted.push_back(std::move(rows[index]));
    }
    rows = std::move(sorted);
}

// A JSON string as the writer escapes it: quote, backslash and control characters; everything else,
// non-ASCII included, as it is.
template <typename Out> void append_json_string(Out& out, const char* text, std::size_t size) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    out.push_back('"');
    const char* run = text;
    const char* end = text + size;
    for (const char* p = text; p != end; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c >= 0x20 && c != '"' && c != '\\') {
            continue;
        }
        out.append(run, static_cast<std::size_t>(p - run));
        run = p + 1;
        out.push_back('\\');
        switch (c) {
        case '"':
        case '\\':
            out.push_back(static_cast<char>(c));
            break;
        case '\b':
            out.push_back('b');
            break;
        case '\t':
            out.push_back('t');
            break;
        case '\n':
            out.push_back('n');
            break;
        case '\f':
            out.push_back('f');
            break;
        case '\r':
            out.push_back('r');
            break;
        default:
            out.append("u00");
            out.push_back(HEX[c >> 4]);
            out.push_back(HEX[c & 0xF]);
        }
    }
    out.append(run, static_cast<std::size_t>(end - run));
    out.push_back('"');
}

// One headline object of the full archive, where the writer puts it (inside a feed entry's "headlines"),
// written straight from its fields; the same text the writer would give, in a fraction of the time.
void write_headline(Writer& writer, LargeOutput& out, const HeadlineRef& ref) {
    static constexpr const char* MEMBER_INDENT = "\n          ";
    // An empty raw value lets the writer put the separator and indentation before the object.
    writer.RawValue("", 0, rapidjson::kObjectType);
    out.push_back('{');
    for (std::size_t i = 0; i < HEADLINE_KEYS.size(); ++i) {
        if (i > 0) {
            out.push_back(',');
        }
        out.append(MEMBER_INDENT);
        out.push_back('"');
        out.append(HEADLINE_KEYS[i]);
        out.append("\": ");
        const QByteArray text = ref.field(static_cast<Field>(i));
        append_json_string(out, text.constData(), static_cast<std::size_t>(text.size()));
    }
    out.append("\n        }");
}

void write_string(Writer& writer, const QByteArray& text) {
    writer.String(text.constData(), static_cast<rapidjson::SizeType>(text.size()), true);
}

void make_empty_archive(json::Document& document) {
    document.SetObject();
    auto& allocator = document.GetAllocator();
    json::add_member(document, "schema", json::Value(1), allocator);
    json::add_member(document, "feeds", json::Value(rapidjson::kArrayType), allocator);
}

QString key_text(const QString& path, const QString& error) {
    return QStringLiteral("datei=%1 | fehler=%2").arg(QDir::toNativeSeparators(path), error);
}

} // namespace

// ---- public helpers ----------------------------------------------------------------------------------

ArchiveFileError::ArchiveFileError(const QString& message)
    : std::runtime_error(message.toStdString()), message_(message) {}

QDateTime _parse_archive_iso(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    const auto seconds = parse_iso_seconds(utf8);
    return seconds ? QDateTime::fromSecsSinceEpoch(*seconds, Qt::UTC) : QDateTime();
}

QString _archive_html_escape(const QString& text) {
    QByteArray out;
    append_html_escaped(out, text.toUtf8());
    return QString::fromUtf8(out);
}

size_t qHash(const LocalArchiveStore::KeyHash& key, size_t seed) noexcept {
    return ::qHash(key.low ^ (key.high * 0x9E3779B97F4A7C15ULL), seed);
}

// ---- the store ---------------------------------------------------------------------------------------

struct LocalArchiveStore::LoadedArchive {
    LargeBuffer text;  // the file; strings of the in-place parse point into it
    LargeBuffer nodes; // first chunk of the node pool, sized for the file
    std::optional<json::Allocator> pool;
    std::optional<json::Document> document;
    qsizetype size = 0;
};

struct LocalArchiveStore::MergedArchive {
    QString saved_iso;
    std::deque<Headline> records;
    std::vector<EntryView> entries;

    const Headline* keep(Headline headline) {
        records.push_back(std::move(headline));
        return &records.back();
    }
    HeadlineRef ref_of(const json::Value& value) {
        if (is_canonical_headline(value)) {
            return {&value, nullptr};
        }
        return {nullptr, keep(Headline::from_dict(value))};
    }
    // Entries as a reader finds them: objects only, headline objects only.
    void add_entries_of(const json::Value& archive) {
        const json::Value* feeds = json::member(archive, "feeds");
        if (feeds == nullptr || !feeds->IsArray()) {
            return;
        }
        for (const auto& entry : feeds->GetArray()) {
            if (!entry.IsObject()) {
                continue;
            }
            add_entry_of(entry);
        }
    }
    void add_entry_of(const json::Value& entry) {
        EntryView view{text_of(json::member(entry, "name")),
                       text_of(json::member(entry, "url")),
                       text_of(json::member(entry, "category")),
                       text_of(json::member(entry, "language")),
                       {}};
        const json::Value* headlines = json::member(entry, "headlines");
        if (headlines != nullptr && headlines->IsArray()) {
            view.headlines.reserve(headlines->Size());
            for (const auto& headline : headlines->GetArray()) {
                if (headline.IsObject()) {
                    view.headlines.push_back(ref_of(headline));
                }
            }
        }
        entries.push_back(std::move(view));
    }
};

LocalArchiveStore::LocalArchiveStore(const QString& base_dir, const QString& fallback_dir)
    : primary_dir_(base_dir.isEmpty() ? app_data_dir() : base_dir),
      fallback_dir_(fallback_dir.isEmpty() ? fallback_app_data_dir() : fallback_dir) {
    base_dir_ = primary_dir_;
}

QString LocalArchiveStore::base_dir() const {
    std::lock_guard guard(lock_);
    return base_dir_;
}

QString LocalArchiveStore::path() const {
    std::lock_guard guard(lock_);
    return QDir(base_dir_).filePath(QString::fromLatin1(ARCHIVE_FILENAME));
}

QString LocalArchiveStore::recent_index_path() const {
    std::lock_guard guard(lock_);
    return QDir(base_dir_).filePath(QString::fromLatin1(ARCHIVE_RECENT_FILENAME));
}

QString LocalArchiveStore::html_path() const {
    std::lock_guard guard(lock_);
    return QDir(base_dir_).filePath(QString::fromLatin1(ARCHIVE_HTML_FILENAME));
}

QString LocalArchiveStore::defect_path() const {
    std::lock_guard guard(lock_);
    return QDir(base_dir_).filePath(QString::fromLatin1(ARCHIVE_DEFECT_FILENAME));
}

void LocalArchiveStore::set_clock(std::function<QDateTime()> clock) {
    std::lock_guard guard(lock_);
    clock_ = std::move(clock);
}

QDateTime LocalArchiveStore::now_utc() const {
    return (clock_ ? clock_() : QDateTime::currentDateTimeUtc()).toUTC();
}

void LocalArchiveStore::use_folder(const QString& folder) {
    base_dir_ = folder;
}

QString LocalArchiveStore::effective_archive_path() const {
    // After a write fell back to the fallback folder, a later start is on the primary folder again; the
    // newer archive in the fallback folder is read then, so nothing written in between is lost.
    const QFileInfo current(path());
    if (on_fallback_ || QDir(fallback_dir_).absolutePath() == QDir(base_dir_).absolutePath()) {
        return current.filePath();
    }
    const QFileInfo fallback(QDir(fallback_dir_).filePath(QString::fromLatin1(ARCHIVE_FILENAME)));
    if (fallback.isFile() && (!current.exists() || fallback.lastModified() > current.lastModified())) {
        return fallback.filePath();
    }
    return current.filePath();
}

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
    if (copy.open(QIODevice::ReadWrite)) {
        copy.setFileTime(info.lastModified(), QFileDevice::FileModificationTime);
        copy.close();
    }
    QFile::remove(target);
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
    auto use_empty = [&] {
        loaded.document.emplace();
        make_empty_archive(*loaded.document);
    };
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
            loaded.text = LargeBuffer(static_cast<std::size_t>(size) + 1);
            qint64 done = 0;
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
        const qsizetype start = size >= 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
        if (for_replacement) {
            // Nodes in one large chunk sized for the file; untouched pages of it cost nothing.
            loaded.nodes = LargeBuffer(static_cast<std::size_t>(size) + (1 << 20));
            loaded.pool.emplace(loaded.nodes.data(), loaded.nodes.capacity());
            loaded.document.emplace(&*loaded.pool);
            loaded.document->ParseInsitu<rapidjson::kParseIterativeFlag>(text + start);
        } else {
            loaded.document.emplace();
            loaded.document->Parse<rapidjson::kParseIterativeFlag>(text + start,
                                                                   static_cast<size_t>(size - start));
        }
        const json::Document& document = *loaded.document;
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
    use_empty();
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

void LocalArchiveStore::write_with_fallback(QString (LocalArchiveStore::*target)() const,
                                            const QByteArray& data) {
    QString error;
    if (atomic_write_file((this->*target)(), data, &error)) {
        return;
    }
    if (on_fallback_ || QDir(fallback_dir_).absolutePath() == QDir(base_dir_).absolutePath()) {
        throw ArchiveFileError(
            QStringLiteral("%1: %2").arg(QDir::toNativeSeparators((this->*target)()), error));
    }
    get_logger().warning(
        QStringLiteral("Archivordner nicht beschreibbar; Ersatzordner wird verwendet | ordner=%1 | "
                       "ersatz=%2 | fehler=%3")
            .arg(QDir::toNativeSeparators(base_dir_), QDir::toNativeSeparators(fallback_dir_), error));
    use_folder(fallback_dir_);
    on_fallback_ = true;
    if (!atomic_write_file((this->*target)(), data, &error)) {
        throw ArchiveFileError(
            QStringLiteral("%1: %2").arg(QDir::toNativeSeparators((this->*target)()), error));
    }
}

json::Document LocalArchiveStore::load() {
    std::lock_guard guard(lock_);
    LoadedArchive loaded;
    read_archive(loaded, false);
    return std::move(*loaded.document);
}

void LocalArchiveStore::write_merged_archive(const LoadedArchive& loaded, const QList<FeedConfig>& feeds,
                                             const QHash<QString, QList<Headline>>& headlines,
                                             MergedArchive& merged) {
    // Entries by URL; a later entry with the same URL wins and keeps the first one's place.
    std::vector<const json::Value*> by_position;
    QHash<QString, qsizetype> position_of_url;
    const json::Value* stored_feeds = json::member(*loaded.document, "feeds");
    if (stored_feeds != nullptr && stored_feeds->IsArray()) {
        for (const auto& entry : stored_feeds->GetArray()) {
            if (!entry.IsObject()) {
                continue;
            }
            const QString url = QString::fromUtf8(text_of(json::member(entry, "url"))).trimmed();
            if (url.isEmpty()) {
                continue;
            }
            const auto found = position_of_url.constFind(url);
            if (found == position_of_url.constEnd()) {
                position_of_url.insert(url, static_cast<qsizetype>(by_position.size()));
                by_position.push_back(&entry);
            } else {
                by_position[static_cast<std::size_t>(*found)] = &entry;
            }
        }
    }

    const quint64 seed_high = QRandomGenerator::global()->generate64();
    const quint64 seed_low = QRandomGenerator::global()->generate64();
    auto hash_of = [&](const QByteArray& bytes) {
        return KeyHash{::qHashBits(bytes.constData(), static_cast<size_t>(bytes.size()), seed_high),
                       ::qHashBits(bytes.constData(), static_cast<size_t>(bytes.size()), seed_low)};
    };
    // The storage key depends on source, feed address, title and summary (identity) or, without identity,
    // on the uid; a hash of those fields finds the key of a headline already met.
    auto content_hash = [&](const HeadlineRef& ref) {
        KeyHash hash{seed_high, seed_low};
        for (const Field field : {SOURCE, FEED_URL, TITLE, SUMMARY, UID}) {
            const QByteArray text = ref.field(field);
            const auto size = static_cast<size_t>(text.size());
            hash.high = ::qHashBits(text.constData(), size, hash.high ^ size);
            hash.low = ::qHashBits(text.constData(), size, hash.low + size);
        }
        return hash;
    };
    QHash<KeyHash, KeyHash> next_cache;
    auto storage_key_of = [&](const HeadlineRef& ref, const KeyHash& content) {
        auto found = storage_key_cache_.constFind(content);
        KeyHash key;
        if (found != storage_key_cache_.constEnd()) {
            key = *found;
        } else {
            const Headline headline = ref.record != nullptr ? *ref.record : Headline::from_dict(*ref.value);
            key = hash_of(_headline_storage_key(headline).toUtf8());
        }
        next_cache.insert(content, key);
        return key;
    };

    qsizetype new_count = 0;
    for (const auto& list : headlines) {
        new_count += list.size();
    }
    LargeOutput out(static_cast<std::size_t>(loaded.size) + static_cast<std::size_t>(new_count) * 4096 +
                    (1 << 20));
    Writer writer(out);
    writer.SetIndent(' ', 2);
    const QDateTime now = now_utc();
    const QByteArray saved_iso = utc_iso_text(now.toSecsSinceEpoch());
    merged.saved_iso = QString::fromUtf8(saved_iso);
    writer.StartObject();
    writer.Key("schema");
    writer.Int(1);
    writer.Key("saved_iso");
    write_string(writer, saved_iso);
    writer.Key("note");
    writer.String(ARCHIVE_NOTE);
    writer.Key("feeds");
    writer.StartArray();

    QSet<qsizetype> taken;
    for (const FeedConfig& feed : feeds) {
        struct Item {
            HeadlineRef ref;
            QByteArray sort_time;
        };
        std::vector<Item> items;
        QHash<KeyHash, std::size_t> index_of_key;
        auto add = [&](const HeadlineRef& ref) {
            const KeyHash key = storage_key_of(ref, content_hash(ref));
            const auto found = index_of_key.constFind(key);
            if (found == index_of_key.constEnd()) {
                index_of_key.insert(key, items.size());
                items.push_back({ref, ref.sort_time()});
            } else {
                items[*found] = {ref, ref.sort_time()};
            }
        };
        if (const auto found = position_of_url.constFind(feed.url);
            found != position_of_url.constEnd() && !taken.contains(*found)) {
            taken.insert(*found);
            const json::Value* stored =
                json::member(*by_position[static_cast<std::size_t>(*found)], "headlines");
            if (stored != nullptr && stored->IsArray()) {
                items.reserve(stored->Size() + 64);
                for (const auto& headline : stored->GetArray()) {
                    if (headline.IsObject()) {
                        add(merged.ref_of(headline));
                    }
                }
            }
        }
        if (const auto fresh = headlines.constFind(feed.url); fresh != headlines.constEnd()) {
            for (const Headline& headline : *fresh) {
                add({nullptr, merged.keep(headline)});
            }
        }
        sort_newest_first(
            items, [](const Item& item) -> const QByteArray& { return item.sort_time; },
            [](const Item& item) { return item.ref.field(TITLE); });
        if (items.size() > static_cast<std::size_t>(ARCHIVE_MAX_PER_FEED)) {
            items.resize(static_cast<std::size_t>(ARCHIVE_MAX_PER_FEED));
        }

        EntryView view{
            feed.name.toUtf8(), feed.url.toUtf8(), feed.category.toUtf8(), feed.language.toUtf8(), {}};
        writer.StartObject();
        writer.Key("name");
        write_string(writer, view.name);
        writer.Key("url");
        write_string(writer, view.url);
        writer.Key("category");
        write_string(writer, view.category);
        writer.Key("language");
        write_string(writer, view.language);
        writer.Key("active");
        writer.Bool(feed.enabled);
        writer.Key("latest_item_iso");
        write_string(writer, items.empty() ? QByteArray() : items.front().sort_time);
        writer.Key("headline_count");
        writer.Int(static_cast<int>(items.size()));
        writer.Key("headlines");
        writer.StartArray();
        view.headlines.reserve(items.size());
        for (const Item& item : items) {
            write_headline(writer, out, item.ref);
            view.headlines.push_back(item.ref);
        }
        writer.EndArray();
        writer.EndObject();
        merged.entries.push_back(std::move(view));
    }

    // Entries of feeds no longer configured stay as they are, marked inactive.
    for (std::size_t position = 0; position < by_position.size(); ++position) {
        if (taken.contains(static_cast<qsizetype>(position))) {
            continue;
        }
        const json::Value& entry = *by_position[position];
        writer.StartObject();
        bool has_active = false;
        for (auto it = entry.MemberBegin(); it != entry.MemberEnd(); ++it) {
            writer.Key(it->name.GetString(), it->name.GetStringLength(), true);
            if (std::strcmp(it->name.GetString(), "active") == 0 && it->name.GetStringLength() == 6) {
                writer.Bool(false);
                has_active = true;
            } else {
                it->value.Accept(writer);
            }
        }
        if (!has_active) {
            writer.Key("active");
            writer.Bool(false);
        }
        writer.EndObject();
        merged.add_entry_of(entry);
    }
    writer.EndArray();
    writer.EndObject();
    storage_key_cache_ = std::move(next_cache);
    // The buffer is written as it is; a copy would double the memory of the update.
    write_with_fallback(&LocalArchiveStore::path, out.bytes());
}

json::Document LocalArchiveStore::recent_index_of(const MergedArchive& merged,
                                                  const QString& source_saved_iso) const {
    struct Row {
        const EntryView* entry;
        HeadlineRef ref;
        QByteArray date_iso;
        QByteArray sort_value;
    };
    const qint64 cutoff = now_utc().toSecsSinceEpoch() - ARCHIVE_RECENT_DAYS * SECONDS_PER_DAY;
    std::vector<Row> rows;
    for (const EntryView& entry : merged.entries) {
        for (const HeadlineRef& ref : entry.headlines) {
            const QByteArray sort_time = ref.sort_time();
            const auto seconds = parse_iso_seconds(sort_time);
            if (!seconds) {
                continue;
            }
            if (*seconds < cutoff) {
                break; // stored newest first: everything after it is older as well
            }
            rows.push_back({&entry, ref, sort_time, utc_iso_text(*seconds)});
        }
    }
    sort_newest_first(
        rows, [](const Row& row) -> const QByteArray& { return row.sort_value; },
        [](const Row& row) { return row.ref.field(TITLE); });

    json::Document index;
    index.SetObject();
    auto& allocator = index.GetAllocator();
    auto text = [&](const QByteArray& bytes) {
        return json::Value(bytes.constData(), static_cast<rapidjson::SizeType>(bytes.size()), allocator);
    };
    json::add_member(index, "schema", json::Value(1), allocator);
    json::add_member(index, "kind", json::string_value("recent_archive_index", allocator), allocator);
    json::add_member(index, "saved_iso", text(utc_iso_text(now_utc().toSecsSinceEpoch())), allocator);
    json::add_member(index, "source_saved_iso", json::string_value(source_saved_iso, allocator), allocator);
    json::add_member(index, "max_rows", json::Value(ARCHIVE_RECENT_MAX_ROWS), allocator);
    json::add_member(index, "max_days", json::Value(ARCHIVE_RECENT_DAYS), allocator);
    json::add_member(index, "total_recent", json::Value(static_cast<int64_t>(rows.size())), allocator);
    json::Value list(rapidjson::kArrayType);
    const std::size_t kept = std::min(rows.size(), static_cast<std::size_t>(ARCHIVE_RECENT_MAX_ROWS));
    list.Reserve(static_cast<rapidjson::SizeType>(kept), allocator);
    for (std::size_t i = 0; i < kept; ++i) {
        const Row& row = rows[i];
        const QByteArray category =
            row.entry->category.isEmpty() ? row.ref.field(CATEGORY) : row.entry->category;
        const QByteArray own_language = row.ref.field(LANGUAGE);
        json::Value item(rapidjson::kObjectType);
        json::add_member(item, "date_iso", text(row.date_iso), allocator);
        json::add_member(item, "feed", text(row.entry->name), allocator);
        json::add_member(item, "feed_url", text(row.entry->url), allocator);
        json::add_member(item, "category", text(category), allocator);
        json::add_member(item, "language", text(own_language.isEmpty() ? row.entry->language : own_language),
                         allocator);
        json::add_member(item, "title", text(row.ref.field(TITLE)), allocator);
        json::add_member(item, "summary", text(row.ref.field(SUMMARY)), allocator);
        json::add_member(item, "link", text(row.ref.field(LINK)), allocator);
        list.PushBack(item, allocator);
    }
    json::add_member(index, "rows", std::move(list), allocator);
    return index;
}

QString LocalArchiveStore::write_html_of(const MergedArchive& merged, const QString& saved_iso) {
    struct Row {
        const EntryView* entry;
        HeadlineRef ref;
        QByteArray sort_time;
    };
    std::vector<Row> rows;
    qsizetype text_bytes = 0;
    for (const EntryView& entry : merged.entries) {
        for (const HeadlineRef& ref : entry.headlines) {
            rows.push_back({&entry, ref, ref.sort_time()});
            text_bytes += 2 * entry.url.size() + entry.name.size() + entry.category.size() + 200;
        }
    }
    sort_newest_first(
        rows, [](const Row& row) -> const QByteArray& { return row.sort_time; },
        [](const Row& row) { return row.ref.field(TITLE); });

    LargeOutput out(static_cast<std::size_t>(text_bytes) + rows.size() * 640 + (1 << 20));
    out.append(
        "<!doctype html>\n"
        "<html lang=\"de\">\n"
        "<head>\n"
        "  <meta charset=\"utf-8\">\n"
        "  <meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        "  <title>Merevane Tray - Lokales Archiv</title>\n"
        "  <style>\n"
        "    body {margin: 0; font-family: \"Segoe UI\", Arial, sans-serif; color: #142033; background: "
        "#fff; line-height: 1.45;}\n"
        "    main {width: min(1600px, calc(100% - 24px)); margin: 24px auto 40px;}\n"
        "    h1 {font: 700 30px/1.15 \"Bahnschrift\", \"Segoe UI\", sans-serif; margin: 0 0 8px;}\n"
        "    .meta {color: #526070; margin: 0 0 18px;}\n"
        "    table {width: 100%; border-collapse: collapse; table-layout: auto;}\n"
        "    th, td {border: 1px solid #d8e0ea; padding: 6px 8px; text-align: left; vertical-align: top; "
        "overflow-wrap: anywhere; word-break: normal;}\n"
        "    th {background: #eaf0f7; position: sticky; top: 0; z-index: 1;}\n"
        "    tr:nth-child(even) td {background: #f8fafc;}\n"
        "    a {color: #145bd6;}\n"
        "    .empty {padding: 18px; border: 1px solid #d8e0ea; background: #f5f8fb;}\n"
        "  </style>\n"
        "</head>\n"
        "<body>\n"
        "  <main>\n"
        "    <h1>Lokales Archiv</h1>\n"
        "    <p class=\"meta\">");
    out.append(QByteArray::number(static_cast<qint64>(rows.size())));
    out.append(" gespeicherte Meldungen. Zuletzt gespeichert: ");
    append_html_escaped(out, saved_iso.toUtf8());
    out.append("</p>\n");
    if (rows.empty()) {
        out.append("    <p class=\"empty\">Noch keine archivierten Meldungen vorhanden.</p>\n");
    } else {
        out.append("    <table><thead><tr><th>Datum</th><th>Feed</th><th>Kategorie</th><th>Schlagzeile</th>"
                   "<th>RSS-Feed</th></tr></thead><tbody>");
        LocalTimeFormatter local_time;
        bool first = true;
        for (const Row& row : rows) {
            if (!first) {
                out.append('\n');
            }
            first = false;
            out.append("<tr><td>");
            if (const auto seconds = parse_iso_seconds(row.sort_time)) {
                out.append(local_time.format(*seconds));
            } else {
                append_html_escaped(out, row.sort_time);
            }
            out.append("</td>");
            append_cell_with_link(out, row.entry->name, row.entry->url);
            out.append("<td>");
            append_html_escaped(out, row.entry->category);
            out.append("</td>");
            append_cell_with_link(out, row.ref.field(TITLE), row.ref.field(LINK));
            out.append("<td>");
            append_html_escaped(out, row.entry->url);
            out.append("</td></tr>");
        }
        out.append("</tbody></table>\n");
    }
    out.append("  </main>\n</body>\n</html>\n");
    const QString target = html_path();
    QString error;
    if (!atomic_write_file(target, out.bytes(), &error)) {
        throw ArchiveFileError(QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(target), error));
    }
    return target;
}

void LocalArchiveStore::write_index_logged(const json::Document& index) {
    try {
        write_with_fallback(&LocalArchiveStore::recent_index_path, json::to_pretty_bytes(index));
    } catch (const ArchiveFileError& error) {
        // The index is only a quick view of the archive; it is rebuilt on the next read.
        get_logger().warning(
            QStringLiteral("Archivindex konnte nicht geschrieben werden | fehler=%1").arg(error.message()));
    }
}

void LocalArchiveStore::add_headlines(const QList<FeedConfig>& feeds,
                                      const QHash<QString, QList<Headline>>& headlines) {
    std::lock_guard guard(lock_);
    LoadedArchive loaded;
    read_archive(loaded, true);
    MergedArchive merged;
    write_merged_archive(loaded, feeds, headlines, merged);
    write_index_logged(recent_index_of(merged, merged.saved_iso));
}

std::pair<json::Document, QString>
LocalArchiveStore::add_headlines_and_write_html(const QList<FeedConfig>& feeds,
                                                const QHash<QString, QList<Headline>>& headlines) {
    std::lock_guard guard(lock_);
    LoadedArchive loaded;
    read_archive(loaded, true);
    MergedArchive merged;
    write_merged_archive(loaded, feeds, headlines, merged);
    json::Document index = recent_index_of(merged, merged.saved_iso);
    write_index_logged(index);
    QString page = write_html_of(merged, merged.saved_iso);
    return {std::move(index), std::move(page)};
}

json::Document LocalArchiveStore::load_recent_index() {
    std::lock_guard guard(lock_);
    const QFileInfo index_info(recent_index_path());
    const QFileInfo archive_info(effective_archive_path());
    if (index_info.isFile() &&
        (!archive_info.exists() || index_info.lastModified() >= archive_info.lastModified())) {
        const FileReadResult read = read_whole_file(index_info.filePath(), MAX_ARCHIVE_FILE_BYTES);
        if (read.ok) {
            json::ParseResult parsed = json::parse(read.data);
            const json::Value* rows = parsed.ok() ? json::member(parsed.document, "rows") : nullptr;
            if (rows != nullptr && rows->IsArray()) {
                return std::move(parsed.document);
            }
        }
    }
    const json::Document archive = load();
    MergedArchive merged;
    merged.add_entries_of(archive);
    json::Document index =
        recent_index_of(merged, QString::fromUtf8(text_of(json::member(archive, "saved_iso"))));
    write_index_logged(index);
    return index;
}

json::Document LocalArchiveStore::write_recent_index(const json::Value& archive) {
    std::lock_guard guard(lock_);
    MergedArchive merged;
    merged.add_entries_of(archive);
    json::Document index =
        recent_index_of(merged, QString::fromUtf8(text_of(json::member(archive, "saved_iso"))));
    write_with_fallback(&LocalArchiveStore::recent_index_path, json::to_pretty_bytes(index));
    return index;
}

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

QString LocalArchiveStore::write_html_archive(const json::Value* archive) {
    std::lock_guard guard(lock_);
    json::Document loaded;
    if (archive == nullptr) {
        loaded = load();
        archive = &loaded;
    }
    MergedArchive merged;
    merged.add_entries_of(*archive);
    return write_html_of(merged, QString::fromUtf8(text_of(json::member(*archive, "saved_iso"))));
}

} // namespace merevane
