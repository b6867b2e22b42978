/*
 * Produces the German texts of the help, release notes and info windows and shows each through a
 * TextWindowRegistry under a fixed key, logging every opening. Help comes from the static line
 * table with the speech time limit filled into one entry; release notes wrap the first readable
 * versions file found in the resource folder; info lists app metadata, tray colours and the data
 * and log paths passed in.
 */
#include "ui/system/info_windows.h"

#include "app_logging/app_logging.h"
#include "app_metadata/app_metadata.h"
#include "json_io/atomic_file.h"
#include "settings_store/app_settings.h"
#include "ui/system/text_window.h"

#include <QDir>
#include <QStringDecoder>
#include <QStringList>

namespace merevane::ui {

namespace {

// The help lines; "%1" in line 15 is the speech time limit.
constexpr const char* HELP_LINES[] = {
    "Hilfe zur Bedienung",
    "",
#ifdef Q_OS_WIN
    "Merevane Tray läuft im Windows-System-Tray und prüft die eingerichteten RSS-Feeds.",
#else
    "Merevane Tray läuft im System-Tray (Infobereich) der Arbeitsumgebung und prüft die eingerichteten "
    "RSS-Feeds.",
#endif
    "",
    "Im Hauptfenster:",
    "- Schlagzeilen zeigt die zuletzt gespeicherten Meldungen; ein Klick öffnet den Originalartikel, "
    "Rechtsklick "
    "kann die Meldung manuell erneut vorlesen.",
    "- Das kleine Schlagzeilenfenster oben rechts bricht laufendes Vorlesen sofort ab, wenn es manuell "
    "geschlossen "
    "oder daraus eine Schlagzeile geöffnet wird.",
    "- RSS-Feeds verwaltet Quellen, Kategorien, Sprache, Aktivstatus, Vorlesen/Stumm, Vorschläge, aktuelle "
    "Filter, "
    "Abrufdauer, Fehlerzähler und Backups.",
    "- Lokales Archiv speichert Meldungen nach Feed-Reihenfolge und lässt sich durchsuchen; Doppelklick "
    "öffnet die "
    "Archivmeldung.",
    "",
    "Vorlesen:",
    "- Globales Vorlesen muss oben im Hauptfenster aktiv sein.",
    "- Zusätzlich muss der einzelne RSS-Feed in der Spalte Vorlesen auf Ja stehen.",
    "- Vorgelesen werden alle neuen Meldungen aus aktiven Feeds mit Vorlesen=Ja, jeweils mit vollständigem "
    "Titel "
    "und Feed-Meldungstext.",
    "- Das Zeitlimit von %1 Sekunden gilt je Feed; danach versucht die App weitere Feeds derselben Runde "
    "weiter "
    "vorzulesen.",
    "- Das Zeitlimit kann im Tray-Menü per Rechtsklick geändert werden.",
    "- Vorlesen verschieben im Tray-Menü sammelt neue vorlesbare Meldungen und liest sie erst nach dem "
    "Aufheben "
    "dieses Punkts.",
    "- Meldungen, die bereits an die Sprachausgabe übergeben wurden, werden nicht automatisch erneut "
    "vorgelesen.",
    "- Bewusstes erneutes Vorlesen ist per Rechtsklick auf Schlagzeilen oder markierte RSS-Feeds möglich.",
    "- Popup max. begrenzt nur die Zahl der neuen Meldungen im kleinen Popup.",
    "- Tempo stellt die Sprechgeschwindigkeit von 50 % bis 200 % ein.",
    "- Probe liest die aktuell gewählte Stimme und Sprache vor.",
    "",
    "Stimmen:",
#ifdef Q_OS_WIN
    "- Die App sieht lokal installierte Windows-/SAPI-Stimmen.",
    "- Neue Windows-Sprachpakete oder SAPI-5-Stimmen anderer Anbieter erscheinen nach der Installation und "
    "einem "
    "App-Neustart in der Stimmenliste.",
    "- Cloud-Stimmen oder selbst trainierte Stimmen werden erst nutzbar, wenn sie als lokale "
    "Windows-/SAPI-Stimme "
    "bereitstehen.",
#else
    "- Die App sieht die lokal installierten Stimmen von Speech Dispatcher und eSpeak NG.",
    "- Neue Stimmen (weitere Sprachpakete oder Ausgabemodule für Speech Dispatcher) erscheinen nach der "
    "Installation und einem App-Neustart in der Stimmenliste.",
    "- Cloud-Stimmen oder selbst trainierte Stimmen werden erst nutzbar, wenn sie als lokale "
    "Speech-Dispatcher-Stimme bereitstehen.",
#endif
    "",
    "Im Tray-Menü:",
    "- Jetzt prüfen startet sofort einen Abruf.",
    "- Aktiv schaltet die automatische Prüfung ein oder aus.",
    "- Vorlesen schaltet die globale Sprachausgabe ein oder aus.",
    "- Vorlesen verschieben sammelt neue vorlesbare Meldungen für später.",
    "- Vorlesen abbrechen stoppt die laufende Sprachausgabe sofort.",
    "- Vorlese-Warteschlange zeigt aufgeschobene und an die Sprachausgabe übergebene, noch nicht bestätigte "
    "Meldungen und kann sie als HTML öffnen.",
    "- Vorlese-Zeitlimit stellt die maximale Vorlesedauer je Feed in Sekunden ein.",
#ifdef Q_OS_WIN
    "- Autostart trägt die App für den Windows-Start ein oder entfernt sie wieder.",
#else
    "- Autostart trägt die App für die Anmeldung an der Arbeitsumgebung ein (~/.config/autostart) oder "
    "entfernt sie wieder.",
#endif
    "- Update prüfen sucht sofort nach einer neueren Version.",
    "- Webseite öffnen ruft die Projektseite im Browser auf.",
    "- Protokoll anzeigen öffnet das laufende Protokoll.",
    "- Fehler melden erstellt einen ZIP-Bericht und öffnet einen vorbereiteten E-Mail-Entwurf.",
    "- Vorlese-Diagnose zeigt aktive Feed-/Vorlese-Zahlen, aufgeschobene und bereits übergebene Vorlesungen, "
    "alle "
    "erkannten Stimmen, einen Testknopf und lokale Vorlese-Listen.",
    "- Feed-Gesundheit zeigt Abrufdauer, Durchschnittsdauer, Fehlerzähler, Quarantäne und letzten "
    "erfolgreichen "
    "Abruf je Quelle.",
    "- Release-Hinweise und Info stehen lokal ohne Browser zur Verfügung.",
    "",
    "Tastatur:",
    "- In den Tabellen markiert Strg+A alle sichtbaren Zeilen.",
    "- Spaltenköpfe sortieren per Linksklick; im RSS-Feed-Kopf öffnet Rechtsklick die Spaltenauswahl, auf "
    "Feed-Zeilen öffnet Rechtsklick Feed-Aktionen.",
    "- Backups anzeigen im RSS-Tab listet die täglichen Sicherungen aus dem Nutzerdatenordner und lädt eine "
    "ausgewählte Sicherung nach Rückfrage.",
    "- Der frühere Wortfilter ist derzeit ausgesetzt.",
};

// Adjacent string literals merge, so a bullet wrapped over several source lines is one entry; both
// platform branches of the opening entry are single entries, keeping the %1 entry at 14 in either
// build.
constexpr int HELP_TIME_LIMIT_LINE = 14; // zero-based

// Reads a shipped text file; false when it is missing, unreadable or not UTF-8.
bool read_utf8_file(const QString& path, QString& text) {
    const FileReadResult read = read_whole_file(path);
    // Any read failure ends here with false and leaves text untouched.
    if (!read.ok) {
        return false;
    }
    QByteArray data = read.data;
    // A leading UTF-8 byte order mark is dropped so it does not appear as a character at the start
    // of the text.
    if (data.startsWith("\xEF\xBB\xBF")) {
        data.remove(0, 3);
    }
    // The stateless decoder handles the whole buffer in one call; any invalid byte sequence sets
    // hasError, and the function then returns false without touching text.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = decoder.decode(data);
    if (decoder.hasError()) {
        return false;
    }
    text = decoded;
    return true;
}

} // namespace

QString help_text(int speech_seconds) {
    // The seconds pass through sanitize_speech_batch_seconds, as a double, before they fill the
    // placeholder.
    const int seconds = sanitize_speech_batch_seconds(static_cast<double>(speech_seconds));
    QStringList lines;
    int index = 0;
    for (const char* line : HELP_LINES) {
        QString text = QString::fromUtf8(line);
        // Only this entry goes through arg, so the '%' signs of the tempo entry (50 % bis 200 %)
        // reach the window unchanged.
        if (index == HELP_TIME_LIMIT_LINE) {
            text = text.arg(seconds);
        }
        lines.append(text);
        ++index;
    }
    // Entries join with newlines and no trailing one; empty entries become blank lines.
    return lines.join(u'\n');
}

QString release_notes_text(const QString& versions_text) {
    // Surrounding whitespace is dropped, so a versions file holding only blanks or newlines counts
    // as empty and shows the fallback sentence instead.
    const QString versions = versions_text.trimmed();
    const QStringList lines{
        QStringLiteral("Release-Hinweise"),
        QString(),
        QStringLiteral("Aktuelle Version: ") + QLatin1String(APP_VERSION),
        QStringLiteral("Website: ") + QLatin1String(APP_WEBSITE),
        QString(),
        versions.isEmpty() ? QStringLiteral("Lokal sind keine Release-Hinweise verfügbar.") : versions,
    };
    // Unlike info_text, no newline follows the last line.
    return lines.join(u'\n');
}

QString info_text(const QString& data_dir, const QString& log_file) {
    const QStringList lines{
        QStringLiteral("Info"),
        QString(),
        QStringLiteral("Name: ") + QLatin1String(APP_NAME),
        QStringLiteral("Version: ") + QLatin1String(APP_VERSION),
        QStringLiteral("Autor: ") + QLatin1String(APP_AUTHOR),
        QStringLiteral("Kontakt: ") + QLatin1String(SUPPORT_EMAIL),
        QStringLiteral("Webseite: ") + QLatin1String(APP_WEBSITE),
        QString(),
        QString(),
        QString(),
        QString(),
        QStringLiteral("Tray-Symbolfarben:"),
        QStringLiteral("- Blau: App ist aktiv, keine neuen Schlagzeilen."),
        QStringLiteral("- Rot: neue Schlagzeilen wurden gefunden und noch nicht quittiert."),
        QStringLiteral("- Grau: App ist inaktiv."),
        QStringLiteral("- Schwarz: keine Internetverbindung oder Abruf komplett fehlgeschlagen."),
        QStringLiteral("- Gelb: Warnung, zum Beispiel einzelne Feed-Fehler; nach etwa 10 Minuten ohne neuen "
                       "Warnzustand wird wieder der normale Status angezeigt."),
        QString(),
        QStringLiteral("Datenordner: ") + data_dir,
        QStringLiteral("Protokolldatei: ") + log_file,
    };
    // Each line, the last included, ends with a newline; the empty entries give blank lines
    // between the blocks.
    QString text;
    for (const QString& line : lines) {
        text += line + u'\n';
    }
    return text;
}

// Tries versions.txt, then website/versions.txt below resource_dir, and returns the first that
// reads as valid UTF-8; a missing, unreadable or undecodable file moves on to the next, and an
// empty string comes back when neither works.
QString _load_versions_text(const QString& resource_dir) {
    const QDir dir(resource_dir);
    for (const QString& relative : {QStringLiteral("versions.txt"), QStringLiteral("website/versions.txt")}) {
        QString text;
        if (read_utf8_file(dir.filePath(relative), text)) {
            return text;
        }
    }
    return {};
}

TextWindow* show_help_dialog(TextWindowRegistry& registry, int speech_seconds) {
    // The text is rebuilt from the current limit on every call and handed to the registry under
    // the key "help".
    TextWindow* window = registry.show_known(QStringLiteral("help"), help_text(speech_seconds));
    // The log entry is written after show_known returns, whatever window it returned.
    get_logger().info(QStringLiteral("Hilfe geöffnet"));
    return window;
}

TextWindow* show_release_notes_dialog(TextWindowRegistry& registry, const QString& resource_dir) {
    // The versions files are read from disk again on each call, so a changed file shows the next
    // time the window is opened.
    TextWindow* window = registry.show_known(QStringLiteral("release_notes"),
                                             release_notes_text(_load_versions_text(resource_dir)));
    get_logger().info(QStringLiteral("Release-Hinweise geöffnet"));
    return window;
}

TextWindow* show_info_dialog(TextWindowRegistry& registry, const QString& data_dir, const QString& log_file) {
    // The info text is rebuilt from the paths passed in each time the window is opened.
    TextWindow* window = registry.show_known(QStringLiteral("info"), info_text(data_dir, log_file));
    get_logger().info(QStringLiteral("Info geöffnet"));
    return window;
}

} // namespace merevane::ui
