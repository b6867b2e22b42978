// archive_bench: the local archive at full size, 100 feeds with 1000 headlines each.
//
//   archive_bench [folder]      runs every phase in its own process and prints times, file sizes and the
//                               memory high-water mark of each phase
//   archive_bench --phase NAME folder    one phase: build | load | update | update-steps | update-warm |
//                                        day | process
//
// "day" runs the checks of one day on the full archive, one every 30 minutes, each archiving 50 new
// headlines of five feeds, and prints CPU time and bytes written per check, the folds of the journal
// included (the fold at quit as well). "process" is a fresh process that starts on the full archive and
// archives one such check: the bytes it hands to write() until then. Bytes written are the process's
// "wchar" of /proc/self/io.
//
// The peak memory of a job is the process's high-water mark (VmHWM) minus its resident size just before
// the job started, so the program's own start-up does not count.

#include "rss_service/identity.h"
#include "settings_store/archive_store.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <mutex>
#include <sys/resource.h>
#include <vector>

using namespace merevane;

namespace {

// The build phase archives PER_FEED headlines for each of the FEEDS feeds, so the built archive
// holds 100 x 1000 = 100000 headlines. run_day returns 1 unless the archive holds exactly FEEDS *
// PER_FEED headlines after its day of additions.
constexpr int FEEDS = 100;
constexpr int PER_FEED = 1000;
// Size of the update batch per feed (100 x 50 = 5000 new headlines). make_headline also uses it to
// place publication times, so the update batch, numbers 1000 to 1049, ends just before the base
// time.
constexpr int NEW_PER_FEED = 50;

// The list has 24 entries. words() picks by index modulo the list's size, so adding or removing an
// entry changes every generated title and summary.
const char* WORDS[] = {"Regierung",     "plant",     "neue",     "Regeln", "für",      "Energie",
                       "Forscher",      "entdecken", "Komet",    "über",   "Grönland", "Vulkan",
                       "Ausbruch",      "Börse",     "schließt", "höher",  "Spiel",    "endet",
                       "Unentschieden", "Klima",     "Studie",   "warnt",  "vor",      "Hitze"};

// Reads /proc/self/status, so it works on Linux only. It returns the first number on the first
// line starting with `key`, which the callers pass with its colon, for example "VmHWM:". The
// kernel gives these values in kB. It returns -1 when the file cannot be opened or no line
// matches.
qint64 status_kib(const char* key) {
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith(key)) {
            // Skips past the key, trims, and keeps the first space-separated token: "   123456 kB"
            // gives 123456. toLongLong yields 0 for a token that is not a number.
            return line.mid(static_cast<qsizetype>(std::strlen(key)))
                .trimmed()
                .split(' ')
                .value(0)
                .toLongLong();
        }
    }
    return -1;
}

// Feed index f appears in both name and URL, so every feed has a distinct URL, which make_batch
// and day_batch use as hash keys. The language is left at its default, and all feeds share one
// category.
QList<FeedConfig> make_feeds() {
    QList<FeedConfig> feeds;
    for (int f = 0; f < FEEDS; ++f) {
        FeedConfig feed;
        feed.name = QStringLiteral("Nachrichtenquelle %1").arg(f);
        feed.url = QStringLiteral("https://nachrichten%1.example.org/feeds/rss.xml").arg(f);
        feed.category = QStringLiteral("Wissenschaft");
        feeds << feed;
    }
    return feeds;
}

// A deterministic pick with no randomness: the index is (seed*7 + i*13 + i*i) % 24. For seed 0 and
// count 3 the indexes are 0, 14 and 30 % 24 = 6, so the same seed always gives the same text.
QString words(int seed, int count) {
    QStringList parts;
    for (int i = 0; i < count; ++i) {
        parts << QString::fromUtf8(WORDS[(seed * 7 + i * 13 + i * i) % static_cast<int>(std::size(WORDS))]);
    }
    return parts.join(QLatin1Char(' '));
}

