#pragma once

// The generic read-only text window (help, release notes, info, feed health, speech queue and
// speech diagnostics) and the registry that keeps at most one window per key.

#include <QFont>
#include <QList>
#include <QSize>
#include <QString>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>

class QPlainTextEdit;
class QPushButton;

namespace merevane::ui {

inline constexpr int TEXT_WINDOW_DEFAULT_WIDTH = 760;
inline constexpr int TEXT_WINDOW_DEFAULT_HEIGHT = 560;
inline constexpr int TEXT_WINDOW_MIN_WIDTH = 520;
inline constexpr int TEXT_WINDOW_MIN_HEIGHT = 360;
inline constexpr const char* WINDOW_BACKGROUND = "#F4F7FB";
inline constexpr const char* TEXT_AREA_BACKGROUND = "#FFFFFF";
inline constexpr const char* TEXT_AREA_FOREGROUND = "#142033";
inline constexpr const char* TEXT_AREA_BORDER = "#CBD5E1";
inline constexpr const char* CLOSE_BUTTON_COLOR = "#2563EB";

// Segoe UI where it is installed, else the system's interface font.
QFont interface_font(int point_size);
// Consolas where it is installed, else the system's fixed-width font.
QFont monospace_font(int point_size);

// An extra button on the left of the button row.
struct TextWindowButton {
    QString text;
    QString color; // "#RRGGBB" background; the text is white
    std::function<void()> action;
};

// Title and size of a known key ("help", "release_notes", "info", "feed_health", "speech_queue",
// "speech_diagnostics"); other keys get an empty title and the default size.
struct TextWindowKind {
    QString title;
    QSize size;
};
TextWindowKind text_window_kind(const QString& key);

class TextWindow : public QWidget {
    Q_OBJECT
public:
    TextWindow(QString key, const QString& title, QSize size,
               const QList<TextWindowButton>& extra_buttons = {}, QWidget* parent = nullptr);

    QString key() const { return key_; }
    // Replaces the whole text; feed content stays plain text.
    void set_text(const QString& text);
    QString text() const;
    QPlainTextEdit* text_area() const { return text_area_; }
    QPushButton* close_button() const { return close_button_; }
    QList<QPushButton*> extra_buttons() const { return extra_buttons_; }

protected:
    // The window is kept for the next time it is opened.
    void closeEvent(QCloseEvent* event) override;

private:
    QString key_;
    QPlainTextEdit* text_area_ = nullptr;
    QPushButton* close_button_ = nullptr;
    QList<QPushButton*> extra_buttons_;
};

// Read-only text areas take new text only through this, so they never become editable to the user.
void _set_text_widget_text(QPlainTextEdit* text_area, const QString& text);

// At most one window per key: created on first use, afterwards given the new text and shown again.
class TextWindowRegistry {
public:
    TextWindowRegistry() = default;
    TextWindowRegistry(const TextWindowRegistry&) = delete;
    TextWindowRegistry& operator=(const TextWindowRegistry&) = delete;
    ~TextWindowRegistry();

    // `size` and `extra_buttons` only count when the window is created.
    TextWindow* _show_text_window(const QString& key, const QString& title, const QString& text,
                                  QSize size = QSize(TEXT_WINDOW_DEFAULT_WIDTH, TEXT_WINDOW_DEFAULT_HEIGHT),
                                  const QList<TextWindowButton>& extra_buttons = {});
    // Title and size from `text_window_kind`.
    TextWindow* show_known(const QString& key, const QString& text,
                           const QList<TextWindowButton>& extra_buttons = {});

    TextWindow* window(const QString& key) const;
    int size() const { return static_cast<int>(windows_.size()); }
    // Hides every window (on quit).
    void hide_all();

private:
    std::map<QString, std::unique_ptr<TextWindow>> windows_;
};

} // namespace merevane::ui
