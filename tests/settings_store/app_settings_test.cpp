/*
 * Tests the settings sanitizers and the AppSettings, FeedStatus and OrderedMap types. Each
 * sanitizer takes a JSON or typed value and turns it into a number by fixed text and truncation
 * rules. It then clamps the number to its range, or falls back to its default when the value
 * cannot be read. AppSettings::from_dict reads its fields tolerantly, drops wrongly typed list and
 * map items, and caps long lists. as_dict applies the same sanitizing and caps on output while
 * leaving the record itself unchanged.
 */
#include "settings_store/app_settings.h"

#include <gtest/gtest.h>
#include <string>

namespace merevane {
namespace {

// A parse failure is recorded with the parser's error text but does not stop the test; the
// document goes to the sanitizer regardless.
json::Document parse_value(const char* text) {
    json::ParseResult parsed = json::parse(QByteArray(text));
    EXPECT_TRUE(parsed.ok()) << text << ": " << parsed.error.toStdString();
    return std::move(parsed.document);
}

struct IntCase {
    const char* json;
    int expected;
};

// Taking a pointer of type int(*)(const json::Value&) selects the JSON overload of each sanitizer,
// apart from the QString and int overloads tested further down.
void expect_int_cases(const char* name, int (*sanitizer)(const json::Value&),
                      std::initializer_list<IntCase> cases) {
    for (const IntCase& c : cases) {
        const json::Document value = parse_value(c.json);
        EXPECT_EQ(sanitizer(value), c.expected) << name << "(" << c.json << ")";
    }
}

// The interval range is 5 to 360, with default 30. Numbers are truncated toward zero: 15.9 gives
// 15, and -15.9 gives -15, clamped to 5. Huge numbers and huge integer text clamp to the nearer
// bound, and true counts as 1, so it clamps to 5. Text must be a whole number with optional sign
// and surrounding space. "15.5" cannot be read and gives 30, as do empty text, null, arrays and
// objects.
TEST(Sanitizers, IntervalReadsIntegersTruncatesFloatsAndRejectsFractionText) {
    expect_int_cases("sanitize_interval", sanitize_interval,
                     {
                         {"2", 5},
                         {"1000", 360},
                         {"15.9", 15},
                         {"-15.9", 5},
                         {"\"15.5\"", 30},
                         {"\" 15 \"", 15},
                         {"\"+20\"", 20},
                         {"\"abc\"", 30},
                         {"\"\"", 30},
                         {"null", 30},
                         {"true", 5},
                         {"[]", 30},
                         {"{}", 30},
                         {"1e300", 360},
                         {"-1e300", 5},
                         {"99999999999999999999999", 360},
                         {"\"99999999999999999999999\"", 360},
                         {"\"-99999999999999999999999\"", 5},
                     });
}

// Unlike the interval, these accept decimal text, including exponents, and truncate it: "7.9"
// gives 7 and "1e1" gives 10. nan, inf, the out-of-range "1e400" and hex text fall back to the
// default instead. The spoken-headline limit runs 1 to 50 with default 5. Here true and a
// one-element array give the default 5, not 1.
TEST(Sanitizers, DecimalTextSanitizersTruncateAndClamp) {
    expect_int_cases("sanitize_spoken_headline_limit", sanitize_spoken_headline_limit,
                     {
                         {"\"7.9\"", 7},
                         {"7.9", 7},
                         {"\"Buchstaben\"", 5},
                         {"0", 1},
                         {"\"-2\"", 1},
                         {"51", 50},
                         {"\" 3 \"", 3},
                         {"\"1e1\"", 10},
                         {"\"nan\"", 5},
                         {"\"inf\"", 5},
                         {"\"1e400\"", 5},
                         {"\"0x10\"", 5},
                         {"null", 5},
                         {"true", 5},
                         {"[3]", 5},
                     });
    // Speech rate runs 50 to 200 with default 100; "49.99" truncates to 49 and clamps to 50. Batch
    // seconds run 10 to 600 with default 90; ".5" reads as 0 and clamps to 10. The source limit
    // runs 0 to 500; "-0.5" truncates to 0 and "x" gives 0.
    expect_int_cases(
        "sanitize_speech_rate_percent", sanitize_speech_rate_percent,
        {{"250", 200}, {"\"49.99\"", 50}, {"\"120\"", 120}, {"\"schnell\"", 100}, {"1e300", 200}});
    expect_int_cases("sanitize_speech_batch_seconds", sanitize_speech_batch_seconds,
                     {{"5", 10}, {"700", 600}, {"\"90.5\"", 90}, {"null", 90}, {"\".5\"", 10}});
    expect_int_cases("sanitize_newsticker_source_limit", sanitize_newsticker_source_limit,
                     {{"-4", 0}, {"900", 500}, {"\"12.7\"", 12}, {"\"x\"", 0}, {"\"-0.5\"", 0}});
}

// The typed overloads follow the JSON rules. " 45 " is read and "15.5" is not. Empty text gives
// the default, and plain ints are only clamped.
TEST(Sanitizers, TypedValuesFollowTheSameRules) {
    EXPECT_EQ(sanitize_interval(QStringLiteral(" 45 ")), 45);
    EXPECT_EQ(sanitize_interval(QStringLiteral("15.5")), 30);
    EXPECT_EQ(sanitize_interval(2), 5);
    EXPECT_EQ(sanitize_spoken_headline_limit(QStringLiteral("7.9")), 7);
    EXPECT_EQ(sanitize_speech_rate_percent(250), 200);
    EXPECT_EQ(sanitize_speech_batch_seconds(QStringLiteral("")), 90);
    EXPECT_EQ(sanitize_newsticker_source_limit(-4), 0);
}

// The bounds and default of _sanitize_fraction are arguments here. 0.9 and 1 clamp to the upper
// 0.74, and 0.1 clamps to the lower 0.24. Readable text passes, while unreadable text, null and
// "nan" give the default 0.42.
TEST(Sanitizers, PrivateReadersTable) {
    struct FractionCase {
        const char* json;
        double expected;
    };
    for (const FractionCase& c : std::initializer_list<FractionCase>{{"0.9", 0.74},
                                                                     {"0.1", 0.24},
                                                                     {"\"0.5\"", 0.5},
                                                                     {"\"abc\"", 0.42},
                                                                     {"null", 0.42},
                                                                     {"1", 0.74},
                                                                     {"\"nan\"", 0.42}}) {
        const json::Document value = parse_value(c.json);
        EXPECT_DOUBLE_EQ(_sanitize_fraction(value, 0.24, 0.74, 0.42), c.expected) << c.json;
    }

    struct TextCase {
        const char* json;
        const char* expected;
    };
    // Window state is trimmed and lower-cased, then must equal "zoomed"; anything else, numbers
    // and null included, gives "normal".
    for (const TextCase& c : std::initializer_list<TextCase>{{"\"ZOOMED \"", "zoomed"},
                                                             {"\"zoomed\"", "zoomed"},
                                                             {"\"iconic\"", "normal"},
                                                             {"\"\"", "normal"},
                                                             {"null", "normal"},
                                                             {"3", "normal"}}) {
        const json::Document value = parse_value(c.json);
        EXPECT_EQ(_sanitize_window_state(value).toStdString(), c.expected) << c.json;
    }
    // For an array, items are trimmed and blank ones skipped; numbers become text and null is
    // skipped; the rest are joined with "|". A string is trimmed as a whole. Null gives empty
    // text, and another scalar gives its text.
    for (const TextCase& c : std::initializer_list<TextCase>{
             {"[\"Politik\", \" \", \"Klima & Umwelt\"]", "Politik|Klima & Umwelt"},
             {"\" Politik|Sport \"", "Politik|Sport"},
             {"[1, null, \" de \"]", "1|de"},
             {"null", ""},
             {"5", "5"}}) {
        const json::Document value = parse_value(c.json);
        EXPECT_EQ(_coerce_filter_text(value).toStdString(), c.expected) << c.json;
    }

    // _load_int_dict keeps the object's key order and only the entries that read as integers.
    // Integer text "120" passes, while decimal text "12.5" and null are dropped. 3.7 truncates to
    // 3, and 1e300 clamps to the largest int.
    const json::Document widths = parse_value(R"({"nr": 40, "name": "120", "x": "12.5", "y": null, "z": 3.7,
                                                  "w": 1e300})");
    const OrderedMap<int> read = _load_int_dict(widths);
    ASSERT_EQ(read.keys(), (QStringList{"nr", "name", "z", "w"}));
    EXPECT_EQ(read.value("nr"), 40);
    EXPECT_EQ(read.value("name"), 120);
    EXPECT_EQ(read.value("z"), 3);
    EXPECT_EQ(read.value("w"), std::numeric_limits<int>::max());
    // A value that is not an object gives an empty map, not an error.
    EXPECT_TRUE(_load_int_dict(parse_value("[1, 2]")).isEmpty());

