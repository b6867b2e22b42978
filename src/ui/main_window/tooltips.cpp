/*
 * Gives widgets a tooltip drawn by one shared frameless label instead of Qt's own tooltip. bind
 * and install_text_tooltips store the text as a dynamic property on each widget and install this
 * object as its event filter; eventFilter then shows the label near the pointer on Enter and hides
 * it on Leave, Hide or a mouse press. Automatic texts come from widget_tooltip_text, which reads
 * what a control displays and maps it through tooltip_for_text: the table of known texts first,
 * then feed categories, language names and finally a rule for long plain texts. A widget marked
 * automatic keeps its text for good, and the label is created on first show and scheduled for
 * deletion on every hide.
 */
#include "ui/main_window/tooltips.h"

#include "app_metadata/app_metadata.h"
#include "ui/system/text_window.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QCursor>
#include <QEvent>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <algorithm>

namespace merevane::ui {

namespace {

// Dynamic property names set on watched widgets; a valid TOOLTIP_PROPERTY also records that this
// filter is already installed, so attach installs it only once per widget.
constexpr const char* TOOLTIP_PROPERTY = "merevane_tooltip_text";
constexpr const char* AUTOMATIC_PROPERTY = "merevane_tooltip_automatic";
// Texts longer than INFORMATION_MIN_CHARS get an "Information: " tooltip with at most
// INFORMATION_CHARS of their characters.
constexpr int INFORMATION_CHARS = 160;
constexpr int INFORMATION_MIN_CHARS = 40;
// Lower bounds for the screen size used when clamping, so a very small reported screen still
// leaves room to place the label.
constexpr int MIN_SCREEN_WIDTH = 320;
constexpr int MIN_SCREEN_HEIGHT = 240;
// Gaps kept between the label and the right and bottom screen edges.
constexpr int RIGHT_MARGIN = 8;
constexpr int BOTTOM_MARGIN = 36;
// Matches the 8px horizontal padding in the label's style sheet; it is added once per side when
// sizing the label.
constexpr int TOOLTIP_PADDING_X = 8;

// Keyed by the exact trimmed text that shown_text yields, so the lookup is case-sensitive and a
// text must match character for character; the table is built once on first use.
const QHash<QString, QString>& known_tooltips() {
    static const QHash<QString, QString> table = {
        {QStringLiteral("Merevane Tray"),
         QStringLiteral("Öffnet und verwaltet RSS-Schlagzeilen, Vorlesen, Feeds und Archiv.")},
        {QStringLiteral("Jetzt prüfen"),
         QStringLiteral("Startet sofort einen RSS-Abruf, unabhängig vom eingestellten Intervall.")},
        {QStringLiteral("Aktiv"), QStringLiteral("Schaltet die automatische RSS-Prüfung ein oder aus.")},
        {QStringLiteral("Vorlesen"), QStringLiteral("Schaltet die globale Sprachausgabe ein oder aus.")},
        {QStringLiteral("Vorlesen verschieben"),
         QStringLiteral("Sammelt neue vorlesbare Meldungen und liest sie erst nach dem Ausschalten dieses "
                        "Punkts.")},
        {QStringLiteral("Alles gelesen"),
         QStringLiteral(
             "Stoppt laufendes Vorlesen und markiert die derzeit bekannten Meldungen als gelesen.")},
        {QStringLiteral("Newsticker"),
         QStringLiteral(
             "Blendet den separaten Newsticker ein oder aus. Er ruft alle konfigurierten RSS-Feeds "
             "ab, auch inaktive.")},
#ifdef Q_OS_WIN
        {QStringLiteral("Autostart"), QStringLiteral("Startet Merevane Tray automatisch mit Windows.")},
#else
        {QStringLiteral("Autostart"), QStringLiteral("Startet Merevane Tray automatisch bei der Anmeldung.")},
#endif
        {QStringLiteral("Intervall (Min.)"),
         QStringLiteral("Abstand zwischen automatischen RSS-Prüfungen. Minimum sind 5 Minuten.")},
        {QStringLiteral("Popup max."),
         QStringLiteral("Maximale Zahl neuer Schlagzeilen im Popup. Vorgelesen werden alle neuen vorlesbaren "
                        "Schlagzeilen.")},
        {QStringLiteral("Stimme für"), QStringLiteral("Sprache, für die eine Stimme ausgewählt wird.")},
#ifdef Q_OS_WIN
        {QStringLiteral("Systemstandard"),
         QStringLiteral("Verwendet die von Windows eingestellte Standardstimme.")},
#else
        {QStringLiteral("Systemstandard"),
         QStringLiteral("Verwendet die im System eingestellte Standardstimme.")},
#endif
        {QStringLiteral("Probe"), QStringLiteral("Liest einen kurzen Probetext mit der gewählten Stimme.")},
        {QStringLiteral("Tempo"), QStringLiteral("Sprechgeschwindigkeit der Vorlesefunktion.")},
        {QStringLiteral("Vorlesen bereit"), QStringLiteral("Aktueller Zustand der Sprachwarteschlange.")},
        {QStringLiteral("Vorlesen abbrechen"),
         QStringLiteral("Stoppt die laufende Sprachausgabe sofort. Bereits übergebene Meldungen werden nicht "
                        "automatisch noch einmal vorgelesen.")},
        {QStringLiteral("Feed-Gesundheit"),
         QStringLiteral("Zeigt Abrufdauer, Durchschnittsdauer, Fehlerzähler, Quarantäne und letzten "
                        "erfolgreichen Abruf je RSS-Quelle.")},
        {QStringLiteral("Aufgeschobene jetzt lesen"),
         QStringLiteral("Liest die derzeit per Vorlesen verschieben gesammelten Meldungen sofort vor.")},
        {QStringLiteral("Aufgeschobene löschen"),
         QStringLiteral("Leert die Warteschlange der aufgeschobenen Vorlesungen.")},
        {QStringLiteral("Warteschlange exportieren"),
         QStringLiteral("Schreibt eine lokale HTML-Übersicht der Vorlese-Warteschlange und öffnet sie im "
                        "Browser.")},
        {QStringLiteral("Stimme jetzt testen"),
         QStringLiteral("Spricht einen kurzen Diagnosetext mit der aktuell gewählten Stimme.")},
        {QStringLiteral("Nicht bestätigte Liste öffnen"),
         QStringLiteral("Öffnet die lokale HTML-Liste der Meldungen, bei denen kein abgeschlossener "
                        "Vorleselauf bestätigt wurde.")},
        {QStringLiteral("Bereits übergeben öffnen"),
         QStringLiteral("Öffnet die lokale HTML-Liste aller Meldungen, die bereits an die Sprachausgabe "
                        "übergeben wurden.")},
        {QStringLiteral("Schließen"),
         QStringLiteral("Blendet dieses Fenster aus. Die App läuft im Tray weiter.")},
        {QStringLiteral("Name"), QStringLiteral("Anzeigename der RSS-Quelle.")},
        {QStringLiteral("RSS-URL"), QStringLiteral("Adresse des RSS-Feeds, der geprüft werden soll.")},
        {QStringLiteral("Kategorie"),
         QStringLiteral("Thema des Feeds. Kategorien steuern Filter und Gruppierung.")},
        {QStringLiteral("Sprache"),
         QStringLiteral("Sprache des Feeds. Sie steuert Filter und passende Stimme.")},
        {QStringLiteral("Andere..."), QStringLiteral("Erlaubt die Eingabe eines eigenen Sprachcodes.")},
        {QStringLiteral("Hinzufügen / speichern"),
         QStringLiteral("Speichert den Formularinhalt. Ist das Formular leer, wird der markierte Vorschlag "
                        "übernommen.")},
        {QStringLiteral("Auswahl löschen"),
         QStringLiteral("Entfernt die markierten RSS-Feeds aus der Liste.")},
        {QStringLiteral("Markierte vorlesen"),
         QStringLiteral("Liest aktuelle Meldungen der markierten Feeds vor.")},
        {QStringLiteral("Aktiv/Inaktiv"),
         QStringLiteral("Schaltet die markierten Feeds für Abrufe ein oder aus.")},
        {QStringLiteral("Vorlesen/Stumm"),
         QStringLiteral("Schaltet Vorlesen für die markierten Feeds ein oder aus.")},
        {QStringLiteral("Feed prüfen"), QStringLiteral("Testet den RSS-Feed aus dem Formular.")},
        {QStringLiteral("Felder leeren"),
         QStringLiteral("Leert das Feed-Formular und löst die aktuelle Feed-Auswahl.")},
        {QStringLiteral("Backup speichern"),
         QStringLiteral("Speichert Einstellungen und Feedliste in eine JSON-Datei.")},
        {QStringLiteral("Backup laden"),
         QStringLiteral("Lädt Einstellungen und Feedliste aus einer JSON-Datei.")},
        {QStringLiteral("Backups anzeigen"),
         QStringLiteral("Zeigt die automatisch angelegten täglichen Einstellungsbackups und lädt bei Bedarf "
                        "eine ausgewählte Sicherung.")},
        {QStringLiteral("Ordner öffnen"),
         QStringLiteral("Öffnet den Ordner der angezeigten Dateien im Windows Explorer.")},
        {QStringLiteral("Aktualisieren"), QStringLiteral("Liest die angezeigte Liste neu ein.")},
        {QStringLiteral("Nur aktuelle Feeds anzeigen"),
         QStringLiteral("Zeigt nur Feeds mit Meldungen aus den letzten 24 Stunden.")},
        {QStringLiteral("Markierten Vorschlag übernehmen"),
         QStringLiteral("Fügt den markierten Vorschlag zur Feedliste hinzu.")},
        {QStringLiteral("Vorschlag prüfen"), QStringLiteral("Ruft den markierten Vorschlag testweise ab.")},
        {QStringLiteral("Suche im Archiv"),
         QStringLiteral("Filtert gespeicherte Archivmeldungen nach Text.")},
        {QStringLiteral("Feed"),
         QStringLiteral("Schränkt das lokale Archiv auf einen bestimmten RSS-Feed ein.")},
        {QStringLiteral("Nur heute"),
         QStringLiteral("Zeigt im lokalen Archiv nur Meldungen vom heutigen Datum.")},
        {QStringLiteral("Vollarchiv suchen"),
         QStringLiteral(
             "Durchsucht bewusst das vollständige lokale Archiv statt nur den schnellen Recent-Index. "
             "Das Laden läuft im Hintergrund.")},
        {QStringLiteral("Filter zurücksetzen"),
         QStringLiteral("Entfernt Feed-, Kategorie-, Heute- und Suchfilter im lokalen Archiv.")},
        {QStringLiteral("Archivindex neu aufbauen"),
         QStringLiteral("Erstellt den schnellen Archivindex und die lokale HTML-Archivdatei aus dem "
                        "vollständigen Archiv neu.")},
        {QStringLiteral("Vollständiges Archiv auf Festplatte im Browser öffnen"),
         QStringLiteral(
             "Öffnet die vollständige lokale Archivdatei im Browser. Die Datei wird nach RSS-Abrufen "
             "im Hintergrund aktualisiert.")},
        {QStringLiteral("Leeren"), QStringLiteral("Leert das Suchfeld.")},
        {QStringLiteral("Im vollständigen Archiv suchen"),
         QStringLiteral("Die letzten 2 Tage enthalten keinen Treffer. Sucht mit denselben Filtern im "
                        "vollständigen lokalen Archiv.")},
        {QStringLiteral("Andere..."),
         QStringLiteral("Fragt nach einem anderen Sprachcode, z. B. nl, pl oder pt.")},
        {QStringLiteral("Probe"), QStringLiteral("Spricht einen kurzen Probesatz mit der gewählten Stimme.")},
        {QStringLiteral("Pfad kopieren"),
         QStringLiteral("Kopiert den angezeigten Pfad in die Zwischenablage.")},
        {QStringLiteral("Schließen"), QStringLiteral("Schließt dieses Fenster.")},
        {QStringLiteral("Vorschläge"),
         QStringLiteral("Vorgeschlagene RSS-Feeds, die noch nicht in der Feedliste stehen.")},
    };
    return table;
}

// Checked after the known table and the categories; a text found here gets the generic
// language-filter tooltip.
const QStringList& language_names() {
    static const QStringList names = {QStringLiteral("Deutsch"), QStringLiteral("Englisch"),
                                      QStringLiteral("Französisch"), QStringLiteral("Spanisch"),
                                      QStringLiteral("Italienisch")};
    return names;
}

// Walks from the widget up through its parents and is true when any of them, the widget included,
// is an item view. The walk stops at the first top-level window, so a separate window parented to
// a view is not excluded.
bool inside_item_view(const QWidget* widget) {
    for (const QWidget* current = widget; current != nullptr; current = current->parentWidget()) {
        if (qobject_cast<const QAbstractItemView*>(current) != nullptr) {
            return true;
        }
        if (current->isWindow()) {
            break;
        }
    }
    return false;
}

// The line edit inside a spin box or an editable combo box is part of that control.
bool inner_editor(const QWidget* widget) {
    // A top-level line edit has no parent; qobject_cast of a null pointer gives null, so the
    // result is then false.
    const QWidget* parent = widget->parentWidget();
    return qobject_cast<const QLineEdit*>(widget) != nullptr &&
           (qobject_cast<const QAbstractSpinBox*>(parent) != nullptr ||
            qobject_cast<const QComboBox*>(parent) != nullptr);
}

// Checks button, label, group box, line edit, combo box and spin box in that order; any other
// widget yields an empty text and therefore no automatic tooltip.
QString shown_text(const QWidget* widget) {
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
        // A literal "&" is written doubled in button texts.
        return QString(button->text()).replace(QStringLiteral("&&"), QStringLiteral("&"));
    }
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
        return label->text();
    }
    if (const auto* box = qobject_cast<const QGroupBox*>(widget)) {
        return box->title();
    }
    if (const auto* edit = qobject_cast<const QLineEdit*>(widget)) {
        return edit->text();
    }
    if (const auto* combo = qobject_cast<const QComboBox*>(widget)) {
        return combo->currentText();
    }
    if (const auto* spin = qobject_cast<const QAbstractSpinBox*>(widget)) {
        return spin->text();
    }
    return {};
}

