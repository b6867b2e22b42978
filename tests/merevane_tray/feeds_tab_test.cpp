/*
 * Drives the feeds tab of the whole application through FeedsTabThroughApp and checks what each
 * user action leaves behind: the settings in memory and as saved to the data folder, the local
 * FeedServer's hit counts, the table's cells and headings, and the texts collected by the stubbed
 * dialogs. Each fixture test first serves its feeds, starts the application on a list pointing at
 * that server, then works the form, the table selection and the buttons. Feed checks finish
 * asynchronously, so tests wait with process_until, mostly through checks_done, before reading
 * results. A few plain tests cover the delete question on its own and what a restart does to
 * stored statuses.
 */
#include "merevane_tray/check_area.h"
#include "merevane_tray/feed_server.h"
#include "merevane_tray/feeds_area.h"
#include "merevane_tray/feeds_tab_fixture.h"
#include "merevane_tray/merevane_tray_app.h"
#include "merevane_tray/opml_area.h"
#include "merevane_tray/opml_exchange.h"
#include "merevane_tray/quiet_speech.h"
#include "merevane_tray/tray_area.h"
#include "rss_service/fetch.h"
#include "support/test_files.h"
#include "ui/main_window/feed_form.h"
#include "ui/main_window/feeds_tab.h"
#include "ui/main_window/feeds_table_model.h"
#include "ui/main_window/suggestions_view.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

namespace merevane {
namespace {

using test::CannedResponse;
using test::feed;
using test::FeedServer;
using test::process_until;
using test::rss_document;
using ui::FeedsTab;

// Adds selection and waiting helpers on top of the shared fixture; positions are indexes into the
// settings' feed list, not table rows.
class FeedsTabTest : public test::FeedsTabThroughApp {
protected:
    // Each position is mapped to its current row, since sorting and filtering reorder rows, and
    // the whole row from column 0 to the last column is selected; ClearAndSelect drops any earlier
    // selection in the same call.
    void select_positions(const QList<int>& positions) {
        QItemSelection selection;
        for (const int position : positions) {
            const int row = tab_->model()->row_of_position(position);
            selection.select(tab_->model()->index(row, 0),
                             tab_->model()->index(row, ui::FEED_COLUMN_COUNT - 1));
        }
        tab_->table()->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    }

    // True only if both waits finish before process_until gives up: first the running-URL set
    // empties, then no single check is still in flight.
    bool checks_done() {
        return process_until([this] { return app_->feeds_area().feed_check_running_urls().isEmpty(); }) &&
               process_until([this] {
                   return tab_->model()->rowCount() >= 0 && app_->feeds_area().single_checks_in_flight() == 0;
               });
    }