    // _safe_float reads decimal text and returns 0.0 for unreadable or infinite text. _safe_int
    // truncates a JSON number but returns 0 for decimal text, the same text rule the interval
    // uses.
    EXPECT_DOUBLE_EQ(_safe_float(parse_value("\"1.5\"")), 1.5);
    EXPECT_DOUBLE_EQ(_safe_float(parse_value("\"x\"")), 0.0);
    EXPECT_DOUBLE_EQ(_safe_float(parse_value("\"inf\"")), 0.0);
    EXPECT_EQ(_safe_int(parse_value("\"12\"")), 12);
    EXPECT_EQ(_safe_int(parse_value("3.9")), 3);
    EXPECT_EQ(_safe_int(parse_value("\"3.9\"")), 0);
}

// The file puts a wrong type into nearly every container field. List fields keep only their object
// items, so two of the four feeds remain, and the second one's enabled 0 reads false. Map fields
// given as a list or as text come back empty. Content keys turn the value 7 into "7", while voice
// ids keep only non-empty strings. Column names keep only strings. Lists given as an object or as
// text come back empty. Missing fields keep their defaults, such as the "feeds" tab.
TEST(AppSettingsRecord, WrongTypesInListAndMapFieldsAreDroppedAndTheRestIsRead) {
    const json::Document file = parse_value(R"({
        "feeds": [{"name": "Eins", "url": "https://eins.example/feed"}, 5, "text",
                  {"name": "Zwei", "url": "https://zwei.example/rss", "enabled": 0}],
        "feed_statuses": ["not", "a", "map"],
        "seen_uids": "kaputt",
        "seen_content_keys": {"k1": "2026-05-21T08:00:00+00:00", "k2": 7},
        "language_voice_ids": {"de": "Stimme A", "en": "", "fr": null, "it": 0, "es": "Voz"},
        "feed_visible_columns": ["nr", 5, null, "name"],
        "recent_headlines": {"uid": "x"},
        "speech_history": "keine Liste",
        "check_interval_minutes": "15.5",
        "last_check_iso": 5,
        "main_window_state": " Zoomed ",
        "active": "false",
        "sound_enabled": [],
        "archive_sort_reverse": 0.0
    })");
    const AppSettings s = AppSettings::from_dict(file);
    ASSERT_EQ(s.feeds.size(), 2);
    EXPECT_EQ(s.feeds[0].name, "Eins");
    EXPECT_FALSE(s.feeds[1].enabled);
    EXPECT_TRUE(s.feed_statuses.isEmpty());
    EXPECT_TRUE(s.seen_uids.isEmpty());
    EXPECT_EQ(s.seen_content_keys.value("k2"), "7");
    EXPECT_EQ(s.language_voice_ids.keys(), (QStringList{"de", "es"}));
    EXPECT_EQ(s.feed_visible_columns, (QStringList{"nr", "name"}));
    EXPECT_TRUE(s.recent_headlines.isEmpty());
    EXPECT_TRUE(s.speech_history.isEmpty());
    // "15.5" is decimal text, which the interval rule rejects, so the default 30 is used.
    EXPECT_EQ(s.check_interval_minutes, 30);
    EXPECT_EQ(s.last_check_iso, "5");
    EXPECT_EQ(s.main_window_state, "zoomed");
    EXPECT_TRUE(s.active); // a non-empty string is true whatever it spells
    EXPECT_FALSE(s.sound_enabled);
    EXPECT_FALSE(s.archive_sort_reverse);
    EXPECT_EQ(s.main_window_selected_tab, "feeds");
}