// Uses the full geometry of the screen holding the point, then the primary screen, and an 800x600
// rectangle at the origin only when no screen exists at all.
QRect screen_area_at(const QPoint& position) {
    const QScreen* screen = QGuiApplication::screenAt(position);
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    return screen != nullptr ? screen->geometry() : QRect(0, 0, 800, 600);
}

} // namespace

TooltipWindow::TooltipWindow(QObject* parent) : QObject(parent) {}

// The label has no parent (it is its own tool window), so this object deletes it; QPointer gives
// null once it is gone, and deleting null does nothing.
TooltipWindow::~TooltipWindow() { delete label_.data(); }

void TooltipWindow::show_at(const QPoint& requested, const QString& text) {
    if (label_.isNull()) {
        // Built on the first show and again after every hide: a parentless tooltip-type window
        // that stays on top and, with WA_ShowWithoutActivating, does not take focus from the
        // window under it.
        label_ = new QLabel(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        // Plain text, so characters such as '<' in a feed title are shown as typed and not read as
        // markup.
        label_->setTextFormat(Qt::PlainText);
        label_->setWordWrap(true);
        label_->setMaximumWidth(TOOLTIP_MAX_WIDTH);
        label_->setFont(interface_font(9));
        label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label_->setStyleSheet(
            QStringLiteral("QLabel { color: #FFFFFF; background-color: #111827; padding: 4px 8px; }"));
        label_->setAttribute(Qt::WA_ShowWithoutActivating);
        label_->setAccessibleName(QStringLiteral("Tooltip"));
    }
    label_->setText(text);
    // As wide as the longest line needs, at most 360 px; a word-wrapped label's own size hint would
    // wrap short texts too.
    int widest = 0;
    // Each line is measured separately; for example a single 200 px line gives 200 + 2 * 8 + 2 =
    // 218 px, while a 500 px line is capped at 360 px and wraps.
    for (const QString& line : text.split(u'\n')) {
        widest = std::max(widest, label_->fontMetrics().horizontalAdvance(line));
    }
    const int wrap_width = std::min(TOOLTIP_MAX_WIDTH, widest + 2 * TOOLTIP_PADDING_X + 2);
    // heightForWidth gives the wrapped height at the chosen width; at least 1 so the window never
    // gets an empty size.
    label_->resize(wrap_width, std::max(1, label_->heightForWidth(wrap_width)));
    const QPoint position(std::max(0, requested.x()), std::max(0, requested.y()));
    const QRect area = screen_area_at(position);
    const int screen_width = std::max(MIN_SCREEN_WIDTH, area.width());
    const int screen_height = std::max(MIN_SCREEN_HEIGHT, area.height());
    const int width = std::max(1, label_->width());
    const int height = std::max(1, label_->height());
    // x stays at the request unless the label would pass the right edge less RIGHT_MARGIN, and
    // never goes below 0. Example: a 1920 px screen at 0, a 218 px label and pointer x 1800 give
    // min(1800, 1920 - 218 - 8) = 1694; y is clamped the same way with BOTTOM_MARGIN.
    const int x = std::min(position.x(), std::max(0, area.left() + screen_width - width - RIGHT_MARGIN));
    const int y = std::min(position.y(), std::max(0, area.top() + screen_height - height - BOTTOM_MARGIN));
    label_->move(x, y);
    label_->show();
    // Raising after show keeps the label above other windows that also stay on top.
    label_->raise();
}

void TooltipWindow::hide() {
    if (QLabel* label = label_.data()) {
        // Hiding often runs inside a hide event of another window, while Qt or the application walks a
        // list of windows that holds this one; it is destroyed once control returns to the event loop.
        label_ = nullptr;
        label->hide();
        label->deleteLater();
    }
}

// Not marked automatic: a later install_text_tooltips pass replaces this text when the widget's
// own text yields one, while a widget that already has its automatic text ignores this call.
void TooltipWindow::bind(QWidget* widget, const QString& text) { attach(widget, text, false); }

// Every accepted call overwrites the stored text; the accessible description is filled only while
// empty, so it keeps the first text given and any description set elsewhere.
void TooltipWindow::attach(QWidget* widget, const QString& text, bool automatic) {
    if (widget == nullptr || widget->property(AUTOMATIC_PROPERTY).toBool()) {
        return;
    }
    if (!widget->property(TOOLTIP_PROPERTY).isValid()) {
        widget->installEventFilter(this);
    }
    widget->setProperty(TOOLTIP_PROPERTY, text);
    if (automatic) {
        widget->setProperty(AUTOMATIC_PROPERTY, true);
    }
    if (widget->accessibleDescription().isEmpty()) {
        widget->setAccessibleDescription(text);
    }
}

// findChildren returns every descendant, not only direct children; widgets already marked
// automatic are skipped, so a repeated call after new widgets appear only handles the new ones.
void TooltipWindow::install_text_tooltips(QWidget* parent) {
    if (parent == nullptr) {
        return;
    }
    const QList<QWidget*> widgets = parent->findChildren<QWidget*>();
    for (QWidget* widget : widgets) {
        if (widget->property(AUTOMATIC_PROPERTY).toBool()) {
            continue;
        }
        const QString text = widget_tooltip_text(widget);
        if (!text.isEmpty()) {
            attach(widget, text, true);
        }
    }
}

// Controls inside item views and the line edits inside spin and combo boxes are excluded first, so
// those widgets never get an automatic tooltip.
QString TooltipWindow::widget_tooltip_text(const QWidget* widget) {
    if (widget == nullptr || inside_item_view(widget) || inner_editor(widget)) {
        return {};
    }
    const QString text = shown_text(widget).trimmed();
    if (text.isEmpty()) {
        return {};
    }
    // Buttons and group boxes are flagged because their label is already visible; see the last
    // rules of tooltip_for_text.
    return tooltip_for_text(text, qobject_cast<const QAbstractButton*>(widget) != nullptr,
                            qobject_cast<const QGroupBox*>(widget) != nullptr);
}

// Precedence: known table, category, language, "Alle", then the button/frame rule and the length
// rule. So a button reading "Alle" still gets the filter-reset text, since that check comes before
// the button rule.
QString TooltipWindow::tooltip_for_text(const QString& text, bool button, bool frame) {
    const auto known = known_tooltips().constFind(text);
    if (known != known_tooltips().constEnd()) {
        return known.value();
    }
    // Category names come from feed_categories(); the category is inserted into the generic filter
    // sentence.
    if (feed_categories().contains(text)) {
        return QStringLiteral("Filtert oder setzt die Kategorie auf %1.").arg(text);
    }
    if (language_names().contains(text)) {
        return QStringLiteral("Filtert oder setzt die Sprache auf %1.").arg(text);
    }
    if (text == QLatin1String("Alle")) {
        return QStringLiteral("Hebt den jeweiligen Filter auf und zeigt alle passenden Einträge.");
    }
    // A button or frame without a text of its own gets none (it keeps a tooltip set directly); repeating
    // its label would tell nothing.
    if (button || frame) {
        return {};
    }
    // A short text is shown whole already; a long one may be cut, so its tooltip shows it.
    if (text.size() <= INFORMATION_MIN_CHARS) {
        return {};
    }
    // Example: a 50-character label text gives "Information: " followed by all 50 characters; a
    // 200-character one is cut to its first 160.
    return QStringLiteral("Information: ") + text.left(INFORMATION_CHARS);
}

// Always returns the base result, so the watched widget still receives every event, including the
// press that hid the tooltip.
bool TooltipWindow::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::Enter: {
        const QString text = watched->property(TOOLTIP_PROPERTY).toString();
        if (!text.isEmpty()) {
            // Placed by the pointer, not by the widget, and offset in both directions so the label
            // does not sit under the cursor.
            show_at(QCursor::pos() + QPoint(TOOLTIP_POINTER_OFFSET, TOOLTIP_POINTER_OFFSET), text);
        }
        break;
    }
    case QEvent::Leave:
    // Hide is included so a widget that disappears under the pointer does not leave its tooltip on
    // screen.
    case QEvent::Hide:
    case QEvent::MouseButtonPress:
        hide();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace merevane::ui
