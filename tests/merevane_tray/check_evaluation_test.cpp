#include "merevane_tray/check_area.h"
#include "merevane_tray/check_evaluation.h"
#include "merevane_tray/merevane_tray_app.h"
#include "merevane_tray/quiet_speech.h"
#include "merevane_tray/speech_area.h"
#include "merevane_tray/tray_area.h"
#include "rss_service/identity.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace merevane {
namespace {

constexpr const char* LOUD_URL = "https://laut.invalid/feed";
constexpr const char* MUTED_URL = "https://stumm.invalid/feed";

Headline headline(const QString& uid, const QString& title, const QString& url, int minute) {
    Headline item;
    item.uid = uid;
    item.title = title;
    item.link = QStringLiteral("https://example.org/") + uid;
    item.source = url == QLatin1String(LOUD_URL) ? QStringLiteral("Laut") : QStringLiteral("Stumm");
    item.feed_url = url;
    item.language = QStringLiteral("de");
    item.published_iso = QStringLiteral("2026-05-21T%1:%2:00+00:00")
                             .arg(6 + minute / 60, 2, 10, QLatin1Char('0'))
                             .arg(minute % 60, 2, 10, QLatin1Char('0'));
    return item;
}

// What a check leaves behind that a user or the next check can notice.
struct Outcome {
    QStringList recent;
    QStringList seen_uids;
    QStringList seen_keys;
    QString state;
    int new_count = -1;
    int queued_count = -1;
    int muted_count = -1;
    int textless_count = -1;
    int already_seen_count = -1;
    QStringList queued_lines;
    QStringList already_seen_lines;
    QList<QStringList> speech_batches;
    bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& outcome, std::ostream* out) {
    *out << "recent=" << outcome.recent.join(u',').toStdString() << " new=" << outcome.new_count
         << " queued=" << outcome.queued_count << " state=" << outcome.state.toStdString();
}

class CheckEvaluation : public ::testing::Test {
protected:
    // An application whose loud feed speaks and whose muted feed does not, with two headlines seen
    // before: one by its uid, one by its content (it comes back below under a new uid).
    std::unique_ptr<MerevaneTrayApp> make_app(QTemporaryDir& dir) {
        {
            JsonSettingsStore store(dir.path());
            AppSettings settings;
            settings.feeds = {FeedConfig{QStringLiteral("Laut"), QLatin1String(LOUD_URL),
                                         QStringLiteral("Politik"), QStringLiteral("de"), true, true},
                              FeedConfig{QStringLiteral("Stumm"), QLatin1String(MUTED_URL),
                                         QStringLiteral("Politik"), QStringLiteral("de"), true, false}};
            settings.sound_enabled = true;
            settings.speech_deferred = false;
            settings.first_run_completed = true;
            const QString earlier = QStringLiteral("2026-05-20T10:00:00+00:00");
            settings.seen_uids.insert(QStringLiteral("alt-1"), earlier);
            settings.seen_content_keys.insert(headline_identity_key(republished()), earlier);
            store.save(settings);
        }
        return std::make_unique<MerevaneTrayApp>(dir.path(), test::quiet_timings(2, 3));
    }

    static Headline republished() {
        return headline(QStringLiteral("neu-guid"), QStringLiteral("Erdbeben der Stärke 4,2 vor Kreta"),
                        QLatin1String(LOUD_URL), 5);
    }

    // 150 headlines (more than the recent list holds) with equal times, a duplicate by content, a
    // headline without any text, ones of the muted feed and the two seen before, newest first.
    static QList<Headline> check_headlines() {
        QList<Headline> items;
        for (int i = 0; i < 150; ++i) {
            items.append(headline(QStringLiteral("u%1").arg(i), QStringLiteral("Meldung %1").arg(i % 140),
                                  i % 4 == 0 ? QLatin1String(MUTED_URL) : QLatin1String(LOUD_URL), i / 3));
        }
        items.append(
            headline(QStringLiteral("alt-1"), QStringLiteral("Schon bekannt"), QLatin1String(LOUD_URL), 7));
        items.append(republished());
        items.append(headline(QStringLiteral("leer"), QString(), QLatin1String(LOUD_URL), 9));
        return sort_headlines(items);
    }

