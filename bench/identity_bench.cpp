// Measures the per-item text work of feed parsing over the feed corpus: headline identity keys,
// text cleaning and date reading. Prints one figure per line.
//
//     identity_bench [corpus folder] [passes]

#include "rss_service/dates.h"
#include "rss_service/identity.h"
#include "rss_service/text_clean.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QXmlStreamReader>
#include <cstdio>
#include <ctime>

namespace {

// Corpus text gathered once before any timing: headlines for the identity keys, raw element texts
// for cleaning, and date strings. The byte counts are in UTF-8 and feed the MB/s figures.
struct CorpusText {
    QList<merevane::Headline> headlines;
    QStringList raw_texts;
    QStringList dates;
    qint64 title_bytes = 0;
    qint64 raw_bytes = 0;
};

// Titles and descriptions straight from the XML, so the figures do not depend on the feed parser.
void collect(const QString& path, CorpusText& corpus) {
    QFile file(path);
    // An unreadable file is skipped without a message; the benchmark stops only if no titles are
    // found at all.
    if (!file.open(QIODevice::ReadOnly)) {
        return;
    }
    QXmlStreamReader reader(&file);
    merevane::Headline current;
    // source is the file's base name and feed_url is derived from it; every headline from this
    // file shares both.
    current.source = QFileInfo(path).baseName();
    current.feed_url = QStringLiteral("https://example.org/") + current.source;
    while (!reader.atEnd()) {
        // Only start elements are examined, so text outside the listed elements never reaches the
        // corpus.
        if (reader.readNext() != QXmlStreamReader::StartElement) {
            continue;
        }
        const QStringView name = reader.name();
        if (name == u"title" || name == u"description" || name == u"summary" || name == u"pubDate" ||
            name == u"published" || name == u"updated") {
            // IncludeChildElements collects the text of nested elements instead of stopping at the
            // first child.
            const QString text = reader.readElementText(QXmlStreamReader::IncludeChildElements);
            // Any title, including a channel's own title, starts a new headline and clears the
            // summary copied from the one before.
            if (name == u"title") {
                current.title = merevane::_clean_text(text);
                current.summary.clear();
                corpus.headlines.append(current);
                corpus.title_bytes += current.title.toUtf8().size();
            } else if (name == u"pubDate" || name == u"published" || name == u"updated") {
                corpus.dates.append(text);
            } else if (!corpus.headlines.isEmpty()) {
                corpus.headlines.last().summary = merevane::_clean_text(text);
            }
            // The raw text of every matched element, dates included, goes into the cleaning test.
            corpus.raw_texts.append(text);
            corpus.raw_bytes += text.toUtf8().size();
        }
    }
}

// Processor time of this thread: the build machine is shared, and wall time there mostly measures the
// other jobs.
double thread_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Runs work `passes` times and returns the total thread CPU seconds, not the time per pass.
template <typename Work> double seconds_for(int passes, Work work) {
    const double start = thread_seconds();
    for (int pass = 0; pass < passes; ++pass) {
        work();
    }
    return thread_seconds() - start;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // The default folder is relative, so it is resolved against the working directory.
    const QString folder =
        argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("../shared/bench-corpus");
    const int passes = argc > 2 ? std::max(1, atoi(argv[2])) : 5;
    CorpusText corpus;
    const QDir dir(folder);
    // Every file is read in name order except .md and .tsv files. Each one goes through the XML
    // reader whatever its extension.
    for (const QString& name : dir.entryList(QDir::Files, QDir::Name)) {
        if (!name.endsWith(QLatin1String(".md")) && !name.endsWith(QLatin1String(".tsv"))) {
            collect(dir.filePath(name), corpus);
        }
    }
    if (corpus.headlines.isEmpty()) {
        std::printf("identity_bench: no titles found in %s\n", qPrintable(folder));
        return 1;
    }

    qint64 keyed = 0;
    // keyed counts over all passes and is divided back by passes when printed: 1000 keyed
    // headlines over 5 passes add up to 5000 and print as 1000.
    const double identity_seconds = seconds_for(passes, [&] {
        for (const merevane::Headline& headline : corpus.headlines) {
            keyed += merevane::headline_identity_key(headline).isEmpty() ? 0 : 1;
        }
    });
    // Headlines times passes is the numerator of each rate: 20,000 headlines over 5 passes in 0.5
    // s prints 200000 items/s.
    const double items = static_cast<double>(corpus.headlines.size()) * passes;
    std::printf("headlines: %lld (with key: %lld)\n", static_cast<long long>(corpus.headlines.size()),
                static_cast<long long>(keyed / passes));
    std::printf("headline_identity_key: %.0f items/s\n", items / identity_seconds);
    std::printf("headline_identity_key: %.1f MB/s of titles\n",
                static_cast<double>(corpus.title_bytes) * passes / identity_seconds / 1e6);

    qint64 normalised = 0;
    const double normalise_seconds = seconds_for(passes, [&] {
        for (const merevane::Headline& headline : corpus.headlines) {
            normalised += merevane::_normalize_identity_text(headline.title).size();
        }
    });
    // Uses the same headline total as the identity key rate, so the two figures can be compared
    // directly.
    std::printf("_normalize_identity_text: %.0f titles/s\n", items / normalise_seconds);

    qint64 cleaned = 0;
    const double clean_seconds = seconds_for(passes, [&] {
        for (const QString& text : corpus.raw_texts) {
            cleaned += merevane::_clean_text(text).size();
        }
    });
    // The rate divides raw bytes times passes by CPU seconds. The figure in parentheses is the
    // size of a single pass.
    std::printf("_clean_text: %.1f MB/s (%.1f MB of titles and descriptions)\n",
                static_cast<double>(corpus.raw_bytes) * passes / clean_seconds / 1e6,
                static_cast<double>(corpus.raw_bytes) / 1e6);

    qint64 read = 0;
    const double date_seconds = seconds_for(passes, [&] {
        for (const QString& text : corpus.dates) {
            // A date counts as readable when _parse_date returns a non-empty string.
            read += merevane::_parse_date(text).isEmpty() ? 0 : 1;
        }
    });
    std::printf("_parse_date: %.0f dates/s (%lld of %lld readable)\n",
                static_cast<double>(corpus.dates.size()) * passes / date_seconds,
                static_cast<long long>(read / passes), static_cast<long long>(corpus.dates.size()));
    return 0;
}