    // Names in settings order, used to compare the whole feed list in one expectation.
    QStringList feed_names() const {
        QStringList names;
        for (const FeedConfig& f : app_->settings().feeds) {
            names.append(f.name);
        }
        return names;
    }
};

TEST_F(FeedsTabTest, AddingAFeedSavesItChecksItOnceAndStoresItsHeadlinesWithoutPopup) {
    server_.serve(QStringLiteral("/neu"),
                  {200, rss_document({{"g1", "Erste Meldung"}, {"g2", "Zweite Meldung"}})});
    start({feed("Alt", server_.url(QStringLiteral("/alt")))});
    tab_->form()->set_name(QStringLiteral("Neuer Feed"));
    // The surrounding spaces are there to show that the saved address is trimmed, as the check
    // below against the bare URL expects.
    tab_->form()->set_url(QStringLiteral("  ") + server_.url(QStringLiteral("/neu")) + QStringLiteral(" "));
    tab_->action_button(QStringLiteral("Hinzufügen / speichern"))->click();

    const QString url = server_.url(QStringLiteral("/neu"));
    ASSERT_EQ(app_->settings().feeds.size(), 2);
    EXPECT_EQ(app_->settings().feeds.last().url, url);
    EXPECT_EQ(JsonSettingsStore(data_.path()).load().feeds.last().name, QStringLiteral("Neuer Feed"));
    // The check starts right on the click, so the URL is already in the running set before any
    // event has been processed.
    EXPECT_TRUE(app_->feeds_area().feed_check_running_urls().contains(url));
    ASSERT_TRUE(checks_done());

    // "/alt" is never served, so zero hits there proves that adding a feed checks only the new
    // one.
    EXPECT_EQ(server_.hits(QStringLiteral("/neu")), 1);
    EXPECT_EQ(server_.hits(QStringLiteral("/alt")), 0);
    const FeedStatus status = app_->settings().feed_statuses.value(url);
    EXPECT_EQ(status.headline_count, 2);
    EXPECT_TRUE(status.last_error.isEmpty());
    int stored = 0;
    for (const Headline& headline : app_->settings().recent_headlines) {
        stored += headline.feed_url == url ? 1 : 0;
    }
    EXPECT_EQ(stored, 2);
    // Both guids are recorded as seen, which is why the check raises no popup for them.
    EXPECT_EQ(app_->settings().seen_uids.size(), 2);
    EXPECT_EQ(app_->tray_area().popup(), nullptr);
    EXPECT_EQ(app_->tray_area().status_text(), QStringLiteral("Feed geprüft: Neuer Feed (2 Schlagzeilen)"));
    // The new feed is the selected row, and the table shows its result.
    ASSERT_EQ(tab_->_selected_feed_indexes(), QList<int>{1});
    // Position 1 is the appended feed; its row is looked up because the table may order rows
    // differently.
    const int row = tab_->model()->row_of_position(1);
    EXPECT_EQ(tab_->model()->cell_text(row, ui::COL_COUNT), QStringLiteral("2"));
    EXPECT_EQ(JsonSettingsStore(data_.path()).load().feed_statuses.value(url).headline_count, 2);
}

TEST_F(FeedsTabTest, SavingTheAddressOfAnExistingFeedWithoutSelectionReplacesItInPlace) {
    start({feed("Eins", server_.url(QStringLiteral("/1"))), feed("Zwei", server_.url(QStringLiteral("/2")))});
    tab_->form()->set_name(QStringLiteral("Eins neu"));
    tab_->form()->set_url(server_.url(QStringLiteral("/1")));
    // No row is selected, so the form's address decides which feed is edited: the one with "/1"
    // keeps its place instead of a third entry being appended.
    tab_->save_feed_from_form();
    EXPECT_EQ(feed_names(), (QStringList{"Eins neu", "Zwei"}));
    // The address did not change, so no check is started and the peak of single checks stays 0.
    EXPECT_TRUE(app_->feeds_area().feed_check_running_urls().isEmpty());
    EXPECT_EQ(app_->feeds_area().single_checks_peak(), 0);
}

TEST_F(FeedsTabTest, ChangingTheAddressOfTheSelectedFeedMovesItsStatusAndChecksIt) {
    server_.serve(QStringLiteral("/neu"), {200, rss_document({{"g1", "Meldung"}})});
    const QString old_url = server_.url(QStringLiteral("/alt"));
    const QString new_url = server_.url(QStringLiteral("/neu"));
    // The status is stored under the old address before start, so the test can see it move with
    // the address.
    settings_.feed_statuses.insert(old_url, FeedStatus{.error_count = 7});
    start({feed("Eins", old_url), feed("Zwei", server_.url(QStringLiteral("/2")))});
    select_positions({0});
    EXPECT_EQ(tab_->form()->url(), old_url);
    tab_->form()->set_url(new_url);
    tab_->save_feed_from_form();
    EXPECT_EQ(app_->settings().feeds.size(), 2);
    EXPECT_EQ(app_->settings().feeds.first().url, new_url);
    // The old key is removed rather than copied, so the status exists only under the new address.
    EXPECT_FALSE(app_->settings().feed_statuses.contains(old_url));
    EXPECT_EQ(tab_->_selected_feed_indexes(), QList<int>{0});
    ASSERT_TRUE(checks_done());
    EXPECT_EQ(server_.hits(QStringLiteral("/neu")), 1);
    // After the check of the new address, error_count still reads 7.
    EXPECT_EQ(app_->settings().feed_statuses.value(new_url).error_count, 7);
}

// Refills after a toggle or a check keep the selection, so the next save edits the feed in the form.
TEST_F(FeedsTabTest, RefillsKeepTheSelectionSoSaveEditsInsteadOfAppending) {
    start({feed("Eins", server_.url(QStringLiteral("/1"))), feed("Zwei", server_.url(QStringLiteral("/2")))});
    select_positions({1});
    // Disabling feeds[1] also updates the form, which still shows the selected feed.
    tab_->toggle_selected_feeds();
    EXPECT_FALSE(app_->settings().feeds[1].enabled);
    EXPECT_FALSE(tab_->form()->enabled());
    // Without the kept selection the following save would find no selected row and append a third
    // feed.
    tab_->refresh();
    ASSERT_EQ(tab_->_selected_feed_indexes(), QList<int>{1});
    tab_->form()->set_name(QStringLiteral("Zwei umbenannt"));
    tab_->save_feed_from_form();
    EXPECT_EQ(feed_names(), (QStringList{"Eins", "Zwei umbenannt"}));
    EXPECT_FALSE(app_->settings().feeds[1].enabled);
}

TEST_F(FeedsTabTest, EditingAFeedKeepsACategoryOutsideTheList) {
    start({feed("Zoo", server_.url(QStringLiteral("/z")), QStringLiteral("Zoologie"))});
    select_positions({0});
    // "Zoologie" is not one of the list's categories but is still shown when the feed is loaded.
    EXPECT_EQ(tab_->form()->category(), QStringLiteral("Zoologie"));
    tab_->form()->set_name(QStringLiteral("Zoo-Nachrichten"));
    tab_->save_feed_from_form();
    EXPECT_EQ(app_->settings().feeds[0].category, QStringLiteral("Zoologie"));
    tab_->clear_feed_form();
    // After clearing, the form falls back to "Politik" and the box is expected to hold 16 entries.
    EXPECT_EQ(tab_->form()->category(), QStringLiteral("Politik"));
    EXPECT_EQ(tab_->form()->category_box()->count(), 16);
}

TEST_F(FeedsTabTest, ActionsWithoutWhatTheyNeedExplainWhy) {
    start({feed("Eins", server_.url(QStringLiteral("/1")))});
    // With a suggestion selected, saving the empty form would add that suggestion.
    tab_->suggestions_view()->table()->selectionModel()->clear();
    // Each case pairs an action with the one information text it must produce when its input is
    // missing.
    struct Case {
        std::function<void()> action;
        QString message;
    };
    const QList<Case> cases{
        {[this] { tab_->save_feed_from_form(); }, QStringLiteral("Bitte Name und RSS-URL eintragen.")},
        {[this] { tab_->test_feed_from_form(); }, QStringLiteral("Bitte eine RSS-URL eintragen.")},
        {[this] {
             // The name is cleared again after the save so the next case starts with an empty
             // form.
             tab_->form()->set_name(QStringLiteral("Nur ein Name"));
             tab_->save_feed_from_form();
             tab_->form()->set_name({});
         },
         QStringLiteral("Bitte eine RSS-URL eintragen.")},
        {[this] {
             // The address is never fetched, because the missing name stops the save first.
             tab_->form()->set_url(QStringLiteral("http://127.0.0.1:1/x"));
             tab_->save_feed_from_form();
             tab_->form()->set_url({});
         },
         QStringLiteral("Bitte einen Namen für den RSS-Feed eintragen.")},
        {[this] { tab_->delete_selected_feed(); }, QStringLiteral("Bitte zuerst einen RSS-Feed auswählen.")},
        {[this] { tab_->toggle_selected_feeds(); },
         QStringLiteral("Bitte zuerst einen oder mehrere RSS-Feeds markieren.")},
        {[this] { tab_->toggle_selected_feed_speech(); },
         QStringLiteral("Bitte zuerst einen oder mehrere RSS-Feeds markieren.")},
        {[this] { tab_->check_selected_feeds_once(); },
         QStringLiteral("Bitte zuerst einen oder mehrere RSS-Feeds markieren.")},
        {[this] { tab_->open_selected_feed_url(); },
         QStringLiteral("Bitte zuerst einen RSS-Feed markieren.")},
    };
    for (const Case& c : cases) {
        // infos_ is cleared per case, so the expectation demands exactly one message from that
        // action alone.
        infos_.clear();
        c.action();
        EXPECT_EQ(infos_, QStringList{c.message});
    }
    // None of the refused actions changed the list.
    EXPECT_EQ(feed_names(), QStringList{"Eins"});
}

TEST_F(FeedsTabTest, DeletingAsksOnceAndRemovesEveryFeedOfTheChosenAddresses) {
    QList<FeedConfig> feeds;
    for (int i = 0; i < 10; ++i) {
        feeds.append(feed(QStringLiteral("Feed %1").arg(i), server_.url(QStringLiteral("/%1").arg(i))));
    }
    // "Doppelt" shares the address "/0" with "Feed 0", which makes 11 entries but only 10
    // addresses.
    feeds.append(feed(QStringLiteral("Doppelt"), server_.url(QStringLiteral("/0"))));
    start(feeds);

    // The question is declined, so nothing is deleted and the list keeps all 11 feeds.
    answer_ = false;
    tab_->delete_feed_indexes({0});
    EXPECT_EQ(questions_, QStringList{QStringLiteral("RSS-Feed wirklich löschen?\n\nFeed 0")});
    EXPECT_EQ(app_->settings().feeds.size(), 11);

    answer_ = true;
    questions_.clear();
    // A click on the delete cell of the row asks for that feed.
    emit tab_->table()->clicked(tab_->model()->index(tab_->model()->row_of_position(0), ui::COL_DELETE));
    EXPECT_EQ(questions_.size(), 1);
    // Both entries of the address went.
    EXPECT_EQ(app_->settings().feeds.size(), 9);
    EXPECT_FALSE(feed_names().contains(QStringLiteral("Doppelt")));

    questions_.clear();
    // The nine remaining feeds, "Feed 1" to "Feed 9", sit at positions 0 to 8.
    select_positions({0, 1, 2, 3, 4, 5, 6, 7, 8});
    tab_->delete_selected_feed();
    ASSERT_EQ(questions_.size(), 1);
    // Nine chosen feeds: all nine are named.
    EXPECT_EQ(questions_[0],
              QStringLiteral("9 RSS-Feeds wirklich löschen?\n\nFeed 1\nFeed 2\nFeed 3\nFeed 4\n"
                             "Feed 5\nFeed 6\nFeed 7\nFeed 8\nFeed 9"));
    EXPECT_TRUE(app_->settings().feeds.isEmpty());
    // The selection goes away with the deleted rows.
    EXPECT_TRUE(tab_->_selected_feed_indexes().isEmpty());
}

TEST(DeleteQuestion, NamesEveryChosenFeedOrCountsTheRest) {
    // Builds the list "Feed 1" to "Feed <count>".
    const auto names = [](int count) {
        QStringList list;
        for (int i = 1; i <= count; ++i) {
            list.append(QStringLiteral("Feed %1").arg(i));
        }
        return list;
    };
    struct Case {
        int count;
        QString expected;
    };
    // Up to nine feeds are all named; from ten on, only the first eight are named and the rest are
    // counted, so 10 gives "und 2 weitere" and 250 gives 250 - 8 = 242; a single feed gets the
    // heading without a number.
    const Case cases[] = {
        {1, QStringLiteral("RSS-Feed wirklich löschen?\n\nFeed 1")},
        {2, QStringLiteral("2 RSS-Feeds wirklich löschen?\n\nFeed 1\nFeed 2")},
        {9, QStringLiteral("9 RSS-Feeds wirklich löschen?\n\nFeed 1\nFeed 2\nFeed 3\nFeed 4\nFeed 5\nFeed 6\n"
                           "Feed 7\nFeed 8\nFeed 9")},
        {10,
         QStringLiteral("10 RSS-Feeds wirklich löschen?\n\nFeed 1\nFeed 2\nFeed 3\nFeed 4\nFeed 5\nFeed 6\n"
                        "Feed 7\nFeed 8\n... und 2 weitere")},
        {250, QStringLiteral("250 RSS-Feeds wirklich löschen?\n\nFeed 1\nFeed 2\nFeed 3\nFeed 4\nFeed 5\n"
                             "Feed 6\nFeed 7\nFeed 8\n... und 242 weitere")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ui::delete_question_text(names(c.count)), c.expected) << c.count;
    }
}

TEST(DeleteQuestion, NoIsTheDefaultAndTheEscapeAnswer) {
    // The box is tested without showing it, so no user input is needed.
    std::unique_ptr<QMessageBox> box(
        ui::delete_question_box(nullptr, QStringLiteral("RSS-Feed wirklich löschen?")));
    ASSERT_NE(box->button(QMessageBox::No), nullptr);
    EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
    EXPECT_EQ(box->escapeButton(), box->button(QMessageBox::No));
    // Plain text keeps feed names that contain markup from being rendered as rich text.
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
}

TEST_F(FeedsTabTest, DeletingAPlainAddressKeepsItsConfiguredHttpsTwin) {
    const QString plain = server_.url(QStringLiteral("/zwilling"));
    ASSERT_TRUE(plain.startsWith(QStringLiteral("http://127.0.0.1:")));
    // The HTTPS form of the same address, configured as a separate feed.
    const QString secure = https_upgrade_url(plain);
    start({feed("Plain", plain), feed("Sicher", secure)});
    // The secure feed's status is inserted after start so that deleting the plain twin can be seen
    // to leave it in place.
    app_->settings().feed_statuses.insert(secure, FeedStatus{});
    tab_->delete_feed_indexes({0});
    EXPECT_EQ(feed_names(), QStringList{"Sicher"});
    EXPECT_TRUE(app_->settings().feed_statuses.contains(secure));

    // A check moved the chosen plain feed to its HTTPS address while the box was open: that is the feed
    // the user chose, and it goes.
    app_->settings().feeds = {feed("Plain", plain), feed("Anderer", server_.url(QStringLiteral("/anderer")))};
    // The list was replaced directly in the settings, so the tab is told to rebuild its model
    // before rows are chosen.
    tab_->feed_list_changed();
    // These dialogs replace the fixture's, so questions are not recorded in this part and the
    // answer is always yes.
    ui::FeedsTabDialogs dialogs;
    dialogs.information = [this](QWidget*, const QString& text) { infos_.append(text); };
    dialogs.question = [this, secure](QWidget*, const QString&) {
        // The chosen feed's address changes while the question is open; the deletion must still
        // remove that feed and not "Anderer".
        app_->settings().feeds[0].url = secure;
        return true;
    };
    tab_->set_dialogs(dialogs);
    tab_->delete_feed_indexes({0});
    EXPECT_EQ(feed_names(), QStringList{"Anderer"});
}

TEST_F(FeedsTabTest, FilterButtonsLeaveALoadedFeedAsItIs) {
    FeedConfig german = feed("Deutscher Feed", server_.url(QStringLiteral("/de")));
    // Speech is switched off so that the comparison below would catch a save that put the form's
    // default back.
    german.speech_enabled = false;
    start({german, feed("Zweiter", server_.url(QStringLiteral("/2")))});
    select_positions({0});
    ASSERT_EQ(tab_->form()->url(), german.url);
    tab_->filter_button(QStringLiteral("category"), QStringLiteral("Sport"))->click();
    tab_->filter_button(QStringLiteral("language"), QStringLiteral("en"))->click();
    // The filter clicks changed the filters but left the loaded feed's category and language in
    // the form.
    EXPECT_EQ(tab_->form()->category(), QStringLiteral("Politik"));
    EXPECT_EQ(tab_->form()->language(), QStringLiteral("de"));
    tab_->action_button(QStringLiteral("Hinzufügen / speichern"))->click();
    // Saving the unchanged form gives back the feed exactly as loaded, in memory and in the saved
    // file.
    EXPECT_EQ(app_->settings().feeds.at(0), german);
    EXPECT_EQ(JsonSettingsStore(data_.path()).load().feeds.at(0), german);
    EXPECT_TRUE(errors_.isEmpty());

    // A new feed still takes the buttons' values as presets.
    tab_->clear_feed_form();
    tab_->filter_button(QStringLiteral("category"), QStringLiteral("Wissenschaft"))->click();
    tab_->filter_button(QStringLiteral("language"), QStringLiteral("fr"))->click();
    EXPECT_EQ(tab_->form()->category(), QStringLiteral("Wissenschaft"));
    EXPECT_EQ(tab_->form()->language(), QStringLiteral("fr"));
}

TEST_F(FeedsTabTest, SwitchingFlagsTurnsAllOnWhenOneIsOff) {
    start({feed("A", server_.url(QStringLiteral("/a"))), feed("B", server_.url(QStringLiteral("/b")))});
    select_positions({0, 1});
    // Both are on, so toggling turns both off.
    tab_->toggle_selected_feeds();
    EXPECT_FALSE(app_->settings().feeds[0].enabled || app_->settings().feeds[1].enabled);
    select_positions({0});
    // Only A is selected, so A alone comes back on.
    tab_->toggle_selected_feeds();
    select_positions({0, 1});
    // A is on and B is off; since one of the pair is off, toggling turns both on rather than
    // flipping each.
    tab_->toggle_selected_feeds();
    EXPECT_TRUE(app_->settings().feeds[0].enabled && app_->settings().feeds[1].enabled);
    // Speech is on for both, so the toggle turns it off for both, and the form and the table
    // follow.
    tab_->toggle_selected_feed_speech();
    EXPECT_FALSE(app_->settings().feeds[0].speech_enabled || app_->settings().feeds[1].speech_enabled);
    EXPECT_FALSE(tab_->form()->speech_enabled());
    const int row = tab_->model()->row_of_position(1);
    EXPECT_EQ(tab_->model()->cell_text(row, ui::COL_SPEECH), QStringLiteral("Stumm"));
    EXPECT_FALSE(JsonSettingsStore(data_.path()).load().feeds[1].speech_enabled);
}

TEST_F(FeedsTabTest, CheckingAllOfFiveHundredFeedsSavesAndRefillsOnceAndBoundsTheFetches) {
    QList<FeedConfig> feeds;
    for (int i = 0; i < 500; ++i) {
        const QString path = QStringLiteral("/f%1").arg(i);
        server_.serve(
            path, {200, rss_document({{QStringLiteral("g%1").arg(i), QStringLiteral("Meldung %1").arg(i)}})});
        feeds.append(feed(QStringLiteral("Feed %1").arg(i), server_.url(path)));
    }
    start(feeds);
    // Ctrl+A is sent straight to the table, which selects all 500 rows and makes row 0 current.
    QKeyEvent ctrl_a(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier);
    QCoreApplication::sendEvent(tab_->table(), &ctrl_a);
    ASSERT_EQ(tab_->_selected_feed_indexes().size(), 500);
    EXPECT_EQ(tab_->table()->currentIndex().row(), 0);
    EXPECT_EQ(tab_->form()->name(), QStringLiteral("Feed 0"));

    // Counters are taken after start so that only the batch check's own save and refill are
    // counted.
    const int saves = app_->settings_saves();
    const int refills = tab_->refill_count();
    tab_->check_selected_feeds_once();
    // Marking 500 feeds as being checked costs one save and one refill, not one per feed.
    EXPECT_EQ(app_->settings_saves(), saves + 1);
    EXPECT_EQ(tab_->refill_count(), refills + 1);
    EXPECT_EQ(app_->feeds_area().feed_check_running_urls().size(), 500);
    // Row 0 shows the "being checked" status text as soon as the check starts.
    EXPECT_EQ(tab_->model()->cell_text(0, ui::COL_STATUS), QStringLiteral("Wird geprüft..."));
    EXPECT_EQ(tab_->_selected_feed_indexes().size(), 500);

    ASSERT_TRUE(
        process_until([this] { return app_->feeds_area().feed_check_running_urls().isEmpty(); }, 240000));
    // At no moment were more than four single checks running.
    EXPECT_LE(app_->feeds_area().single_checks_peak(), 4);
    EXPECT_GE(app_->feeds_area().single_checks_peak(), 1);
    EXPECT_EQ(app_->settings().feed_statuses.value(feeds[499].url).headline_count, 1);
    EXPECT_EQ(app_->settings().recent_headlines.size() > 0, true);
    // Every recorded GUI latency event fails the test, naming its action and duration.
    for (const GuiLatencyEvent& event : app_->latency_monitor().gui_latency_events()) {
        ADD_FAILURE() << event.action.toStdString() << " " << event.elapsed_seconds;
    }
}

TEST_F(FeedsTabTest, TwoQuickChecksOfOneFeedFetchItOnce) {
    server_.serve(QStringLiteral("/a"), {200, rss_document({{"g1", "Meldung"}})});
    start({feed("A", server_.url(QStringLiteral("/a")))});
    select_positions({0});
    tab_->check_selected_feeds_once();
    // The second call comes while the first fetch is still running and must not start another.
    tab_->check_selected_feeds_once();
    ASSERT_TRUE(checks_done());
    EXPECT_EQ(server_.hits(QStringLiteral("/a")), 1);
}

TEST_F(FeedsTabTest, AResultForAFeedDeletedMeanwhileIsDropped) {
    // The third field is never_answer, so this check hangs until the feed-check deadline below.
    server_.serve(QStringLiteral("/still"), CannedResponse{200, {}, true});
    start({feed("A", server_.url(QStringLiteral("/still"))), feed("B", server_.url(QStringLiteral("/b")))});
    app_->feeds_area().set_feed_check_deadline_ms(1500);
    select_positions({0});
    tab_->check_selected_feeds_once();
    // The feed is deleted while its check is still waiting on the silent server.
    tab_->delete_feed_indexes({0});
    ASSERT_TRUE(checks_done());
    // The late result for the deleted address is dropped instead of creating a status for it.
    EXPECT_FALSE(app_->settings().feed_statuses.contains(server_.url(QStringLiteral("/still"))));
    EXPECT_EQ(feed_names(), QStringList{"B"});
}

TEST_F(FeedsTabTest, FeedTestAgainstASilentServerLeavesTheWindowResponsive) {
    server_.serve(QStringLiteral("/still"), CannedResponse{200, {}, true});
    // The fetch timeout is 60 s, so the 2000 ms check deadline set below is what ends the test.
    start({feed("B", server_.url(QStringLiteral("/b")))}, 60);
    app_->feeds_area().set_feed_check_deadline_ms(2000);
    tab_->form()->set_url(server_.url(QStringLiteral("/still")));
    int ticks = 0;
    QTimer ticker;
    // The ticker counts event-loop turns every 50 ms; more than five ticks shows the loop kept
    // running during the test.
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(50);
    tab_->test_feed_from_form();
    EXPECT_TRUE(tab_->feed_test_running());
    EXPECT_FALSE(tab_->action_button(QStringLiteral("Feed prüfen"))->isEnabled());
    // The second start is ignored, which the single error below confirms.
    tab_->test_feed_from_form(); // ignored while the first runs
    ASSERT_TRUE(process_until([this] { return !errors_.isEmpty(); }));
    EXPECT_EQ(errors_.size(), 1);
    EXPECT_GT(ticks, 5);
    EXPECT_FALSE(tab_->feed_test_running());
    EXPECT_TRUE(tab_->action_button(QStringLiteral("Feed prüfen"))->isEnabled());
    // A form test writes no feed status.
    EXPECT_TRUE(app_->settings().feed_statuses.isEmpty());
}

TEST_F(FeedsTabTest, FeedTestReportsTheNewestHeadlineAndChangesNothing) {
    server_.serve(QStringLiteral("/a"), {200, rss_document({{"g1", "Ältere"}, {"g2", "Neueste"}})});
    start({feed("B", server_.url(QStringLiteral("/b")))});
    tab_->form()->set_url(server_.url(QStringLiteral("/a")));
    // The user reads the box for a while: that is no stall of the UI queue.
    ui::FeedsTabDialogs dialogs = ui::default_feeds_tab_dialogs();
    dialogs.information = [this](QWidget*, const QString& text) {
        // A predicate that never holds makes process_until spin the event loop for the full 1700
        // ms, as a user reading the box would.
        process_until([] { return false; }, 1700);
        infos_.append(text);
    };
    dialogs.error = [this](QWidget*, const QString& text) { errors_.append(text); };
    tab_->set_dialogs(dialogs);
    tab_->test_feed_from_form();
    ASSERT_TRUE(process_until([this] { return !infos_.isEmpty() || !errors_.isEmpty(); }));
    // Time spent inside the dialog must not be reported as a stall of the UI.
    for (const GuiLatencyEvent& event : app_->latency_monitor().gui_latency_events()) {
        ADD_FAILURE() << event.action.toStdString();
    }
    ASSERT_EQ(errors_, QStringList{});
    const QStringList lines = infos_.first().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[0], QStringLiteral("Feed gelesen: 2 Schlagzeilen."));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("Letzte Meldung: ")));
    EXPECT_NE(lines[1], QStringLiteral("Letzte Meldung: unbekannt"));
    // "Neueste" is item g2, which carries the later pubDate of the two.
    EXPECT_EQ(lines[2], QStringLiteral("Schlagzeile: Neueste"));
    EXPECT_TRUE(lines[3].startsWith(QStringLiteral("Dauer: ")) &&
                lines[3].endsWith(QStringLiteral(" Sekunden")));
    // Testing the form leaves the feed list, the statuses and the stored headlines untouched.
    EXPECT_EQ(app_->settings().feeds.size(), 1);
    EXPECT_TRUE(app_->settings().feed_statuses.isEmpty());
    EXPECT_TRUE(app_->settings().recent_headlines.isEmpty());
}

