/*
 * Mirrors a fixed set of UI fields of AppSettings into the user's native QSettings store and reads
 * them back onto a settings record. On the write path, build_mirror turns the record into a JSON
 * object, window_ui_state_json serialises it, and write_window_ui_state_registry stores that text
 * plus separate geometry and state values, writing only what differs. On the read path,
 * restore_window_ui_state fetches the text through _read_window_ui_state_registry and hands it to
 * apply_window_ui_state, which overwrites only the keys present and passes numbers through the
 * same-named sanitizers used when writing.
 */
#include "settings_store/ui_state_mirror.h"

#include <QSettings>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace merevane {

namespace {

// Every caller gets its own store object built from the same organisation and application names,
// so the writer and the reader address the same location.
QSettings mirror_store() {
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QLatin1String(REGISTRY_ORGANISATION),
                     QLatin1String(REGISTRY_APPLICATION));
}

// Keys are added in the same order as window_ui_state_fields lists them. Numeric fields are
// sanitized before they are written, so the stored mirror holds the values the record is corrected
// to, not the raw ones.
json::Value build_mirror(const AppSettings& s, json::Allocator& allocator) {
    json::Value o(rapidjson::kObjectType);
    // All three helpers capture the object and the allocator by reference, so every string and
    // member lives in the caller's allocator. The returned value is only usable while that
    // allocator exists.
    const auto text = [&](const char* key, const QString& value) {
        json::add_member(o, key, json::string_value(value, allocator), allocator);
    };
    const auto flag = [&](const char* key, bool value) {
        json::add_member(o, key, json::Value(value), allocator);
    };
    const auto integer = [&](const char* key, int value) {
        json::add_member(o, key, json::Value(value), allocator);
    };

    flag("active", s.active);
    flag("sound_enabled", s.sound_enabled);
    flag("speech_deferred", s.speech_deferred);
    flag("newsticker_enabled", s.newsticker_enabled);
    // The int is widened to double because these sanitizers are called with a double here, while
    // apply_window_ui_state calls them with the parsed JSON value.
    integer("newsticker_source_limit", sanitize_newsticker_source_limit(double(s.newsticker_source_limit)));
    flag("newsticker_limit_prompted", s.newsticker_limit_prompted);
    flag("autostart_enabled", s.autostart_enabled);
    integer("check_interval_minutes", sanitize_interval(double(s.check_interval_minutes)));
    integer("max_spoken_new_headlines", sanitize_spoken_headline_limit(double(s.max_spoken_new_headlines)));
    integer("speech_rate_percent", sanitize_speech_rate_percent(double(s.speech_rate_percent)));
    integer("speech_batch_seconds", sanitize_speech_batch_seconds(double(s.speech_batch_seconds)));
    text("speech_voice_id", s.speech_voice_id);
    // Per-language voices become one nested object keyed by language, in the map's iteration
    // order.
    json::Value voices(rapidjson::kObjectType);
    for (const auto& [language, voice] : s.language_voice_ids) {
        json::add_member(voices, language, json::string_value(voice, allocator), allocator);
    }
    json::add_member(o, "language_voice_ids", std::move(voices), allocator);
    text("main_window_geometry", s.main_window_geometry);
    // The window state is sanitized here and again in write_window_ui_state_registry, so the JSON
    // copy and the separate WindowState value hold the same text.
    text("main_window_state", _sanitize_window_state(s.main_window_state));
    text("main_window_selected_tab", s.main_window_selected_tab);
    text("headline_popup_geometry", s.headline_popup_geometry);
    text("newsticker_geometry", s.newsticker_geometry);
    // The fraction goes through _sanitize_fraction with the feed pane's bounds and default, the
    // same call apply_window_ui_state makes when reading it back.
    json::add_member(o, "feed_paned_fraction",
                     json::Value(_sanitize_fraction(s.feed_paned_fraction, MIN_FEED_PANED_FRACTION,
                                                    MAX_FEED_PANED_FRACTION, DEFAULT_FEED_PANED_FRACTION)),
                     allocator);
    text("feed_category_filter", s.feed_category_filter);
    text("feed_language_filter", s.feed_language_filter);
    flag("feed_current_only", s.feed_current_only);
    text("feed_sort_column", s.feed_sort_column);
    flag("feed_sort_reverse", s.feed_sort_reverse);
    text("suggestion_sort_column", s.suggestion_sort_column);
    flag("suggestion_sort_reverse", s.suggestion_sort_reverse);
    text("archive_search", s.archive_search);
    text("archive_feed_filter", s.archive_feed_filter);
    text("archive_category_filter", s.archive_category_filter);
    flag("archive_today_only", s.archive_today_only);
    flag("archive_full_search", s.archive_full_search);
    text("archive_sort_column", s.archive_sort_column);
    flag("archive_sort_reverse", s.archive_sort_reverse);
    return o;
}

} // namespace

