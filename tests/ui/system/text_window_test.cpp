/*
 * Tests TextWindowRegistry and TextWindow. The registry keeps one window per key and, after a
 * close, shows that same window again with new text. Titles and sizes come from text_window_kind.
 * Extra buttons sit to the left of the close button, and any text is shown as plain text, not
 * markup.
 */
#include "ui/system/text_window.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextDocument>
#include <gtest/gtest.h>

namespace merevane::ui {
namespace {

TEST(TextWindowRegistry, OneWindowPerKeyShownAgainWithNewText) {
    TextWindowRegistry registry;
    TextWindow* first = registry.show_known(QStringLiteral("info"), QStringLiteral("Erster Text"));
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(first->windowTitle(), QStringLiteral("Merevane Tray - Info"));
    EXPECT_EQ(first->size(), QSize(720, 500));
    EXPECT_EQ(first->minimumSize(), QSize(520, 360));

    // Closing only hides the window, and the registry keeps returning the same pointer.
    first->close();
    EXPECT_FALSE(first->isVisible());
    EXPECT_EQ(registry.window(QStringLiteral("info")), first);

    // Showing a hidden window again under the same key replaces its text instead of creating a
    // second window.
    TextWindow* second = registry.show_known(QStringLiteral("info"), QStringLiteral("Zweiter Text"));
    EXPECT_EQ(second, first);
    EXPECT_EQ(registry.size(), 1);
    EXPECT_TRUE(second->isVisible());
    EXPECT_EQ(second->text(), QStringLiteral("Zweiter Text"));
    EXPECT_TRUE(second->text_area()->isReadOnly());

    registry.show_known(QStringLiteral("help"), QStringLiteral("Hilfe"));
    EXPECT_EQ(registry.size(), 2);
}

// Each known key maps to a title and a default size. An unknown key falls back to 760x560, the
// same size as help.
TEST(TextWindowRegistry, KnownKeysHaveTheirTitleAndSize) {
    const std::tuple<const char*, const char*, QSize> cases[] = {
        {"help", "Merevane Tray - Hilfe zur Bedienung", QSize(760, 560)},
        {"release_notes", "Merevane Tray - Release-Hinweise", QSize(800, 560)},
        {"info", "Merevane Tray - Info", QSize(720, 500)},
        {"feed_health", "Merevane Tray - Feed-Gesundheit", QSize(900, 620)},
        {"speech_queue", "Merevane Tray - Vorlese-Warteschlange", QSize(860, 620)},
        {"speech_diagnostics", "Merevane Tray - Vorlese-Diagnose", QSize(820, 620)},
    };
    for (const auto& [key, title, size] : cases) {
        const TextWindowKind kind = text_window_kind(QString::fromLatin1(key));
        EXPECT_EQ(kind.title, QString::fromUtf8(title)) << key;
        EXPECT_EQ(kind.size, size) << key;
    }
    EXPECT_EQ(text_window_kind(QStringLiteral("anders")).size, QSize(760, 560));
}

TEST(TextWindow, ExtraButtonsOnTheLeftAndCloseHides) {
    QStringList clicked;
    QList<TextWindowButton> buttons;
    for (const char* text :
         {"Aufgeschobene jetzt lesen", "Aufgeschobene löschen", "Warteschlange exportieren"}) {
        const QString label = QString::fromUtf8(text);
        // Each action captures its label by value and the list by reference, so a click adds only
        // that button's own text.
        buttons.append({label, QStringLiteral("#334155"), [&clicked, label] { clicked.append(label); }});
    }
    TextWindowRegistry registry;
    TextWindow* window = registry.show_known(QStringLiteral("speech_queue"), QStringLiteral("Leer"), buttons);
    ASSERT_EQ(window->extra_buttons().size(), 3);
    for (qsizetype i = 0; i < 3; ++i) {
        EXPECT_EQ(window->extra_buttons()[i]->text(), buttons[i].text);
    }
    // The right edge of the last extra button lies left of where the close button starts.
    EXPECT_LT(window->extra_buttons().back()->geometry().right(), window->close_button()->geometry().left());
    window->extra_buttons()[1]->click();
    EXPECT_EQ(clicked, QStringList{QStringLiteral("Aufgeschobene löschen")});

    EXPECT_EQ(window->close_button()->text(), QStringLiteral("Schließen"));
    window->close_button()->click();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(registry.window(QStringLiteral("speech_queue")), window);
}

// Markup in feed text must stay literal. The raw text equals the input, and the HTML export
// escapes the tag as &lt;img, so it is never read as an image.
TEST(TextWindow, FeedTextStaysPlainText) {
    const QString hostile = QStringLiteral("<img src=\"file:///etc/passwd\"><b>fett</b> &amp; mehr");
    TextWindowRegistry registry;
    TextWindow* window = registry.show_known(QStringLiteral("feed_health"), hostile);
    EXPECT_EQ(window->text(), hostile);
    EXPECT_EQ(window->text_area()->document()->toRawText(), hostile);
    EXPECT_TRUE(window->text_area()->document()->toHtml().contains(QStringLiteral("&lt;img")));
}

} // namespace
} // namespace merevane::ui