TEST_F(FeedsTabTest, FilterButtonsStoreCanonicalStringsAndShowTheirState) {
    start({feed("P", server_.url(QStringLiteral("/p")), QStringLiteral("Politik")),
           feed("S", server_.url(QStringLiteral("/s")), QStringLiteral("Sport"))});
    auto on = [this](const QString& kind, const QString& value) {
        return tab_->filter_button(kind, value)->property("filter_on").toBool();
    };
    // Two category clicks add both values to the filter.
    tab_->filter_button(QStringLiteral("category"), QStringLiteral("Sport"))->click();
    tab_->filter_button(QStringLiteral("category"), QStringLiteral("Politik"))->click();
    // The stored string is "Politik|Sport" although "Sport" was clicked first, so the order of
    // clicks does not decide it.
    EXPECT_EQ(app_->settings().feed_category_filter, QStringLiteral("Politik|Sport"));
    EXPECT_TRUE(on(QStringLiteral("category"), QStringLiteral("Sport")));
    EXPECT_FALSE(on(QStringLiteral("category"), QString()));
    // The filter does not change the form's category.
    EXPECT_EQ(tab_->form()->category(), QStringLiteral("Politik"));
    // The button with an empty value clears the category filter and is then the one shown as on.
    tab_->filter_button(QStringLiteral("category"), QString())->click();
    EXPECT_EQ(app_->settings().feed_category_filter, QString());
    EXPECT_TRUE(on(QStringLiteral("category"), QString()));

    // Typed text is trimmed and lowercased, so " NL " is stored as "nl".
    typed_ = QStringLiteral(" NL ");
    tab_->set_other_language_filter();
    EXPECT_EQ(app_->settings().feed_language_filter, QStringLiteral("nl"));
    // The button with the key "\x01other" is the one marked on for a language typed in by hand.
    EXPECT_TRUE(on(QStringLiteral("language"), QStringLiteral("\x01other")));
    EXPECT_FALSE(on(QStringLiteral("language"), QString()));
    // No feed is in "nl", so the table is empty and the warning names the total of 2.
    EXPECT_EQ(tab_->model()->rowCount(), 0);
    EXPECT_EQ(tab_->title_count(), 0);
    EXPECT_EQ(
        tab_->warning_label()->text(),
        QStringLiteral("Mit diesen Auswahlbedingungen können keine Feeds angezeigt werden. Es gibt aber "
                       "insgesamt 2 Feeds."));
    // A cancelled prompt leaves the previous language filter in place.
    typed_ = std::nullopt;
    tab_->set_other_language_filter();
    EXPECT_EQ(app_->settings().feed_language_filter, QStringLiteral("nl"));
    tab_->filter_button(QStringLiteral("language"), QString())->click();
    EXPECT_TRUE(tab_->warning_label()->text().isEmpty());
    EXPECT_EQ(tab_->title_count(), 2);
}

