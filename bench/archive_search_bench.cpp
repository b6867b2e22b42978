// archive_search_bench: the archive tab on a full archive of 100 feeds x 1000 headlines (about 100 MB).
//
//   archive_search_bench [folder]     builds the archive (once per folder) and runs every phase in its own
//                                     process, so each phase's memory high-water mark is its own
//   archive_search_bench --phase NAME folder    one phase: load | search | switch
//
// load:   the full archive read for the tab on a worker: time, peak memory against the file size, and the
//         longest gap of the main thread's event loop meanwhile.
// search: one keystroke of full search on the worker (the rows shown and the number of matches, with no
//         earlier search to narrow from: wall time and the CPU time of both cores) against SQLite's
//         lower(...) LIKE '%...%' ORDER BY published DESC LIMIT 300 over the same rows in memory; then a word
//         typed letter by letter and deleted again, as the tab computes each keystroke.
// switch: switching to the built tab with the recent index: reading it, the rows and filling the table.

#include "settings_store/archive_store.h"
#include "settings_store/archive_view.h"
#include "ui/main_window/archive_tab.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <thread>
#include <vector>

using namespace merevane;

namespace {

// build_archive adds 200 headlines per feed per batch, so a PER_FEED that is not a multiple of 200
// makes its last batch go past PER_FEED. 100 x 1000 headlines with long summaries give the
// archive's size.
constexpr int FEEDS = 100;
constexpr int PER_FEED = 1000;

// 27 entries. Since words() takes indexes modulo this count, the picks differ from any list of
// another size.
const char* WORDS[] = {"Regierung", "plant",   "neue",    "Regeln", "für",       "Energie", "Forscher",
                       "entdecken", "Komet",   "über",    "Grönland", "Vulkan",  "Ausbruch", "Börse",
                       "schließt",  "höher",   "Spiel",   "endet",  "Unentschieden", "Klima", "Studie",
                       "warnt",     "vor",     "Hitze",   "Straßenbahn", "Gemeinderat", "Wetterdienst"};

// Reads the first number after `key` on its line of /proc/self/status, in kB as the kernel reports
// it. It returns -1 if the file cannot be opened or no line starts with the key.
qint64 status_kib(const char* key) {
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith(key)) {
            return line.mid(static_cast<qsizetype>(std::strlen(key))).trimmed().split(' ').value(0).toLongLong();
        }
    }
    return -1;
}

// The index is (seed*7 + i*13 + i*i) % 27. For seed 0 and count 3 that gives entries 0, 14 and 30
// % 27 = 3, always the same for the same seed.
QString words(int seed, int count) {
    QStringList parts;
    for (int i = 0; i < count; ++i) {
        parts << QString::fromUtf8(WORDS[(seed * 7 + i * 13 + i * i) % static_cast<int>(std::size(WORDS))]);
    }
    return parts.join(QLatin1Char(' '));
}

// Returns at once when the store's archive file already exists. A folder is therefore built once
// and reused by later runs, whatever its contents.
void build_archive(const QString& folder) {
    LocalArchiveStore store(folder);
    if (QFileInfo::exists(store.path())) {
        return;
    }
    QList<FeedConfig> feeds;
    for (int f = 0; f < FEEDS; ++f) {
        FeedConfig feed;
        feed.name = QStringLiteral("Nachrichtenquelle %1").arg(f);
        feed.url = QStringLiteral("https://nachrichten%1.example.org/feeds/rss.xml").arg(f);
        // Feeds whose index is a multiple of three get one category and the rest another, so the
        // category text varies across rows.
        feed.category = f % 3 == 0 ? QStringLiteral("Politik") : QStringLiteral("Wissenschaft");
        feed.language = QStringLiteral("de");
        feeds << feed;
    }
    // Publication times count back from the current time rounded down to the minute.
    const QDateTime base = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch() / 60 * 60, Qt::UTC);
    // In batches of 200 per feed, oldest first, as checks would add them.
    for (int first = 0; first < PER_FEED; first += 200) {
        QHash<QString, QList<Headline>> batch;
        for (int f = 0; f < FEEDS; ++f) {
            QList<Headline>& items = batch[feeds[f].url];
            // Within each batch, a feed's list runs newest first, from first+199 down to first.
            for (int n = first + 199; n >= first; --n) {
                Headline item;
                item.uid = QStringLiteral("guid-%1-%2").arg(f).arg(n);
                item.title = QStringLiteral("%1 Nummer %2 in Folge %3").arg(words(n + f, 7)).arg(n).arg(f);
                item.link = QStringLiteral("https://nachrichten%1.example.org/artikel/%2-meldung.html").arg(f).arg(n);
                item.source = feeds[f].name;
                item.feed_url = feeds[f].url;
                item.category = feeds[f].category;
                item.language = QStringLiteral("de");
                // Headlines are 1800 s apart, each feed shifted a further 7*f s back. With n = 999
                // and f = 2 the offset is 1800 + 14 = 1814 s. n = 0 lies 1800000 s (about 20.8
                // days) back, so about the last 96 headlines of each feed fall within two days.
                item.published_iso = base.addSecs(-static_cast<qint64>(PER_FEED - n) * 1800 - f * 7)
                                         .toString(Qt::ISODate)
                                         .replace(QLatin1Char('Z'), QStringLiteral("+00:00"));
                // 70 plus 20 words per summary make the full-text search scan long texts. The
                // fetch time equals the publication time.
                item.summary = words(n * 3 + f, 70) + QStringLiteral(". ") + words(n + 11, 20) + QLatin1Char('.');
                item.fetched_iso = item.published_iso;
                items << item;
            }
        }
        // Five calls, one per batch of 200 headlines per feed, instead of one call with the whole
        // archive.
        store.add_headlines(feeds, batch);
    }
}

