/*
 * Drives the tray application's headline popup through its areas and test hooks, and checks what
 * each path leaves behind: card counts and titles after a check, the first-run overview, the
 * Newsticker, the auto-hide timer, each way of closing, which links reach the desktop, and the
 * saved geometry. PopupApp::make_app writes a settings file into a temporary folder before
 * building the app, then points the tray at the fixture's screens_ list. finish_check hands a
 * finished check straight to the check area. Table tests tear each app down and call settle() so
 * deleted popups are gone before the next case, while UrlRecorder catches every address the
 * desktop is asked to open.
 */
#include "merevane_tray/check_area.h"
#include "merevane_tray/feed_server.h"
#include "merevane_tray/merevane_tray_app.h"
#include "merevane_tray/newsticker_area.h"
#include "merevane_tray/quiet_speech.h"
#include "merevane_tray/speech_area.h"
#include "merevane_tray/tray_area.h"
#include "settings_store/seen_bookkeeping.h"
#include "ui/overlays/headline_popup.h"
#include "ui/overlays/newsticker_window.h"

#include <QApplication>
#include <QDesktopServices>
#include <QEventLoop>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <gtest/gtest.h>

namespace merevane {
namespace {

// The single monitor used by default. The expected default geometries below sit 18 px from its
// right and top edges: 1468 + 434 + 18 = 1920.
const QRect MAIN_SCREEN(0, 0, 1920, 1080);

// Everything is derived from the number, so headline(7) always has uid "uid-7". An empty link
// argument gives a per-number article link, so the result never has an empty link unless a test
// clears it afterwards.
Headline headline(int number, const QString& link = {}) {
    Headline item;
    item.uid = QStringLiteral("uid-%1").arg(number);
    item.title = QStringLiteral("Meldung %1: Hochwasser am Rhein").arg(number);
    item.link = link.isEmpty() ? QStringLiteral("https://nachrichten.example/artikel/%1").arg(number) : link;
    item.source = QStringLiteral("Rheinpost");
    item.feed_url = QStringLiteral("https://nachrichten.example/rss");
    item.category = QStringLiteral("Gesellschaft");
    item.language = QStringLiteral("de");
    // Higher numbers are newer.
    item.published_iso = QStringLiteral("2026-05-17T10:%1:00+00:00").arg(number, 2, 10, QLatin1Char('0'));
    item.fetched_iso = QStringLiteral("2026-05-17T11:00:00+00:00");
    return item;
}

// Oldest first, since number 1 has the earliest minute. Any newest-first display therefore has to
// reorder the list, and the tests rely on that.
QList<Headline> headlines(int count) {
    QList<Headline> items;
    for (int number = 1; number <= count; ++number) {
        items.append(headline(number));
    }
    return items;
}

// Records the addresses the desktop was asked to open instead of starting a browser.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    // QDesktopServices::openUrl calls the slot named "open" on this object for every listed scheme
    // instead of the system handler. That is why open is declared as a slot and the moc file is
    // included at the end.
    UrlRecorder() {
        for (const char* scheme : SCHEMES) {
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "open");
        }
    }
    // Removes the same handlers, so later cases and tests get the default handling again.
    ~UrlRecorder() override {
        for (const char* scheme : SCHEMES) {
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
        }
    }
    QStringList opened;

public slots:
    void open(const QUrl& url) { opened.append(url.toString()); }

private:
    // Lists the web schemes plus those the link tests expect to be refused, so a wrongly accepted
    // link is recorded here instead of being launched.
    static constexpr const char* SCHEMES[] = {"http",       "https", "file",   "smb",
                                              "javascript", "ftp",   "mailto", "merevane-test"};
};

// A full left click at the widget's centre, given in the widget's own coordinates.
void click(QWidget* widget) {
    const QPoint local = widget->rect().center();
    QTest::mousePress(widget, Qt::LeftButton, Qt::NoModifier, local);
    QTest::mouseRelease(widget, Qt::LeftButton, Qt::NoModifier, local);
}