TEST_F(FeedsTabTest, HeadingClicksSortAndMarkTheDirection) {
    start({feed("b", server_.url(QStringLiteral("/b"))), feed("A", server_.url(QStringLiteral("/a"))),
           feed("c", server_.url(QStringLiteral("/c")))});
    const int name = ui::COL_NAME;
    auto heading = [this](int column) {
        return tab_->model()->headerData(column, Qt::Horizontal).toString();
    };
    // The default sort is by number, ascending, and only the sorted column carries an arrow.
    EXPECT_EQ(heading(ui::COL_NR), QStringLiteral("# ↑"));
    emit tab_->table()->horizontalHeader()->sectionClicked(name);
    EXPECT_EQ(heading(name), QStringLiteral("Name ↑"));
    EXPECT_EQ(heading(ui::COL_NR), QStringLiteral("#"));
    EXPECT_EQ(tab_->model()->cell_text(0, name), QStringLiteral("A"));
    // A second click on the same heading reverses the order, and the choice is saved in the
    // settings.
    emit tab_->table()->horizontalHeader()->sectionClicked(name);
    EXPECT_EQ(heading(name), QStringLiteral("Name ↓"));
    EXPECT_EQ(tab_->model()->cell_text(0, name), QStringLiteral("c"));
    EXPECT_EQ(app_->settings().feed_sort_column, QStringLiteral("name"));
    EXPECT_TRUE(app_->settings().feed_sort_reverse);
}

