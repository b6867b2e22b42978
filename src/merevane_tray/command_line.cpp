/*
 * Turns the process arguments into one run of the program. QCommandLineParser parses the options,
 * but every help and error text written is the file's own German text. Checks go in a fixed order:
 * parse errors, positional arguments and a malformed --limit end with exit status 2 before any
 * mode runs. Help and version then print without an application object. Each console mode runs
 * inside a QCoreApplication that lives only for that call, and with no mode option the tray runner
 * gets argc and argv untouched.
 */
#include "merevane_tray/command_line.h"

#include "app_metadata/app_metadata.h"
#include "merevane_tray/check_once.h"
#include "merevane_tray/console_output.h"
#include "merevane_tray/opml_exchange.h"
#include "merevane_tray/self_test.h"
#include "merevane_tray/system_modes.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QRegularExpression>
#include <algorithm>
#include <cstdio>

namespace merevane {

namespace {

// Exit status for every rejected command line, the 2 promised at the end of the help text.
constexpr int USAGE_ERROR = 2;

// Qt's parser writes its help and errors in English unless Qt's catalog is installed, which needs an
// application object; the options are read before one exists. So the help and the error texts are the
// program's own.

QString option_label(const QCommandLineOption& option) {
    // Short names get one dash and long names two, and the value name follows in angle brackets,
    // so {h, help} gives "-h, --help" and limit gives "--limit <anzahl>".
    QStringList names;
    for (const QString& name : option.names()) {
        names.append((name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name);
    }
    QString label = names.join(QStringLiteral(", "));
    if (!option.valueName().isEmpty()) {
        label += QStringLiteral(" <%1>").arg(option.valueName());
    }
    return label;
}

QString help_text(const QList<QCommandLineOption>& options) {
    // The widest label sets the column where all descriptions start: "--export-opml <datei>" has
    // 21 characters, so "-h, --help" (10) is padded with 11 spaces.
    qsizetype width = 0;
    for (const QCommandLineOption& option : options) {
        width = std::max(width, option_label(option).size());
    }
    QString text = QStringLiteral("Aufruf: %1 [Optionen]\n%2\n\nOptionen:\n")
                       .arg(QLatin1String(APP_SLUG), QLatin1String(APP_NAME));
    for (const QCommandLineOption& option : options) {
        text += QStringLiteral("  %1  %2\n").arg(option_label(option).leftJustified(width), option.description());
    }
    text += QStringLiteral("\nOhne Option startet das Programm im Infobereich.\n"
                           "Exit-Status: 0 bei Erfolg, 1 wenn der gewählte Modus scheitert, 2 bei einem "
                           "falschen Aufruf.\n");
    return text;
}

// The parser's error in German; a text the table does not know is passed on as it is.
QString parser_error_text(const QCommandLineParser& parser) {
    // Puts each unknown name in single quotes and joins them with commas, so {x, y} becomes 'x',
    // 'y'.
    const auto quoted = [](const QStringList& names) {
        QStringList parts;
        for (const QString& name : names) {
            parts.append(QStringLiteral("'%1'").arg(name));
        }
        return parts.join(QStringLiteral(", "));
    };
    const QStringList unknown = parser.unknownOptionNames();
    // Unknown options are reported before any other parser error, with the singular text for one
    // name and the plural text for several.
    if (unknown.size() == 1) {
        return QStringLiteral("Unbekannte Option %1.").arg(quoted(unknown));
    }
    if (unknown.size() > 1) {
        return QStringLiteral("Unbekannte Optionen: %1.").arg(quoted(unknown));
    }
    // Each English pattern is anchored at both ends and captures the option name, which fills %1
    // of the German text: "Missing value after '--limit'." becomes "Wert fehlt nach '--limit'.".
    static const struct {
        const char* english;
        const char* german;
    } messages[] = {
        {"^Missing value after '(.*)'\\.$", "Wert fehlt nach '%1'."},
        {"^Unexpected value after '(.*)'\\.$", "Unerwarteter Wert nach '%1'."},
    };
    const QString error = parser.errorText();
    for (const auto& message : messages) {
        const QRegularExpressionMatch match = QRegularExpression(QLatin1String(message.english)).match(error);
        if (match.hasMatch()) {
            return QString::fromUtf8(message.german).arg(match.captured(1));
        }
    }
    // Any other parser message is shown unchanged, in English.
    return error;
}

// Writes the text as UTF-8 without adding a newline and flushes at once, so the text is out before
// the process returns its status.
void write(std::FILE* stream, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}

void print_usage_error(const QList<QCommandLineOption>& options, const QString& message) {
    // A usage error repeats the full help on standard error, then the message after "Fehler: ".
    write(stderr, help_text(options) + QStringLiteral("\nFehler: ") + message + u'\n');
}

} // namespace

int run_main(int& argc, char** argv, const TrayRunner& run_tray) {
    QStringList arguments;
    // Arguments are decoded from the local 8-bit encoding, while argv itself stays untouched for
    // the application objects made below.
    for (int index = 0; index < argc; ++index) {
        arguments.append(QString::fromLocal8Bit(argv[index]));
    }
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Diese Hilfe anzeigen"));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Programmname und Version anzeigen"));
    const QCommandLineOption self_test(QStringLiteral("self-test"),
                                       QStringLiteral("Parser und Icon-Erzeugung testen"));
    const QCommandLineOption check_once(QStringLiteral("check-once"),
                                        QStringLiteral("RSS-Feeds einmal im Terminal prüfen"));
    // The default "10" makes parser.value(limit) return a number when --limit is absent, so the
    // integer check below passes without the option.
    const QCommandLineOption limit(QStringLiteral("limit"), QStringLiteral("Ausgabegrenze für --check-once"),
                                   QStringLiteral("anzahl"), QStringLiteral("10"));
    const QCommandLineOption show_window(QStringLiteral("show-window"),
                                         QStringLiteral("Schlagzeilenfenster beim Start öffnen"));
    // OPML export without the window.
    const QCommandLineOption export_opml(QStringLiteral("export-opml"),
                                         QStringLiteral("RSS-Feeds als OPML-Datei exportieren"),
                                         QStringLiteral("datei"));
    const QCommandLineOption import_opml(QStringLiteral("import-opml"),
                                         QStringLiteral("RSS-Feeds aus einer OPML-Datei importieren"),
                                         QStringLiteral("datei"));
#ifdef Q_OS_WIN
    const QCommandLineOption diagnose_autostart(QStringLiteral("diagnose-autostart"),
                                                QStringLiteral("Windows-Autostart im aktuellen Benutzerprofil prüfen"));
#else
    const QCommandLineOption diagnose_autostart(QStringLiteral("diagnose-autostart"),
                                                QStringLiteral("Autostart im aktuellen Benutzerprofil prüfen"));
#endif
    // This order is both the parser's option set and the order of the lines in the help.
    const QList<QCommandLineOption> options{help,        version,     self_test,   check_once,        limit,
                                            show_window, export_opml, import_opml, diagnose_autostart};
    QCommandLineParser parser;
    parser.setApplicationDescription(QLatin1String(APP_NAME));
    parser.addOptions(options);

