// Shows the Newsticker window with German sample headlines of several sources over two days (one feed
// muted, one inactive, one both, a run of new headlines) and saves a picture of it.
//
//     newsticker_screenshot <out.png> [width] [height] [query] [tooltip]
//
// With "tooltip" the pointer rests on the second headline and the picture is of the whole screen.
//
// Run it under an X server (xvfb-run -a) to see the fonts and colours the desktop gives.

#include "rss_service/dates.h"
#include "ui/overlays/newsticker_rows.h"
#include "ui/overlays/newsticker_window.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <cstdio>

namespace {

using merevane::Headline;

// One fixture row. Its date is days_ago days before today, and hour and minute are local time.
struct Sample {
    const char* source;
    const char* feed_url;
    int days_ago;
    int hour;
    int minute;
    const char* title;
};

// Thirteen rows, newest first within each day. A row's position in the array becomes its uid and
// link number.
const Sample SAMPLES[] = {
    {"tagesschau.de", "https://www.tagesschau.de/xml/rss2/", 0, 18, 42,
     "Bundestag beschließt Haushalt für 2027 nach langer Debatte"},
    {"Deutsche Welle", "https://rss.dw.com/xml/rss-de-all", 0, 18, 15,
     "Waldbrände in Südeuropa: Griechenland bittet um Hilfe aus der EU"},
    {"Erdbebendienst", "https://erdbeben.example/rss", 0, 17, 58,
     "Erdbeben der Stärke 4,1 vor der Küste Islands"},
    {"Raumfahrt aktuell", "https://raumfahrt.example/feed", 0, 17, 30,
     "Europäische Trägerrakete bringt zwei Wettersatelliten erfolgreich in die Umlaufbahn"},
    {"Wissenschaft heute", "https://wissenschaft.example/atom", 0, 16, 5,
     "Forschende entschlüsseln, wie Zugvögel sich am Magnetfeld der Erde orientieren"},
    {"Sportschau", "https://sport.example/rss", 0, 14, 50,
     "Pokal: Zweitligist wirft den Tabellenführer raus"},
    {"tagesschau.de", "https://www.tagesschau.de/xml/rss2/", 0, 12, 10,
     "Inflation sinkt im Mai auf 2,1 Prozent"},
    {"Klimareport", "https://klima.example/rss", 0, 9, 0,
     "Gletscherschwund in den Alpen: Messungen zeigen neuen Rekord"},
    {"Deutsche Welle", "https://rss.dw.com/xml/rss-de-all", 1, 22, 40,
     "UN-Sicherheitsrat vertagt Abstimmung über neue Resolution"},
    {"Vulkanobservatorium", "https://vulkane.example/feed", 1, 21, 12,
     "Ätna: Lavafontänen und Aschewolke, Flughafen Catania vorübergehend geschlossen"},
    {"Sportschau", "https://sport.example/rss", 1, 19, 5,
     "Handball-Nationalmannschaft gewinnt Testspiel gegen Dänemark"},
    {"Wirtschaftsdienst", "https://wirtschaft.example/rss", 1, 16, 30,
     "Autoindustrie meldet mehr Aufträge aus dem Ausland"},
    {"Wissenschaft heute", "https://wissenschaft.example/atom", 1, 11, 45,
     "Neues Teleskop liefert erste Bilder einer fernen Galaxie"},
};

Headline headline_of(const Sample& sample, int index) {
    const QDate day = QDate::currentDate().addDays(-sample.days_ago);
    Headline h;
    h.uid = QStringLiteral("sample-%1").arg(index);
    h.title = QString::fromUtf8(sample.title);
    h.source = QString::fromUtf8(sample.source);
    h.feed_url = QString::fromUtf8(sample.feed_url);
    h.link = h.feed_url + QStringLiteral("artikel-%1").arg(index);
    h.summary = QStringLiteral("Kurzfassung der Meldung.");
    h.published_iso = merevane::to_utc_iso(QDateTime(day, QTime(sample.hour, sample.minute), Qt::LocalTime));
    return h;
}

// Sportschau and Wirtschaftsdienst each have one flag off, Klimareport has both off, and every
// other source has all three on.
merevane::NewstickerFeedFlags flags_of(const Headline& headline) {
    if (headline.source == u"Sportschau") {
        return {true, true, false}; // read aloud switched off
    }
    if (headline.source == u"Wirtschaftsdienst") {
        return {true, false, true}; // not fetched by the check cycle
    }
    if (headline.source == u"Klimareport") {
        return {true, false, false};
    }
    return {true, true, true};
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: newsticker_screenshot <out.png> [width] [height] [query]\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    // The defaults are 434 x 520. A non-numeric argument reads as 0 through atoi.
    const int width = argc > 2 ? atoi(argv[2]) : 434;
    const int height = argc > 3 ? atoi(argv[3]) : 520;
    const QString query = argc > 4 ? QString::fromLocal8Bit(argv[4]) : QString();
    // The fifth argument is the only place for "tooltip", so a query, possibly an empty one, must
    // come before it.
    const bool with_tooltip = argc > 5 && QString::fromLocal8Bit(argv[5]) == u"tooltip";

    QList<Headline> headlines;
    int index = 0;
    for (const Sample& sample : SAMPLES) {
        headlines.append(headline_of(sample, index++));
    }
    // Marks the first three samples as new: the three latest headlines of today.
    QSet<QString> new_keys;
    for (int i = 0; i < 3; ++i) {
        new_keys.insert(merevane::newsticker_row_key(headlines.at(i)));
    }

    merevane::ui::NewstickerWindow window;
    window.set_feed_lookup(flags_of);
    window.set_search_text(query);
    window.set_overlay_geometry({width, height, 40, 40});
    window.show_overlay();
    window.set_headlines(headlines, new_keys, false);
    // After 300 ms a synthetic mouse move is sent straight to the canvas, at x 120 and 10 px below
    // the top of virtual row 3. If that row does not exist, QList::value gives 0 and the point
    // sits near the top.
    if (with_tooltip) {
        QTimer::singleShot(300, &app, [&] {
            const QPoint at(120, window.virtual_rows().tops.value(3) + 10);
            QMouseEvent move(QEvent::MouseMove, QPointF(at), QPointF(window.canvas()->mapToGlobal(at)),
                             Qt::NoButton, Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(window.canvas(), &move);
        });
    }
    // The grab runs after 700 ms, once the tooltip has had time to appear. A tooltip is its own
    // window, so in that case the top-left 900 x 700 of the screen is grabbed instead of the
    // window alone. The exit code becomes the result of exec.
    QTimer::singleShot(700, &app, [&] {
        const QPixmap picture =
            with_tooltip ? QGuiApplication::primaryScreen()->grabWindow(0, 0, 0, 900, 700) : window.grab();
        const bool saved = picture.save(out);
        std::printf("%s: %s (%d x %d)\n", saved ? "saved" : "could not save", qPrintable(out),
                    picture.width(), picture.height());
        app.exit(saved ? 0 : 1);
    });
    return QApplication::exec();
}
