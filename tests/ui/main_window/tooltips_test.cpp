/*
 * Checks the TooltipWindow rules that turn a widget's visible text into a tooltip, and the single
 * label used to show one. tooltip_for_text is tried alone with flags for button and frame.
 * install_text_tooltips then walks a widget tree, and its results are read back from
 * accessibleDescription and the merevane_tooltip_text property. A second install, a text change or
 * a direct bind must leave an automatic tooltip as it was, and show_at must reuse one label and
 * keep it on the screen.
 */
#include "ui/main_window/tooltips.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace merevane::ui {
namespace {

TEST(TextTooltips, TextsFollowTheLookupOrder) {
    struct Case {
        QString text;
        bool button;
        bool frame;
        QString expected;
    };
    // Known button labels, category names and language names get fixed explanations. An unknown
    // button label and a frame title get nothing. Other texts get an "Information: " prefix only
    // when longer than 40 characters: 40 gives none, 41 gives the whole text and 300 is cut to
    // 160.
    const Case cases[] = {
        {QStringLiteral("Jetzt prüfen"), true, false,
         QStringLiteral("Startet sofort einen RSS-Abruf, unabhängig vom eingestellten Intervall.")},
        {QStringLiteral("Klima & Umwelt"), true, false,
         QStringLiteral("Filtert oder setzt die Kategorie auf Klima & Umwelt.")},
        {QStringLiteral("Französisch"), true, false,
         QStringLiteral("Filtert oder setzt die Sprache auf Französisch.")},
        {QStringLiteral("Alle"), true, false,
         QStringLiteral("Hebt den jeweiligen Filter auf und zeigt alle passenden Einträge.")},
        {QStringLiteral("Andere..."), true, false,
         QStringLiteral("Fragt nach einem anderen Sprachcode, z. B. nl, pl oder pt.")},
        // No placeholder that only repeats the label.
        {QStringLiteral("Neu laden"), true, false, QString()},
        {QStringLiteral("Formular"), false, true, QString()},
        {QStringLiteral("5"), false, false, QString()},
        {QStringLiteral("Zuletzt geprüft: heute"), false, false, QString()},
        {QString(40, u'a'), false, false, QString()},
        {QString(41, u'a'), false, false, QStringLiteral("Information: ") + QString(41, u'a')},
        {QString(300, u'a'), false, false, QStringLiteral("Information: ") + QString(160, u'a')},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TooltipWindow::tooltip_for_text(c.text, c.button, c.frame), c.expected) << c.text.toStdString();
    }
}

TEST(TextTooltips, InstalledOncePerWidgetAndNeverInsideTables) {
    QWidget parent;
    auto* layout = new QVBoxLayout(&parent);
    // In a button label && is Qt's escape for one literal ampersand, so the text looked up is
    // "Klima & Umwelt".
    auto* button = new QPushButton(QStringLiteral("Klima && Umwelt"), &parent);
    const QString long_status = QStringLiteral("Bereit: der letzte Abruf lief ohne Fehler durch alle Feeds.");
    auto* status = new QLabel(long_status, &parent);
    auto* box = new QGroupBox(QStringLiteral("Formular"), &parent);
    auto* check = new QCheckBox(QStringLiteral("Aktiv"), &parent);
    auto* edit = new QLineEdit(QStringLiteral("https://example.org/feed"), &parent);
    auto* table = new QTableWidget(1, 1, &parent);
    // A label placed on the table's viewport stands for a widget inside a table; it gets no
    // tooltip, just like the line edit and the table itself.
    auto* in_table = new QLabel(QStringLiteral("In der Tabelle"), table->viewport());
    for (QWidget* widget : {static_cast<QWidget*>(button), static_cast<QWidget*>(status), static_cast<QWidget*>(box),
                            static_cast<QWidget*>(check), static_cast<QWidget*>(edit), static_cast<QWidget*>(table)}) {
        layout->addWidget(widget);
    }
    EXPECT_EQ(TooltipWindow::widget_tooltip_text(button),
              QStringLiteral("Filtert oder setzt die Kategorie auf Klima & Umwelt."));
    EXPECT_TRUE(TooltipWindow::widget_tooltip_text(edit).isEmpty());
    EXPECT_TRUE(TooltipWindow::widget_tooltip_text(table).isEmpty());
    EXPECT_TRUE(TooltipWindow::widget_tooltip_text(in_table).isEmpty());

    TooltipWindow tooltips;
    tooltips.install_text_tooltips(&parent);
    // The status text is over 40 characters, so it gets the Information prefix, and the check box
    // label maps to a fixed explanation.
    EXPECT_EQ(status->accessibleDescription(), QStringLiteral("Information: ") + long_status);
    EXPECT_EQ(check->accessibleDescription(), QStringLiteral("Schaltet die automatische RSS-Prüfung ein oder aus."));
    EXPECT_TRUE(in_table->accessibleDescription().isEmpty());
    // Later text changes and direct bindings leave the automatic tooltip as it was.
    status->setText(QStringLiteral("RSS-Prüfung läuft..."));
    tooltips.install_text_tooltips(&parent);
    tooltips.bind(status, QStringLiteral("Direkt"));
    // The property still holds the first status text, so neither the second install after setText
    // nor bind replaced it.
    EXPECT_EQ(status->property("merevane_tooltip_text").toString(),
              QStringLiteral("Information: ") + long_status);
}

// A point above and left of the screen is moved to the origin. A far-off point with a
// 400-character text is pulled back so that the label, capped at TOOLTIP_MAX_WIDTH, ends inside
// the screen.
TEST(TooltipWindowPlacement, StaysOnTheScreenAndOnlyOneExists) {
    TooltipWindow tooltips;
    tooltips.show_at(QPoint(-50, -50), QStringLiteral("Feed löschen"));
    ASSERT_NE(tooltips.label(), nullptr);
    EXPECT_EQ(tooltips.label()->pos(), QPoint(0, 0));
    QLabel* first = tooltips.label();
    tooltips.show_at(QPoint(100000, 100000), QString(400, u'w'));
    // The second show_at reuses the same label instead of creating another.
    EXPECT_EQ(tooltips.label(), first);
    EXPECT_LE(tooltips.label()->width(), TOOLTIP_MAX_WIDTH);
    const QRect screen = first->screen()->geometry();
    EXPECT_LE(tooltips.label()->x() + tooltips.label()->width(), screen.right());
    EXPECT_LE(tooltips.label()->y() + tooltips.label()->height(), screen.bottom());
    tooltips.hide();
    // hide drops the label, so label() is null until the next show_at.
    EXPECT_EQ(tooltips.label(), nullptr);
}

} // namespace
} // namespace merevane::ui