// The file is built through the json helpers because the lists are far longer than a literal would
// allow. Reading caps recent headlines at 120, ticker headlines at 3000 and deferred speech
// headlines at 300. Speech history drops the non-object 5 and keeps the first 80 of the 90
// entries. It also turns a numeric title into text and drops the unknown "extra" key.
TEST(AppSettingsRecord, ListsAreCappedAndSpeechHistoryKeepsSevenKeys) {
    json::Document file;
    file.SetObject();
    auto& a = file.GetAllocator();
    // Each headline gets only its uid; the other fields stay default, since only list sizes and
    // order are checked.
    const auto headlines = [&](int count) {
        json::Value list(rapidjson::kArrayType);
        for (int i = 0; i < count; ++i) {
            Headline h;
            h.uid = QStringLiteral("u%1").arg(i);
            list.PushBack(h.as_dict(a), a);
        }
        return list;
    };
    json::add_member(file, "recent_headlines", headlines(200), a);
    json::add_member(file, "newsticker_headlines", headlines(3100), a);
    json::add_member(file, "deferred_speech_headlines", headlines(400), a);
    json::Value history(rapidjson::kArrayType);
    history.PushBack(json::Value(5), a);
    for (int i = 0; i < 90; ++i) {
        json::Value entry(rapidjson::kObjectType);
        json::add_member(entry, "extra", json::string_value("x", a), a);
        json::add_member(entry, "uid", json::string_value(QStringLiteral("s%1").arg(i), a), a);
        json::add_member(entry, "title", json::Value(i), a);
        history.PushBack(entry, a);
    }
    json::add_member(file, "speech_history", std::move(history), a);

    const AppSettings s = AppSettings::from_dict(file);
    EXPECT_EQ(s.recent_headlines.size(), 120);
    // The cap keeps the front of the list, so u0 is still first.
    EXPECT_EQ(s.recent_headlines.front().uid, "u0");
    EXPECT_EQ(s.newsticker_headlines.size(), 3000);
    EXPECT_EQ(s.deferred_speech_headlines.size(), 300);
    ASSERT_EQ(s.speech_history.size(), 80);
    EXPECT_EQ(s.speech_history[0].uid, "s0");
    EXPECT_EQ(s.speech_history[79].uid, "s79");
    EXPECT_EQ(s.speech_history[3].title, "3");

    // Written history entries carry exactly seven keys in an order of their own, not the order of
    // the file.
    json::Document out;
    const json::Value written = s.speech_history[0].as_dict(out.GetAllocator());
    QStringList keys;
    for (auto it = written.MemberBegin(); it != written.MemberEnd(); ++it) {
        keys.append(json::to_text(it->name));
    }
    EXPECT_EQ(keys,
              (QStringList{"spoken_iso", "source", "title", "feed_url", "language", "published_iso", "uid"}));
}

