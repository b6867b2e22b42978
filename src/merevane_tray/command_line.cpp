#include "merevane_tray/command_line.h"

#include "app_metadata/app_metadata.h"
#include "merevane_tray/check_once.h"
#include "merevane_tray/console_output.h"
#include "merevane_tray/opml_exchange.h"
#include "merevane_tray/self_test.h"
#include "merevane_tray/system_modes.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <cstdio>

namespace merevane {

namespace {

constexpr int USAGE_ERROR = 2;

// The parser's help names the program by its first argument, or "<executable_name>" while no
// application object exists yet (as here, before a mode is chosen); the usage line names it
// "merevane-tray" either way.
QString help_text(const QCommandLineParser& parser) {
    QString text = parser.helpText();
    const QString shown = QCoreApplication::instance() != nullptr && !QCoreApplication::arguments().isEmpty()
                              ? QCoreApplication::arguments().constFirst()
                              : QStringLiteral("<executable_name>");
    const qsizetype line_end = text.indexOf(u'\n');
    const qsizetype at = text.indexOf(shown);
    if (!shown.isEmpty() && at >= 0 && (line_end < 0 || at < line_end)) {
        text.replace(at, shown.size(), QLatin1String(APP_SLUG));
    }
    return text;
}

void print_usage_error(const QCommandLineParser& parser, const QString& message) {
    const QByteArray text = (help_text(parser) + QStringLiteral("\nFehler: ") + message + u'\n').toUtf8();
    std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stderr);
}

} // namespace

int run_main(int& argc, char** argv, const TrayRunner& run_tray) {
    QStringList arguments;
    for (int index = 0; index < argc; ++index) {
        arguments.append(QString::fromLocal8Bit(argv[index]));
    }
    QCommandLineParser parser;
    parser.setApplicationDescription(QLatin1String(APP_NAME));
    const QCommandLineOption help_option = parser.addHelpOption();
    const QCommandLineOption self_test(QStringLiteral("self-test"),
                                       QStringLiteral("Parser und Icon-Erzeugung testen"));
    const QCommandLineOption check_once(QStringLiteral("check-once"),
                                        QStringLiteral("RSS-Feeds einmal im Terminal prüfen"));
    const QCommandLineOption limit(QStringLiteral("limit"), QStringLiteral("Ausgabegrenze für --check-once"),
                                   QStringLiteral("limit"), QStringLiteral("10"));
    const QCommandLineOption show_window(QStringLiteral("show-window"),
                                         QStringLiteral("Schlagzeilenfenster beim Start öffnen"));
    parser.addOptions({self_test, check_once, limit, show_window});
    // OPML export without the window.
    const QCommandLineOption export_opml(QStringLiteral("export-opml"),
                                         QStringLiteral("RSS-Feeds als OPML-Datei exportieren"),
                                         QStringLiteral("datei"));
    parser.addOption(export_opml);
    const QCommandLineOption import_opml(QStringLiteral("import-opml"),
                                         QStringLiteral("RSS-Feeds aus einer OPML-Datei importieren"),
                                         QStringLiteral("datei"));
    parser.addOption(import_opml);
#ifdef Q_OS_WIN
    const QCommandLineOption diagnose_autostart(QStringLiteral("diagnose-autostart"),
                                                QStringLiteral("Windows-Autostart im aktuellen Benutzerprofil prüfen"));
#else
    const QCommandLineOption diagnose_autostart(QStringLiteral("diagnose-autostart"),
                                                QStringLiteral("Autostart im aktuellen Benutzerprofil prüfen"));
#endif
    parser.addOption(diagnose_autostart);

    if (!parser.parse(arguments)) {
        print_usage_error(parser, parser.errorText());
        return USAGE_ERROR;
    }
    if (!parser.positionalArguments().isEmpty()) {
        print_usage_error(
            parser, QStringLiteral("Unbekannte Argumente: %1").arg(parser.positionalArguments().join(u' ')));
        return USAGE_ERROR;
    }
    bool limit_ok = false;
    const int limit_value = parser.value(limit).trimmed().toInt(&limit_ok);
    if (!limit_ok) {
        print_usage_error(parser,
                          QStringLiteral("--limit erwartet eine ganze Zahl: %1").arg(parser.value(limit)));
        return USAGE_ERROR;
    }
    if (parser.isSet(help_option)) {
        const QByteArray text = help_text(parser).toUtf8();
        std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stdout);
        return 0;
    }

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
    return run_tray ? run_tray(argc, argv, parser.isSet(show_window)) : 1;
}

} // namespace merevane
