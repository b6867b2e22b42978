#pragma once

// Text from feeds, catalogs and users shown as it is: never as markup. Qt guesses rich text for labels in
// AutoText and for every tooltip, and a guessed <img> would be read from disk on the UI thread.

#include <QMessageBox>
#include <QString>

class QLabel;
class QWidget;

namespace merevane::ui {

// A label in plain-text format that takes no text interaction (clicks reach its parent).
QLabel* plain_label(const QString& text, QWidget* parent);

// The tooltip markup that shows `text` literally and still wraps at blanks.
QString plain_tooltip(const QString& text);

// A modal message box that shows `text` as it is (QMessageBox's own helpers guess rich text); returns the
// button pressed.
QMessageBox::StandardButton plain_message_box(QMessageBox::Icon icon, const QString& title, const QString& text,
                                              QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                              QWidget* parent = nullptr);

} // namespace merevane::ui