// as_dict writes a sanitized copy. The interval 1 becomes 5, the rate 900 becomes 200, the
// fraction 0.99 becomes 0.74 and "iconic" becomes "normal". The 130 recent headlines are cut to
// 120. The record itself still holds 1 and 130.
TEST(AppSettingsRecord, WriteRulesSanitiseNumbersAndCapListsWithoutChangingTheRecord) {
    AppSettings s;
    s.check_interval_minutes = 1;
    s.speech_rate_percent = 900;
    s.feed_paned_fraction = 0.99;
    s.main_window_state = QStringLiteral("iconic");
    for (int i = 0; i < 130; ++i) {
        Headline h;
        h.uid = QString::number(i);
        s.recent_headlines.append(h);
    }
    json::Document out;
    const json::Value written = s.as_dict(out.GetAllocator());
    // 52 is the number of members as_dict writes, so adding or removing a setting changes this
    // count.
    EXPECT_EQ(written.MemberCount(), 52u);
    EXPECT_EQ(written["check_interval_minutes"].GetInt(), 5);
    EXPECT_EQ(written["speech_rate_percent"].GetInt(), 200);
    EXPECT_DOUBLE_EQ(written["feed_paned_fraction"].GetDouble(), 0.74);
    EXPECT_STREQ(written["main_window_state"].GetString(), "normal");
    EXPECT_EQ(written["recent_headlines"].Size(), 120u);
    EXPECT_EQ(s.check_interval_minutes, 1);
    EXPECT_EQ(s.recent_headlines.size(), 130);
    // Reading the written value back gives the sanitized interval, so write and read agree.
    EXPECT_EQ(AppSettings::from_dict(written).check_interval_minutes, 5);
}

