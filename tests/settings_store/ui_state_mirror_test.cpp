/*
 * Checks the mirror that copies the window and UI fields of AppSettings as compact JSON into the
 * per-user native settings store under WindowUiState, with the main window geometry and state also
 * kept as separate values. The fixture empties that store before each test, and set_raw plants any
 * mirror text so the read-back rules can be tried directly. Tests write with
 * write_window_ui_state_registry and read with restore_window_ui_state, which overwrites only the
 * fields it finds in a usable mirror.
 */
#include "settings_store/ui_state_mirror.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <gtest/gtest.h>

namespace merevane {
namespace {

// Opens the native, user-scoped store keyed by organisation and application name; on Windows this
// format is the registry, elsewhere a file below XDG_CONFIG_HOME.
QSettings raw_store() {
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("TovrikSoftware"),
                     QStringLiteral("Merevane Tray"));
}

class UiStateMirror : public ::testing::Test {
protected:
    void SetUp() override {
        QSettings store = raw_store();
        // The store outlives each test, so clearing and syncing here keeps one test's mirror out
        // of the next.
        store.clear();
        store.sync();
    }
    static void set_raw(const QString& mirror_text) {
        QSettings store = raw_store();
        store.setValue(QStringLiteral("WindowUiState"), mirror_text);
        store.sync();
    }
};

// Gives every mirrored field a non-default value, including quotes, non-ASCII text and two voice
// entries, so any field dropped or mangled in a round trip shows as a difference.
AppSettings customised() {
    AppSettings s;
    s.active = false;
    s.sound_enabled = false;
    s.speech_deferred = true;
    s.newsticker_enabled = true;
    s.newsticker_source_limit = 7;
    s.newsticker_limit_prompted = true;
    s.autostart_enabled = true;
    s.check_interval_minutes = 45;
    s.max_spoken_new_headlines = 9;
    s.speech_rate_percent = 130;
    s.speech_batch_seconds = 120;
    s.speech_voice_id = QStringLiteral("Stimme \"Anna\"");
    s.language_voice_ids.insert(QStringLiteral("de"), QStringLiteral("Anna"));
    s.language_voice_ids.insert(QStringLiteral("fr"), QStringLiteral("Amélie"));
    s.main_window_geometry = QStringLiteral("900x700+10+20");
    s.main_window_state = QStringLiteral("zoomed");
    s.main_window_selected_tab = QStringLiteral("archive");
    s.headline_popup_geometry = QStringLiteral("400x300+1+2");
    s.newsticker_geometry = QStringLiteral("1200x40+0+0");
    s.feed_paned_fraction = 0.5;
    s.feed_category_filter = QStringLiteral("Politik|Klima & Umwelt");
    s.feed_language_filter = QStringLiteral("de|en");
    s.feed_current_only = true;
    s.feed_sort_column = QStringLiteral("name");
    s.feed_sort_reverse = true;
    s.suggestion_sort_column = QStringLiteral("category");
    s.suggestion_sort_reverse = true;
    s.archive_search = QStringLiteral(" Öl, Gas ");
    s.archive_feed_filter = QStringLiteral("Tagesblatt");
    s.archive_category_filter = QStringLiteral("Wirtschaft");
    s.archive_today_only = true;
    s.archive_full_search = true;
    s.archive_sort_column = QStringLiteral("title");
    s.archive_sort_reverse = false;
    return s;
}

TEST_F(UiStateMirror, DefaultMirrorIsCompactJsonInFieldOrder) {
    EXPECT_EQ(window_ui_state_json(AppSettings()).toStdString(),
              R"({"active":true,"sound_enabled":true,"speech_deferred":false,"newsticker_enabled":false,)"
              R"("newsticker_source_limit":0,"newsticker_limit_prompted":false,"autostart_enabled":false,)"
              R"("check_interval_minutes":30,"max_spoken_new_headlines":5,"speech_rate_percent":100,)"
              R"("speech_batch_seconds":90,"speech_voice_id":"","language_voice_ids":{},)"
              R"("main_window_geometry":"","main_window_state":"normal","main_window_selected_tab":"feeds",)"
              R"("headline_popup_geometry":"","newsticker_geometry":"","feed_paned_fraction":0.42,)"
              R"("feed_category_filter":"","feed_language_filter":"","feed_current_only":false,)"
              R"("feed_sort_column":"nr","feed_sort_reverse":false,"suggestion_sort_column":"name",)"
              R"("suggestion_sort_reverse":false,"archive_search":"","archive_feed_filter":"",)"
              R"("archive_category_filter":"","archive_today_only":false,"archive_full_search":false,)"
              R"("archive_sort_column":"date","archive_sort_reverse":true})");
    // Pins the count to the 33 keys above, so a field added without updating this expectation
    // fails here.
    EXPECT_EQ(window_ui_state_fields().size(), 33);
}

TEST_F(UiStateMirror, RoundTripRestoresAllMirroredFieldsAndNothingElse) {
    AppSettings written = customised();
    written.feeds.append(
        FeedConfig{QStringLiteral("F"), QStringLiteral("https://f.example/"), {}, {}, true, true});
    write_window_ui_state_registry(written);
    EXPECT_TRUE(window_ui_state_json(written).contains("Amélie")); // non-ASCII as itself

    AppSettings restored;
    restore_window_ui_state(restored);
    AppSettings expected = customised();
    // Comparing with a fresh customised() rather than written shows the appended feed was not
    // carried over.
    EXPECT_EQ(restored, expected); // the feed list is not mirrored

    // The stored values sit in the user's configuration folder, which the test run points elsewhere.
    const QString config_file = QDir(qEnvironmentVariable("XDG_CONFIG_HOME"))
                                    .filePath(QStringLiteral("TovrikSoftware/Merevane Tray.conf"));
#ifndef Q_OS_WIN
    // Skipped on Windows, where the native format holds the values in the registry and no file
    // exists.
    EXPECT_TRUE(QFileInfo::exists(config_file)) << config_file.toStdString();
#endif
    QSettings store = raw_store();
    EXPECT_EQ(store.value(QStringLiteral("WindowGeometry")).toString(), "900x700+10+20");
    EXPECT_EQ(store.value(QStringLiteral("WindowState")).toString(), "zoomed");
}

TEST_F(UiStateMirror, EmptyGeometryKeepsTheOlderGeometryValue) {
    write_window_ui_state_registry(customised());
    AppSettings later = customised();
    later.main_window_geometry.clear();
    // The empty geometry must not overwrite the stored one, and the padded " ICONIC" state is
    // expected to be stored as normal.
    later.main_window_state = QStringLiteral(" ICONIC");
    write_window_ui_state_registry(later);
    QSettings store = raw_store();
    EXPECT_EQ(store.value(QStringLiteral("WindowGeometry")).toString(), "900x700+10+20");
    EXPECT_EQ(store.value(QStringLiteral("WindowState")).toString(), "normal");
}

TEST_F(UiStateMirror, ReadBackRulesTable) {
    struct Case {
        const char* mirror;
        void (*check)(const AppSettings&);
    };
    // Each case plants raw text and checks one rule: interval 1 is raised to 5; a non-integer
    // string interval falls back to 30 while "250" is read and capped at 200; a non-object voice
    // map keeps the existing map; an object map replaces it minus empty voices; a category list is
    // joined with | without blanks; the state is trimmed and lowercased; 0 reads as false; a
    // non-number fraction becomes 0.42; a non-object, truncated or empty mirror changes nothing.
    const Case cases[] = {
        {R"({"check_interval_minutes":1})",
         [](const AppSettings& s) { EXPECT_EQ(s.check_interval_minutes, 5); }},
        {R"({"check_interval_minutes":"15.5","speech_rate_percent":"250"})",
         [](const AppSettings& s) {
             EXPECT_EQ(s.check_interval_minutes, 30);
             EXPECT_EQ(s.speech_rate_percent, 200);
         }},
        {R"({"language_voice_ids":["de","x"]})",
         [](const AppSettings& s) { EXPECT_EQ(s.language_voice_ids.value("de"), "Datei-Stimme"); }},
        {R"({"language_voice_ids":{"en":"Voice","de":""}})",
         [](const AppSettings& s) { EXPECT_EQ(s.language_voice_ids.keys(), QStringList{"en"}); }},
        {R"({"feed_category_filter":["Sport"," ","Kultur"],"main_window_state":"ZOOMED ","active":0})",
         [](const AppSettings& s) {
             EXPECT_EQ(s.feed_category_filter, "Sport|Kultur");
             EXPECT_EQ(s.main_window_state, "zoomed");
             EXPECT_FALSE(s.active);
         }},
        {R"({"feed_paned_fraction":"breit"})",
         [](const AppSettings& s) { EXPECT_EQ(s.feed_paned_fraction, 0.42); }},
        {R"(["not","an","object"])", [](const AppSettings& s) { EXPECT_EQ(s.check_interval_minutes, 77); }},
        {R"({"check_interval_minutes":)",
         [](const AppSettings& s) { EXPECT_EQ(s.check_interval_minutes, 77); }},
        {"", [](const AppSettings& s) { EXPECT_EQ(s.check_interval_minutes, 77); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mirror);
        set_raw(QString::fromUtf8(c.mirror));
        // Non-default starting values let each check tell a field the mirror replaced from one it
        // kept.
        AppSettings s; // as read from a file
        s.check_interval_minutes = 77;
        s.feed_paned_fraction = 0.3;
        s.language_voice_ids.insert(QStringLiteral("de"), QStringLiteral("Datei-Stimme"));
        restore_window_ui_state(s);
        c.check(s);
    }
}

#ifndef Q_OS_WIN
// Writing the same mirror again must recreate the vanished file, so the writer cannot skip a write
// only because the content is unchanged.
TEST_F(UiStateMirror, AnUnchangedMirrorIsWrittenAgainWhenItsFileWasRemoved) {
    write_window_ui_state_registry(customised());
    const QString config_file = QDir(qEnvironmentVariable("XDG_CONFIG_HOME"))
                                    .filePath(QStringLiteral("TovrikSoftware/Merevane Tray.conf"));
    ASSERT_TRUE(QFile::remove(config_file));
    write_window_ui_state_registry(customised());
    EXPECT_TRUE(QFileInfo::exists(config_file));
    AppSettings restored;
    restore_window_ui_state(restored);
    EXPECT_EQ(restored, customised());
}
#endif

TEST_F(UiStateMirror, MissingMirrorChangesNothing) {
    AppSettings s = customised();
    restore_window_ui_state(s);
    EXPECT_EQ(s, customised());
    // With nothing stored, the raw read yields a null QString.
    EXPECT_EQ(_read_window_ui_state_registry(), QString());
}

} // namespace
} // namespace merevane
