/*
 * Checks on fixed data: it parses embedded RSS, Atom and NEOCP samples, draws a tray icon, needs a
 * SAPI voice on Windows, and replays the speech-planning filter on built headlines. Each check
 * returns 1 at its first failure after printing the reason. Only when all pass is the
 * name-and-version OK line printed and 0 returned. Feed errors thrown by the parser are caught and
 * printed as failures. The samples are parsed at one fixed UTC fetch moment, so date handling
 * gives the same result on every run.
 */
#include "merevane_tray/self_test.h"

#include "app_metadata/app_metadata.h"
#include "icon_art/icon_art.h"
#include "merevane_tray/check_rules.h"
#include "merevane_tray/console_output.h"
#include "rss_service/identity.h"
#include "rss_service/parse.h"
#include "tts_service/voices.h"

#include <QDateTime>
#include <QHash>
#include <QSet>

namespace merevane {

namespace {

// The samples are read as if fetched at this moment, so the checks do not depend on the calendar.
QDateTime self_test_fetch_time() {
    return QDateTime(QDate(2026, 5, 17), QTime(12, 0, 0), Qt::UTC);
}

// Prints the message and returns 1, so a check can end with `return fail(...)`.
int fail(const QString& message) {
    print_line(message);
    return 1;
}

// Two items are expected from this sample, so the second item is counted even though it has no
// date or description.
const char* const RSS_SAMPLE = R"(<?xml version="1.0" encoding="UTF-8"?>
<rss version="2.0"><channel><title>Selbsttest</title><link>https://selbsttest.invalid/</link>
<item><title>Neue Sonde misst Teilchen im Sonnenwind</title>
<link>https://selbsttest.invalid/artikel/sonde</link>
<pubDate>Sat, 16 May 2026 12:00:00 GMT</pubDate>
<description>Forschung und Raumfahrt.</description></item>
<item><title>Bundesliga: Test</title><link>https://selbsttest.invalid/artikel/bundesliga</link></item>
</channel></rss>)";

// The entry has a JSON self link and an HTML alternate link. The parser must skip the JSON one and
// take the HTML link.
const char* const ATOM_SAMPLE = R"(<?xml version="1.0" encoding="UTF-8"?>
<feed xmlns="http://www.w3.org/2005/Atom"><title>Selbsttest</title><id>urn:selbsttest</id>
<updated>2026-05-17T10:00:00Z</updated>
<entry><title>Artikel aus XML</title><id>urn:selbsttest:1</id>
<link rel="self" type="application/json" href="https://selbsttest.invalid/api/item.json"/>
<link rel="alternate" type="text/html" href="https://selbsttest.invalid/artikel/xml"/>
<updated>2026-05-17T10:00:00Z</updated></entry>
</feed>)";

// Both items describe one object with different guids and magnitudes but the same date. They must
// collapse into one headline by content identity. The kept item's time comes from the fractional
// day in its description: .20 of a day is 0.20 × 24 h = 4.8 h, which is 04:48:00.
const char* const NEOCP_SAMPLE = R"(<?xml version="1.0" encoding="UTF-8"?>
<rss version="2.0"><channel><title>NEOCP/PCPP</title><link>https://selbsttest.invalid/neocp</link>
<item><title>ZTF10Du (NEOCP): V 19.2</title><guid isPermaLink="false">neocp-ztf10du-1</guid>
<pubDate>Sun, 17 May 2026 23:53:00 GMT</pubDate>
<description>A new object with magnitude 19.2. Added May 17.20 UT.</description></item>
<item><title>ZTF10Du (NEOCP): V 19.4</title><guid isPermaLink="false">neocp-ztf10du-2</guid>
<pubDate>Sun, 17 May 2026 23:53:00 GMT</pubDate>
<description>A new object with magnitude 19.4. Added May 17.13 UT.</description></item>
</channel></rss>)";

// Each headline gets a link ending in its uid, so links differ. Category, language and both
// timestamps are the same for all.
Headline planning_headline(const QString& uid, const QString& title, const QString& source,
                           const QString& feed_url, const QString& summary) {
    Headline headline;
    headline.uid = uid;
    headline.title = title;
    headline.link = QStringLiteral("https://selbsttest.invalid/artikel/") + uid;
    headline.source = source;
    headline.feed_url = feed_url;
    headline.category = QStringLiteral("Politik");
    headline.language = QStringLiteral("de");
    headline.published_iso = QStringLiteral("2026-05-17T10:00:00+00:00");
    headline.summary = summary;
    headline.fetched_iso = QStringLiteral("2026-05-17T10:00:00+00:00");
    return headline;
}

} // namespace