// Built once on first call. Adding a mirrored field means changing this list, build_mirror and
// apply_window_ui_state together, or they disagree about which keys exist.
const QStringList& window_ui_state_fields() {
    static const QStringList fields = {
        QStringLiteral("active"),
        QStringLiteral("sound_enabled"),
        QStringLiteral("speech_deferred"),
        QStringLiteral("newsticker_enabled"),
        QStringLiteral("newsticker_source_limit"),
        QStringLiteral("newsticker_limit_prompted"),
        QStringLiteral("autostart_enabled"),
        QStringLiteral("check_interval_minutes"),
        QStringLiteral("max_spoken_new_headlines"),
        QStringLiteral("speech_rate_percent"),
        QStringLiteral("speech_batch_seconds"),
        QStringLiteral("speech_voice_id"),
        QStringLiteral("language_voice_ids"),
        QStringLiteral("main_window_geometry"),
        QStringLiteral("main_window_state"),
        QStringLiteral("main_window_selected_tab"),
        QStringLiteral("headline_popup_geometry"),
        QStringLiteral("newsticker_geometry"),
        QStringLiteral("feed_paned_fraction"),
        QStringLiteral("feed_category_filter"),
        QStringLiteral("feed_language_filter"),
        QStringLiteral("feed_current_only"),
        QStringLiteral("feed_sort_column"),
        QStringLiteral("feed_sort_reverse"),
        QStringLiteral("suggestion_sort_column"),
        QStringLiteral("suggestion_sort_reverse"),
        QStringLiteral("archive_search"),
        QStringLiteral("archive_feed_filter"),
        QStringLiteral("archive_category_filter"),
        QStringLiteral("archive_today_only"),
        QStringLiteral("archive_full_search"),
        QStringLiteral("archive_sort_column"),
        QStringLiteral("archive_sort_reverse"),
    };
    return fields;
}

// The document exists only to own the allocator. The mirror's strings live in it, so the writer
// must run before the document goes out of scope. The plain Writer emits no whitespace, and
// GetSize excludes the terminating zero.
QByteArray window_ui_state_json(const AppSettings& settings) {
    json::Document document;
    const json::Value mirror = build_mirror(settings, document.GetAllocator());
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    mirror.Accept(writer);
    return QByteArray(buffer.GetString(), static_cast<qsizetype>(buffer.GetSize()));
}

// The JSON text carries every mirrored field. Geometry and window state are also stored as their
// own values beside it.
void write_window_ui_state_registry(const AppSettings& settings) {
    QSettings store = mirror_store();
    bool changed = false;
    // Most saves leave these values as they are; rewriting (and flushing) the store then is wasted time
    // on the UI thread.
    const auto put = [&](const char* name, const QString& value) {
        const QString key = QLatin1String(name);
        const QVariant stored = store.value(key);
        // A missing value or different text triggers a write. For example, stored "abc" and new
        // "abc" cause no write and leave changed false.
        if (!stored.isValid() || stored.toString() != value) {
            store.setValue(key, value);
            changed = true;
        }
    };
    put(WINDOW_UI_STATE_VALUE, QString::fromUtf8(window_ui_state_json(settings)));
    // An empty geometry is not written, so a geometry stored earlier survives a record that has
    // none.
    if (!settings.main_window_geometry.isEmpty()) {
        put(WINDOW_GEOMETRY_VALUE, settings.main_window_geometry);
    }
    put(WINDOW_STATE_VALUE, _sanitize_window_state(settings.main_window_state));
    // Sync runs only when at least one value was set. A save that changed nothing therefore never
    // touches the store.
    if (changed) {
        // A store that cannot be written leaves the mirror as it was; the settings file still holds the
        // values.
        store.sync();
    }
}

// A missing value, or one that cannot become a string, yields an empty QString, which
// restore_window_ui_state treats as no mirror.
QString _read_window_ui_state_registry() {
    const QSettings store = mirror_store();
    const QVariant value = store.value(QLatin1String(WINDOW_UI_STATE_VALUE));
    if (!value.isValid() || !value.canConvert<QString>()) {
        return {};
    }
    return value.toString();
}

void restore_window_ui_state(AppSettings& settings) {
    const QString text = _read_window_ui_state_registry();
    // Whitespace-only text counts as empty too, so the record stays untouched.
    if (text.trimmed().isEmpty()) {
        return;
    }
    apply_window_ui_state(settings, text.toUtf8());
}

