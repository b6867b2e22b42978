/*
 * Checks that plain_message_box shows its text as plain text, so markup stays literal, and returns
 * the button that was pressed.
 */
#include "ui/system/plain_text.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTextDocument>
#include <QTimer>
#include <gtest/gtest.h>

namespace merevane::ui {
namespace {

// A text that QMessageBox's own helpers would take for markup: shown literally, the button answer
// comes back.
TEST(PlainMessageBox, ShowsMarkupLiterallyAndReturnsTheButtonPressed) {
    const QString text = QStringLiteral("<b>Quelle</b> <img src=\"/tmp/none\"> & Co.");
    // Without this check the sample might not count as markup under AutoText, and the test would
    // prove nothing.
    ASSERT_TRUE(Qt::mightBeRichText(text));
    Qt::TextFormat seen_format = Qt::AutoText;
    QString seen_text;
    // plain_message_box blocks while its modal box is open. This zero-delay timer fires once the
    // box's event loop runs: it reads the active box and clicks No to end it.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        seen_format = box->textFormat();
        seen_text = box->text();
        box->button(QMessageBox::No)->click();
    });
    const QMessageBox::StandardButton answer = plain_message_box(
        QMessageBox::Question, QStringLiteral("Merevane Tray"), text, QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(answer, QMessageBox::No);
    EXPECT_EQ(seen_format, Qt::PlainText);
    EXPECT_EQ(seen_text, text);
}

} // namespace
} // namespace merevane::ui
