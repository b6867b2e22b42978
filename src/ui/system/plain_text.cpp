/*
 * Builds labels, tooltips and message boxes that show text literally instead of letting Qt read it
 * as markup.
 */
#include "ui/system/plain_text.h"

#include <QLabel>
#include <QTextDocument>

namespace merevane::ui {

QLabel* plain_label(const QString& text, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    label->setText(text);
    return label;
}

QString plain_tooltip(const QString& text) {
    if (text.isEmpty()) {
        return {};
    }
    // Escapes markup characters; WhiteSpaceNormal still allows wrapping at blanks.
    return Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}

QMessageBox::StandardButton plain_message_box(QMessageBox::Icon icon, const QString& title, const QString& text,
                                              QMessageBox::StandardButtons buttons, QWidget* parent) {
    QMessageBox box(icon, title, text, buttons, parent);
    box.setTextFormat(Qt::PlainText);
    // exec's int result is cast back to the pressed standard button.
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

} // namespace merevane::ui
