// Shows the new-headline popup with German sample headlines (five of eight new ones, so the title counts
// and the note shows) at its default place and saves a picture of it.
//
//     popup_screenshot <out.png> [shown] [total]
//
// Run it under an X server (xvfb-run -a) to see the fonts and colours the desktop gives.

#include "ui/overlays/headline_popup.h"
#include "ui/overlays/overlay_geometry.h"

#include <QApplication>
#include <QPixmap>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

namespace {

using merevane::Headline;

// One sample row holds the source name, the category and the headline title, as UTF-8 text.
struct Sample {
    const char* source;
    const char* category;
    const char* title;
};

const Sample SAMPLES[] = {
    {"tagesschau.de", "Politik", "Bundestag beschließt Haushalt für 2027 nach langer Debatte"},
    {"Erdbebendienst", "Erdbeben", "Erdbeben der Stärke 4,1 vor der Küste Islands"},
    {"Raumfahrt aktuell", "Raumfahrt",
     "Europäische Trägerrakete bringt zwei Wettersatelliten erfolgreich in die Umlaufbahn"},
    {"Deutsche Welle", "International", "Waldbrände in Südeuropa: Griechenland bittet um Hilfe aus der EU"},
    {"Wissenschaft heute", "Wissenschaft",
     "Forschende entschlüsseln, wie Zugvögel sich am Magnetfeld der Erde orientieren – Studie in „Nature“"},
    {"Klimareport", "Klima & Umwelt", "Gletscherschwund in den Alpen: Messungen zeigen neuen Rekord"},
    {"Sportschau", "Sport", "Pokal: Zweitligist wirft den Tabellenführer raus"},
    {"Wirtschaftsdienst", "Wirtschaft", "Autoindustrie meldet mehr Aufträge aus dem Ausland"},
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: popup_screenshot <out.png> [shown] [total]\n");
        // Exit code 2 marks a wrong call; 0 and 1 are used for the save result.
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    // std::size gives 8 here, the number of rows in SAMPLES.
    const int sample_count = static_cast<int>(std::size(SAMPLES));
    // The count shown is clamped to 1..8, so indexing SAMPLES below stays in range. For example,
    // 12 becomes 8. The total is not clamped and defaults to 8.
    const int shown = argc > 2 ? std::clamp(std::atoi(argv[2]), 1, sample_count) : 5;
    const int total = argc > 3 ? std::atoi(argv[3]) : sample_count;

    QList<Headline> headlines;
    for (int index = 0; index < shown; ++index) {
        Headline headline;
        // The index makes each uid and link distinct.
        headline.uid = QStringLiteral("beispiel-%1").arg(index);
        headline.source = QString::fromUtf8(SAMPLES[index].source);
        headline.category = QString::fromUtf8(SAMPLES[index].category);
        headline.title = QString::fromUtf8(SAMPLES[index].title);
        headline.link = QStringLiteral("https://example.org/%1").arg(index);
        headlines.append(headline);
    }

    merevane::ui::HeadlinePopup popup(headlines, total);
    // The lambda works out the place from the screen rectangle and the number of headlines shown.
    popup.place(QString(),
                [shown](const QRect& screen) { return merevane::_default_popup_geometry(screen, shown); });
    popup.show_overlay();
    // The grab waits half a second, which gives the event loop time to show and paint the overlay
    // first.
    QTimer::singleShot(500, &app, [&] {
        const bool saved = popup.grab().save(out);
        std::printf("%s: %s (%s)\n", saved ? "saved" : "could not save", qPrintable(out),
                    qPrintable(popup.geometry_string()));
        // Exiting with the save result ends QApplication::exec below.
        app.exit(saved ? 0 : 1);
    });
    return QApplication::exec();
}
