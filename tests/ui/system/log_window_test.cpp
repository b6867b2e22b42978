/*
 * Tests the log viewer. _read_log_text turns the log file into display text, or into a German
 * reason when it cannot. show_log_window creates a LogWindow on first use, stores it in the
 * caller's unique_ptr, and on later calls reloads and re-shows that same window. The fixture gives
 * each test a fresh temporary folder, so the log file starts out absent.
 */
#include "app_logging/app_logging.h"
#include "support/test_files.h"
#include "ui/system/log_window.h"
#include "ui/system/window_fit.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace merevane::ui {
namespace {

using test::write_file;

class LogWindowTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // Members are initialised in the order they are declared, and dir comes first, so dir.path()
    // already names the temporary folder here.
    QString log_path = QDir(dir.path()).filePath(QStringLiteral("merevane-tray.log"));
};

TEST_F(LogWindowTest, ReadsTheLogOrSaysWhyNot) {
    // A missing file gives a fixed notice rather than an error.
    EXPECT_EQ(_read_log_text(log_path), QStringLiteral("Noch keine Protokolldatei vorhanden."));

    // The UTF-8 byte-order mark is dropped from the shown text.
    write_file(log_path, "\xEF\xBB\xBF"
                         "2026-05-17 06:48:00 | INFO | MainThread | Prüfung\n");
    EXPECT_EQ(_read_log_text(log_path),
              QStringLiteral("2026-05-17 06:48:00 | INFO | MainThread | Prüfung\n"));

    // A folder in place of the file cannot be read.
    const QString folder = QDir(dir.path()).filePath(QStringLiteral("ordner.log"));
    // mkpath makes a folder under the log name, and reading it must then fail.
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString text = _read_log_text(folder);
    EXPECT_TRUE(text.startsWith(QStringLiteral("Das Protokoll konnte nicht gelesen werden.\n\n")))
        << text.toStdString();
    // The reason is longer than its heading, so some detail about the failure follows it.
    EXPECT_GT(text.size(), QStringLiteral("Das Protokoll konnte nicht gelesen werden.\n\n").size());
}

TEST_F(LogWindowTest, ShowsBeforeTheFirstLineAndReloadsWhenOpenedAgain) {
    std::unique_ptr<LogWindow> window;
    LogWindow* shown = show_log_window(window, log_path);
    ASSERT_EQ(shown, window.get());
    EXPECT_TRUE(shown->isVisible());
    EXPECT_EQ(shown->windowTitle(), QStringLiteral("Merevane Tray - Protokoll"));
    // 940 x 640 where the screen has room for it (with the window's frame), else the room there is.
    const QMargins frame = frame_margins_of(shown);
    const QSize room = QGuiApplication::primaryScreen()->availableGeometry().size() -
                       QSize(frame.left() + frame.right(), frame.top() + frame.bottom());
    // The window asks for 940x640, bounded by the screen's room minus the frame, and never goes
    // below 560x360. For example, with 600 pixels of available height and 30 pixels of frame, the
    // height becomes 570.
    EXPECT_EQ(shown->size(), QSize(940, 640).boundedTo(room).expandedTo(QSize(560, 360)));
    EXPECT_EQ(shown->minimumSize(), QSize(560, 360));
    EXPECT_EQ(shown->path_label()->text(), log_path);
    EXPECT_EQ(shown->text(), QStringLiteral("Noch keine Protokolldatei vorhanden."));
    EXPECT_EQ(shown->text_area()->lineWrapMode(), QPlainTextEdit::NoWrap);

    shown->close();
    EXPECT_FALSE(shown->isVisible());

    // 400 lines are taller than the text area, so the scroll bar gets a range. Showing the window
    // again must leave it scrolled to the end.
    QByteArray lines;
    for (int i = 0; i < 400; ++i) {
        lines += "2026-05-17 06:48:00 | INFO | MainThread | Zeile " + QByteArray::number(i) + "\n";
    }
    write_file(log_path, lines);
    EXPECT_EQ(show_log_window(window, log_path), shown);
    EXPECT_TRUE(shown->isVisible());
    EXPECT_EQ(shown->text(), QString::fromUtf8(lines));
    QScrollBar* bar = shown->text_area()->verticalScrollBar();
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());

    write_file(log_path, "neu\n");
    // The refresh button reads the file again, so the new content replaces the old text.
    shown->refresh_button()->click();
    EXPECT_EQ(shown->text(), QStringLiteral("neu\n"));

    shown->close_button()->click();
    EXPECT_FALSE(shown->isVisible());
}

TEST_F(LogWindowTest, CopyButtonHandsOverThePath) {
    QStringList copied;
    // The constructor takes a callback, and the copy button hands the log path to it.
    LogWindow window(log_path, [&copied](const QString& text) { copied.append(text); });
    window.copy_button()->click();
    EXPECT_EQ(copied, QStringList{log_path});
    EXPECT_EQ(window.refresh_button()->text(), QStringLiteral("Aktualisieren"));
    EXPECT_EQ(window.copy_button()->text(), QStringLiteral("Pfad kopieren"));
    EXPECT_EQ(window.close_button()->text(), QStringLiteral("Schließen"));
}

TEST_F(LogWindowTest, OpeningIsLogged) {
    std::unique_ptr<LogWindow> window;
    show_log_window(window, log_path);
    // Opening the window writes an entry to the program's own log, which is read back here through
    // get_logger().
    QFile log(get_logger().file_path());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(log.readAll()).contains(QStringLiteral("Protokollfenster geöffnet")));
}

} // namespace
} // namespace merevane::ui
