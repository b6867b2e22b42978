/*
 * Tests the backup manager's formatting helpers and its window. backup_size_text and
 * backup_time_text turn a byte count and a timestamp into display strings. BackupManagerWindow
 * shows a plain-text folder label and a three-column table backed by BackupListModel, which
 * set_rows refills. Across refills it keeps the selection by matching the path, and it reports
 * button presses through its load, open-folder and refresh signals. Closing it only hides it; it
 * is not deleted.
 */
#include "ui/system/backup_manager_window.h"

#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <gtest/gtest.h>

namespace merevane::ui {
namespace {

// Bytes are divided by 1024 and rounded half to even, with a floor of 1. So 1536 (1.5 KB) gives 2,
// 2560 (2.5) gives 2, 2561 just passes the half and gives 3, 3584 (3.5) gives 4, and 0 or 100
// bytes still show 1 KB.
TEST(BackupSizeText, RoundsToWholeKilobytesHalvesToEvenAndNeverShowsZero) {
    const struct {
        qint64 bytes;
        const char* text;
    } cases[] = {
        {0, "1 KB"},    {100, "1 KB"},  {512, "1 KB"},  {1024, "1 KB"}, {1536, "2 KB"},
        {2560, "2 KB"}, {2561, "3 KB"}, {3584, "4 KB"}, {3583, "3 KB"}, {10 * 1024 * 1024, "10240 KB"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(backup_size_text(c.bytes), QString::fromUtf8(c.text)) << c.bytes;
    }
}

TEST(BackupTimeText, ShowsTheLocalTime) {
    const QDateTime local(QDate(2026, 5, 21), QTime(8, 15, 42));
    // The input is handed over in UTC, so the check passes only if the helper converts back to
    // local time before formatting; the seconds are dropped.
    EXPECT_EQ(backup_time_text(local.toUTC()), QStringLiteral("21.05.2026 08:15"));
}

// Builds rows in the given order under one fixed folder, all with the same timestamp and a
// 2560-byte size, so only the path tells rows apart.
std::vector<BackupFileRow> rows_of(const QStringList& names) {
    std::vector<BackupFileRow> rows;
    for (const QString& name : names) {
        rows.push_back(
            {QStringLiteral("/daten/backups/") + name, QDateTime(QDate(2026, 5, 21), QTime(8, 15)), 2560});
    }
    return rows;
}

TEST(BackupManagerWindow, ShowsTheColumnsAndKeepsTheSelectedFileAcrossARefill) {
    BackupManagerWindow window;
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Merevane Tray - Backups"));
    window.set_folder(QStringLiteral("/daten/backups"));
    EXPECT_EQ(window.folder_label()->text(),
              QStringLiteral("Automatische Backups im Nutzerdatenordner: /daten/backups"));
    // Plain-text format keeps a folder name that contains markup from being rendered.
    EXPECT_EQ(window.folder_label()->textFormat(), Qt::PlainText);
    window.set_rows(
        rows_of({QStringLiteral("settings-2026-05-21.json"), QStringLiteral("settings-2026-05-20.json")}));

    const BackupListModel* model = window.model();
    const QStringList headings{QStringLiteral("Datum"), QStringLiteral("Größe"), QStringLiteral("Datei")};
    for (int column = 0; column < BACKUP_COLUMN_COUNT; ++column) {
        EXPECT_EQ(model->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString(), headings[column]);
    }
    EXPECT_EQ(model->index(0, BACKUP_COLUMN_DATE).data().toString(), QStringLiteral("21.05.2026 08:15"));
    // 2560 bytes is 2.5 KB, which rounds half to even to 2.
    EXPECT_EQ(model->index(0, BACKUP_COLUMN_SIZE).data().toString(), QStringLiteral("2 KB"));
    EXPECT_EQ(model->index(0, BACKUP_COLUMN_PATH).data().toString(),
              QStringLiteral("/daten/backups/settings-2026-05-21.json"));
    // Only the right-alignment bit is tested, so a vertical alignment flag may be combined with
    // it.
    EXPECT_TRUE(model->index(0, BACKUP_COLUMN_SIZE).data(Qt::TextAlignmentRole).toInt() &
                Qt::AlignRight);
    EXPECT_EQ(window.table()->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_EQ(window.table()->horizontalHeader()->sectionResizeMode(BACKUP_COLUMN_PATH),
              QHeaderView::Stretch);
    // A fresh fill selects nothing, so the selected path starts empty.
    EXPECT_TRUE(window.selected_path().isEmpty());

    // A new day's copy comes first after the refill; the chosen file stays chosen.
    window.select_path(QStringLiteral("/daten/backups/settings-2026-05-20.json"));
    window.set_rows(
        rows_of({QStringLiteral("settings-2026-05-22.json"), QStringLiteral("settings-2026-05-21.json"),
                 QStringLiteral("settings-2026-05-20.json")}));
    EXPECT_EQ(window.selected_path(), QStringLiteral("/daten/backups/settings-2026-05-20.json"));
    // The new file is inserted at the top and pushes the chosen one from row 1 to row 2, so the
    // selection must follow the path rather than the row number.
    EXPECT_EQ(window.table()->selectionModel()->selectedRows().value(0).row(), 2);
    // A file that is gone leaves nothing selected.
    window.set_rows(rows_of({QStringLiteral("settings-2026-05-22.json")}));
    EXPECT_TRUE(window.selected_path().isEmpty());
}

TEST(BackupManagerWindow, ButtonsReportAndClosingOnlyHides) {
    BackupManagerWindow window;
    QSignalSpy load(&window, &BackupManagerWindow::load_requested);
    QSignalSpy folder(&window, &BackupManagerWindow::open_folder_requested);
    QSignalSpy refresh(&window, &BackupManagerWindow::refresh_requested);
    // Buttons are found by their label; each must exist and carry that same label as its
    // accessible name.
    for (const char* text : {"Backup laden", "Ordner öffnen", "Aktualisieren", "Schließen"}) {
        QPushButton* button = window.button(QString::fromUtf8(text));
        ASSERT_NE(button, nullptr) << text;
        EXPECT_EQ(button->accessibleName(), QString::fromUtf8(text));
    }
    window.show();
    window.button(QStringLiteral("Backup laden"))->click();
    window.button(QStringLiteral("Ordner öffnen"))->click();
    window.button(QStringLiteral("Aktualisieren"))->click();
    EXPECT_EQ(load.count(), 1);
    EXPECT_EQ(folder.count(), 1);
    EXPECT_EQ(refresh.count(), 1);
    window.button(QStringLiteral("Schließen"))->click();
    EXPECT_FALSE(window.isVisible());
    window.show();
    // close() returning false means the close event was ignored; the window still ends up hidden,
    // and WA_DeleteOnClose stays off, so this stack-allocated window is not deleted.
    EXPECT_FALSE(window.close());
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(window.testAttribute(Qt::WA_DeleteOnClose));
}

} // namespace
} // namespace merevane::ui