TEST_F(FeedsTabTest, ColumnsHideMoveAndKeepTheirWidths) {
    start({feed("A", server_.url(QStringLiteral("/a")))});
    QHeaderView* header = tab_->table()->horizontalHeader();
    header->resizeSection(ui::COL_URL, 400);
    header->resizeSection(ui::COL_NAME, 5);
    // A width of 5 is raised to 70, the smallest width the name column takes.
    EXPECT_EQ(header->sectionSize(ui::COL_NAME), 70);
    tab_->toggle_feed_column(QStringLiteral("url"));
    EXPECT_TRUE(header->isSectionHidden(ui::COL_URL));
    // A hidden column keeps its width in the settings and gets it back when shown.
    EXPECT_EQ(app_->settings().feed_column_widths.value(QStringLiteral("url")), 400);
    tab_->toggle_feed_column(QStringLiteral("url"));
    EXPECT_EQ(header->sectionSize(ui::COL_URL), 400);
    // A column shown again is added at the end of the visible order.
    EXPECT_EQ(tab_->visible_columns().last(), QStringLiteral("url"));

    tab_->move_feed_column(QStringLiteral("nr"), -1);
    EXPECT_EQ(tab_->visible_columns().first(), QStringLiteral("nr"));
    EXPECT_EQ(header->visualIndex(ui::COL_NR), 0);
    // A second move to the left when the column is already first leaves it first.
    tab_->move_feed_column(QStringLiteral("nr"), -1);
    EXPECT_EQ(tab_->visible_columns().first(), QStringLiteral("nr"));

    // Hides every column but "status", which is then the last one visible.
    for (const QString& key : ui::feed_all_columns()) {
        if (key != QLatin1String("status")) {
            tab_->toggle_feed_column(key);
        }
    }
    // Toggling the last visible column leaves it visible.
    tab_->toggle_feed_column(QStringLiteral("status"));
    EXPECT_EQ(tab_->visible_columns(), QStringList{"status"});
    std::unique_ptr<QMenu> menu(tab_->_build_column_menu(QStringLiteral("status")));
    QStringList entries;
    for (QAction* action : menu->actions()) {
        entries.append(action->text());
    }
    // Visible columns are listed with a check mark and hidden ones with two spaces in its place.
    EXPECT_TRUE(entries.contains(QStringLiteral("✓ Status")));
    EXPECT_TRUE(entries.contains(QStringLiteral("  URL")));
    EXPECT_EQ(JsonSettingsStore(data_.path()).load().feed_visible_columns, QStringList{"status"});

    tab_->fit_feed_column_to_content(QStringLiteral("status"));
    EXPECT_LE(header->sectionSize(ui::COL_STATUS), 900);
    tab_->reset_feed_column_widths();
    EXPECT_TRUE(app_->settings().feed_column_widths.isEmpty());
    // Resetting drops all saved widths, and status returns to 170.
    EXPECT_EQ(header->sectionSize(ui::COL_STATUS), 170);
}

