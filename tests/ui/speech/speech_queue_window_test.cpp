#include "ui/speech/speech_queue_window.h"

#include <QPushButton>
#include <gtest/gtest.h>

namespace merevane::ui {
namespace {

TEST(SpeechQueueWindow, ButtonsInOrderRunTheirActions) {
    QStringList calls;
    SpeechQueueActions actions{[&] { calls.append(QStringLiteral("lesen")); },
                               [&] { calls.append(QStringLiteral("löschen")); },
                               [&] { calls.append(QStringLiteral("export")); },
                               [&] { calls.append(QStringLiteral("nicht bestätigt")); },
                               [&] { calls.append(QStringLiteral("übergeben")); }};
    TextWindowRegistry registry;
    TextWindow* window = show_speech_queue_window(registry, QStringLiteral("<b>Titel</b>"), actions);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Merevane Tray - Vorlese-Warteschlange"));
    EXPECT_EQ(window->size(), QSize(860, 620));
    EXPECT_EQ(window->text(), QStringLiteral("<b>Titel</b>")) << "plain text";

    const QStringList expected = {
        QStringLiteral("Aufgeschobene jetzt lesen"), QStringLiteral("Aufgeschobene löschen"),
        QStringLiteral("Warteschlange exportieren"), QStringLiteral("Nicht bestätigte Liste öffnen"),
        QStringLiteral("Bereits übergeben öffnen")};
    const QList<QPushButton*> buttons = window->extra_buttons();
    ASSERT_EQ(buttons.size(), expected.size());
    for (int i = 0; i < buttons.size(); ++i) {
        EXPECT_EQ(buttons[i]->text(), expected[i]);
        buttons[i]->click();
    }
    EXPECT_EQ(calls, QStringList({"lesen", "löschen", "export", "nicht bestätigt", "übergeben"}));
    EXPECT_TRUE(buttons[0]->styleSheet().contains(QStringLiteral("#2563EB"), Qt::CaseInsensitive));
    EXPECT_TRUE(buttons[1]->styleSheet().contains(QStringLiteral("#B91C1C"), Qt::CaseInsensitive));

    refresh_speech_queue_window(&registry, QStringLiteral("neu"));
    EXPECT_EQ(window->text(), QStringLiteral("neu"));
}

TEST(SpeechQueueWindow, RefreshWithoutAWindowDoesNothing) {
    TextWindowRegistry registry;
    refresh_speech_queue_window(&registry, QStringLiteral("x"));
    refresh_speech_queue_window(nullptr, QStringLiteral("x"));
    EXPECT_EQ(registry.window(QLatin1String(SPEECH_QUEUE_WINDOW_KEY)), nullptr);
}

} // namespace
} // namespace merevane::ui