// Sends a press at from, one move to to, and a release at to, each delivered synchronously. The
// points are global positions and are mapped into the widget for the local coordinate.
void drag(QWidget* widget, QPoint from, QPoint to) {
    for (const auto& [type, at] :
         {std::pair{QEvent::MouseButtonPress, from}, std::pair{QEvent::MouseMove, to},
          std::pair{QEvent::MouseButtonRelease, to}}) {
        // A move reports no button changing while the left button is held. A release reports the
        // left button with none left held, as a real drag would.
        QMouseEvent event(type, QPointF(widget->mapFromGlobal(at)), QPointF(at),
                          type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(widget, &event);
    }
}

// Lets deleteLater and queued calls run.
void settle() {
    // Deferred deletes are sent explicitly because processEvents called outside an event loop can
    // leave them pending. The second pass deletes objects whose deleteLater was queued by handlers
    // that processEvents just ran.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Each test gets its own temporary data folder, and screens_ is what the tray sees as the set of
// monitors.
class PopupApp : public ::testing::Test {
protected:
    // An application on a fresh data folder whose feeds are silent, on one 1920 x 1080 screen unless a
    // test stands in other monitors.
    std::unique_ptr<MerevaneTrayApp> make_app(const std::function<void(AppSettings&)>& adjust = {}) {
        {
            // The store lives only inside this block, so it is gone before the application opens
            // the same folder.
            JsonSettingsStore store(data_.path());
            AppSettings settings;
            // The final false is the same field that speech_planning_test's feed() fills from its
            // speech argument.
            settings.feeds = {FeedConfig{QStringLiteral("Rheinpost"),
                                         QStringLiteral("https://nachrichten.example/rss"),
                                         QStringLiteral("Gesellschaft"), QStringLiteral("de"), true, false}};
            // Sound is switched off so these popup tests stay silent.
            settings.sound_enabled = false;
            if (adjust) {
                adjust(settings);
            }
            store.save(settings);
        }
        // Timeouts of 2 s per fetch and 3 s overall, with speech engines that confirm every
        // utterance at once.
        auto app = std::make_unique<MerevaneTrayApp>(data_.path(), test::quiet_timings(2, 3));
        // The lambda reads screens_ on every call, so a test sets screens_ before make_app and the
        // popup is placed on those monitors.
        app->tray_area().set_overlay_screens([this] { return screens_; });
        return app;
    }

    // The payload carries the check area's current generation, as a result from the check now
    // running would.
    static void finish_check(MerevaneTrayApp& app, const QList<Headline>& fetched) {
        CheckFinishedPayload payload;
        payload.generation = app.check_area().check_generation();
        payload.headlines = fetched;
        app.check_area()._handle_check_finished(payload);
    }

    // Reads the file again from disk, which proves a value was saved and not only held in memory.
    AppSettings saved_settings() const { return JsonSettingsStore(data_.path()).load(); }

    QTemporaryDir data_;
    QList<QRect> screens_{MAIN_SCREEN};
};

// The number of cards is max_spoken_new_headlines kept within 1..50, while the title and note
// always describe the full number of fresh headlines.
TEST_F(PopupApp, ACheckShowsAtMostTheLimitNewestFirstWithTheTotal) {
    struct Case {
        int limit;
        int fresh;
        int cards;
        const char* title;
        const char* note;
    };
    // In the first row, 12 fresh headlines with limit 5 give 5 cards, the title "(5 von 12)" and
    // 12 − 5 = 7 in the note. With 3 fresh, nothing is left out, so the title has no count and
    // there is no note. Limit 0 still shows 1 card and limit 80 stops at 50.
    const Case cases[] = {
        {5, 12, 5, "Neue Schlagzeilen (5 von 12)", "Weitere 7 neue Meldungen im Hauptfenster."},
        {5, 3, 3, "Neue Schlagzeilen", ""},
        {1, 2, 1, "Neue Schlagzeilen (1 von 2)", "Weitere 1 neue Meldungen im Hauptfenster."},
        {0, 4, 1, "Neue Schlagzeilen (1 von 4)", "Weitere 3 neue Meldungen im Hauptfenster."},
        {80, 55, 50, "Neue Schlagzeilen (50 von 55)", "Weitere 5 neue Meldungen im Hauptfenster."},
    };
    for (const Case& c : cases) {
        // Each case needs a new app because the seen state from one check would otherwise carry
        // into the next.
        auto app = make_app([&](AppSettings& settings) { settings.max_spoken_new_headlines = c.limit; });
        finish_check(*app, headlines(c.fresh));
        ui::HeadlinePopup* popup = app->tray_area().popup();
        ASSERT_NE(popup, nullptr) << c.title;
        EXPECT_TRUE(popup->isVisible());
        EXPECT_EQ(popup->cards().size(), c.cards) << c.title;
        EXPECT_EQ(app->tray_area().popup_visible_count(), c.cards);
        // The whole title for screen readers; on the screen the count stays whole when the words give way.
        const QString title = QString::fromUtf8(c.title);
        EXPECT_EQ(popup->title_label()->accessibleName(), title);
        // indexOf returns −1 when there is no "(", and std::max turns that into 0. The whole title
        // then has to match, but otherwise only the "(x von y)" tail must survive shortening.
        EXPECT_TRUE(popup->title_label()->text().endsWith(title.mid(std::max<qsizetype>(0, title.indexOf(u'(')))))
            << popup->title_label()->text().toStdString();
        // A popup with nothing left out may have no note label at all, so a null label counts as
        // an empty note.
        EXPECT_EQ(popup->note_label() ? popup->note_label()->text() : QString(), QString::fromUtf8(c.note));
        // Newest first: the highest number was published last.
        EXPECT_EQ(popup->headlines().first().uid, QStringLiteral("uid-%1").arg(c.fresh));
        // "new" is the tray state after real news. The first-run overview ends in "active"
        // instead.
        EXPECT_EQ(app->tray_area().state(), QStringLiteral("new"));
        app->quit_app();
        settle();
        // Empties the data folder so the next case starts without the settings and seen headlines
        // of this one.
        QDir(data_.path()).removeRecursively();
        QDir().mkpath(data_.path());
    }
}

// Runs the whole way from a local feed server through a real fetch to the popup. Of the 7 items,
// the 4 newest become cards.
TEST_F(PopupApp, ACheckOverTheNetworkEndsInThePopup) {
    test::FeedServer server;
    QList<std::pair<QString, QString>> items;
    for (int number = 1; number <= 7; ++number) {
        items.append(
            {QStringLiteral("g%1").arg(number), QStringLiteral("Pegel steigt, Meldung %1").arg(number)});
    }
    server.serve(QStringLiteral("/rhein.xml"), {200, test::rss_document(items)});
    auto app = make_app([&](AppSettings& settings) {
        settings.feeds.first().url = server.url(QStringLiteral("/rhein.xml"));
        settings.max_spoken_new_headlines = 4;
    });
    // check_evaluated ends the wait, and the 20 s single-shot only guards against a check that
    // never reports.
    QEventLoop loop;
    QObject::connect(app.get(), &MerevaneTrayApp::check_evaluated, &loop, &QEventLoop::quit);
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    app->check_area().trigger_check();
    loop.exec();
    ASSERT_NE(app->tray_area().popup(), nullptr);
    EXPECT_EQ(app->tray_area().popup()->cards().size(), 4);
    // The title shows 4 of 7 because the limit is 4 and all 7 items are new.
    EXPECT_EQ(app->tray_area().popup()->title_label()->text(), QStringLiteral("Neue Schlagzeilen (4 von 7)"));
    EXPECT_EQ(app->tray_area().popup()->card_title_label(0)->text(),
              QStringLiteral("Pegel steigt, Meldung 7"));
    EXPECT_TRUE(app->tray_area().popup()->isVisible());
    // The worker threads are allowed to finish before the app is destroyed at the end of the test.
    app->wait_for_workers(10000);
}

// On the first check, headlines that are already marked seen still produce a popup, as an
// overview. Afterwards, the same already-seen headlines produce none.
TEST_F(PopupApp, TheFirstRunShowsAnOverviewAndLaterChecksWithoutNewsShowNothing) {
    const QList<Headline> fetched = headlines(7);
    // Everything is known already (an imported settings file), but nothing was ever checked.
    auto app = make_app([&](AppSettings& settings) { mark_seen(settings, fetched); });
    finish_check(*app, fetched);
    ASSERT_NE(app->tray_area().popup(), nullptr);
    // The overview shows 5 cards while total_count keeps all 7.
    EXPECT_EQ(app->tray_area().popup()->cards().size(), 5);
    EXPECT_EQ(app->tray_area().popup()->total_count(), 7);
    EXPECT_EQ(app->tray_area().state(), QStringLiteral("active")); // an overview is no news

    // The popup is hidden and its deletion settled, so the second check starts with no popup at
    // all.
    app->tray_area()._hide_popup();
    settle();
    finish_check(*app, fetched);
    // The second check finds nothing new, so no popup is created.
    EXPECT_EQ(app->tray_area().popup(), nullptr);
}

// Each popup brings up the Newsticker window exactly when newsticker_enabled is on.
TEST_F(PopupApp, EveryPopupBringsUpTheNewstickerWhenItIsOn) {
    for (const bool enabled : {false, true}) {
        auto app = make_app([&](AppSettings& settings) { settings.newsticker_enabled = enabled; });
        app->tray_area()._show_popup(headlines(2), 2);
        ASSERT_NE(app->tray_area().popup(), nullptr);
        EXPECT_EQ(app->newsticker_area().newsticker_window() != nullptr &&
                      app->newsticker_area().newsticker_window()->isVisible(),
                  enabled);
        app->quit_app();
        // Quit, wait for the workers, destroy the app and settle, in that order, before the next
        // case builds a new app on the same folder.
        app->wait_for_workers(10000);
        app.reset();
        settle();
    }
}

// The popup hides itself after 60 s, the tray goes back to "active", and speech that is already
// running is left alone.
TEST_F(PopupApp, AutoHideAfterSixtySecondsLeavesNewButNotSpeech) {
    auto app = make_app();
    finish_check(*app, headlines(2));
    // A QPointer becomes null when the popup object is deleted, which is how its removal is
    // observed.
    QPointer<ui::HeadlinePopup> popup = app->tray_area().popup();
    ASSERT_TRUE(popup);
    QTimer& timer = app->tray_area().popup_auto_hide_timer();
    EXPECT_TRUE(timer.isActive());
    EXPECT_TRUE(timer.isSingleShot());
    EXPECT_EQ(timer.interval(), 60000);

    // Sixty seconds pass.
    ASSERT_TRUE(QMetaObject::invokeMethod(&timer, "timeout"));
    settle();
    // The pointer is null after settle(), so the popup was deleted and not just hidden.
    EXPECT_FALSE(popup);
    EXPECT_EQ(app->tray_area().popup(), nullptr);
    EXPECT_EQ(app->tray_area().state(), QStringLiteral("active"));
    // An empty abort time means speech was never stopped.
    EXPECT_TRUE(app->speech_area().last_speech_abort_iso().isEmpty()) << "running speech goes on";
}

// Each row closes the popup one way. clears_new says whether the tray leaves "new", and
// stops_speech says whether speech is aborted.
TEST_F(PopupApp, EachWayOfClosingClearsNewAndStopsSpeechAsItShould) {
    struct Case {
        const char* name;
        std::function<void(MerevaneTrayApp&, ui::HeadlinePopup&)> close;
        bool clears_new;
        bool stops_speech;
    };
    // Every user action on the popup itself both clears "new" and stops speech.
    const Case cases[] = {
        {"close control", [](MerevaneTrayApp&, ui::HeadlinePopup& p) { click(p.close_control()); }, true,
         true},
        {"card", [](MerevaneTrayApp&, ui::HeadlinePopup& p) { click(p.cards().first()); }, true, true},
        {"card title", [](MerevaneTrayApp&, ui::HeadlinePopup& p) { click(p.card_title_label(1)); }, true,
         true},
        {"Alles gelesen", [](MerevaneTrayApp&, ui::HeadlinePopup& p) { click(p.read_all_control()); }, true,
         true},
        // Alt+F4 or the window manager's own close: the same as "X".
        {"close from outside", [](MerevaneTrayApp&, ui::HeadlinePopup& p) { p.close(); }, true, true},
        {"newer popup",
         [](MerevaneTrayApp& a, ui::HeadlinePopup&) { a.tray_area()._show_popup(headlines(1), 1); }, false,
         false},
        {"headline opened elsewhere",
         [](MerevaneTrayApp& a, ui::HeadlinePopup&) { a.newsticker_area().open_headline(headline(9)); }, true,
         false},
        {"quit", [](MerevaneTrayApp& a, ui::HeadlinePopup&) { a.quit_app(); }, false, false},
    };
    // A card click opens its link, so the recorder keeps browsers from starting during the table.
    UrlRecorder recorder;
    for (const Case& c : cases) {
        auto app = make_app();
        finish_check(*app, headlines(3));
        QPointer<ui::HeadlinePopup> popup = app->tray_area().popup();
        ASSERT_TRUE(popup) << c.name;
        ASSERT_EQ(app->tray_area().state(), QStringLiteral("new"));
        c.close(*app, *popup);
        // The popup was closed from inside its own click handler: it is deleted later, not at once.
        settle();
        EXPECT_FALSE(popup) << c.name;
        // The state is printed on failure to show what it became instead of "active".
        EXPECT_EQ(app->tray_area().state() == QStringLiteral("active"), c.clears_new)
            << c.name << " " << app->tray_area().state().toStdString();
        EXPECT_EQ(!app->speech_area().last_speech_abort_iso().isEmpty(), c.stops_speech) << c.name;
        // The auto-hide timer runs exactly while a popup remains, which here is only the "newer
        // popup" case.
        EXPECT_EQ(app->tray_area().popup_auto_hide_timer().isActive(), app->tray_area().popup() != nullptr)
            << c.name;
        app->wait_for_workers(10000);
        app.reset();
        settle();
    }
}

// Clicking a card opens its link on a worker, and only an http(s) link with a host whose path does
// not end in .json is opened. The link is trimmed first, and the scheme's case does not matter.
TEST_F(PopupApp, OnlyWebLinksAreOpenedAndOnAWorker) {
    struct Case {
        const char* link;
        bool opened;
    };
    // Surrounding spaces are trimmed and the scheme is accepted in any case. A path ending in
    // .json is refused in any case, even with a query or fragment after it. Other schemes, a
    // missing host and an empty link are refused.
    const Case cases[] = {
        {"https://nachrichten.example/artikel/1", true},
        {"  http://nachrichten.example/a?b=1#c  ", true},
        {"HTTPS://NACHRICHTEN.EXAMPLE/X", true},
        {"https://nachrichten.example/feed.json", false},
        {"https://nachrichten.example/item.JSON?x=1", false},
        {"https://nachrichten.example/item.json#teil", false},
        {"file:///etc/passwd", false},
        {"smb://server/freigabe", false},
        {"javascript:alert(1)", false},
        {"merevane-test://tu-was", false},
        {"ftp://nachrichten.example/datei", false},
        {"mailto:leser@example.org", false},
        {"http:///ohne-host", false},
        {"", false},
    };
    UrlRecorder recorder;
    // One app serves every row, because each _show_popup call replaces the previous popup.
    auto app = make_app();
    for (const Case& c : cases) {
        recorder.opened.clear();
        Headline item = headline(1);
        item.link = QString::fromLatin1(c.link);
        app->tray_area()._show_popup({item}, 1);
        ASSERT_NE(app->tray_area().popup(), nullptr);
        click(app->tray_area().popup()->cards().first());
        // The link is opened on a worker, so the recorder is only checked after all workers have
        // finished.
        ASSERT_TRUE(app->wait_for_workers(10000));
        settle();
        EXPECT_EQ(recorder.opened.size(), c.opened ? 1 : 0) << "link: " << c.link;
        if (c.opened && !recorder.opened.isEmpty()) {
            // Both sides are compared as QUrl values. QUrl lowercases the scheme and host when
            // parsing, so the upper-case row still compares equal after trimming.
            EXPECT_EQ(QUrl(recorder.opened.first()), QUrl(QString::fromLatin1(c.link).trimmed())) << c.link;
        }
        EXPECT_EQ(app->tray_area().popup(), nullptr) << "the popup closes whether or not a link was opened";
    }
}

// A Newsticker row is opened like a card, whatever its link: the popup closes and the icon leaves "new";
// only a web link reaches the browser.
TEST_F(PopupApp, ANewstickerRowAcknowledgesItsHeadlineAndOpensOnlyWebLinks) {
    // opened says whether the row's link should reach the desktop handler.
    struct Case {
        const char* link;
        bool opened;
    };
    const Case cases[] = {{"https://nachrichten.example/artikel/7", true}, {"", false}, {"javascript:alert(1)", false}};
    UrlRecorder recorder;
    for (const Case& c : cases) {
        auto app = make_app([](AppSettings& settings) {
            settings.newsticker_enabled = true;
            settings.newsticker_limit_prompted = true;
        });
        Headline row = headline(7);
        row.link = QString::fromLatin1(c.link);
        // Puts the headline into the Newsticker before the check, so the ticker window already
        // holds it when it appears with the popup.
        app->newsticker_area()._merge_newsticker_headlines({row});
        finish_check(*app, headlines(2));
        ASSERT_NE(app->tray_area().popup(), nullptr) << c.link;
        ASSERT_EQ(app->tray_area().state(), QStringLiteral("new"));
        ui::NewstickerWindow* ticker = app->newsticker_area().newsticker_window();
        ASSERT_NE(ticker, nullptr);
        // The index of the ticker row that shows this headline, or −1 while none has been found.
        int index = -1;
        const NewstickerRows& rows = ticker->virtual_rows();
        // Rows with a headline_index below 0 carry no headline and are skipped. The others are
        // matched to the row's headline by uid through shown_headlines.
        for (int i = 0; i < rows.rows.size() && index < 0; ++i) {
            const int shown = rows.rows[i].headline_index;
            if (shown >= 0 && ticker->shown_headlines().at(shown).uid == row.uid) {
                index = i;
            }
        }
        ASSERT_GE(index, 0) << c.link;
        recorder.opened.clear();
        std::unique_ptr<QMenu> menu(ticker->context_menu_for_row(index));
        ASSERT_TRUE(menu);
        // The first menu action has to be enabled even for an empty or non-web link, since opening
        // the row still acknowledges it.
        ASSERT_TRUE(menu->actions().at(0)->isEnabled()) << c.link;
        menu->actions().at(0)->trigger();
        // The menu is deleted here rather than left to the Newsticker window that owns it as a
        // child.
        menu.reset(); // a child of the Newsticker window
        ASSERT_TRUE(app->wait_for_workers(10000));
        settle();
        EXPECT_EQ(app->tray_area().popup(), nullptr) << c.link;
        EXPECT_EQ(app->tray_area().state(), QStringLiteral("active")) << c.link;
        EXPECT_EQ(recorder.opened.size(), c.opened ? 1 : 0) << c.link;
        app.reset();
        settle();
    }
}

// The default for 5 rows is 434x498 at the top-right corner. Dragging the title moves the popup
// and saves the new geometry, and the reset control clears it.
TEST_F(PopupApp, ADragIsRememberedAndSavedAndTheResetGoesBackToTheDefault) {
    auto app = make_app();
    app->tray_area()._show_popup(headlines(5), 5);
    ui::HeadlinePopup* popup = app->tray_area().popup();
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->geometry_string(), QStringLiteral("434x498+1468+18"));

    // A drag of (+10, +5) moves the popup from +1468+18 to +1478+23.
    drag(popup->title_label(), {1500, 30}, {1510, 35});
    EXPECT_EQ(app->settings().headline_popup_geometry, QStringLiteral("434x498+1478+23"));
    EXPECT_EQ(saved_settings().headline_popup_geometry, QStringLiteral("434x498+1478+23"));

    // The next popup keeps the remembered size, whatever its number of rows.
    app->tray_area()._show_popup(headlines(2), 2);
    EXPECT_EQ(app->tray_area().popup()->geometry_string(), QStringLiteral("434x498+1478+23"));

    click(app->tray_area().popup()->reset_control());
    EXPECT_EQ(app->settings().headline_popup_geometry, QString());
    EXPECT_EQ(saved_settings().headline_popup_geometry, QString());
    // After the reset, the size follows the rows again. Across these tests the expected heights
    // grow by 88 px per row: 234 for 2 rows, 322 for 3 and 498 for 5.
    EXPECT_EQ(app->tray_area().popup()->geometry_string(), QStringLiteral("434x234+1468+18"));
    EXPECT_NE(app->tray_area().popup(), nullptr) << "the reset leaves the popup open";
}

// A stored geometry that cannot be parsed, that is out of range, or that lies on no current screen
// falls back to the default. One that lies partly off screen is moved back inside.
TEST_F(PopupApp, AStoredGeometryThatCannotBeUsedPutsThePopupAtTheDefaultOnAVisibleScreen) {
    const QRect left_screen(-1280, 0, 1280, 1024);
    struct Case {
        const char* stored;
        QList<QRect> screens;
        const char* expected;
    };
    // Garbage, a size without a position, a negative size, a huge size and far-away positions all
    // give the default for 3 rows at the top-right corner.
    const Case cases[] = {
        {"Müll", {MAIN_SCREEN}, "434x322+1468+18"},
        {"434x322", {MAIN_SCREEN}, "434x322+1468+18"},
        {"-434x322+10+10", {MAIN_SCREEN}, "434x322+1468+18"},
        {"99999999999x322+10+10", {MAIN_SCREEN}, "434x322+1468+18"},
        {"434x322+-30000+-30000", {MAIN_SCREEN}, "434x322+1468+18"},
        // It stood on a left monitor that is unplugged now.
        {"500x300+-900+100", {MAIN_SCREEN}, "434x322+1468+18"},
        {"500x300+-900+100", {MAIN_SCREEN, left_screen}, "500x300+-900+100"},
        // Dragged a little past the left edge: readable, and back inside with its size.
        {"500x300+-50+100", {MAIN_SCREEN}, "500x300+8+100"},
        {"500x300+-50+-20", {MAIN_SCREEN}, "500x300+8+8"},
        {"5000x3000+100+100", {MAIN_SCREEN}, "1904x1064+8+8"},
        // A panel on top: the available area starts lower.
        {"", {QRect(0, 32, 1920, 1048)}, "434x322+1468+50"},
    };
    for (const Case& c : cases) {
        // The screens are set before make_app, because the tray reads them through the lambda
        // installed there.
        screens_ = c.screens;
        auto app = make_app(
            [&](AppSettings& settings) { settings.headline_popup_geometry = QString::fromUtf8(c.stored); });
        app->tray_area()._show_popup(headlines(3), 3);
        ASSERT_NE(app->tray_area().popup(), nullptr);
        EXPECT_EQ(app->tray_area().popup()->geometry_string(), QString::fromLatin1(c.expected)) << c.stored;
        // Even an unusable value stays in the settings unchanged. It is only replaced when the
        // user moves the popup.
        EXPECT_EQ(app->settings().headline_popup_geometry, QString::fromUtf8(c.stored)) << "kept until moved";
        app->tray_area()._hide_popup();
        app.reset();
        settle();
    }
}

} // namespace
} // namespace merevane

#include "popup_test.moc"
