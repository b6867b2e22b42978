/*
 * Converts the application settings and their nested records between rapidjson values and
 * in-memory structs, and writes the settings file payload. Loading starts from default-constructed
 * structs and uses FieldReader to overwrite only the keys present. Every number passes through a
 * sanitize or _safe helper, which accepts booleans, numbers or text, clamps the result into range
 * and falls back to a default when the value cannot be read. Saving uses one set of templated SAX
 * emitters: write_settings_payload streams them into a pretty-printed text buffer, and each
 * as_dict sends the same events into a Document through build_value. Stored lists are capped to
 * the same limits on both reading and writing.
 */
#include "settings_store/app_settings.h"

#include "app_metadata/app_metadata.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <rapidjson/prettywriter.h>

namespace merevane {

namespace {

// Saturation value shared by the integer readers, so oversized input is clamped instead of
// failing.
constexpr qint64 INT64_LIMIT = std::numeric_limits<qint64>::max();

// Callers pass only finite values. The bound is the int64 range edge as a double, and casting a
// double at or beyond it to qint64 would be undefined behaviour, so those values map to the limits
// first.
qint64 saturate_to_int64(double number) {
    if (number >= 9.2233720368547758e18) {
        return INT64_LIMIT;
    }
    if (number <= -9.2233720368547758e18) {
        return std::numeric_limits<qint64>::min();
    }
    return static_cast<qint64>(number);
}

// Narrows a saturated 64-bit value to int. For example, 5000000000 becomes 2147483647.
int saturate_to_int(qint64 number) {
    return static_cast<int>(
        std::clamp<qint64>(number, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// Whole-number text with optional sign and surrounding blanks; anything else (a fraction, letters)
// is unreadable. Very long numbers saturate instead of failing, so they end up clamped.
std::optional<qint64> integer_from_text(const QString& raw) {
    // Blanks around the number are allowed, but none inside it.
    const QString text = raw.trimmed();
    qsizetype pos = 0;
    bool negative = false;
    // Only one sign is accepted. In "+-5" the second sign fails the digit test below.
    if (pos < text.size() && (text[pos] == u'+' || text[pos] == u'-')) {
        negative = text[pos] == u'-';
        ++pos;
    }
    // Empty text and a bare sign such as "-" have no digits, so they are unreadable.
    if (pos >= text.size()) {
        return std::nullopt;
    }
    qint64 magnitude = 0;
    for (; pos < text.size(); ++pos) {
        const char16_t c = text[pos].unicode();
        if (c < u'0' || c > u'9') {
            return std::nullopt;
        }
        const int digit = c - u'0';
        // Overflow is checked before multiplying. Once magnitude reaches INT64_LIMIT it stays
        // there, because the limit is always above (INT64_LIMIT - digit) / 10. For example,
        // "99999999999999999999" yields INT64_LIMIT.
        magnitude = magnitude > (INT64_LIMIT - digit) / 10 ? INT64_LIMIT : magnitude * 10 + digit;
    }
    // Negating a saturated magnitude gives -INT64_LIMIT, which is one above the int64 minimum, so
    // the negation cannot overflow.
    return negative ? -magnitude : magnitude;
}

// Decimal text (integer, fraction, exponent) to a number; infinities and NaN spelled out are read
// too and rejected later by the callers that need a finite value.
std::optional<double> number_from_text(const QString& raw) {
    const QString text = raw.trimmed();
    if (text.isEmpty()) {
        return std::nullopt;
    }
    // Lower-casing lets "INF", "Infinity" and "NaN" match, and lets an upper-case "E" count as the
    // exponent marker.
    const QString lowered = text.toLower();
    const QString unsigned_part =
        (lowered.startsWith(u'+') || lowered.startsWith(u'-')) ? lowered.mid(1) : lowered;
    // "-inf" gives negative infinity, while "+inf" and "inf" give positive infinity.
    if (unsigned_part == u"inf" || unsigned_part == u"infinity") {
        return lowered.startsWith(u'-') ? -std::numeric_limits<double>::infinity()
                                        : std::numeric_limits<double>::infinity();
    }
    // Any sign on "nan" is ignored and the result is always a quiet NaN.
    if (unsigned_part == u"nan") {
        return std::numeric_limits<double>::quiet_NaN();
    }
    // Only the plain decimal grammar; strtod alone would also take hex numbers and leading junk.
    qsizetype pos = 0;
    // Advances the shared `pos` over a run of ASCII digits and returns how many it consumed, so
    // each call continues where the last one stopped.
    const auto digits = [&]() {
        const qsizetype start = pos;
        while (pos < unsigned_part.size() && unsigned_part[pos] >= u'0' && unsigned_part[pos] <= u'9') {
            ++pos;
        }
        return pos - start;
    };
    // The integer and fraction digits are counted together, so ".5" and "5." are read but "."
    // alone is rejected.
    qsizetype mantissa_digits = digits();
    if (pos < unsigned_part.size() && unsigned_part[pos] == u'.') {
        ++pos;
        mantissa_digits += digits();
    }
    if (mantissa_digits == 0) {
        return std::nullopt;
    }
    // An exponent needs at least one digit after its optional sign: "1e+3" is read, while "1e" and
    // "1e-" are unreadable.
    if (pos < unsigned_part.size() && unsigned_part[pos] == u'e') {
        ++pos;
        if (pos < unsigned_part.size() && (unsigned_part[pos] == u'+' || unsigned_part[pos] == u'-')) {
            ++pos;
        }
        if (digits() == 0) {
            return std::nullopt;
        }
    }
    // Any character left over rejects the whole text. For example, "0x10" stops at 'x' and "12abc"
    // stops at 'a'.
    if (pos != unsigned_part.size()) {
        return std::nullopt;
    }
    // Every remaining character is ASCII by now, so the Latin-1 conversion loses nothing and
    // strtod parses exactly the text that was validated.
    const QByteArray latin = text.toLatin1();
    return std::strtod(latin.constData(), nullptr);
}

// Integer conversion of the value itself: integers unchanged, floats truncated, whole-number text.
std::optional<qint64> integer_of(const json::Value& value) {
    // Booleans count as 1 and 0, so a stored true interval clamps up from 1.
    if (value.IsBool()) {
        return value.GetBool() ? 1 : 0;
    }
    if (value.IsInt64()) {
        return value.GetInt64();
    }
    // This branch is reached only when the value is unsigned and above the int64 range, so it
    // saturates.
    if (value.IsUint64()) {
        return INT64_LIMIT;
    }
    // Other numbers are doubles truncated toward zero: 7.9 gives 7 and -7.9 gives -7.
    if (value.IsNumber()) {
        const double number = value.GetDouble();
        if (!std::isfinite(number)) {
            return std::nullopt;
        }
        return saturate_to_int64(std::trunc(number));
    }
    // Strings must be whole numbers. "7.5" is unreadable here, unlike the JSON number 7.5.
    if (value.IsString()) {
        return integer_from_text(json::to_text(value));
    }
    return std::nullopt;
}

// Booleans become 1.0 or 0.0 and strings use the decimal grammar, so the result may be infinite or
// NaN. Each caller decides how to handle that.
std::optional<double> float_of(const json::Value& value) {
    if (value.IsBool()) {
        return value.GetBool() ? 1.0 : 0.0;
    }
    if (value.IsNumber()) {
        return value.GetDouble();
    }
    if (value.IsString()) {
        return number_from_text(json::to_text(value));
    }
    return std::nullopt;
}

// The clamp runs in 64 bits, so the narrowing cast only ever sees an in-range value.
int clamp_int(qint64 number, int minimum, int maximum) {
    return static_cast<int>(std::clamp<qint64>(number, minimum, maximum));
}

// The value's text read as a decimal number and truncated toward zero, then clamped.
int clamp_decimal_text(const QString& text, int fallback, int minimum, int maximum) {
    // Unreadable text and infinities or NaN return the fallback, which is not clamped.
    const std::optional<double> number = number_from_text(text);
    if (!number || !std::isfinite(*number)) {
        return fallback;
    }
    // Clamping in double before the cast keeps huge values like "1e30" defined. With a range of 1
    // to 10, "12.9" truncates to 12 and then clamps to 10.
    return static_cast<int>(std::clamp(std::trunc(*number), double(minimum), double(maximum)));
}

// This is the same rule as clamp_decimal_text for a value that is already numeric. The write path
// uses it to re-sanitise in-memory ints.
int clamp_decimal_number(double number, int fallback, int minimum, int maximum) {
    if (!std::isfinite(number)) {
        return fallback;
    }
    return static_cast<int>(std::clamp(std::trunc(number), double(minimum), double(maximum)));
}

// JSON text has no form for infinity or NaN, and rapidjson's writer rejects them by default, so
// doubles are zeroed before they are emitted.
double finite_or_zero(double number) {
    return std::isfinite(number) ? number : 0.0;
}

// Fields read from a settings object; absent keys leave the default in place.
class FieldReader {
public:
    // Holds a reference, so the JSON object must outlive the reader.
    explicit FieldReader(const json::Value& object) : object_(object) {}

    const json::Value* get(const char* key) const { return json::member(object_, key); }
    // The stored value is reduced to a bool by json::truthy, so non-boolean JSON values are
    // accepted too.
    void flag(const char* key, bool& field) const {
        if (const json::Value* value = get(key)) {
            field = json::truthy(*value);
        }
    }
    // Any JSON value is converted with json::to_text, so a number stored where text is expected
    // still loads.
    void text(const char* key, QString& field) const {
        if (const json::Value* value = get(key)) {
            field = json::to_text(*value);
        }
    }
    // The sanitizer receives the raw JSON value and decides how to coerce and clamp it. It runs
    // only when the key exists.
    template <typename Sanitizer> void number(const char* key, int& field, Sanitizer sanitizer) const {
        if (const json::Value* value = get(key)) {
            field = sanitizer(*value);
        }
    }

private:
    const json::Value& object_;
};

// A missing or non-array value gives an empty list. Non-object items are skipped and do not count
// toward `limit`, and items beyond the limit are ignored.
QList<Headline> headline_list(const json::Value* value, qsizetype limit) {
    QList<Headline> result;
    if (value == nullptr || !value->IsArray()) {
        return result;
    }
    // Reserves no more than the cap, even when the stored array is much longer.
    result.reserve(std::min<qsizetype>(limit, value->Size()));
    for (const json::Value& item : value->GetArray()) {
        if (result.size() >= limit) {
            break;
        }
        if (item.IsObject()) {
            result.append(Headline::from_dict(item));
        }
    }
    return result;
}

// A missing or non-object value gives an empty map. With `drop_false_values`, entries whose value
// is falsy by json::truthy are left out.
OrderedMap<QString> text_map(const json::Value* value, bool drop_false_values) {
    OrderedMap<QString> result;
    if (value == nullptr || !value->IsObject()) {
        return result;
    }
    result.reserve(value->MemberCount());
    for (auto it = value->MemberBegin(); it != value->MemberEnd(); ++it) {
        if (drop_false_values && !json::truthy(it->value)) {
            continue;
        }
        result.insert(json::to_text(it->name), json::to_text(it->value));
    }
    return result;
}

// The writing side is one set of SAX emitters: the payload streams straight into the text form (no
// value tree to build and free on every save), and `as_dict` feeds the same events into a value.
template <typename Out> void emit_key(Out& out, const char* key) {
    // The final `true` asks rapidjson to copy the key. When the handler is a Document, the copy
    // lands in its allocator.
    out.Key(key, static_cast<rapidjson::SizeType>(std::strlen(key)), true);
}

template <typename Out> void emit_text(Out& out, const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    // The copy flag is required because `utf8` is destroyed when this function returns, while a
    // Document handler keeps the string.
    out.String(utf8.constData(), static_cast<rapidjson::SizeType>(utf8.size()), true);
}

// This overload is for runtime keys, such as map names and feed URLs, that come as QString.
template <typename Out> void emit_key(Out& out, const QString& key) {
    const QByteArray utf8 = key.toUtf8();
    out.Key(utf8.constData(), static_cast<rapidjson::SizeType>(utf8.size()), true);
}

template <typename Out> void emit_text_field(Out& out, const char* key, const QString& text) {
    emit_key(out, key);
    emit_text(out, text);
}

template <typename Out> void emit_flag_field(Out& out, const char* key, bool value) {
    emit_key(out, key);
    out.Bool(value);
}

template <typename Out> void emit_int_field(Out& out, const char* key, int value) {
    emit_key(out, key);
    out.Int(value);
}

template <typename Out> void emit_double_field(Out& out, const char* key, double value) {
    emit_key(out, key);
    // Non-finite durations and fractions are written as 0.
    out.Double(finite_or_zero(value));
}

template <typename Out> void emit_feed(Out& out, const FeedConfig& feed) {
    out.StartObject();
    emit_text_field(out, "name", feed.name);
    emit_text_field(out, "url", feed.url);
    emit_text_field(out, "category", feed.category);
    emit_text_field(out, "language", feed.language);
    emit_flag_field(out, "enabled", feed.enabled);
    emit_flag_field(out, "speech_enabled", feed.speech_enabled);
    // The member count must equal the six keys emitted above. A Document handler uses this count
    // to gather the object's members from its stack.
    out.EndObject(6);
}

template <typename Out> void emit_headline(Out& out, const Headline& h) {
    out.StartObject();
    emit_text_field(out, "uid", h.uid);
    emit_text_field(out, "title", h.title);
    emit_text_field(out, "link", h.link);
    emit_text_field(out, "source", h.source);
    emit_text_field(out, "feed_url", h.feed_url);
    emit_text_field(out, "category", h.category);
    emit_text_field(out, "language", h.language);
    emit_text_field(out, "published_iso", h.published_iso);
    emit_text_field(out, "summary", h.summary);
    emit_text_field(out, "fetched_iso", h.fetched_iso);
    // Ten members are emitted above, and this count must stay in step with them when fields
    // change.
    out.EndObject(10);
}

template <typename Out> void emit_status(Out& out, const FeedStatus& status) {
    out.StartObject();
    emit_text_field(out, "last_checked_iso", status.last_checked_iso);
    emit_text_field(out, "latest_item_iso", status.latest_item_iso);
    emit_text_field(out, "latest_title", status.latest_title);
    emit_int_field(out, "headline_count", status.headline_count);
    emit_text_field(out, "last_error", status.last_error);
    emit_double_field(out, "duration_seconds", status.duration_seconds);
    emit_double_field(out, "average_duration_seconds", status.average_duration_seconds);
    emit_int_field(out, "check_count", status.check_count);
    emit_int_field(out, "error_count", status.error_count);
    emit_int_field(out, "consecutive_error_count", status.consecutive_error_count);
    emit_text_field(out, "last_success_iso", status.last_success_iso);
    emit_text_field(out, "quarantined_until_iso", status.quarantined_until_iso);
    emit_text_field(out, "quarantine_reason", status.quarantine_reason);
    // Thirteen members are emitted above, including the three integer counters and two doubles.
    out.EndObject(13);
}

template <typename Out> void emit_history_entry(Out& out, const SpeechHistoryEntry& entry) {
    out.StartObject();
    emit_text_field(out, "spoken_iso", entry.spoken_iso);
    emit_text_field(out, "source", entry.source);
    emit_text_field(out, "title", entry.title);
    emit_text_field(out, "feed_url", entry.feed_url);
    emit_text_field(out, "language", entry.language);
    emit_text_field(out, "published_iso", entry.published_iso);
    emit_text_field(out, "uid", entry.uid);
    // Seven members are emitted above.
    out.EndObject(7);
}

// Writes `key` followed by an object whose members follow the map's iteration order, with every
// value as a string.
template <typename Out> void emit_text_map(Out& out, const char* key, const OrderedMap<QString>& map) {
    emit_key(out, key);
    out.StartObject();
    for (const auto& [name, text] : map) {
        emit_key(out, name);
        emit_text(out, text);
    }
    out.EndObject(static_cast<rapidjson::SizeType>(map.size()));
}

// Writes at most `limit` headlines, taken from the front. For example, 120 headlines with a limit
// of 100 write the first 100.
template <typename Out>
void emit_headlines(Out& out, const char* key, const QList<Headline>& headlines, qsizetype limit) {
    emit_key(out, key);
    out.StartArray();
    const qsizetype count = std::min(limit, headlines.size());
    for (qsizetype i = 0; i < count; ++i) {
        emit_headline(out, headlines[i]);
    }
    out.EndArray(static_cast<rapidjson::SizeType>(count));
}

// The 52 fields in file order with the write rules: sanitised numbers, capped lists.
template <typename Out> void emit_settings_fields(Out& out, const AppSettings& s) {
    emit_flag_field(out, "active", s.active);
    emit_flag_field(out, "autostart_enabled", s.autostart_enabled);
    emit_flag_field(out, "sound_enabled", s.sound_enabled);
    emit_flag_field(out, "speech_deferred", s.speech_deferred);
    emit_flag_field(out, "newsticker_enabled", s.newsticker_enabled);
    // Each number is passed back through its sanitize function through the double overload, so an
    // out-of-range value in memory reaches the file clamped.
    emit_int_field(out, "newsticker_source_limit",
                   sanitize_newsticker_source_limit(double(s.newsticker_source_limit)));
    emit_flag_field(out, "newsticker_limit_prompted", s.newsticker_limit_prompted);
    emit_text_field(out, "speech_voice_id", s.speech_voice_id);
    emit_text_map(out, "language_voice_ids", s.language_voice_ids);
    emit_int_field(out, "check_interval_minutes", sanitize_interval(double(s.check_interval_minutes)));
    emit_int_field(out, "max_spoken_new_headlines",
                   sanitize_spoken_headline_limit(double(s.max_spoken_new_headlines)));
    emit_int_field(out, "speech_rate_percent", sanitize_speech_rate_percent(double(s.speech_rate_percent)));
    emit_int_field(out, "speech_batch_seconds",
                   sanitize_speech_batch_seconds(double(s.speech_batch_seconds)));
    emit_flag_field(out, "first_run_completed", s.first_run_completed);
    emit_text_field(out, "last_check_iso", s.last_check_iso);
    emit_text_field(out, "last_update_check_iso", s.last_update_check_iso);
    emit_text_field(out, "last_update_notice_version", s.last_update_notice_version);
    emit_text_field(out, "update_deadline_version", s.update_deadline_version);
    emit_text_field(out, "update_deadline_first_notice_iso", s.update_deadline_first_notice_iso);
    emit_text_field(out, "update_deadline_protected", s.update_deadline_protected);
    emit_text_field(out, "last_settings_backup_date", s.last_settings_backup_date);
    emit_text_field(out, "last_suggestion_catalog_refresh_iso", s.last_suggestion_catalog_refresh_iso);
    emit_text_field(out, "main_window_geometry", s.main_window_geometry);
    // Any state other than "zoomed" is written as "normal".
    emit_text_field(out, "main_window_state", _sanitize_window_state(s.main_window_state));
    emit_text_field(out, "main_window_selected_tab", s.main_window_selected_tab);
    emit_text_field(out, "headline_popup_geometry", s.headline_popup_geometry);
    emit_text_field(out, "newsticker_geometry", s.newsticker_geometry);
    // The fraction is clamped into its bounds, and NaN falls back to the default.
    emit_double_field(out, "feed_paned_fraction",
                      _sanitize_fraction(s.feed_paned_fraction, MIN_FEED_PANED_FRACTION,
                                         MAX_FEED_PANED_FRACTION, DEFAULT_FEED_PANED_FRACTION));
    emit_text_field(out, "feed_category_filter", s.feed_category_filter);
    emit_text_field(out, "feed_language_filter", s.feed_language_filter);
    emit_flag_field(out, "feed_current_only", s.feed_current_only);
    emit_text_field(out, "feed_sort_column", s.feed_sort_column);
    emit_flag_field(out, "feed_sort_reverse", s.feed_sort_reverse);
    emit_text_field(out, "suggestion_sort_column", s.suggestion_sort_column);
    emit_flag_field(out, "suggestion_sort_reverse", s.suggestion_sort_reverse);
    emit_text_field(out, "archive_search", s.archive_search);
    emit_text_field(out, "archive_feed_filter", s.archive_feed_filter);
    emit_text_field(out, "archive_category_filter", s.archive_category_filter);
    emit_flag_field(out, "archive_today_only", s.archive_today_only);
    emit_flag_field(out, "archive_full_search", s.archive_full_search);
    emit_text_field(out, "archive_sort_column", s.archive_sort_column);
    emit_flag_field(out, "archive_sort_reverse", s.archive_sort_reverse);

    // The columns are written as a string array in list order, without a cap.
    emit_key(out, "feed_visible_columns");
    out.StartArray();
    for (const QString& column : s.feed_visible_columns) {
        emit_text(out, column);
    }
    out.EndArray(static_cast<rapidjson::SizeType>(s.feed_visible_columns.size()));

    // The widths are written as integer members keyed by column name.
    emit_key(out, "feed_column_widths");
    out.StartObject();
    for (const auto& [column, width] : s.feed_column_widths) {
        emit_key(out, column);
        out.Int(width);
    }
    out.EndObject(static_cast<rapidjson::SizeType>(s.feed_column_widths.size()));

    emit_key(out, "feeds");
    out.StartArray();
    for (const FeedConfig& feed : s.feeds) {
        emit_feed(out, feed);
    }
    out.EndArray(static_cast<rapidjson::SizeType>(s.feeds.size()));

    emit_key(out, "feed_statuses");
    out.StartObject();
    // Statuses are keyed by feed URL, and each one is written as a nested status object.
    for (const auto& [url, status] : s.feed_statuses) {
        emit_key(out, url);
        emit_status(out, status);
    }
    out.EndObject(static_cast<rapidjson::SizeType>(s.feed_statuses.size()));

    // The caps match those used by headline_list on load, so a save-and-load round trip keeps the
    // same headlines.
    emit_headlines(out, "recent_headlines", s.recent_headlines, MAX_RECENT_HEADLINES);
    emit_headlines(out, "newsticker_headlines", s.newsticker_headlines, MAX_PERSISTED_NEWSTICKER_HEADLINES);
    emit_headlines(out, "deferred_speech_headlines", s.deferred_speech_headlines,
                   MAX_DEFERRED_SPEECH_HEADLINES);
    emit_text_map(out, "seen_uids", s.seen_uids);
    emit_text_map(out, "seen_content_keys", s.seen_content_keys);

    emit_key(out, "speech_history");
    out.StartArray();
    // Only the first MAX_SPEECH_HISTORY entries are written, which mirrors the cap in
    // _load_speech_history.
    const qsizetype history_count = std::min<qsizetype>(s.speech_history.size(), MAX_SPEECH_HISTORY);
    for (qsizetype i = 0; i < history_count; ++i) {
        emit_history_entry(out, s.speech_history[i]);
    }
    out.EndArray(static_cast<rapidjson::SizeType>(history_count));
}

// Runs the emitter into a value whose strings live in `allocator`.
template <typename Produce> json::Value build_value(json::Allocator& allocator, Produce produce) {
    // The Document uses the caller's allocator, so strings copied during Populate live there and
    // outlive this Document.
    json::Document document(&allocator);
    const auto generator = [&](json::Document& handler) {
        produce(handler);
        return true;
    };
    // Populate replays the emitter events with the Document as the SAX handler, which builds a
    // value tree from them.
    document.Populate(generator);
    json::Value value;
    // The swap moves the root out without a deep copy. The Document is left holding null and is
    // destroyed, while the strings stay in `allocator`.
    value.Swap(document);
    return value;
}

} // namespace

// Uses integer_of, so the JSON number 7.9 gives 7 while the text "7.9" is unreadable and gives the
// default before clamping.
int sanitize_interval(const json::Value& value) {
    const std::optional<qint64> number = integer_of(value);
    return number ? clamp_int(*number, MIN_CHECK_INTERVAL_MINUTES, MAX_CHECK_INTERVAL_MINUTES)
                  : DEFAULT_CHECK_INTERVAL_MINUTES;
}

// Text must be a whole number, so "abc" and "7.5" both give DEFAULT_CHECK_INTERVAL_MINUTES.
int sanitize_interval(const QString& text) {
    const std::optional<qint64> number = integer_from_text(text);
    return number ? clamp_int(*number, MIN_CHECK_INTERVAL_MINUTES, MAX_CHECK_INTERVAL_MINUTES)
                  : DEFAULT_CHECK_INTERVAL_MINUTES;
}

// Doubles are truncated and clamped, and non-finite values give the default.
int sanitize_interval(double number) {
    return clamp_decimal_number(number, DEFAULT_CHECK_INTERVAL_MINUTES, MIN_CHECK_INTERVAL_MINUTES,
                                MAX_CHECK_INTERVAL_MINUTES);
}

// Unlike the interval, the value is turned into text and read with the decimal grammar, so a
// string like "3.7" gives 3.
int sanitize_spoken_headline_limit(const json::Value& value) {
    return sanitize_spoken_headline_limit(json::to_text(value));
}

int sanitize_spoken_headline_limit(const QString& text) {
    return clamp_decimal_text(text, DEFAULT_MAX_SPOKEN_NEW_HEADLINES, MIN_SPOKEN_NEW_HEADLINES,
                              MAX_SPOKEN_NEW_HEADLINES);
}

int sanitize_spoken_headline_limit(double number) {
    return clamp_decimal_number(number, DEFAULT_MAX_SPOKEN_NEW_HEADLINES, MIN_SPOKEN_NEW_HEADLINES,
                                MAX_SPOKEN_NEW_HEADLINES);
}

int sanitize_speech_rate_percent(const json::Value& value) {
    return sanitize_speech_rate_percent(json::to_text(value));
}

int sanitize_speech_rate_percent(const QString& text) {
    return clamp_decimal_text(text, DEFAULT_SPEECH_RATE_PERCENT, MIN_SPEECH_RATE_PERCENT,
                              MAX_SPEECH_RATE_PERCENT);
}

int sanitize_speech_rate_percent(double number) {
    return clamp_decimal_number(number, DEFAULT_SPEECH_RATE_PERCENT, MIN_SPEECH_RATE_PERCENT,
                                MAX_SPEECH_RATE_PERCENT);
}

int sanitize_speech_batch_seconds(const json::Value& value) {
    return sanitize_speech_batch_seconds(json::to_text(value));
}

int sanitize_speech_batch_seconds(const QString& text) {
    return clamp_decimal_text(text, DEFAULT_SPEECH_BATCH_SECONDS, MIN_SPEECH_BATCH_SECONDS,
                              MAX_SPEECH_BATCH_SECONDS);
}

int sanitize_speech_batch_seconds(double number) {
    return clamp_decimal_number(number, DEFAULT_SPEECH_BATCH_SECONDS, MIN_SPEECH_BATCH_SECONDS,
                                MAX_SPEECH_BATCH_SECONDS);
}

int sanitize_newsticker_source_limit(const json::Value& value) {
    return sanitize_newsticker_source_limit(json::to_text(value));
}

// The fallback 0 is returned unclamped when the text is unreadable, even if 0 lies outside the
// range.
int sanitize_newsticker_source_limit(const QString& text) {
    return clamp_decimal_text(text, 0, MIN_NEWSTICKER_SOURCE_LIMIT, MAX_NEWSTICKER_SOURCE_LIMIT);
}

int sanitize_newsticker_source_limit(double number) {
    return clamp_decimal_number(number, 0, MIN_NEWSTICKER_SOURCE_LIMIT, MAX_NEWSTICKER_SOURCE_LIMIT);
}

// Booleans, numbers and decimal text are accepted, and unreadable values give `fallback`.
double _sanitize_fraction(const json::Value& value, double minimum, double maximum, double fallback) {
    const std::optional<double> number = float_of(value);
    return number ? _sanitize_fraction(*number, minimum, maximum, fallback) : fallback;
}

// Only NaN takes the fallback. Infinities clamp to the nearer bound, so "inf" gives `maximum`.
double _sanitize_fraction(double number, double minimum, double maximum, double fallback) {
    if (std::isnan(number)) {
        return fallback;
    }
    return std::clamp(number, minimum, maximum);
}

QString _sanitize_window_state(const json::Value& value) {
    return _sanitize_window_state(json::to_text(value));
}

// Case and surrounding blanks are ignored, so " Zoomed " gives "zoomed" and anything else gives
// "normal".
QString _sanitize_window_state(const QString& text) {
    const QString state = text.trimmed().toLower();
    return state == u"zoomed" ? QStringLiteral("zoomed") : QStringLiteral("normal");
}

// An array is joined with FILTER_VALUE_SEPARATOR after trimming each item and dropping empty ones,
// so ["news", " ", "tech"] keeps two parts. Any other value becomes its trimmed text.
QString _coerce_filter_text(const json::Value& value) {
    if (!value.IsArray()) {
        return json::to_text(value).trimmed();
    }
    QStringList parts;
    for (const json::Value& item : value.GetArray()) {
        const QString part = json::to_text(item).trimmed();
        if (!part.isEmpty()) {
            parts.append(part);
        }
    }
    return parts.join(QLatin1String(FILTER_VALUE_SEPARATOR));
}

// Entries whose value has no integer reading are dropped rather than set to 0. The others are
// saturated to the int range.
OrderedMap<int> _load_int_dict(const json::Value& value) {
    OrderedMap<int> result;
    if (!value.IsObject()) {
        return result;
    }
    for (auto it = value.MemberBegin(); it != value.MemberEnd(); ++it) {
        if (const std::optional<qint64> number = integer_of(it->value)) {
            result.insert(json::to_text(it->name), saturate_to_int(*number));
        }
    }
    return result;
}

// Unreadable text, infinities and NaN all become 0.0.
double _safe_float(const json::Value& value) {
    const std::optional<double> number = float_of(value);
    return number ? finite_or_zero(*number) : 0.0;
}

// Unreadable values become 0, and large values saturate to the int limits.
int _safe_int(const json::Value& value) {
    const std::optional<qint64> number = integer_of(value);
    return number ? saturate_to_int(*number) : 0;
}

// Non-object entries are skipped, and reading stops once MAX_SPEECH_HISTORY entries are kept.
QList<SpeechHistoryEntry> _load_speech_history(const json::Value& value) {
    QList<SpeechHistoryEntry> entries;
    if (!value.IsArray()) {
        return entries;
    }
    for (const json::Value& item : value.GetArray()) {
        if (entries.size() >= MAX_SPEECH_HISTORY) {
            break;
        }
        if (item.IsObject()) {
            entries.append(SpeechHistoryEntry::from_dict(item));
        }
    }
    return entries;
}

// Uses the same emitter as the settings file, so the keys and zeroing of non-finite doubles are
// identical.
json::Value FeedStatus::as_dict(json::Allocator& allocator) const {
    return build_value(allocator, [this](json::Document& out) { emit_status(out, *this); });
}

FeedStatus FeedStatus::from_dict(const json::Value& value) {
    FeedStatus status;
    const FieldReader read(value);
    read.text("last_checked_iso", status.last_checked_iso);
    read.text("latest_item_iso", status.latest_item_iso);
    read.text("latest_title", status.latest_title);
    read.number("headline_count", status.headline_count, _safe_int);
    read.text("last_error", status.last_error);
    // The durations are read directly because FieldReader::number only fills int fields.
    if (const json::Value* stored = read.get("duration_seconds")) {
        status.duration_seconds = _safe_float(*stored);
    }
    if (const json::Value* stored = read.get("average_duration_seconds")) {
        status.average_duration_seconds = _safe_float(*stored);
    }
    read.number("check_count", status.check_count, _safe_int);
    read.number("error_count", status.error_count, _safe_int);
    read.number("consecutive_error_count", status.consecutive_error_count, _safe_int);
    read.text("last_success_iso", status.last_success_iso);
    read.text("quarantined_until_iso", status.quarantined_until_iso);
    read.text("quarantine_reason", status.quarantine_reason);
    return status;
}

json::Value SpeechHistoryEntry::as_dict(json::Allocator& allocator) const {
    return build_value(allocator, [this](json::Document& out) { emit_history_entry(out, *this); });
}

SpeechHistoryEntry SpeechHistoryEntry::from_dict(const json::Value& value) {
    SpeechHistoryEntry entry;
    const FieldReader read(value);
    read.text("spoken_iso", entry.spoken_iso);
    read.text("source", entry.source);
    read.text("title", entry.title);
    read.text("feed_url", entry.feed_url);
    read.text("language", entry.language);
    read.text("published_iso", entry.published_iso);
    read.text("uid", entry.uid);
    return entry;
}

// Produces only the 52 settings fields. The "schema" and "saved_iso" keys are added only by
// write_settings_payload.
json::Value AppSettings::as_dict(json::Allocator& allocator) const {
    return build_value(allocator, [this](json::Document& out) {
        out.StartObject();
        emit_settings_fields(out, *this);
        out.EndObject(52);
    });
}

void write_settings_payload(const AppSettings& settings, const QString& saved_iso,
                            rapidjson::StringBuffer& buffer) {
    // The buffer is cleared first, so a caller can reuse one buffer across saves.
    buffer.Clear();
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
    writer.SetIndent(' ', 2);
    writer.StartObject();
    // "schema" and "saved_iso" come before the settings fields in the file.
    emit_int_field(writer, "schema", 1);
    emit_text_field(writer, "saved_iso", saved_iso);
    emit_settings_fields(writer, settings);
    writer.EndObject();
}

// A non-object value returns an all-default AppSettings.
AppSettings AppSettings::from_dict(const json::Value& value) {
    AppSettings s;
    if (!value.IsObject()) {
        return s;
    }
    const FieldReader read(value);
    read.flag("active", s.active);
    read.flag("autostart_enabled", s.autostart_enabled);
    read.flag("sound_enabled", s.sound_enabled);
    read.flag("speech_deferred", s.speech_deferred);
    read.flag("newsticker_enabled", s.newsticker_enabled);
    read.number("newsticker_source_limit", s.newsticker_source_limit,
                [](const json::Value& v) { return sanitize_newsticker_source_limit(v); });
    read.flag("newsticker_limit_prompted", s.newsticker_limit_prompted);
    read.text("speech_voice_id", s.speech_voice_id);
    // Voice ids with falsy values are dropped on load.
    if (const json::Value* stored = read.get("language_voice_ids")) {
        s.language_voice_ids = text_map(stored, true);
    }
    read.number("check_interval_minutes", s.check_interval_minutes,
                [](const json::Value& v) { return sanitize_interval(v); });
    read.number("max_spoken_new_headlines", s.max_spoken_new_headlines,
                [](const json::Value& v) { return sanitize_spoken_headline_limit(v); });
    read.number("speech_rate_percent", s.speech_rate_percent,
                [](const json::Value& v) { return sanitize_speech_rate_percent(v); });
    read.number("speech_batch_seconds", s.speech_batch_seconds,
                [](const json::Value& v) { return sanitize_speech_batch_seconds(v); });
    read.flag("first_run_completed", s.first_run_completed);
    read.text("last_check_iso", s.last_check_iso);
    read.text("last_update_check_iso", s.last_update_check_iso);
    read.text("last_update_notice_version", s.last_update_notice_version);
    read.text("update_deadline_version", s.update_deadline_version);
    read.text("update_deadline_first_notice_iso", s.update_deadline_first_notice_iso);
    read.text("update_deadline_protected", s.update_deadline_protected);
    read.text("last_settings_backup_date", s.last_settings_backup_date);
    read.text("last_suggestion_catalog_refresh_iso", s.last_suggestion_catalog_refresh_iso);
    read.text("main_window_geometry", s.main_window_geometry);
    // Passing the raw value through _sanitize_window_state means even non-string values end up as
    // "zoomed" or "normal".
    if (const json::Value* stored = read.get("main_window_state")) {
        s.main_window_state = _sanitize_window_state(*stored);
    }
    read.text("main_window_selected_tab", s.main_window_selected_tab);
    read.text("headline_popup_geometry", s.headline_popup_geometry);
    read.text("newsticker_geometry", s.newsticker_geometry);
    if (const json::Value* stored = read.get("feed_paned_fraction")) {
        s.feed_paned_fraction = _sanitize_fraction(*stored, MIN_FEED_PANED_FRACTION, MAX_FEED_PANED_FRACTION,
                                                   DEFAULT_FEED_PANED_FRACTION);
    }
    if (const json::Value* stored = read.get("feed_category_filter")) {
        s.feed_category_filter = _coerce_filter_text(*stored);
    }
    if (const json::Value* stored = read.get("feed_language_filter")) {
        s.feed_language_filter = _coerce_filter_text(*stored);
    }
    read.flag("feed_current_only", s.feed_current_only);
    read.text("feed_sort_column", s.feed_sort_column);
    read.flag("feed_sort_reverse", s.feed_sort_reverse);
    read.text("suggestion_sort_column", s.suggestion_sort_column);
    read.flag("suggestion_sort_reverse", s.suggestion_sort_reverse);
    read.text("archive_search", s.archive_search);
    read.text("archive_feed_filter", s.archive_feed_filter);
    read.text("archive_category_filter", s.archive_category_filter);
    read.flag("archive_today_only", s.archive_today_only);
    read.flag("archive_full_search", s.archive_full_search);
    read.text("archive_sort_column", s.archive_sort_column);
    read.flag("archive_sort_reverse", s.archive_sort_reverse);
    // Only string items are kept. Numbers or objects in the array are skipped, not converted.
    if (const json::Value* stored = read.get("feed_visible_columns");
        stored != nullptr && stored->IsArray()) {
        for (const json::Value& item : stored->GetArray()) {
            if (item.IsString()) {
                s.feed_visible_columns.append(json::to_text(item));
            }
        }
    }
    if (const json::Value* stored = read.get("feed_column_widths")) {
        s.feed_column_widths = _load_int_dict(*stored);
    }
    // Non-object entries are skipped, so the loaded feed count can be lower than the stored array
    // length.
    if (const json::Value* stored = read.get("feeds"); stored != nullptr && stored->IsArray()) {
        for (const json::Value& item : stored->GetArray()) {
            if (item.IsObject()) {
                s.feeds.append(FeedConfig::from_dict(item));
            }
        }
    }
    // A status is kept only when its value is an object. The key text becomes the map key.
    if (const json::Value* stored = read.get("feed_statuses"); stored != nullptr && stored->IsObject()) {
        for (auto it = stored->MemberBegin(); it != stored->MemberEnd(); ++it) {
            if (it->value.IsObject()) {
                s.feed_statuses.insert(json::to_text(it->name), FeedStatus::from_dict(it->value));
            }
        }
    }
    // These lists and the seen maps are assigned even when the key is absent, so a missing key
    // yields an empty list rather than keeping the default.
    s.recent_headlines = headline_list(read.get("recent_headlines"), MAX_RECENT_HEADLINES);
    s.newsticker_headlines =
        headline_list(read.get("newsticker_headlines"), MAX_PERSISTED_NEWSTICKER_HEADLINES);
    s.deferred_speech_headlines =
        headline_list(read.get("deferred_speech_headlines"), MAX_DEFERRED_SPEECH_HEADLINES);
    // Unlike language_voice_ids, falsy values are kept here, so every stored entry survives the
    // load.
    s.seen_uids = text_map(read.get("seen_uids"), false);
    s.seen_content_keys = text_map(read.get("seen_content_keys"), false);
    if (const json::Value* stored = read.get("speech_history")) {
        s.speech_history = _load_speech_history(*stored);
    }
    return s;
}

} // namespace merevane
