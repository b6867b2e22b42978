/*
 * Shows the log file in a read-only, non-wrapping monospace window with buttons to reload it, copy
 * its path and hide it. _read_log_text turns the file into displayable text or a German message.
 * LogWindow::_refresh_log_window puts that text into the text area and scrolls to the end.
 * show_log_window keeps one window in a caller-owned unique_ptr, creating it once and refreshing
 * it on every call. Closing only hides the window, so the same instance keeps its path until the
 * owner drops it.
 */
#include "ui/system/log_window.h"

#include "app_logging/app_logging.h"
#include "json_io/atomic_file.h"
#include "ui/system/text_window.h"
#include "ui/system/window_fit.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

namespace merevane::ui {

namespace {

constexpr int WINDOW_PADDING = 14;
constexpr int LABEL_GAP = 8;
constexpr int BUTTON_ROW_GAP = 10;
constexpr int BUTTON_GAP = 8;
constexpr int LOG_POINT_SIZE = 9;

} // namespace

QString _read_log_text(const QString& log_path) {
    const QFileInfo info(log_path);
    // A missing file gets its own message, distinct from a file that exists but cannot be read.
    if (!info.exists()) {
        return QStringLiteral("Noch keine Protokolldatei vorhanden.");
    }
    const FileReadResult read = read_whole_file(log_path);
    if (!read.ok) {
        // An empty error text is replaced so the message never ends in a blank reason.
        const QString reason = read.error.isEmpty() ? QStringLiteral("Unbekannter Fehler") : read.error;
        return QStringLiteral("Das Protokoll konnte nicht gelesen werden.\n\n") + reason;
    }
    QByteArray data = read.data;
    // Drops the UTF-8 byte-order mark so it does not show as a stray character at the top.
    if (data.startsWith("\xEF\xBB\xBF")) {
        data.remove(0, 3);
    }
    // A line cut in the middle of a character (rotation, a crash) shows as a replacement mark
    // instead of hiding the whole log.
    return QString::fromUtf8(data);
}

LogWindow::LogWindow(QString log_path, std::function<void(const QString&)> copy_to_clipboard, QWidget* parent)
    : QWidget(parent, Qt::Window), log_path_(std::move(log_path)),
      copy_to_clipboard_(std::move(copy_to_clipboard)) {
    setObjectName(QStringLiteral("log_window"));
    setWindowTitle(QStringLiteral("Merevane Tray - Protokoll"));
    resize(LOG_WINDOW_WIDTH, LOG_WINDOW_HEIGHT);
    setMinimumSize(LOG_WINDOW_MIN_WIDTH, LOG_WINDOW_MIN_HEIGHT);
    setAutoFillBackground(true);
    QPalette window_palette = palette();
    window_palette.setColor(QPalette::Window, QColor(QLatin1String(WINDOW_BACKGROUND)));
    setPalette(window_palette);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(WINDOW_PADDING, WINDOW_PADDING, WINDOW_PADDING, WINDOW_PADDING);
    layout->setSpacing(0);

    // The path is plain text and selectable by mouse, so it can also be copied by hand.
    path_label_ = new QLabel(log_path_, this);
    path_label_->setTextFormat(Qt::PlainText);
    path_label_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    path_label_->setFont(monospace_font(LOG_POINT_SIZE));
    path_label_->setStyleSheet(QStringLiteral("QLabel { color: %1; }").arg(QLatin1String(LOG_PATH_COLOR)));
    path_label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(path_label_);
    layout->addSpacing(LABEL_GAP);

    text_area_ = new QPlainTextEdit(this);
    text_area_->setObjectName(QStringLiteral("text_area"));
    text_area_->setReadOnly(true);
    text_area_->setLineWrapMode(QPlainTextEdit::NoWrap);
    text_area_->setFont(monospace_font(LOG_POINT_SIZE));
    text_area_->setFrameShape(QFrame::NoFrame);
    text_area_->setStyleSheet(
        QStringLiteral("QPlainTextEdit { background-color: %1; color: %2; border: 1px solid %3; }")
            .arg(QLatin1String(TEXT_AREA_BACKGROUND), QLatin1String(TEXT_AREA_FOREGROUND),
                 QLatin1String(TEXT_AREA_BORDER)));
    layout->addWidget(text_area_, 1);
    layout->addSpacing(BUTTON_ROW_GAP);

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(BUTTON_GAP);
    refresh_button_ = new QPushButton(QStringLiteral("Aktualisieren"), this);
    copy_button_ = new QPushButton(QStringLiteral("Pfad kopieren"), this);
    close_button_ = new QPushButton(QStringLiteral("Schließen"), this);
    buttons->addWidget(refresh_button_);
    buttons->addWidget(copy_button_);
    buttons->addStretch(1);
    buttons->addWidget(close_button_);
    layout->addLayout(buttons);

    connect(refresh_button_, &QPushButton::clicked, this, [this] { _refresh_log_window(); });
    // The injected callback takes precedence; the system clipboard is used only when no callback
    // was given and a clipboard exists.
    connect(copy_button_, &QPushButton::clicked, this, [this] {
        if (copy_to_clipboard_) {
            copy_to_clipboard_(log_path_);
        } else if (QClipboard* clipboard = QGuiApplication::clipboard(); clipboard != nullptr) {
            clipboard->setText(log_path_);
        }
    });
    // The button only hides the window, like closeEvent, so it can be shown again without
    // rebuilding.
    connect(close_button_, &QPushButton::clicked, this, &QWidget::hide);
}

void LogWindow::_refresh_log_window() {
    if (text_area_ == nullptr) {
        return;
    }
    _set_text_widget_text(text_area_, _read_log_text(log_path_));
    // Moving the cursor and then setting the scroll bar to its maximum leaves the newest lines in
    // view.
    text_area_->moveCursor(QTextCursor::End);
    text_area_->verticalScrollBar()->setValue(text_area_->verticalScrollBar()->maximum());
}

QString LogWindow::text() const {
    return text_area_->toPlainText();
}

void LogWindow::closeEvent(QCloseEvent* event) {
    // Ignoring the event keeps the widget alive for reuse by show_log_window.
    event->ignore();
    hide();
}

LogWindow* show_log_window(std::unique_ptr<LogWindow>& window, const QString& log_path,
                           std::function<void(const QString&)> copy_to_clipboard) {
    // Decided before creation so the "opened" log line is written only once per window.
    const bool created = !window;
    if (created) {
        // `log_path` and `copy_to_clipboard` take effect only here; on later calls both are
        // ignored and the window keeps its first path.
        window = std::make_unique<LogWindow>(log_path, std::move(copy_to_clipboard));
    }
    window->_refresh_log_window();
    show_inside_screen(window.get());
    // A minimised window is restored, because showing it alone would leave it minimised.
    if (window->isMinimized()) {
        window->showNormal();
    }
    window->raise();
    window->activateWindow();
    if (created) {
        get_logger().info(QStringLiteral("Protokollfenster geöffnet"));
    }
    return window.get();
}

} // namespace merevane::ui
