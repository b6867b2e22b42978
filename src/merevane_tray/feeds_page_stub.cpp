/*
 * Supplies a minimal feeds page for the main window: one plain-text label showing how many feeds
 * the settings hold, rewritten on each fill or refresh, with no UI state to collect.
 */
#include "merevane_tray/merevane_tray_app.h"
#include "ui/main_window/main_window_page.h"

#include <QLabel>
#include <QVBoxLayout>

namespace merevane {

namespace {

class PlaceholderFeedsPage final : public QWidget, public MainWindowPage {
public:
    PlaceholderFeedsPage(QWidget* parent, const AppSettings& settings) : QWidget(parent), settings_(settings) {
        auto* layout = new QVBoxLayout(this);
        label_ = new QLabel(this);
        label_->setTextFormat(Qt::PlainText);
        layout->addWidget(label_);
        layout->addStretch(1);
    }
    QWidget* widget() override { return this; }
    void fill() override { label_->setText(QStringLiteral("%1 RSS-Feeds").arg(settings_.feeds.size())); }
    void refresh() override { fill(); }
    int title_count() const override { return static_cast<int>(settings_.feeds.size()); }
    void collect_ui_state(AppSettings&) const override {}

private:
    // Held by reference, so each fill reads the current feed count; the settings object must
    // outlive the page.
    const AppSettings& settings_;
    QLabel* label_ = nullptr;
};

} // namespace

MainWindowPage* MerevaneTrayApp::_create_feeds_page(QWidget* parent) {
    return new PlaceholderFeedsPage(parent, settings_);
}

} // namespace merevane