TEST_F(FeedsTabTest, ARefillKeepsTheHorizontalScrollPosition) {
    QList<FeedConfig> feeds;
    for (int i = 0; i < 40; ++i) {
        feeds.append(feed(QStringLiteral("Feed %1").arg(i), server_.url(QStringLiteral("/%1").arg(i))));
    }
    start(feeds);
    // A narrow tab gives the table a horizontal scroll range to test with.
    tab_->resize(500, 700);
    process_until([this] { return tab_->table()->horizontalScrollBar()->maximum() > 300; }, 5000);
    tab_->table()->horizontalScrollBar()->setValue(300);
    select_positions({3});
    tab_->refresh();
    // Waits 300 ms so any deferred scroll restore has run before reading the position.
    process_until([] { return false; }, 300);
    EXPECT_EQ(tab_->table()->horizontalScrollBar()->value(), 300);
    EXPECT_EQ(tab_->_selected_feed_indexes(), QList<int>{3});
}

TEST_F(FeedsTabTest, ControlsCarryAccessibleNamesAndFeedTextStaysPlain) {
    // A feed name that looks like an HTML tag, to check that it is escaped in tooltips.
    start({feed("<img src=\"/tmp/fifo\">", server_.url(QStringLiteral("/a")))});
    EXPECT_EQ(tab_->form()->name_edit()->accessibleName(), QStringLiteral("Name"));
    EXPECT_EQ(tab_->form()->url_edit()->accessibleName(), QStringLiteral("RSS-URL"));
    EXPECT_EQ(tab_->form()->category_box()->accessibleName(), QStringLiteral("Kategorie"));
    EXPECT_EQ(tab_->form()->language_box()->accessibleName(), QStringLiteral("Sprache"));
    EXPECT_EQ(tab_->form()->enabled_box()->accessibleName(), QStringLiteral("Aktiv"));
    for (const QString& text :
         {QStringLiteral("Hinzufügen / speichern"), QStringLiteral("Feed prüfen"),
          QStringLiteral("Nur aktuelle Feeds anzeigen"), QStringLiteral("OPML importieren..."),
          QStringLiteral("OPML exportieren...")}) {
        ASSERT_NE(tab_->action_button(text), nullptr);
        EXPECT_EQ(tab_->action_button(text)->accessibleName(), text);
    }
    QPushButton* climate = tab_->filter_button(QStringLiteral("category"), QStringLiteral("Klima & Umwelt"));
    EXPECT_EQ(climate->accessibleName(), QStringLiteral("Klima & Umwelt"));
    // The ampersand is doubled on the button so it is shown and not taken as a shortcut mark,
    // while the accessible name keeps it single.
    EXPECT_EQ(climate->text(), QStringLiteral("Klima && Umwelt"));

    const QString tooltip =
        tab_->model()->data(tab_->model()->index(0, ui::COL_NAME), Qt::ToolTipRole).toString();
    // The tooltip is rich text, so the name appears escaped there.
    EXPECT_TRUE(tooltip.contains(QStringLiteral("&lt;img")));
    EXPECT_FALSE(tooltip.contains(QStringLiteral("<img")));
    EXPECT_EQ(tab_->model()->data(tab_->model()->index(0, ui::COL_DELETE), Qt::ToolTipRole).toString(),
              QStringLiteral("<p>Feed löschen</p>"));
}

