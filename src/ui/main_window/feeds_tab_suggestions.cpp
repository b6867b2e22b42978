// The feeds tab's side of the suggested feeds: the frame at the end of the lower pane, its refills and
// what its actions do in the tab.

#include "app_logging/app_logging.h"
#include "ui/main_window/feeds_tab.h"
#include "ui/main_window/suggestions_view.h"

#include <QPushButton>
#include <QVBoxLayout>

namespace merevane::ui {

namespace {

// Vertical space in pixels above the suggestions frame.
constexpr int FRAME_GAP = 6;

} // namespace

void FeedsTab::_build_suggestions(QVBoxLayout* layout, QWidget* parent) {
    const AppSettings& settings = host_.settings();
    // The view starts with the suggestion sort column and direction read from the settings record.
    suggestions_ = new SuggestionsView(settings.suggestion_sort_column, settings.suggestion_sort_reverse, parent);
    layout->addSpacing(FRAME_GAP);
    // A stretch factor of 1 gives the frame the spare height of the lower pane.
    layout->addWidget(suggestions_, 1);
    connect(suggestions_, &SuggestionsView::add_requested, this, &FeedsTab::add_suggested_feed);
    connect(suggestions_, &SuggestionsView::test_requested, this, &FeedsTab::test_suggested_feed);
    connect(suggestions_, &SuggestionsView::open_requested, this,
            [this](const FeedConfig& feed) { host_.open_url(feed.url); });
    connect(suggestions_, &SuggestionsView::notice, this,
            [this](const QString& text) { dialogs_.information(window(), text); });
    // A sort change is written into the settings, the rows are refilled in the new order, and the
    // host saves the window state.
    connect(suggestions_, &SuggestionsView::sort_changed, this, [this] {
        AppSettings& state = host_.settings();
        state.suggestion_sort_column = suggestions_->sort_column();
        state.suggestion_sort_reverse = suggestions_->sort_reverse();
        _populate_feed_suggestions_if_ready();
        host_.save_window_state();
    });
}

void FeedsTab::_populate_feed_suggestions_if_ready() {
    // Refills requested before _build_suggestions has run are ignored.
    if (!suggestions_) {
        return;
    }
    SuggestionsContent content =
        host_.feed_suggestions(_selected_category_filters(), _selected_language_filters());
    suggestions_->set_content(content.available, std::move(content.rows));
}

void FeedsTab::add_suggested_feed(const FeedConfig& suggestion) {
    // The host returns false, having done nothing, when a configured feed already has this
    // address.
    if (!host_.add_suggested_feed(suggestion)) {
        dialogs_.information(window(), QStringLiteral("Dieser Vorschlag ist bereits in der Feedliste."));
    }
}

void FeedsTab::test_suggested_feed(const FeedConfig& suggestion) {
    if (!built_) {
        return;
    }
    // Only one feed test runs at a time; a second request is only logged.
    if (feed_test_running_) {
        // The row menu stays usable while a test runs; one test at a time.
        get_logger().info(
            QStringLiteral("Vorschlag nicht geprüft: eine Feed-Prüfung läuft noch | feed=%1").arg(suggestion.name));
        return;
    }
    _start_feed_test(suggestion);
}

// Clears "current only" in both the tab and the settings record and refreshes the filter buttons;
// the settings are not saved here.
void FeedsTab::_switch_off_current_only() {
    if (!current_only_) {
        return;
    }
    current_only_ = false;
    host_.settings().feed_current_only = false;
    _update_filter_buttons();
}

// The "Feed prüfen" button and the suggestions' test button are switched together, and either one
// may be absent.
void FeedsTab::_set_feed_test_buttons_enabled(bool enabled) {
    if (QPushButton* button = action_button(QStringLiteral("Feed prüfen"))) {
        button->setEnabled(enabled);
    }
    if (suggestions_) {
        suggestions_->test_button()->setEnabled(enabled);
    }
}

} // namespace merevane::ui