// A status with every field set must survive as_dict and from_dict unchanged. The written keys
// come in a fixed order of thirteen.
TEST(FeedStatusRecord, RoundTripsAndReadsNumbersTolerantly) {
    FeedStatus status;
    status.last_checked_iso = QStringLiteral("2026-05-21T08:15:00+00:00");
    status.latest_title = QStringLiteral("Überschrift");
    status.headline_count = 12;
    status.duration_seconds = 1.25;
    status.average_duration_seconds = 0.5;
    status.check_count = 4;
    status.error_count = 1;
    status.consecutive_error_count = 1;
    status.quarantine_reason = QStringLiteral("Zeitüberschreitung");
    json::Document out;
    const json::Value written = status.as_dict(out.GetAllocator());
    EXPECT_EQ(FeedStatus::from_dict(written), status);
    QStringList keys;
    for (auto it = written.MemberBegin(); it != written.MemberEnd(); ++it) {
        keys.append(json::to_text(it->name));
    }
    EXPECT_EQ(keys, (QStringList{"last_checked_iso", "latest_item_iso", "latest_title", "headline_count",
                                 "last_error", "duration_seconds", "average_duration_seconds", "check_count",
                                 "error_count", "consecutive_error_count", "last_success_iso",
                                 "quarantined_until_iso", "quarantine_reason"}));

    // Numbers are read tolerantly. "7" gives 7, unreadable "x" gives 0.0, 2.9 truncates to 2 and
    // null gives 0.
    const FeedStatus odd = FeedStatus::from_dict(parse_value(
        R"({"headline_count": "7", "duration_seconds": "x", "check_count": 2.9, "error_count": null})"));
    EXPECT_EQ(odd.headline_count, 7);
    EXPECT_DOUBLE_EQ(odd.duration_seconds, 0.0);
    EXPECT_EQ(odd.check_count, 2);
    EXPECT_EQ(odd.error_count, 0);
}

// OrderedMap keeps first-insertion order. Updating "b" keeps its place. Removing it frees the key,
// so a later new key goes to the end. find on a missing key returns nullptr.
TEST(OrderedMapTest, NewKeysGoToTheEndAndUpdatesStayInPlace) {
    OrderedMap<QString> map;
    map.insert("b", "1");
    map.insert("a", "2");
    map.insert("b", "3");
    EXPECT_EQ(map.keys(), (QStringList{"b", "a"}));
    EXPECT_EQ(map.value("b"), "3");
    EXPECT_TRUE(map.remove("b"));
    map.insert("c", "4");
    EXPECT_EQ(map.keys(), (QStringList{"a", "c"}));
    EXPECT_EQ(map.value("c"), "4");
    EXPECT_EQ(map.find("b"), nullptr);
}

} // namespace
} // namespace merevane