// The longest pause between ticks of a 2 ms timer on the calling thread while `work` runs on a worker.
qint64 longest_gap_while(const std::function<void()>& work) {
    // The worker sets `done` when `work` returns. The timer lambda on the calling thread reads it
    // and quits the loop on the first tick after that, so the measured span also covers up to one
    // tick after the work ends.
    std::atomic<bool> done{false};
    std::thread worker([&] {
        work();
        done = true;
    });
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    qint64 longest = 0;
    QTimer tick;
    QEventLoop loop;
    // Each tick records the time since the previous one. The first gap counts from the clock's
    // start at 0, and with a 2 ms period no gap is shorter than about 2 ms.
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longest = std::max(longest, now - last);
        last = now;
        if (done) {
            loop.quit();
        }
    });
    tick.start(2);
    loop.exec();
    // Joined only after the loop ends. Everything `work` captured by reference stays alive until
    // then.
    worker.join();
    return longest;
}

int phase_load(const QString& folder) {
    LocalArchiveStore store(folder);
    // A missing journal has size 0, so journal_mb is then 0 and both ratios are equal.
    const double file_mb = QFileInfo(store.path()).size() / 1048576.0;
    const double journal_mb = QFileInfo(store.journal_path()).size() / 1048576.0;
    // The resident size is taken before the worker starts. The peak below is VmHWM minus this
    // value and includes everything the load built.
    const qint64 before = status_kib("VmRSS:");
    ArchiveViewPayload payload;
    QElapsedTimer clock;
    qint64 millis = 0;
    double cpu_millis = 0;
    const qint64 gap = longest_gap_while([&] {
        // The worker's own CPU time tells the cost apart from waiting for a busy machine.
        timespec start{};
        timespec end{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
        clock.start();
        // The payload is assigned on the worker through the reference capture and read on this
        // thread only after longest_gap_while has joined the worker.
        payload = store.load_view(ArchiveViewMode::Full);
        millis = clock.elapsed();
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
        // Thread CPU time in ms: whole seconds times 1000 plus the nanosecond difference over 1e6.
        // A negative nanosecond difference is balanced by the seconds term.
        cpu_millis = (end.tv_sec - start.tv_sec) * 1000.0 + (end.tv_nsec - start.tv_nsec) / 1e6;
    });
    const double peak_mb = (status_kib("VmHWM:") - before) / 1024.0;
    std::printf(
        "full load        %6lld ms (%.0f ms CPU)   %zu headlines   file %.1f MB + journal %.1f MB   peak of "
        "load %.1f MB (%.2f x file, %.2f x file and journal)   longest UI gap %lld ms\n",
        static_cast<long long>(millis), cpu_millis, payload.items.size(), file_mb, journal_mb, peak_mb,
        peak_mb / file_mb, peak_mb / (file_mb + journal_mb), static_cast<long long>(gap));
    // The sizes of the payload's search and texts members, each divided by 1048576.
    std::printf("payload          search text %.1f MB, titles and links %.1f MB\n",
                payload.search.size() / 1048576.0, payload.texts.size() / 1048576.0);
    return 0;
}

// Owns the in-memory connection and closes it on destruction. sqlite3_close accepts a null handle,
// so an unopened struct needs no special case.
struct SqliteRows {
    sqlite3* db = nullptr;
    ~SqliteRows() { sqlite3_close(db); }
};

// Puts every headline of the loaded archive into one table of an in-memory database. The inserts
// run in a single transaction so each row is not committed on its own. The statement is prepared
// once and reused through bind, step and reset.
void fill_sqlite(SqliteRows& sql, const json::Value& archive) {
    sqlite3_open(":memory:", &sql.db);
    sqlite3_exec(sql.db,
                 "CREATE TABLE h (published INTEGER, feed TEXT, category TEXT, language TEXT, title TEXT, "
                 "summary TEXT, link TEXT)",
                 nullptr, nullptr, nullptr);
    sqlite3_exec(sql.db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(sql.db, "INSERT INTO h VALUES (?, ?, ?, ?, ?, ?, ?)", -1, &insert, nullptr);
    // Yields an empty string for a missing or non-string member, so absent fields become empty
    // columns.
    auto text = [](const json::Value& object, const char* key) {
        const json::Value* value = json::member(object, key);
        return value != nullptr && value->IsString() ? std::string(value->GetString(), value->GetStringLength())
                                                     : std::string();
    };
    for (const auto& entry : json::member(archive, "feeds")->GetArray()) {
        const std::string feed = text(entry, "name");
        const std::string category = text(entry, "category");
        for (const auto& item : json::member(entry, "headlines")->GetArray()) {
            const std::string fields[] = {feed,
                                          category,
                                          text(entry, "language") + " " + text(item, "language"),
                                          text(item, "title"),
                                          text(item, "summary"),
                                          text(item, "link")};
            // Publication times are stored as seconds since the epoch, so ORDER BY published sorts
            // numerically.
            const QDateTime published =
                QDateTime::fromString(QString::fromStdString(text(item, "published_iso")), Qt::ISODate);
            sqlite3_bind_int64(insert, 1, published.toSecsSinceEpoch());
            for (int i = 0; i < 6; ++i) {
                // SQLITE_TRANSIENT makes SQLite copy the text. `fields` is rebuilt for every row
                // and would otherwise leave the bindings pointing at destroyed strings.
                sqlite3_bind_text(insert, i + 2, fields[i].c_str(), static_cast<int>(fields[i].size()),
                                  SQLITE_TRANSIENT);
            }
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
    }
    sqlite3_finalize(insert);
    sqlite3_exec(sql.db, "COMMIT", nullptr, nullptr, nullptr);
}

// Prepares the statement on every call, so the preparation is part of each timed round, just like
// the bind and the full scan.
int sqlite_search(SqliteRows& sql, const QString& text, int* matches) {
    static const char* QUERY =
        "SELECT feed, category, published, title, link FROM h WHERE lower(feed || ' ' || category || ' ' || "
        "language || ' ' || title || ' ' || summary) LIKE ? ORDER BY published DESC LIMIT 300";
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(sql.db, QUERY, -1, &statement, nullptr);
    // The typed text is wrapped in % on both sides, so LIKE matches it anywhere in the joined
    // fields.
    const QByteArray pattern = "%" + text.toUtf8() + "%";
    sqlite3_bind_text(statement, 1, pattern.constData(), static_cast<int>(pattern.size()), SQLITE_TRANSIENT);
    int rows = 0;
    // LIMIT 300 caps this count. The "sql rows" column therefore shows at most 300, while
    // "matches" shows the full match count from compute_archive_rows.
    while (sqlite3_step(statement) == SQLITE_ROW) {
        ++rows;
    }
    sqlite3_finalize(statement);
    *matches = rows;
    return rows;
}

// CPU time of the whole process (every thread), to tell the work apart from waiting for a busy machine.
double process_cpu_ms() {
    // Summing every thread's time, this CPU total can exceed the wall time when the search runs on
    // several cores at once.
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
}

void forget_search(const ArchiveViewPayload& payload) {
    // The memo is reached through a pointer, so it can be cleared under its mutex even though the
    // payload is const. The next compute_archive_rows then cannot start from the previous search.
    const std::lock_guard guard(payload.search_memo->mutex);
    payload.search_memo->valid = false;
}

int phase_search(const QString& folder) {
    LocalArchiveStore store(folder);
    // The view payload and the parsed archive for SQLite are both held in memory for the whole
    // phase.
    const ArchiveViewPayload payload = store.load_view(ArchiveViewMode::Full);
    SqliteRows sql;
    fill_sqlite(sql, store.load());
    // A chain of prefixes, a second word, two-word queries and a text without matches.
    const QStringList keystrokes = {QStringLiteral("r"),        QStringLiteral("re"),       QStringLiteral("reg"),
                                    QStringLiteral("regi"),     QStringLiteral("regierung"), QStringLiteral("grönland"),
                                    QStringLiteral("klima st"), QStringLiteral("nummer 999"), QStringLiteral("zzz")};
    double ours_total = 0;
    double ours_cpu_total = 0;
    double sqlite_total = 0;
    std::printf("%-12s %10s %10s %10s %9s %9s %7s\n", "keystroke", "ours ms", "ours cpu", "sqlite ms",
                "matches", "sql rows", "x");
    for (const QString& text : keystrokes) {
        ArchiveRowQuery query;
        query.search = text;
        // Every figure per keystroke is the mean of 5 rounds. `result` keeps the last round's
        // output for the matches column.
        constexpr int ROUNDS = 5;
        QElapsedTimer clock;
        clock.start();
        ArchiveRowsResult result;
        qint64 ours_ns = 0;
        double cpu_ms = 0;
        for (int i = 0; i < ROUNDS; ++i) {
            // A fresh search each round: no earlier keystroke to narrow from.
            forget_search(payload);
            const double cpu_before = process_cpu_ms();
            clock.restart();
            result = compute_archive_rows(payload, query);
            ours_ns += clock.nsecsElapsed();
            cpu_ms += process_cpu_ms() - cpu_before;
        }
        const double ours = ours_ns / 1e6 / ROUNDS;
        ours_cpu_total += cpu_ms / ROUNDS;
        int sql_rows = 0;
        clock.restart();
        for (int i = 0; i < ROUNDS; ++i) {
            sqlite_search(sql, text, &sql_rows);
        }
        // "x" is SQLite's time divided by ours, so a value above 1 means compute_archive_rows was
        // faster.
        const double theirs = clock.nsecsElapsed() / 1e6 / ROUNDS;
        ours_total += ours;
        sqlite_total += theirs;
        std::printf("%-12s %10.2f %10.2f %10.2f %9d %9d %7.1f\n", text.toUtf8().constData(), ours,
                    cpu_ms / ROUNDS, theirs, result.matches, sql_rows, theirs / ours);
    }
    std::printf("all keystrokes: ours %.1f ms (%.1f ms CPU on both cores), sqlite %.1f ms, %.1f x faster\n",
                ours_total, ours_cpu_total, sqlite_total, sqlite_total / ours_total);

    // Typing a word letter by letter, then deleting it again: each keystroke as the tab computes it, the
    // search of the previous keystroke still known.
    forget_search(payload);
    // Nine prefixes up to the full word and eight back down give 17 keystrokes. The memo is not
    // cleared between them, so each can build on the previous one.
    const QString word = QStringLiteral("regierung");
    QStringList typed;
    for (int n = 1; n <= word.size(); ++n) {
        typed << word.left(n);
    }
    for (int n = word.size() - 1; n >= 1; --n) {
        typed << word.left(n);
    }
    QElapsedTimer clock;
    clock.start();
    double slowest = 0;
    double typed_total = 0;
    QString slowest_text;
    for (const QString& text : typed) {
        ArchiveRowQuery query;
        query.search = text;
        clock.restart();
        const ArchiveRowsResult result = compute_archive_rows(payload, query);
        // Each keystroke is timed once, without rounds, so the slowest value is one measurement.
        const double millis = clock.nsecsElapsed() / 1e6;
        typed_total += millis;
        if (millis > slowest) {
            slowest = millis;
            slowest_text = text;
        }
        static_cast<void>(result);
    }
    std::printf("typing \"%s\" and deleting it: %lld keystrokes, mean %.2f ms, slowest %.2f ms (\"%s\")\n",
                word.toUtf8().constData(), static_cast<long long>(typed.size()), typed_total / typed.size(),
                slowest, slowest_text.toUtf8().constData());

    // The UI thread while a worker computes a row set per keystroke and the UI thread fills the table.
    ui::ArchiveTab tab;
    tab.build({}, false, true);
    tab.resize(1200, 700);
    qint64 longest_fill = 0;
    // The worker computes each keystroke's rows and posts the table fill to the tab's thread. It
    // then waits until `shown` is set, so only one fill is pending at a time and the UI gap
    // includes each fill.
    const qint64 gap = longest_gap_while([&] {
        for (const QString& text : keystrokes) {
            ArchiveRowQuery query;
            query.search = text;
            // The rows are copied into a shared vector that the posted lambda holds by value, so
            // they outlive this loop iteration.
            auto rows = std::make_shared<std::vector<ArchiveRow>>(compute_archive_rows(payload, query).rows);
            std::atomic<bool> shown{false};
            // The tab lives on the main thread and this call comes from the worker, so the lambda
            // is queued and runs in the event loop of longest_gap_while.
            QMetaObject::invokeMethod(&tab, [&, rows] {
                QElapsedTimer fill;
                fill.start();
                tab.set_rows(*rows);
                longest_fill = std::max(longest_fill, fill.elapsed());
                shown = true;
            });
            while (!shown) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    });
    std::printf("typing          longest UI gap %lld ms, longest table fill %lld ms\n", static_cast<long long>(gap),
                static_cast<long long>(longest_fill));
    return 0;
}

// The tab is built, shown and its events processed before the clock starts, so only reading the
// index, computing the rows and filling the table are timed.
int phase_switch(const QString& folder) {
    LocalArchiveStore store(folder);
    // The tab stands built in the window; switching to it reads the index and fills the table.
    ui::ArchiveTab tab;
    tab.resize(1200, 700);
    tab.build({}, false, false);
    tab.show();
    QApplication::processEvents();
    QElapsedTimer clock;
    clock.start();
    const ArchiveViewPayload payload = store.load_view(ArchiveViewMode::Recent);
    const qint64 loaded = clock.elapsed();
    ArchiveRowQuery query;
    // Only rows from the last two days (2 * 86400 = 172800 s) are shown.
    query.cutoff = QDateTime::currentSecsSinceEpoch() - 2 * 86400;
    ArchiveRowsResult result = compute_archive_rows(payload, query);
    const qint64 computed = clock.elapsed();
    // Moving the rows out leaves result.matches intact for the printout.
    tab.set_rows(std::move(result.rows));
    // Processing events after set_rows brings the table's resulting updates into the timed span.
    QApplication::processEvents();
    std::printf("tab switch       %lld ms (index read %lld ms, rows %lld ms, table %lld ms), %d rows of %d\n",
                static_cast<long long>(clock.elapsed()), static_cast<long long>(loaded),
                static_cast<long long>(computed - loaded), static_cast<long long>(clock.elapsed() - computed),
                static_cast<int>(tab.model()->rows().size()), result.matches);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // Set before QApplication is created, so widgets work without a display unless the caller
    // picked a platform.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen")
                                                                   : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Exactly four arguments select one phase. An unknown phase name exits with 2.
    if (args.size() == 4 && args[1] == QLatin1String("--phase")) {
        const QString& phase = args[2];
        if (phase == QLatin1String("load")) {
            return phase_load(args[3]);
        }
        if (phase == QLatin1String("search")) {
            return phase_search(args[3]);
        }
        if (phase == QLatin1String("switch")) {
            return phase_switch(args[3]);
        }
        return 2;
    }
    QTemporaryDir temp;
    const QString folder = args.size() > 1 ? args[1] : temp.path();
    QElapsedTimer clock;
    clock.start();
    // Built in this process only when the folder has no archive yet. The printed build time is
    // then just the check.
    build_archive(folder);
    std::printf("archive          %.1f MB in %s (built in %lld ms)\n",
                QFileInfo(QDir(folder).filePath(QStringLiteral("headline-archive.json"))).size() / 1048576.0,
                qPrintable(folder), static_cast<long long>(clock.elapsed()));
    // Flushed so this line appears before the children's output on the shared stdout.
    std::fflush(stdout);
    auto run_phase = [&](const char* phase, const QString& where) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(app.applicationFilePath(),
                    {QStringLiteral("--phase"), QString::fromLatin1(phase), where});
        child.waitForFinished(-1);
    };
    // Each phase runs in a fresh process, so its VmHWM holds only its own peak.
    for (const char* phase : {"switch", "load", "search"}) {
        run_phase(phase, folder);
    }
    // The same archive once the journal of the last checks is folded into the file.
    const QString folded = QDir(folder).filePath(QStringLiteral("gefaltet"));
    // The subfolder is made once. The archive, journal and recent index are copied, and the fold
    // happens only in the copy, so the original folder keeps its journal for the runs above.
    if (!QFileInfo::exists(QDir(folded).filePath(QStringLiteral("headline-archive.json")))) {
        QDir().mkpath(folded);
        for (const char* name :
             {"headline-archive.json", "headline-archive.journal", "headline-archive-recent.json"}) {
            QFile::copy(QDir(folder).filePath(QString::fromLatin1(name)),
                        QDir(folded).filePath(QString::fromLatin1(name)));
        }
        LocalArchiveStore(folded).fold_journal();
    }
    std::printf("folded archive:\n");
    std::fflush(stdout);
    // Only the load phase runs on the folded copy, to compare a load without a journal to read.
    run_phase("load", folded);
    return 0;
}
