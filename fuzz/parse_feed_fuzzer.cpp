// parse_feed on arbitrary bytes and a fetch time. The last bytes of the input choose the fetch time (or
// "now"), the rest is the document, so a plain feed file is a good seed as it is.

#include "fuzz_support.h"
#include "json_io/json_io.h"
#include "rss_service/parse.h"
#include "rss_service/records.h"

#include <QDateTime>
#include <cstddef>
#include <cstdint>
#include <fuzzer/FuzzedDataProvider.h>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    merevane::fuzz::initialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace merevane;
    FuzzedDataProvider provider(data, size);
    // Years 1 to 9999 and "no time" (which means now).
    constexpr qint64 earliest = -62135596800000LL;
    constexpr qint64 latest = 253402300799999LL;
    const bool no_time = provider.ConsumeBool();
    const qint64 msecs = provider.ConsumeIntegralInRange<qint64>(earliest, latest);
    const QDateTime fetch_time = no_time ? QDateTime() : QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC);
    const std::vector<uint8_t> payload = provider.ConsumeRemainingBytes<uint8_t>();

    FeedConfig feed;
    feed.name = QStringLiteral("Fuzz");
    feed.url = QStringLiteral("https://example.org/news/feed.xml");
    try {
        const QList<Headline> headlines =
            parse_feed(QByteArray(reinterpret_cast<const char*>(payload.data()), qsizetype(payload.size())), feed,
                       fetch_time);
        // Headlines are stored as JSON (archive, caches): each one must come back unchanged.
        for (const Headline& headline : headlines) {
            json::Document document;
            const json::Value dict = headline.as_dict(document.GetAllocator());
            const json::ParseResult parsed = json::parse(json::to_compact_bytes(dict));
            if (!parsed.ok() || !(Headline::from_dict(parsed.document) == headline)) {
                __builtin_trap();
            }
        }
    } catch (const FeedError&) {
        // Unreadable documents are reported, never a crash.
    }
    return 0;
}