    static CheckFinishedPayload payload_for(const MerevaneTrayApp& app, const QList<Headline>& items,
                                            bool prepared) {
        CheckFinishedPayload payload;
        payload.generation = app.check_area().check_generation();
        payload.headlines = items;
        for (const Headline& item : items) {
            payload.headlines_by_url[item.feed_url].append(item);
        }
        if (prepared) {
            payload.prepared = prepare_check_evaluation(items, true);
        }
        return payload;
    }

    static Outcome outcome_of(const MerevaneTrayApp& app) {
        Outcome outcome;
        for (const Headline& item : app.settings().recent_headlines) {
            outcome.recent.append(item.uid);
        }
        outcome.seen_uids = app.settings().seen_uids.keys();
        outcome.seen_keys = app.settings().seen_content_keys.keys();
        outcome.state = app.tray_area().state();
        if (const auto& plan = app.speech_area().last_speech_plan()) {
            outcome.new_count = plan->new_count;
            outcome.queued_count = plan->queued_count;
            outcome.muted_count = plan->muted_count;
            outcome.textless_count = plan->textless_count;
            outcome.already_seen_count = plan->already_seen_count;
            outcome.queued_lines = plan->queued;
            outcome.already_seen_lines = plan->already_seen;
        }
        for (const auto& [id, batch] : app.speech_area().pending_speech_batches()) {
            QStringList uids;
            for (const Headline& item : batch) {
                uids.append(item.uid);
            }
            outcome.speech_batches.append(uids);
        }
        return outcome;
    }
};

TEST_F(CheckEvaluation, PreparedOnTheWorkerOrOnTheUiThreadTheOutcomeIsTheSame) {
    QTemporaryDir by_worker_dir;
    QTemporaryDir by_ui_dir;
    auto by_worker = make_app(by_worker_dir);
    auto by_ui = make_app(by_ui_dir);
    const QList<Headline> items = check_headlines();
    by_worker->check_area()._handle_check_finished(payload_for(*by_worker, items, true));
    by_ui->check_area()._handle_check_finished(payload_for(*by_ui, items, false));

    const Outcome outcome = outcome_of(*by_worker);
    EXPECT_EQ(outcome, outcome_of(*by_ui));
    // And it is the outcome the check stands for: 150 + the empty one new, the two known ones not;
    // every fourth of the 150 is muted, the empty one has nothing to say.
    EXPECT_EQ(outcome.state, QStringLiteral("new"));
    EXPECT_EQ(outcome.new_count, 151);
    EXPECT_EQ(outcome.already_seen_count, 2);
    EXPECT_EQ(outcome.muted_count, 38);
    EXPECT_EQ(outcome.textless_count, 1);
    EXPECT_EQ(outcome.queued_count, 112);
    ASSERT_EQ(outcome.speech_batches.size(), 1);
    EXPECT_EQ(outcome.speech_batches.front().size(), 112);
    // Newest first, and headlines equal in content are one entry of the recent list: the ten newest
    // share their content with older ones of the check, which come later and take their place.
    EXPECT_EQ(outcome.recent.size(), 120);
    EXPECT_EQ(outcome.recent.front(), QStringLiteral("u139"));
    EXPECT_EQ(outcome.seen_uids.size(), 153);
    ASSERT_NE(by_worker->tray_area().popup(), nullptr);
}

TEST_F(CheckEvaluation, HeadlinesMarkedSeenAfterTheWorkerPreparedCountAsSeen) {
    QTemporaryDir dir;
    auto app = make_app(dir);
    const QList<Headline> items = check_headlines();
    const CheckFinishedPayload payload = payload_for(*app, items, true);
    // While the payload waits in the queue, something else marks two of its headlines seen: one by uid,
    // one by content only.
    const QString now = QStringLiteral("2026-05-21T12:00:00+00:00");
    app->settings().seen_uids.insert(items[3].uid, now);
    app->settings().seen_content_keys.insert(headline_identity_key(items[10]), now);
    app->check_area()._handle_check_finished(payload);
    const Outcome outcome = outcome_of(*app);
    EXPECT_EQ(outcome.new_count, 149);
    EXPECT_EQ(outcome.already_seen_count, 4);
    for (const QStringList& batch : outcome.speech_batches) {
        EXPECT_FALSE(batch.contains(items[3].uid));
        EXPECT_FALSE(batch.contains(items[10].uid));
    }
}

} // namespace
} // namespace merevane