// Headline number `n` of a feed; higher numbers are newer.
Headline make_headline(const FeedConfig& feed, int f, int n) {
    // Times end at the start of the run, so the last two days fill the recent index as in real use.
    static const QDateTime base =
        QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch() / 3600 * 3600, Qt::UTC);
    Headline item;
    // The inputs to _stable_uid depend only on the feed name, f and n. A headline regenerated with
    // the same numbers in another process therefore gets the same inputs as when it was built.
    item.uid = _stable_uid(feed.name, QStringLiteral("guid-%1-%2").arg(f).arg(n), QString::number(n));
    item.title = QStringLiteral("%1 Nummer %2 in Folge %3").arg(words(n, 6)).arg(n).arg(f);
    item.link =
        QStringLiteral("https://nachrichten%1.example.org/artikel/2026/05/%2-meldung.html").arg(f).arg(n);
    item.source = feed.name;
    item.feed_url = feed.url;
    item.category = feed.category;
    item.language = feed.language;
    // Headlines are 600 s apart, and the offset is (1050 - n) * 600 s before base. n = 0 lies
    // 630000 s (about 7.3 days) back, and n = 999 lies 30600 s back. The update batch ends at n =
    // 1049, 600 s back, and day_batch's numbers from 1050 on fall at or after base. The replace
    // turns Qt's "Z" suffix into "+00:00".
    item.published_iso = base.addSecs(-(PER_FEED + NEW_PER_FEED - n) * 600)
                             .toString(Qt::ISODate)
                             .replace(QLatin1Char('Z'), QStringLiteral("+00:00"));
    // Two word runs of 30 and 12 words, with their own seeds, make the summaries the bulk of the
    // archive's size.
    item.summary = words(n + 3, 30) + QStringLiteral(". ") + words(n + 11, 12) + QLatin1Char('.');
    // Every headline gets the same fetch time: base itself.
    item.fetched_iso = base.toString(Qt::ISODate).replace(QLatin1Char('Z'), QStringLiteral("+00:00"));
    return item;
}

// Holds headlines first to first+count-1 for each feed, listed newest first. For first = 1000 and
// count = 50, each list runs from 1049 down to 1000.
QHash<QString, QList<Headline>> make_batch(const QList<FeedConfig>& feeds, int first, int count) {
    QHash<QString, QList<Headline>> batch;
    for (int f = 0; f < feeds.size(); ++f) {
        QList<Headline>& items = batch[feeds[f].url];
        for (int n = first + count - 1; n >= first; --n) {
            items << make_headline(feeds[f], f, n);
        }
    }
    return batch;
}

// User plus system CPU of the whole process, all threads, since it started, in ms. Seconds are
// scaled by 1000 and microseconds divided by 1000.
double cpu_millis() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

// Set just before each timed job. report subtracts it, so the printed CPU covers only the job and
// not the process start-up or the data generation.
double cpu_at_start = 0;

// "wchar" counts the bytes the process passed to write-like system calls, whether or not they
// reached the disk. Reading "/proc/self/io" is Linux-only. mid(6) skips the six characters of
// "wchar:". The function returns -1 if the file or line is missing.
qint64 written_bytes() {
    QFile file(QStringLiteral("/proc/self/io"));
    if (!file.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith("wchar:")) {
            return line.mid(6).trimmed().toLongLong();
        }
    }
    return -1;
}

// Check `check` of the day: ten new headlines for each of five feeds, a different five each time.
QHash<QString, QList<Headline>> day_batch(const QList<FeedConfig>& feeds, int check) {
    QHash<QString, QList<Headline>> batch;
    for (int k = 0; k < 5; ++k) {
        // Five consecutive feeds per check, wrapping at 100. Checks 0 to 19 cover feeds 0 to 99,
        // check 20 starts over at feeds 0 to 4, and over 48 checks feeds 0 to 39 get three batches
        // and feeds 40 to 99 get two.
        const int f = (check * 5 + k) % FEEDS;
        QList<Headline>& items = batch[feeds[f].url];
        for (int i = 9; i >= 0; --i) {
            // Numbers start at PER_FEED + NEW_PER_FEED = 1050, past both the build and the update
            // batch. Check c takes 1050 + 10c to 1059 + 10c, newest first; check 3, for example,
            // takes 1089 down to 1080.
            items << make_headline(feeds[f], f, PER_FEED + NEW_PER_FEED + check * 10 + i);
        }
    }
    return batch;
}