TEST_F(FeedsTabTest, APeriodicCheckDoesNotOverwriteTheStatusOfANewerSingleCheck) {
    server_.serve(QStringLiteral("/still"), CannedResponse{200, {}, true});
    const QString silent = server_.url(QStringLiteral("/still"));
    const QString other = server_.url(QStringLiteral("/b"));
    start({feed("A", silent), feed("B", other)});
    app_->feeds_area().set_feed_check_deadline_ms(1500);
    select_positions({0});
    tab_->check_selected_feeds_once();

    FeedStatus older;
    // This status is older than the running single check, as a periodic result that started
    // earlier would be.
    older.last_checked_iso = QDateTime::currentDateTimeUtc().addSecs(-60).toString(Qt::ISODate);
    older.headline_count = 99;
    CheckFinishedPayload payload;
    // The payload uses the current check generation so that it is not rejected for being out of
    // date.
    payload.generation = app_->check_area().check_generation();
    payload.statuses.insert(silent, older);
    payload.statuses.insert(other, older);
    app_->check_area()._handle_check_finished(payload);
    // The feed that is still being single-checked keeps its "being checked" status; the other feed
    // takes the periodic value of 99.
    EXPECT_EQ(app_->settings().feed_statuses.value(silent).last_error, QStringLiteral("Wird geprüft..."));
    EXPECT_EQ(app_->settings().feed_statuses.value(other).headline_count, 99);
    ASSERT_TRUE(checks_done());
    // Once the single check has timed out, its own result replaces the marker and not the periodic
    // 99.
    EXPECT_NE(app_->settings().feed_statuses.value(silent).headline_count, 99);
    EXPECT_FALSE(app_->settings().feed_statuses.value(silent).last_error.isEmpty());
}

