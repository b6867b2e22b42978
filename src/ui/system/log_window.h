#pragma once

// The window that shows the current log file.

#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace merevane::ui {

inline constexpr int LOG_WINDOW_WIDTH = 940;
inline constexpr int LOG_WINDOW_HEIGHT = 640;
inline constexpr int LOG_WINDOW_MIN_WIDTH = 560;
inline constexpr int LOG_WINDOW_MIN_HEIGHT = 360;
inline constexpr const char* LOG_PATH_COLOR = "#475569";

// The log file as text for the window: its content (a leading byte-order mark dropped), or the
// message for a missing or unreadable file.
QString _read_log_text(const QString& log_path);

class LogWindow : public QWidget {
    Q_OBJECT
public:
    // `copy_to_clipboard` receives the log path for "Pfad kopieren"; without one the system
    // clipboard is used.
    explicit LogWindow(QString log_path, std::function<void(const QString&)> copy_to_clipboard = {},
                       QWidget* parent = nullptr);

    // Reloads the log file and scrolls to its end.
    void _refresh_log_window();
    QString text() const;
    QString log_path() const { return log_path_; }
    QPlainTextEdit* text_area() const { return text_area_; }
    QLabel* path_label() const { return path_label_; }
    QPushButton* refresh_button() const { return refresh_button_; }
    QPushButton* copy_button() const { return copy_button_; }
    QPushButton* close_button() const { return close_button_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QString log_path_;
    std::function<void(const QString&)> copy_to_clipboard_;
    QLabel* path_label_ = nullptr;
    QPlainTextEdit* text_area_ = nullptr;
    QPushButton* refresh_button_ = nullptr;
    QPushButton* copy_button_ = nullptr;
    QPushButton* close_button_ = nullptr;
};

// Creates the window on first use (logging "Protokollfenster geöffnet"), otherwise reloads it;
// then shows and raises it.
LogWindow* show_log_window(std::unique_ptr<LogWindow>& window, const QString& log_path,
                           std::function<void(const QString&)> copy_to_clipboard = {});

} // namespace merevane::ui