// The store's clock is replaced by a lambda that reads `now` by reference. Each assignment to
// `now` therefore moves the time the store sees, without the benchmark waiting real half hours.
int run_day(LocalArchiveStore& store, const QList<FeedConfig>& feeds) {
    constexpr int CHECKS = 48;
    const QDateTime start = QDateTime::currentDateTimeUtc();
    QDateTime now = start;
    store.set_clock([&now] { return now; });
    double total_cpu = 0;
    qint64 total_bytes = 0;
    double worst_cpu = 0;
    qint64 worst_bytes = 0;
    std::vector<double> plain_cpu; // checks that neither start nor fold
    // Takes the CPU and wchar differences around one step and adds them to the totals and maxima.
    // It prints a line only for check 1, for steps after which a fold happened, and for quit.
    auto measure = [&](const QString& what, const std::function<void()>& step) {
        const double cpu_before = cpu_millis();
        const qint64 bytes_before = written_bytes();
        QElapsedTimer timer;
        timer.start();
        step();
        const double cpu = cpu_millis() - cpu_before;
        const qint64 bytes = written_bytes() - bytes_before;
        total_cpu += cpu;
        total_bytes += bytes;
        worst_cpu = std::max(worst_cpu, cpu);
        worst_bytes = std::max(worst_bytes, bytes);
        // A fold is recognised by the journal file being gone after the step.
        const bool folded = !QFileInfo::exists(store.journal_path());
        // Check 1 is the first write of a fresh process and is left out of the plain list. The
        // trailing space keeps "check 10 of 48" from matching "check 1 ".
        if (!folded && !what.startsWith(QLatin1String("check 1 "))) {
            plain_cpu.push_back(cpu);
        }
        if (folded || what.startsWith(QLatin1String("check 1 ")) || what.startsWith(QLatin1String("quit"))) {
            std::printf("  %-22s %6lld ms wall %7.0f ms cpu %9.2f MB written%s\n", qPrintable(what),
                        static_cast<long long>(timer.elapsed()), cpu, bytes / 1e6, folded ? "  (fold)" : "");
        }
    };
    for (int check = 0; check < CHECKS; ++check) {
        const auto batch = day_batch(feeds, check);
        // Check 0 runs at start and check 47 at 47 * 1800 = 84600 s (23.5 h) later.
        now = start.addSecs(check * 1800);
        measure(QStringLiteral("check %1 of %2").arg(check + 1).arg(CHECKS), [&] {
            const std::lock_guard guard(store.write_lock());
            store.add_headlines(feeds, batch);
        });
    }
    // The closing fold is added to the totals, but the averages still divide by the 48 checks. Its
    // cost is therefore spread over them.
    measure(QStringLiteral("quit (fold)"), [&] { store.fold_journal(); });
    std::printf("day of %d checks with folds: %.1f ms cpu and %.2f MB written per check on average "
                "(worst %.0f ms, %.2f MB)\n",
                CHECKS, total_cpu / CHECKS, total_bytes / 1e6 / CHECKS, worst_cpu, worst_bytes / 1e6);
    // The median is the element at size/2 after sorting; with 47 plain checks that is index 23.
    std::sort(plain_cpu.begin(), plain_cpu.end());
    if (!plain_cpu.empty()) {
        std::printf("checks without fold (%zu): median %.1f ms cpu, slowest %.1f ms cpu\n", plain_cpu.size(),
                    plain_cpu[plain_cpu.size() / 2], plain_cpu.back());
    }
    // Counts the headlines of every feed in the loaded archive. The exit code is 1 unless the
    // count equals FEEDS * PER_FEED.
    const json::Document archive = store.load();
    int total = 0;
    for (const auto& entry : json::member(archive, "feeds")->GetArray()) {
        total += json::member(entry, "headlines")->Size();
    }
    std::printf("archive after the day: %d headlines\n", total);
    return total == FEEDS * PER_FEED ? 0 : 1;
}

