/*
 * Checks the German tray texts: the status line for each icon state, the last-check line, and the
 * hover text built from the version line, the status (with any error) and the last check. The
 * hover text is cut to TRAY_TITLE_MAX_CHARS, and the cut must respect whole characters.
 */
#include "merevane_tray/tray_texts.h"

#include <QDateTime>
#include <gtest/gtest.h>

namespace merevane {
namespace {

// Each expected hover text starts with this line.
const QString FIRST_LINE = QStringLiteral("Merevane Tray 2026.05.21.1\n");

// Converts to the machine's local time before formatting, so the expected values hold in any time
// zone.
QString local_display(const QDateTime& utc) {
    return utc.toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm"));
}

TEST(TrayTexts, StatusTextPerState) {
    const std::pair<const char*, const char*> cases[] = {
        {"active", "Aktiv: keine neuen Schlagzeilen"},
        {"new", "Neue Schlagzeilen"},
        {"inactive", "Inaktiv"},
        {"offline", "Keine Internetverbindung"},
        {"warning", "Warnung"},
        {"unbekannt", "unbekannt"},
    };
    // The unlisted state "unbekannt" comes back unchanged.
    for (const auto& [state, text] : cases) {
        EXPECT_EQ(_status_text(QString::fromLatin1(state)), QString::fromUtf8(text)) << state;
    }
}

TEST(TrayTexts, LastCheckText) {
    const QString shown = local_display(QDateTime(QDate(2026, 5, 17), QTime(4, 48), Qt::UTC));
    // The last three strings name the same instant with different offsets, so all three expect the
    // same shown time. A blank value and a malformed value each get their own fixed text.
    const std::pair<const char*, QString> cases[] = {
        {"", QStringLiteral("Noch keine Prüfung")},
        {"kaputt", QStringLiteral("Zuletzt geprüft: unbekannt")},
        {"2026-05-17T04:48:00+00:00", QStringLiteral("Zuletzt geprüft: ") + shown},
        {"2026-05-17T04:48:00Z", QStringLiteral("Zuletzt geprüft: ") + shown},
        {"2026-05-17T06:48:00+02:00", QStringLiteral("Zuletzt geprüft: ") + shown},
    };
    for (const auto& [iso, text] : cases) {
        EXPECT_EQ(_last_check_text(QString::fromLatin1(iso)), text) << iso;
    }
}

TEST(TrayTexts, HoverTextLines) {
    EXPECT_EQ(_hover_text(QStringLiteral("active"), {}, {}),
              FIRST_LINE + QStringLiteral("Aktiv: keine neuen Schlagzeilen\nNoch keine Prüfung"));
    EXPECT_EQ(_hover_text(QStringLiteral("warning"), QStringLiteral("Feed: HTTP 500"), {}),
              FIRST_LINE + QStringLiteral("Warnung: Feed: HTTP 500\nNoch keine Prüfung"));
}

// In the first case the hover text is 27 + 9 + 88 + 3 = 127 characters, and the last-check line is
// dropped. In the second case the blanks at the cut are trimmed, leaving 87 characters. The third
// case is short enough to stay uncut.
TEST(TrayTexts, LongErrorsAreCutToTheTrayLimit) {
    struct Case {
        const char* what;
        QString error;
        QString expected;
    };
    // 27 characters of the first line and "Warnung: " leave 88 characters before the "...".
    const Case cases[] = {
        {"200 characters", QString(200, u'x'),
         FIRST_LINE + QStringLiteral("Warnung: ") + QString(88, u'x') + "..."},
        {"blank at the cut", QString(87, u'x') + QStringLiteral("  yyyyy"),
         FIRST_LINE + QStringLiteral("Warnung: ") + QString(87, u'x') + "..."},
        {"fits after the 90-character cut", QString(60, u'x'),
         FIRST_LINE + QStringLiteral("Warnung: ") + QString(60, u'x') +
             QStringLiteral("\nNoch keine Prüfung")},
    };
    for (const Case& c : cases) {
        const QString hover = _hover_text(QStringLiteral("warning"), c.error, {});
        EXPECT_EQ(hover, c.expected) << c.what;
        EXPECT_LE(hover.size(), TRAY_TITLE_MAX_CHARS) << c.what;
    }
}

TEST(TrayTexts, CutsNeverSplitACharacter) {
    const QString wide = QString::fromUtf8("\xF0\x9F\x93\xB0");
    QString error;
    for (int i = 0; i < 100; ++i) {
        error += wide;
    }
    // The cut must count whole characters, not code units: 88 copies of `wide` must survive
    // intact.
    const QString hover = _hover_text(QStringLiteral("warning"), error, {});
    EXPECT_TRUE(hover.endsWith(QStringLiteral("...")));
    // The 9 skips "Warnung: ".
    const QString body = hover.mid(FIRST_LINE.size() + 9);
    EXPECT_EQ(body, QString(wide).repeated(88) + QStringLiteral("..."));
}

} // namespace
} // namespace merevane
