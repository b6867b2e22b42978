#pragma once

// The application's one tooltip window (shown at once beside the pointer, plain text, wrapped at
// 360 px) and the tooltips every control gets from its own text.

#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QString>

class QPoint;
class QWidget;

namespace merevane::ui {

inline constexpr int TOOLTIP_MAX_WIDTH = 360;
// The tooltip stands this far right of and below the pointer.
inline constexpr int TOOLTIP_POINTER_OFFSET = 12;

class TooltipWindow : public QObject {
    Q_OBJECT
public:
    explicit TooltipWindow(QObject* parent = nullptr);
    ~TooltipWindow() override;

    // Shows `text` at the screen position (negative coordinates count as 0), kept on the screen.
    void show_at(const QPoint& position, const QString& text);
    // Destroys the window.
    void hide();
    // The window while it is shown (tests).
    QLabel* label() const { return label_.data(); }

    // The pointer entering `widget` shows `text`, leaving it hides it. A widget that already has its
    // automatic tooltip keeps that one.
    void bind(QWidget* widget, const QString& text);

    // Gives every descendant of `parent` (depth first, creation order) that yields a text its automatic
    // tooltip, once for its lifetime; item views and their children get none.
    void install_text_tooltips(QWidget* parent);

    // The tooltip a widget's text gives; empty for none.
    static QString widget_tooltip_text(const QWidget* widget);
    // The tooltip for a text from the table of known widget texts, the categories or the languages;
    // `button`/`frame` pick the generic forms of other texts.
    static QString tooltip_for_text(const QString& text, bool button, bool frame);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void attach(QWidget* widget, const QString& text, bool automatic);

    QPointer<QLabel> label_;
};

} // namespace merevane::ui
