/*
 * Drives the feeds tab's suggestion table end to end against a local feed server and a temporary
 * data folder. It checks which catalog entry each way of adding takes, how the local catalog grows
 * and which sort choice survives a restart. The fixture's start writes settings with one own feed
 * and a catalog of three suggestions, then builds the application and the feeds page. It routes
 * the tab's information and error boxes into infos_ so tests can read them. background_refresh
 * rewrites the catalog with an extra first entry and runs the refresh handler at once, so a test
 * can rebuild the table between a user's choice and the action that uses it.
 */
#include "feed_catalog/feed_catalog.h"
#include "json_io/json_io.h"
#include "merevane_tray/feed_server.h"
#include "merevane_tray/feeds_area.h"
#include "merevane_tray/merevane_tray_app.h"
#include "merevane_tray/quiet_speech.h"
#include "merevane_tray/suggestion_area.h"
#include "support/test_files.h"
#include "ui/main_window/feed_form.h"
#include "ui/main_window/feeds_tab.h"
#include "ui/main_window/suggestions_table_model.h"
#include "ui/main_window/suggestions_view.h"

#include <QAction>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace merevane {
namespace {

using test::FeedServer;
using test::process_until;
using test::rss_document;

// A category no built-in suggestion has: with it as the filter, the table shows only the test's entries.
const QString CATEGORY = QStringLiteral("Medien");

class SuggestionsTest : public ::testing::Test {
protected:

    // The catalog in the data folder offers Quelle A, B and C (and Quelle 0 when `with_zero`).
    void write_catalog(bool with_zero) {
        // Each item's name comes from its path: "/b".mid(1).toUpper() gives "B", so the entry is
        // "Quelle B".
        QStringList items;
        QStringList paths{"/a", "/b", "/c"};
        // With with_zero the extra entry is first in the file, ahead of A, B and C.
        if (with_zero) {
            paths.prepend(QStringLiteral("/0"));
        }
        for (const QString& path : paths) {
            // Every entry carries CATEGORY and language "de", so the tab's category filter keeps
            // all of them visible.
            items.append(QStringLiteral(R"({"name": "Quelle %1", "url": "%2", "category": "%3", "language": "de",
                "enabled": true, "speech_enabled": false, "source": "Test", "status": "OK", "headline_count": 1})")
                             .arg(path.mid(1).toUpper(), server_->url(path), CATEGORY));
        }
        // The file goes under the data folder with the catalog library's file name, which is where
        // the application reads it; Truncate makes a second write replace the list instead of
        // appending to it.
        QFile file(QDir(data_->path()).filePath(QString::fromUtf8(feed_catalog::FEED_CATALOG_FILE_NAME)));
        // A fatal assertion here leaves only this helper, not the calling test.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QStringLiteral(R"({"schema": 1, "generated_at": "2026-05-17T04:00:00+00:00", "feeds": [%1]})")
                       .arg(items.join(QLatin1Char(',')))
                       .toUtf8());
    }

    // A background refresh finishes: it has written a new catalog file, and its handler runs on the UI
    // thread.
    void background_refresh() {
        // The new file must exist before the handler runs, because the handler reads the catalog
        // from disk.
        write_catalog(true);
        // The handler is called directly with an empty argument, so the rebuild happens
        // synchronously between two user steps.
        app_->suggestion_area()._handle_suggestion_catalog_refreshed({});
    }

    // A fresh data folder, feed server and application with the feeds tab shown.
    void start() {
        // start runs once per case in a loop, so any previous application, server and folder are
        // torn down first.
        stop();
        data_ = std::make_unique<QTemporaryDir>();
        server_ = std::make_unique<FeedServer>();
        // Every path either catalog or the own feed names is served, each with one headline whose
        // guid is "g" plus the path, for example "g/b".
        for (const QString& path : {QStringLiteral("/0"), QStringLiteral("/a"), QStringLiteral("/b"),
                                    QStringLiteral("/c"), QStringLiteral("/mine")}) {
            server_->serve(path, {200, rss_document({{"g" + path, "Meldung " + path}})});
        }
        // Cleared so each case counts only its own messages.
        infos_.clear();
        AppSettings settings;
        settings.feeds = {FeedConfig{QStringLiteral("Meins"), server_->url(QStringLiteral("/mine")), CATEGORY,
                                     QStringLiteral("de"), true, true}};
        // Only entries in CATEGORY are shown, so the built-in suggestions stay out of the table.
        settings.feed_category_filter = CATEGORY;
        // Switched on so the first test can check that adding a suggestion turns it off.
        settings.feed_current_only = true;
        // Saved before the application is built, so the constructor loads these settings.
        JsonSettingsStore(data_->path()).save(settings);
        // Without Quelle 0 the first table shows exactly A, B and C.
        write_catalog(false);
        app_ = std::make_unique<MerevaneTrayApp>(data_->path(), test::quiet_timings(5, 30));
        // page_ takes ownership of the page widget, so stop can delete it before the application
        // that created it.
        page_.reset(app_->feeds_area()._create_feeds_page(nullptr)->widget());
        tab_ = app_->feeds_area().feeds_page();
        ui::FeedsTabDialogs dialogs = ui::default_feeds_tab_dialogs();
        // Errors and information share infos_, so a test that expects no message checks one list.
        dialogs.information = [this](QWidget*, const QString& text) { infos_.append(text); };
        dialogs.error = [this](QWidget*, const QString& text) { infos_.append(text); };
        tab_->set_dialogs(dialogs);
        // A fixed size gives every row a visible rectangle for row_centre's mouse positions.
        tab_->resize(1100, 900);
        tab_->fill();
        tab_->show();
        view_ = tab_->suggestions_view();
    }

    // Workers are awaited first so no background check outlives the objects it uses; the page goes
    // before the application and the server before the folder.
    void stop() {
        if (app_) {
            app_->wait_for_workers(20000);
        }
        page_.reset();
        app_.reset();
        server_.reset();
        data_.reset();
    }

    void TearDown() override { stop(); }

    // Names in model row order, read from the name column.
    QStringList shown_names() const {
        QStringList names;
        for (int row = 0; row < view_->model()->rowCount(); ++row) {
            names.append(view_->model()->cell_text(row, ui::SUG_NAME));
        }
        return names;
    }

    // Viewport coordinates of the row's first cell, as mouse events on the table need.
    QPoint row_centre(int row) const {
        return view_->table()->visualRect(view_->model()->index(row, 0)).center();
    }

    // Selects the whole row and clears any other selection, as a click would, without sending
    // mouse events.
    void select_row(int row) {
        view_->table()->selectionModel()->select(view_->model()->index(row, 0),
                                                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }

    std::unique_ptr<QTemporaryDir> data_;
    std::unique_ptr<FeedServer> server_;
    std::unique_ptr<MerevaneTrayApp> app_;
    std::unique_ptr<QWidget> page_;
    ui::FeedsTab* tab_ = nullptr;
    ui::SuggestionsView* view_ = nullptr;
    QStringList infos_;
};

