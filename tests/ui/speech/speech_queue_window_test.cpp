/*
 * Exercises the speech-queue window through two free functions. show_speech_queue_window builds a
 * TextWindow inside a TextWindowRegistry from a text and a SpeechQueueActions bundle.
 * refresh_speech_queue_window later swaps the text of whatever window that registry holds under
 * SPEECH_QUEUE_WINDOW_KEY. The tests check the title, the screen-bounded size, plain-text display,
 * button labels, order and colours, and that each button fires its own callback. They also check
 * the button layout at three widths, and that refreshing an empty or null registry is harmless.
 */
#include "ui/speech/speech_queue_window.h"
#include "ui/system/window_fit.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <gtest/gtest.h>

namespace merevane::ui {
namespace {

TEST(SpeechQueueWindow, ButtonsInOrderRunTheirActions) {
    QStringList calls;
    // The five callbacks are listed in the order the buttons are expected to appear, so the
    // recorded call list also proves that each button is wired to its own action and not to a
    // neighbour's.
    SpeechQueueActions actions{[&] { calls.append(QStringLiteral("lesen")); },
                               [&] { calls.append(QStringLiteral("löschen")); },
                               [&] { calls.append(QStringLiteral("export")); },
                               [&] { calls.append(QStringLiteral("nicht bestätigt")); },
                               [&] { calls.append(QStringLiteral("übergeben")); }};
    TextWindowRegistry registry;
    // Markup is passed on purpose: the text check below expects it back verbatim, which holds only
    // if the window shows the text as plain text rather than rendering it.
    TextWindow* window = show_speech_queue_window(registry, QStringLiteral("<b>Titel</b>"), actions);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Merevane Tray - Vorlese-Warteschlange"));
    // 860 x 620 where the screen has room for it (with the window's frame), else the room there is.
    const QMargins frame = frame_margins_of(window);
    const QSize room = QGuiApplication::primaryScreen()->availableGeometry().size() -
                       QSize(frame.left() + frame.right(), frame.top() + frame.bottom());
    // Worked case: with 800 x 600 of available screen and a 16 x 38 frame, the room is 784 x 562,
    // so 784 x 562 is expected unless the minimum size is larger, in which case the minimum wins.
    EXPECT_EQ(window->size(), QSize(860, 620).boundedTo(room).expandedTo(window->minimumSize()));
    EXPECT_EQ(window->text(), QStringLiteral("<b>Titel</b>")) << "plain text";

    const QStringList expected = {
        QStringLiteral("Aufgeschobene jetzt lesen"), QStringLiteral("Aufgeschobene löschen"),
        QStringLiteral("Warteschlange exportieren"), QStringLiteral("Nicht bestätigte Liste öffnen"),
        QStringLiteral("Bereits übergeben öffnen")};
    const QList<QPushButton*> buttons = window->extra_buttons();
    ASSERT_EQ(buttons.size(), expected.size());
    for (int i = 0; i < buttons.size(); ++i) {
        EXPECT_EQ(buttons[i]->text(), expected[i]);
        // Checking the label and clicking in the same pass means a swapped label or a swapped
        // callback each shows up as a mismatch against its expected list.
        buttons[i]->click();
    }
    EXPECT_EQ(calls, QStringList({"lesen", "löschen", "export", "nicht bestätigt", "übergeben"}));
    // Only the first two buttons have their colour checked; the match ignores case, so either hex
    // spelling passes.
    EXPECT_TRUE(buttons[0]->styleSheet().contains(QStringLiteral("#2563EB"), Qt::CaseInsensitive));
    EXPECT_TRUE(buttons[1]->styleSheet().contains(QStringLiteral("#B91C1C"), Qt::CaseInsensitive));

    // The refresh finds the window through the registry, not through the pointer held here.
    refresh_speech_queue_window(&registry, QStringLiteral("neu"));
    EXPECT_EQ(window->text(), QStringLiteral("neu"));
}

// Long German labels at the window's default size, at its minimum and wide open: every button shows its
// whole text, inside the window and without covering another one.
TEST(SpeechQueueWindow, EveryButtonShowsItsWholeTextAtAnyWidth) {
    TextWindowRegistry registry;
    TextWindow* window = show_speech_queue_window(registry, QStringLiteral("Vorlese-Warteschlange"), {});
    ASSERT_NE(window, nullptr);
    // A default, a narrow and a very wide size; each pass forces the layout and processes events
    // so the geometry has settled before it is measured.
    const QSize sizes[] = {QSize(860, 620), QSize(520, 360), QSize(1600, 620)};
    for (const QSize& size : sizes) {
        window->resize(size);
        window->layout()->activate();
        QApplication::processEvents();
        QList<QPushButton*> buttons = window->extra_buttons();
        buttons.append(window->close_button());
        const QRect inside = window->rect();
        for (int i = 0; i < buttons.size(); ++i) {
            const QPushButton* button = buttons[i];
            // Geometry is mapped into window coordinates so it can be compared with the window
            // rect and with buttons that may sit in other child layouts.
            const QRect frame(button->mapTo(window, QPoint(0, 0)), button->size());
            const int text_width = QFontMetrics(button->font()).horizontalAdvance(button->text());
            // The 24 px of slack beyond the text's advance means a button that only just fits its
            // text, with no room for padding, fails.
            EXPECT_GE(button->width(), text_width + 24)
                << button->text().toStdString() << " at " << size.width() << " px";
            EXPECT_TRUE(inside.contains(frame)) << button->text().toStdString() << " at " << size.width();
            EXPECT_EQ(button->accessibleName(), button->text());
            // Each pair is compared once, because j starts after i.
            for (int j = i + 1; j < buttons.size(); ++j) {
                const QRect other(buttons[j]->mapTo(window, QPoint(0, 0)), buttons[j]->size());
                EXPECT_FALSE(frame.intersects(other))
                    << button->text().toStdString() << " / " << buttons[j]->text().toStdString();
            }
        }
        // The text area keeps most of the window.
        EXPECT_GT(window->text_area()->height(), size.height() / 2) << size.width();
    }
}

TEST(SpeechQueueWindow, RefreshWithoutAWindowDoesNothing) {
    TextWindowRegistry registry;
    // Both an empty registry and a null registry pointer must be tolerated, and neither call may
    // create a window.
    refresh_speech_queue_window(&registry, QStringLiteral("x"));
    refresh_speech_queue_window(nullptr, QStringLiteral("x"));
    EXPECT_EQ(registry.window(QLatin1String(SPEECH_QUEUE_WINDOW_KEY)), nullptr);
}

} // namespace
} // namespace merevane::ui