// Replays the planning rule. A headline is skipped if it was seen before, by uid or by content
// key, or if its feed has speech off. Its text is the title plus a space plus the summary, with
// JSON references stripped; empty text is skipped. Traced: neu-1 is kept, neu-2 is seen by uid,
// gesehen is seen by both, and json is kept with its references removed, so the queue must be
// exactly neu-1, json.
int run_speech_planning_self_test() {
    const QString feed_a = QStringLiteral("https://selbsttest.invalid/feed-a.xml");
    const QString feed_b = QStringLiteral("https://selbsttest.invalid/feed-b.xml");
    const QList<Headline> headlines{
        planning_headline(QStringLiteral("neu-1"), QStringLiteral("Titel eins"), QStringLiteral("Feed A"),
                          feed_a, QStringLiteral("Zusatztext")),
        planning_headline(QStringLiteral("neu-2"), QStringLiteral("Titel zwei"), QStringLiteral("Feed B"),
                          feed_b, {}),
        planning_headline(QStringLiteral("gesehen"), QStringLiteral("Schon gesehen"),
                          QStringLiteral("Feed A"), feed_a, {}),
        planning_headline(QStringLiteral("json"),
                          QStringLiteral("Daten https://selbsttest.invalid/export/feed.json"),
                          QStringLiteral("Feed A"), feed_a, QStringLiteral("Mehr Text item.json")),
    };
    // neu-2 is seen only by uid; its content key is not in `seen_keys`.
    const QSet<QString> seen_uids{QStringLiteral("gesehen"), QStringLiteral("neu-2")};
    const QSet<QString> seen_keys{headline_identity_key(headlines[2])};
    // Both feeds have speech on, so only the seen rule and the empty-text rule drop headlines
    // here. Unknown feeds count as off through the `false` default.
    const QHash<QString, bool> speech_enabled{{feed_a, true}, {feed_b, true}};

    QStringList queued;
    QString json_text;
    for (const Headline& headline : headlines) {
        if (_headline_seen_before(headline, seen_uids, seen_keys) ||
            !speech_enabled.value(headline.feed_url, false)) {
            continue;
        }
        const QString text = _strip_json_references(headline.title + u' ' + headline.summary).trimmed();
        if (text.isEmpty()) {
            continue;
        }
        queued.append(headline.uid);
        if (headline.uid == QLatin1String("json")) {
            json_text = text;
        }
    }
    if (queued != QStringList{QStringLiteral("neu-1"), QStringLiteral("json")}) {
        return fail(QStringLiteral(
            "Self-test failed: speech planning did not keep exactly the eligible new headlines"));
    }
    // Case-folded, so a leftover ".JSON" in any case also fails.
    if (case_fold(json_text).contains(QStringLiteral(".json"))) {
        return fail(QStringLiteral("Self-test failed: JSON references were not stripped from speech text"));
    }
    // Same title, source and feed as "gesehen", but with a new uid and link, checked against an
    // empty uid set. It passes only if the content key alone detects it, which means the key must
    // not depend on uid or link.
    Headline changed_uid = planning_headline(QStringLiteral("anderer-uid"), QStringLiteral("Schon gesehen"),
                                             QStringLiteral("Feed A"), feed_a, {});
    changed_uid.link = QStringLiteral("https://selbsttest.invalid/anderer-artikel");
    if (!_headline_seen_before(changed_uid, QSet<QString>{}, seen_keys)) {
        return fail(QStringLiteral("Self-test failed: content identity did not detect a changed UID"));
    }
    return 0;
}

// Runs the parser checks, then the icon, the Windows voice check, and last the speech-planning
// test. The first nonzero code is returned.
int run_self_test() {
    const QDateTime fetch_time = self_test_fetch_time();
    try {
        const FeedConfig rss_feed{QStringLiteral("Selbsttest"),
                                  QStringLiteral("https://selbsttest.invalid/rss.xml"),
                                  QStringLiteral("Wissenschaft")};
        const auto rss_items = parse_feed(QByteArray(RSS_SAMPLE), rss_feed, fetch_time);
        if (rss_items.size() != 2) {
            return fail(
                QStringLiteral("Self-test failed: expected 2 headlines, got %1").arg(rss_items.size()));
        }

        const FeedConfig atom_feed{QStringLiteral("Selbsttest"),
                                   QStringLiteral("https://selbsttest.invalid/atom.xml"),
                                   QStringLiteral("Wissenschaft")};
        const auto atom_items = parse_feed(QByteArray(ATOM_SAMPLE), atom_feed, fetch_time);
        // Exactly one entry is required, and it must carry the HTML alternate link.
        if (atom_items.size() != 1 ||
            atom_items[0].link != QLatin1String("https://selbsttest.invalid/artikel/xml")) {
            return fail(QStringLiteral("Self-test failed: JSON link was not skipped in Atom feed"));
        }

        const FeedConfig neocp_feed{QStringLiteral("NEOCP/PCPP"),
                                    QStringLiteral("https://selbsttest.invalid/neocp.xml"),
                                    QStringLiteral("Astronomie")};
        const auto neocp_items = parse_feed(QByteArray(NEOCP_SAMPLE), neocp_feed, fetch_time);
        if (neocp_items.size() != 1) {
            return fail(QStringLiteral(
                "Self-test failed: rebuilt XML item was not deduplicated by content identity"));
        }
        // Compares only the prefix, so any offset or fraction the parser appends is allowed.
        if (!neocp_items[0].published_iso.startsWith(QLatin1String("2026-05-17T04:48:00"))) {
            return fail(QStringLiteral("Self-test failed: fractional UT date was not parsed: %1")
                            .arg(neocp_items[0].published_iso));
        }
    } catch (const FeedError& error) {
        return fail(QStringLiteral("Self-test failed: %1").arg(error.message()));
    }

    // The icon must come out at exactly the requested 64 × 64 pixels.
    const QImage icon = create_tray_icon(tray_state_color(QStringLiteral("active")), 64);
    if (icon.width() != 64 || icon.height() != 64) {
        return fail(QStringLiteral("Self-test failed: icon size mismatch"));
    }
#ifdef Q_OS_WIN
    // Without a SAPI voice the tray program could not speak at all.
    if (sapi_voice_count() == 0) {
        return fail(QStringLiteral("Self-test failed: no Windows SAPI voice available"));
    }
#endif

    // The planning test prints its own failure, so its code is passed on unchanged.
    if (const int code = run_speech_planning_self_test(); code != 0) {
        return code;
    }
    print_line(
        QStringLiteral("%1 %2 Selbsttest OK").arg(QLatin1String(APP_NAME), QLatin1String(APP_VERSION)));
    return 0;
}

} // namespace merevane
