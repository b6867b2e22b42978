#pragma once

// The feeds tab as the main window shows it, on a whole application over a private data folder, with
// its dialogs answered by the test: what they said is collected, what they ask is answered from the
// fixture's members.

#include "merevane_tray/feed_server.h"
#include "merevane_tray/feeds_area.h"
#include "merevane_tray/merevane_tray_app.h"
#include "merevane_tray/quiet_speech.h"
#include "ui/main_window/feeds_tab.h"

#include <QStringList>
#include <QTemporaryDir>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

namespace merevane::test {

// A switched-on German feed with speech on.
inline FeedConfig feed(const QString& name, const QString& url,
                       const QString& category = QStringLiteral("Politik")) {
    return FeedConfig{name, url, category, QStringLiteral("de"), true, true};
}

class FeedsTabThroughApp : public ::testing::Test {
protected:
    // The application on `feeds` with the feeds tab built and shown; fetches time out after `fetch` s.
    void start(const QList<FeedConfig>& feeds, int fetch = 5) {
        settings_.feeds = feeds;
        JsonSettingsStore(data_.path()).save(settings_);
        app_ = std::make_unique<MerevaneTrayApp>(data_.path(), quiet_timings(fetch, 30));
        page_.reset(app_->feeds_area()._create_feeds_page(nullptr)->widget());
        tab_ = app_->feeds_area().feeds_page();
        ui::FeedsTabDialogs dialogs;
        dialogs.information = [this](QWidget*, const QString& text) { infos_.append(text); };
        dialogs.error = [this](QWidget*, const QString& text) { errors_.append(text); };
        dialogs.question = [this](QWidget*, const QString& text) {
            questions_.append(text);
            return answer_;
        };
        dialogs.ask_text = [this](QWidget*, const QString&) { return typed_; };
        dialogs.open_file = [this](QWidget*, const QString& title, const QString& filter) {
            file_dialogs_.append(title + QLatin1Char('|') + filter);
            return chosen_file_;
        };
        dialogs.save_file = dialogs.open_file;
        tab_->set_dialogs(dialogs);
        tab_->resize(1100, 760);
        tab_->fill();
        tab_->show();
    }

    void TearDown() override {
        if (app_) {
            app_->wait_for_workers(20000);
        }
        page_.reset();
        app_.reset();
    }

    QTemporaryDir data_;
    AppSettings settings_;
    FeedServer server_;
    std::unique_ptr<MerevaneTrayApp> app_;
    std::unique_ptr<QWidget> page_;
    ui::FeedsTab* tab_ = nullptr;
    QStringList infos_;
    QStringList errors_;
    QStringList questions_;
    // The answer to every question.
    bool answer_ = true;
    // What the text prompt returns; none: cancelled.
    std::optional<QString> typed_;
    // What the file dialogs return; none: cancelled.
    std::optional<QString> chosen_file_;
    // "{title}|{filter}" per file dialog shown.
    QStringList file_dialogs_;
};

} // namespace merevane::test