    // parse() rather than process(): the parser neither prints nor exits, so the German error and
    // status 2 come from here.
    if (!parser.parse(arguments)) {
        print_usage_error(options, parser_error_text(parser));
        return USAGE_ERROR;
    }
    if (!parser.positionalArguments().isEmpty()) {
        print_usage_error(
            options, QStringLiteral("Unbekannte Argumente: %1").arg(parser.positionalArguments().join(u' ')));
        return USAGE_ERROR;
    }
    // --limit is validated whatever mode is chosen, so "--help --limit x" is still a usage error.
    // Surrounding spaces are dropped, "5x" fails, and a negative number is accepted here.
    bool limit_ok = false;
    const int limit_value = parser.value(limit).trimmed().toInt(&limit_ok);
    if (!limit_ok) {
        print_usage_error(options,
                          QStringLiteral("--limit erwartet eine ganze Zahl: %1").arg(parser.value(limit)));
        return USAGE_ERROR;
    }
    // Help wins over version, and both win over every mode option.
    if (parser.isSet(help)) {
        write(stdout, help_text(options));
        return 0;
    }
    if (parser.isSet(version)) {
        print_line(QStringLiteral("%1 %2").arg(QLatin1String(APP_NAME), QLatin1String(APP_VERSION)));
        return 0;
    }

    // Mode options are taken by precedence, not rejected when combined: self-test, then
    // check-once, export, import and autostart diagnostics. Only the first one set runs.
    if (parser.isSet(self_test) || parser.isSet(check_once)) {
        const QCoreApplication app(argc, argv);
        return parser.isSet(self_test) ? run_self_test() : run_check_once(limit_value);
    }
    if (parser.isSet(export_opml)) {
        const QCoreApplication app(argc, argv);
        return run_export_opml(parser.value(export_opml));
    }
    if (parser.isSet(import_opml)) {
        const QCoreApplication app(argc, argv);
        return run_import_opml(parser.value(import_opml));
    }
    if (parser.isSet(diagnose_autostart)) {
        const QCoreApplication app(argc, argv);
        return run_autostart_diagnostics();
    }
    // Without a tray runner the exit status is 1.
    return run_tray ? run_tray(argc, argv, parser.isSet(show_window)) : 1;
}

} // namespace merevane