// Text that does not parse, or parses to something other than an object, returns before any field
// is touched. Otherwise each key present overwrites its field and each absent key leaves the
// field's current value.
void apply_window_ui_state(AppSettings& s, const QByteArray& mirror_json) {
    const json::ParseResult parsed = json::parse(mirror_json);
    if (!parsed.ok() || !parsed.document.IsObject()) {
        return;
    }
    const json::Value& mirror = parsed.document;
    const auto get = [&](const char* key) { return json::member(mirror, key); };
    // The stored value need not be a JSON bool; the field takes whatever json::truthy yields for
    // it.
    const auto flag = [&](const char* key, bool& field) {
        if (const json::Value* v = get(key)) {
            field = json::truthy(*v);
        }
    };
    const auto text = [&](const char* key, QString& field) {
        if (const json::Value* v = get(key)) {
            field = json::to_text(*v);
        }
    };
    // Each number field takes a sanitizer that reads the raw JSON value, so a stored value of any
    // type is converted and bounded by it before assignment.
    const auto number = [&](const char* key, int& field, int (*sanitizer)(const json::Value&)) {
        if (const json::Value* v = get(key)) {
            field = sanitizer(*v);
        }
    };

    flag("active", s.active);
    flag("sound_enabled", s.sound_enabled);
    flag("speech_deferred", s.speech_deferred);
    flag("newsticker_enabled", s.newsticker_enabled);
    number("newsticker_source_limit", s.newsticker_source_limit, sanitize_newsticker_source_limit);
    flag("newsticker_limit_prompted", s.newsticker_limit_prompted);
    flag("autostart_enabled", s.autostart_enabled);
    number("check_interval_minutes", s.check_interval_minutes, sanitize_interval);
    number("max_spoken_new_headlines", s.max_spoken_new_headlines, sanitize_spoken_headline_limit);
    number("speech_rate_percent", s.speech_rate_percent, sanitize_speech_rate_percent);
    number("speech_batch_seconds", s.speech_batch_seconds, sanitize_speech_batch_seconds);
    text("speech_voice_id", s.speech_voice_id);
    // A non-object value under this key leaves the current map as it is.
    if (const json::Value* v = get("language_voice_ids"); v != nullptr && v->IsObject()) {
        OrderedMap<QString> voices;
        for (auto it = v->MemberBegin(); it != v->MemberEnd(); ++it) {
            // Entries whose value json::truthy rejects are dropped rather than stored.
            if (json::truthy(it->value)) {
                voices.insert(json::to_text(it->name), json::to_text(it->value));
            }
        }
        // The map is replaced, not merged, so languages missing from the mirror disappear from the
        // record.
        s.language_voice_ids = voices;
    }
    text("main_window_geometry", s.main_window_geometry);
    // The raw stored value goes through _sanitize_window_state, matching what was written.
    if (const json::Value* v = get("main_window_state")) {
        s.main_window_state = _sanitize_window_state(*v);
    }
    text("main_window_selected_tab", s.main_window_selected_tab);
    text("headline_popup_geometry", s.headline_popup_geometry);
    text("newsticker_geometry", s.newsticker_geometry);
    if (const json::Value* v = get("feed_paned_fraction")) {
        s.feed_paned_fraction = _sanitize_fraction(*v, MIN_FEED_PANED_FRACTION, MAX_FEED_PANED_FRACTION,
                                                   DEFAULT_FEED_PANED_FRACTION);
    }
    // Both feed filters go through _coerce_filter_text instead of the plain text conversion the
    // other strings use.
    if (const json::Value* v = get("feed_category_filter")) {
        s.feed_category_filter = _coerce_filter_text(*v);
    }
    if (const json::Value* v = get("feed_language_filter")) {
        s.feed_language_filter = _coerce_filter_text(*v);
    }
    flag("feed_current_only", s.feed_current_only);
    text("feed_sort_column", s.feed_sort_column);
    flag("feed_sort_reverse", s.feed_sort_reverse);
    text("suggestion_sort_column", s.suggestion_sort_column);
    flag("suggestion_sort_reverse", s.suggestion_sort_reverse);
    text("archive_search", s.archive_search);
    text("archive_feed_filter", s.archive_feed_filter);
    text("archive_category_filter", s.archive_category_filter);
    flag("archive_today_only", s.archive_today_only);
    flag("archive_full_search", s.archive_full_search);
    text("archive_sort_column", s.archive_sort_column);
    flag("archive_sort_reverse", s.archive_sort_reverse);
}

} // namespace merevane