TEST_F(FeedsTabTest, OpmlButtonsImportIntoTheTableAndExportTheList) {
    server_.serve(QStringLiteral("/neu"), {200, rss_document({{"n1", "Neue Meldung"}})});
    start({feed("Alt", server_.url(QStringLiteral("/alt")))});
    QPushButton* import_button = tab_->action_button(QStringLiteral("OPML importieren..."));
    QPushButton* export_button = tab_->action_button(QStringLiteral("OPML exportieren..."));
    ASSERT_NE(import_button, nullptr);
    ASSERT_NE(export_button, nullptr);
    EXPECT_TRUE(import_button->toolTip().contains(QStringLiteral("OPML-Datei anderer Feedreader")));
    EXPECT_TRUE(export_button->toolTip().contains(QStringLiteral("Speichert die Feedliste")));

    const QString source = data_.filePath(QStringLiteral("abos.opml"));
    QFile file(source);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The second entry points at "/alt", which is already configured, so only "Neu & frisch" is
    // added; "&amp;" reaches the name as a plain ampersand.
    file.write(QStringLiteral("<?xml version=\"1.0\"?><opml version=\"2.0\"><head/><body>"
                              "<outline text=\"Technik\"><outline type=\"rss\" text=\"Neu &amp; frisch\" "
                              "xmlUrl=\"%1\"/><outline text=\"Doppelt\" xmlUrl=\"%2\"/></outline>"
                              "</body></opml>")
                   .arg(server_.url(QStringLiteral("/neu")), server_.url(QStringLiteral("/alt")))
                   .toUtf8());
    file.close();
    chosen_file_ = source;
    import_button->click();

    EXPECT_EQ(file_dialogs_, QStringList{QStringLiteral("OPML-Datei importieren|") +
                                         QString::fromUtf8(ui::OPML_FILE_FILTER)});
    ASSERT_EQ(infos_.size(), 1);
    EXPECT_TRUE(errors_.isEmpty());
    EXPECT_TRUE(infos_.first().startsWith(QStringLiteral("OPML-Import abgeschlossen.")));
    EXPECT_EQ(feed_names(), (QStringList{QStringLiteral("Alt"), QStringLiteral("Neu & frisch")}));
    EXPECT_EQ(tab_->model()->rowCount(), 2);
    EXPECT_EQ(tab_->title_count(), 2);
    EXPECT_EQ(JsonSettingsStore(data_.path()).load().feeds.size(), 2);
    // The import checks the new feed once, so the test waits for that check before counting hits.
    ASSERT_TRUE(process_until([this] { return app_->opml_area().opml_check_urls().isEmpty(); }));
    EXPECT_EQ(server_.hits(QStringLiteral("/neu")), 1);

    const QString target = data_.filePath(QStringLiteral("export.opml"));
    chosen_file_ = target;
    export_button->click();
    EXPECT_EQ(file_dialogs_.last(),
              QStringLiteral("RSS-Feeds als OPML exportieren|") + QString::fromUtf8(ui::OPML_FILE_FILTER));
    ASSERT_EQ(infos_.size(), 2);
    EXPECT_EQ(infos_.last(), opml_export_summary_text(target, 2));
    // Reading the export back against an empty list yields both feeds as new.
    const OpmlImportPlan plan = plan_opml_import(read_opml_file(target), {});
    ASSERT_EQ(plan.added.size(), 2);
    EXPECT_EQ(plan.added.last().name, QStringLiteral("Neu & frisch"));

    // An unreadable file and an unwritable target end in the error box and change nothing.
    chosen_file_ = data_.filePath(QStringLiteral("fehlt.opml"));
    import_button->click();
    // The folder "fehlt" does not exist, so writing the export fails.
    chosen_file_ = data_.filePath(QStringLiteral("fehlt/x.opml"));
    export_button->click();
    EXPECT_EQ(errors_.size(), 2);
    EXPECT_EQ(infos_.size(), 2);
    EXPECT_EQ(app_->settings().feeds.size(), 2);
}

TEST_F(FeedsTabTest, CancelledOpmlFileDialogsChangeNothing) {
    start({feed("Alt", server_.url(QStringLiteral("/alt")))});
    // With no file chosen, both dialogs return as cancelled.
    chosen_file_.reset();
    const int refills = tab_->refill_count();
    tab_->action_button(QStringLiteral("OPML importieren..."))->click();
    tab_->action_button(QStringLiteral("OPML exportieren..."))->click();
    EXPECT_EQ(file_dialogs_.size(), 2);
    EXPECT_TRUE(infos_.isEmpty());
    EXPECT_TRUE(errors_.isEmpty());
    EXPECT_EQ(feed_names(), QStringList{QStringLiteral("Alt")});
    // Nothing was imported, so the table was not refilled, and no OPML file was written.
    EXPECT_EQ(tab_->refill_count(), refills);
    EXPECT_EQ(QDir(data_.path()).entryList({QStringLiteral("*.opml")}, QDir::Files), QStringList{});
}

TEST(FeedsTabStart, AStoredBeingCheckedMarkerDoesNotSurviveARestart) {
    QTemporaryDir data;
    AppSettings settings;
    settings.feeds = {feed("A", QStringLiteral("http://127.0.0.1:9/a"))};
    // A status stored with the "being checked" marker, as a check still running at shutdown would
    // leave it.
    settings.feed_statuses.insert(QStringLiteral("http://127.0.0.1:9/a"),
                                  FeedStatus{.last_error = QStringLiteral("Wird geprüft...")});
    settings.feed_statuses.insert(QStringLiteral("http://127.0.0.1:9/b"),
                                  FeedStatus{.last_error = QStringLiteral("HTTP 500")});
    JsonSettingsStore(data.path()).save(settings);
    MerevaneTrayApp app(data.path(), test::quiet_timings(2, 5));
    // The marker is cleared when the application starts, while a real error on another address is
    // kept.
    EXPECT_TRUE(
        app.settings().feed_statuses.value(QStringLiteral("http://127.0.0.1:9/a")).last_error.isEmpty());
    EXPECT_EQ(app.settings().feed_statuses.value(QStringLiteral("http://127.0.0.1:9/b")).last_error,
              QStringLiteral("HTTP 500"));
}

} // namespace
} // namespace merevane