// Each way of adding takes the suggestion the user pointed at, although a background refresh rebuilt the
// table in between and moved every row down by one.
TEST_F(SuggestionsTest, EveryWayOfAddingTakesTheChosenSuggestionAcrossARebuild) {
    struct Case {
        const char* way;
        std::function<void()> act;
    };
    // Every case chooses row 1 (Quelle B) before the refresh; the refresh puts Quelle 0 in row 0,
    // so rows become 0, A, B, C, and an add that read row 1 at that point would take Quelle A.
    const QList<Case> cases{
        {"button",
         [this] {
             select_row(1);
             background_refresh();
             view_->add_button()->click();
         }},
        {"double click",
         [this] {
             // Press and release choose the row before the refresh; the double click is then sent
             // as one raw event to the same point.
             QWidget* viewport = view_->table()->viewport();
             const QPoint pos = row_centre(1);
             QTest::mousePress(viewport, Qt::LeftButton, {}, pos);
             QTest::mouseRelease(viewport, Qt::LeftButton, {}, pos);
             background_refresh();
             QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(pos), viewport->mapToGlobal(QPointF(pos)),
                             Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
             QCoreApplication::sendEvent(viewport, &dbl);
         }},
        {"context menu",
         [this] {
             // The menu is built for row 1 before the refresh; its third action is the one this
             // test triggers to add.
             std::unique_ptr<QMenu> menu(view_->_build_context_menu(row_centre(1)));
             ASSERT_TRUE(menu);
             background_refresh();
             menu->actions().at(2)->trigger();
         }},
        {"empty form",
         [this] {
             // With an empty form, the save button falls back to the selected suggestion.
             tab_->clear_feed_form();
             select_row(1);
             background_refresh();
             tab_->action_button(QStringLiteral("Hinzufügen / speichern"))->click();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.way);
        // A fresh application for every case, so the feed counts and server hits start from zero.
        start();
        ASSERT_EQ(shown_names(), (QStringList{"Quelle A", "Quelle B", "Quelle C"}));
        c.act();

        const QString url = server_->url(QStringLiteral("/b"));
        // The own feed plus the one added suggestion.
        ASSERT_EQ(app_->settings().feeds.size(), 2);
        EXPECT_EQ(app_->settings().feeds.last(), (FeedConfig{QStringLiteral("Quelle B"), url, CATEGORY,
                                                             QStringLiteral("de"), true, false}));
        EXPECT_TRUE(infos_.isEmpty()) << infos_.join(QLatin1Char('|')).toStdString();
        EXPECT_FALSE(app_->settings().feed_current_only);
        // Quelle B has left the table because it is now configured, and the refreshed catalog adds
        // Quelle 0.
        EXPECT_EQ(shown_names(), (QStringList{"Quelle 0", "Quelle A", "Quelle C"}));
        // The new feed is selected in the feeds table and its form.
        EXPECT_EQ(tab_->form()->url(), url);
        // Adding starts a check of the new feed only; waiting lets its hits be counted.
        ASSERT_TRUE(process_until([this] { return app_->feeds_area().feed_check_running_urls().isEmpty(); }));
        ASSERT_TRUE(app_->wait_for_workers(20000));
        // One request to "/b" and none to the other suggestions shows the check fetched only the
        // added feed.
        EXPECT_EQ(server_->hits(QStringLiteral("/b")), 1);
        for (const QString& path : {QStringLiteral("/0"), QStringLiteral("/a"), QStringLiteral("/c")}) {
            EXPECT_EQ(server_->hits(path), 0) << path.toStdString();
        }
        // The status records the single headline the server serves.
        EXPECT_EQ(app_->settings().feed_statuses.value(url).headline_count, 1);
    }
}

TEST_F(SuggestionsTest, AnEmptyFormAddsOnlyASuggestionTheUserChose) {
    start();
    ASSERT_EQ(shown_names(), (QStringList{"Quelle A", "Quelle B", "Quelle C"}));
    // The refill selected the first suggestion by itself: saving an empty form does not take it.
    ASSERT_FALSE(view_->table()->selectionModel()->selectedRows().isEmpty());
    tab_->clear_feed_form();
    // Two saves and two messages: the automatically selected row is never taken.
    for (int click = 0; click < 2; ++click) {
        tab_->action_button(QStringLiteral("Hinzufügen / speichern"))->click();
    }
    EXPECT_EQ(app_->settings().feeds.size(), 1);
    EXPECT_EQ(infos_, (QStringList{QStringLiteral("Bitte Name und RSS-URL eintragen."),
                                   QStringLiteral("Bitte Name und RSS-URL eintragen.")}));

    // Chosen with a click, it is added; the row selected after that refill is not taken by itself.
    QTest::mouseClick(view_->table()->viewport(), Qt::LeftButton, {}, row_centre(1));
    infos_.clear();
    tab_->action_button(QStringLiteral("Hinzufügen / speichern"))->click();
    ASSERT_EQ(app_->settings().feeds.size(), 2);
    EXPECT_EQ(app_->settings().feeds.last().url, server_->url(QStringLiteral("/b")));
    // After the add, the refill selects a row by itself again; saving an empty form still refuses.
    tab_->clear_feed_form();
    tab_->action_button(QStringLiteral("Hinzufügen / speichern"))->click();
    EXPECT_EQ(app_->settings().feeds.size(), 2);
    EXPECT_EQ(infos_, QStringList{QStringLiteral("Bitte Name und RSS-URL eintragen.")});
    // Waits for the added feed's check before teardown.
    ASSERT_TRUE(process_until([this] { return app_->feeds_area().feed_check_running_urls().isEmpty(); }));
}

TEST_F(SuggestionsTest, AnEditedFeedsOldAddressIsNoSuggestion) {
    start();
    server_->serve(QStringLiteral("/neu"), {200, rss_document({{"gn", "Meldung neu"}})});
    const QString old_url = server_->url(QStringLiteral("/mine"));
    // The old address gets a stored status with a check time before it is edited.
    FeedStatus checked;
    checked.last_checked_iso = QStringLiteral("2026-05-17T04:00:00+00:00");
    app_->settings().feed_statuses.insert(old_url, checked);
    // start turned the current-feed filter on; this toggle switches it.
    tab_->toggle_current_feed_filter();
    // Renamed first, then moved to a new address: both saves enter the local catalog.
    for (const auto& [name, url] :
         {std::pair{QStringLiteral("Mein Blog"), old_url},
          std::pair{QStringLiteral("Mein Blog"), server_->url(QStringLiteral("/neu"))}}) {
        // Selecting by the feed's current address first loads it into the form; the second save
        // replaces that address.
        tab_->_select_feed_by_url(app_->settings().feeds.at(0).url);
        ASSERT_EQ(tab_->form()->url(), app_->settings().feeds.at(0).url);
        tab_->form()->set_name(name);
        tab_->form()->set_url(url);
        tab_->save_feed_from_form();
    }
    ASSERT_EQ(app_->settings().feeds.size(), 1);
    ASSERT_EQ(app_->settings().feeds.at(0).url, server_->url(QStringLiteral("/neu")));
    ASSERT_TRUE(process_until([this] { return app_->feeds_area().feed_check_running_urls().isEmpty(); }));
    ASSERT_TRUE(app_->wait_for_workers(20000));
    QCoreApplication::processEvents();
    EXPECT_EQ(shown_names(), (QStringList{"Quelle A", "Quelle B", "Quelle C"}));
    // Suggestions other than the configured feed must never offer the address the feed had before
    // the edit.
    for (const FeedConfig& suggestion :
         app_->suggestion_area()._available_feed_suggestions({app_->settings().feeds.at(0).url})) {
        EXPECT_NE(suggestion.url, old_url) << suggestion.name.toStdString();
    }
}

TEST_F(SuggestionsTest, AMenuOpenedBeforeTheSuggestionWasAddedSaysSoInsteadOfAddingAnother) {
    start();
    // The menu is built for row 0 while Quelle A is still a suggestion.
    std::unique_ptr<QMenu> menu(view_->_build_context_menu(row_centre(0)));
    ASSERT_TRUE(menu);
    select_row(0);
    view_->add_button()->click();
    ASSERT_EQ(app_->settings().feeds.size(), 2);
    // Triggered after the button added the same entry, the stale menu must not add a second copy.
    menu->actions().at(2)->trigger();
    EXPECT_EQ(app_->settings().feeds.size(), 2);
    EXPECT_EQ(infos_, QStringList{QStringLiteral("Dieser Vorschlag ist bereits in der Feedliste.")});
}

TEST_F(SuggestionsTest, FeedListChangesEnterTheLocalCatalogAndDropTheCachedMap) {
    start();
    // The catalog is loaded once the page is filled.
    EXPECT_FALSE(app_->suggestion_area()._suggestion_catalog().empty());
    tab_->set_language_filter(QStringLiteral("fr"));
    // With language "fr" no row matches; the label reports the count of all suggestions available
    // apart from the own feed.
    EXPECT_EQ(
        view_->message_label()->text(),
        QStringLiteral("Mit diesen Auswahlbedingungen können keine Vorschläge angezeigt werden. Es gibt aber "
                       "insgesamt %1 Vorschläge.")
            .arg(app_->suggestion_area()
                     ._available_feed_suggestions({server_->url(QStringLiteral("/mine"))})
                     .size()));
    // The same call again lifts the filter: the later check finds Quelle A taken from row 0 and
    // only B and C left.
    tab_->set_language_filter(QStringLiteral("fr"));
    select_row(0);
    view_->add_button()->click();

    // The local catalog file is read straight from disk to see which entries carry the user
    // source.
    QFile file(app_->suggestion_area()._local_suggestion_catalog_path());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const json::ParseResult parsed = json::parse(file.readAll());
    ASSERT_TRUE(parsed.ok());
    QStringList user_urls;
    for (const json::Value& item : json::member(parsed.document, "feeds")->GetArray()) {
        if (json::to_text(*json::member(item, "source")) == QString::fromUtf8(feed_catalog::USER_FEED_CATALOG_SOURCE)) {
            user_urls.append(json::to_text(*json::member(item, "url")));
        }
    }
    // The configured feed that was not in the catalog is there now; the added suggestion keeps its entry.
    EXPECT_EQ(user_urls, QStringList{server_->url(QStringLiteral("/mine"))});
    EXPECT_EQ(shown_names(), (QStringList{"Quelle B", "Quelle C"}));
}

TEST_F(SuggestionsTest, TheSortChoiceIsSavedAndTakenAtTheNextStart) {
    start();
    // The second call with the same column is what leads to the reverse order saved below.
    view_->sort_suggestion_table(QStringLiteral("count"));
    view_->sort_suggestion_table(QStringLiteral("count"));
    // Read from disk, so the choice was saved without any further step.
    const AppSettings saved = JsonSettingsStore(data_->path()).load();
    EXPECT_EQ(saved.suggestion_sort_column, QStringLiteral("count"));
    EXPECT_TRUE(saved.suggestion_sort_reverse);

    // The old page goes before its application is replaced.
    page_.reset();
    // The new application reads the same data folder, as a restart would.
    app_ = std::make_unique<MerevaneTrayApp>(data_->path(), test::quiet_timings(5, 30));
    page_.reset(app_->feeds_area()._create_feeds_page(nullptr)->widget());
    app_->feeds_area().feeds_page()->fill();
    ui::SuggestionsView* view = app_->feeds_area().feeds_page()->suggestions_view();
    EXPECT_EQ(view->sort_column(), QStringLiteral("count"));
    EXPECT_TRUE(view->sort_reverse());
    // The header arrow shows the restored reverse order.
    EXPECT_EQ(view->model()->headerData(ui::SUG_COUNT, Qt::Horizontal).toString(), QStringLiteral("Meldungen ↓"));
}

} // namespace
} // namespace merevane
