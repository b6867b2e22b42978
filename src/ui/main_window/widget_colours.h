#pragma once

// Colours of the window's widgets through palettes, not style sheets: a style sheet on a tab would put
// every one of its hundreds of card widgets through the style-sheet engine.

#include <QColor>
#include <QPalette>
#include <QWidget>

namespace merevane::ui {

inline void paint_background(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, colour);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

inline void set_text_colour(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    widget->setPalette(palette);
}

} // namespace merevane::ui