// The job's peak is VmHWM minus the resident size taken before the job, both in KiB, divided by
// 1024 for MB. The ratio scales the KiB by 1024 to bytes over the archive file's size: 150000 KiB
// over a 100000000-byte file gives 1.54.
void report(const char* phase, qint64 millis, qint64 rss_before_kib, const QString& folder) {
    const double cpu = cpu_millis() - cpu_at_start;
    const qint64 hwm = status_kib("VmHWM:");
    const qint64 archive_bytes =
        QFileInfo(QDir(folder).filePath(QStringLiteral("headline-archive.json"))).size();
    std::printf(
        "%-13s %7lld ms wall %7.0f ms cpu   peak of job %7.1f MB (%.2f x archive)   process peak %7.1f MB\n",
        phase, static_cast<long long>(millis), cpu, (hwm - rss_before_kib) / 1024.0,
        (hwm - rss_before_kib) * 1024.0 / static_cast<double>(archive_bytes), hwm / 1024.0);
    // Children share the parent's stdout through forwarded channels. Flushing puts each phase's
    // line out before the process ends or the parent prints again.
    std::fflush(stdout);
}

int run_phase(const QString& phase, const QString& folder) {
    const QList<FeedConfig> feeds = make_feeds();
    // Each phase builds its own store on the folder, with a "fallback" subfolder as the second
    // path.
    LocalArchiveStore store(folder, QDir(folder).filePath(QStringLiteral("fallback")));
    if (phase == QLatin1String("build")) {
        // The batch is generated before the resident size is taken. Its memory therefore counts as
        // start-up and not as part of the job's peak.
        const auto batch = make_batch(feeds, 0, PER_FEED);
        const qint64 before = status_kib("VmRSS:");
        QElapsedTimer timer;
        timer.start();
        cpu_at_start = cpu_millis();
        store.add_headlines_and_write_html(feeds, batch);
        // Folding after the build leaves the whole archive in the file with no journal, which is
        // the state main copies aside as built-archive.json.
        store.fold_journal();
        report("build", timer.elapsed(), before, folder);
        return 0;
    }
    if (phase == QLatin1String("day")) {
        return run_day(store, feeds);
    }
    if (phase == QLatin1String("process")) {
        // This phase has no timer of its own. Both wchar and CPU count from process start, so they
        // include opening and loading the archive as well as the one check.
        const auto batch = day_batch(feeds, 0);
        store.add_headlines(feeds, batch);
        std::printf("process: started on the archive, one check of five feeds: %.2f MB handed to write(), "
                    "%.0f ms cpu\n",
                    written_bytes() / 1e6, cpu_millis());
        return 0;
    }
    if (phase == QLatin1String("load")) {
        const qint64 before = status_kib("VmRSS:");
        QElapsedTimer timer;
        timer.start();
        cpu_at_start = cpu_millis();
        const json::Document archive = store.load();
        const qint64 millis = timer.elapsed();
        report("load", millis, before, folder);
        timer.restart();
        cpu_at_start = cpu_millis();
        // cpu_at_start is reset, but only wall time and the "rows" count are printed for the
        // index. A missing "rows" member prints 0.
        const json::Document index = store.load_recent_index();
        std::printf("%-13s %7lld ms   (%u rows)\n", "load index", static_cast<long long>(timer.elapsed()),
                    json::member(index, "rows") ? json::member(index, "rows")->Size() : 0u);
        // The exit code is 1 unless the loaded archive has exactly 100 feeds.
        return json::member(archive, "feeds")->Size() == FEEDS ? 0 : 1;
    }
    // Every phase below archives headlines 1000 to 1049 of each feed, new to the built archive.
    // The batch is generated even when the phase name is unknown.
    const auto batch = make_batch(feeds, PER_FEED, NEW_PER_FEED);
    if (phase == QLatin1String("update")) {
        const qint64 before = status_kib("VmRSS:");
        QElapsedTimer timer;
        timer.start();
        cpu_at_start = cpu_millis();
        store.add_headlines_and_write_html(feeds, batch);
        report("update", timer.elapsed(), before, folder);
        return 0;
    }
    if (phase == QLatin1String("update-steps")) {
        // The three calls of the update job one after the other, as the lock holder makes them.
        const qint64 before = status_kib("VmRSS:");
        QElapsedTimer timer;
        timer.start();
        cpu_at_start = cpu_millis();
        // The lock is taken after the timer starts and held across all three calls until the
        // function returns.
        std::lock_guard guard(store.write_lock());
        store.add_headlines(feeds, batch);
        store.load_recent_index();
        store.write_html_archive();
        report("update-steps", timer.elapsed(), before, folder);
        return 0;
    }
    if (phase == QLatin1String("update-warm")) {
        // The untimed first update adds 1000 to 1049. The timed second one adds 1050 to 1099,
        // again new to the archive.
        store.add_headlines_and_write_html(feeds, batch); // fills the key cache as a running program has it
        const auto next = make_batch(feeds, PER_FEED + NEW_PER_FEED, NEW_PER_FEED);
        const qint64 before = status_kib("VmRSS:");
        QElapsedTimer timer;
        timer.start();
        cpu_at_start = cpu_millis();
        store.add_headlines_and_write_html(feeds, next);
        report("update-warm", timer.elapsed(), before, folder);
        return 0;
    }
    std::fprintf(stderr, "unknown phase\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // "--phase NAME folder" runs one phase in this process, and the parent's run lambda starts the
    // program that way. Otherwise the program runs every phase in its own child process.
    if (args.size() >= 4 && args[1] == QLatin1String("--phase")) {
        return run_phase(args[2], args[3]);
    }
    QTemporaryDir temp;
    // Without a folder argument, the temporary folder is used and removed when `temp` goes out of
    // scope at exit.
    const QString folder = args.size() >= 2 ? args[1] : temp.path();
    const QString archive = QDir(folder).filePath(QStringLiteral("headline-archive.json"));
    const QString saved = QDir(folder).filePath(QStringLiteral("built-archive.json"));
    std::printf("archive of %d feeds x %d headlines; update with %d x %d new headlines\n", FEEDS, PER_FEED,
                FEEDS, NEW_PER_FEED);
    auto run = [&](const char* phase) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(), {"--phase", QString::fromLatin1(phase), folder});
        // Waits without a time limit. The lambda returns the child's exit code, but main does not
        // use it.
        child.waitForFinished(-1);
        return child.exitCode();
    };
    run("build");
    QFile::remove(saved);
    // A copy of the freshly built and folded archive, restored before each update phase.
    QFile::copy(archive, saved);
    for (const char* name :
         {"headline-archive.json", "headline-archive-recent.json", "headline-archive.html"}) {
        std::printf(
            "%-30s %10lld bytes\n", name,
            static_cast<long long>(QFileInfo(QDir(folder).filePath(QString::fromLatin1(name))).size()));
    }
    run("load");
    const QString journal = QDir(folder).filePath(QStringLiteral("headline-archive.journal"));
    for (const char* phase : {"update", "update-steps", "update-warm", "process", "day"}) {
        // Only the archive is restored and the journal removed. The recent index and the HTML file
        // carry over from the previous phase.
        QFile::remove(archive);
        QFile::remove(journal);
        QFile::copy(saved, archive);
        run(phase);
    }
    for (const char* name :
         {"headline-archive.json", "headline-archive-recent.json", "headline-archive.html"}) {
        std::printf(
            "after updates: %-30s %10lld bytes\n", name,
            static_cast<long long>(QFileInfo(QDir(folder).filePath(QString::fromLatin1(name))).size()));
    }
    // Only the saved copy is removed. A folder given on the command line keeps the archive files
    // of the last phase.
    QFile::remove(saved);
    return 0;
}
